#pragma once
// Which address a client announces in its presence file and its answers. A chosen one is also
// the one its socket binds and sends from, so that what it announces, where its answers come
// from and what a console pins are one address.

#include <QString>
#include <QStringList>
#include <functional>

namespace tovrin {

struct TAnnounceChoice {
  QString Address;      // empty: none to announce (no local address)
  bool Chosen = false;  // by an option, the variable or the setting: bind it
  QString Reason;       // why this one, for the line at start
  QString Error;        // not empty: the configuration names an address that cannot be used
};

// AOption (--announce-address), else AVariable (TOVRIN_ANNOUNCE_ADDRESS of the service's
// environment file), else ASetting ("AnnounceAddress" of the console's settings key), each
// when not empty; else the first of ALocalAddresses (the default route's interface's first).
// A chosen address must be dotted IPv4 and one AIsLocal accepts.
TAnnounceChoice ChooseAnnounceAddress(const QString& AOption, const QString& AVariable,
                                      const QString& ASetting, const QStringList& ALocalAddresses,
                                      const QString& ADefaultRouteInterface,
                                      const std::function<bool(const QString&)>& AIsLocal);

// The same with this host's facts: the environment, the settings key and the socket layer.
// Lets the ERegistryException of a setting that does not read through.
TAnnounceChoice ChooseAnnounceAddress(const QString& AOption);

}  // namespace tovrin
