#pragma once
// The public keys of the clients this user's consoles have seen, pinned on first sight: the
// console's counterpart of a client's trusted console keys. Kept in one text file, one client
// a line, "IP:PORT ed25519 <base64>", which the operator may edit: removing a line accepts the
// next key that client presents.
//
// A client whose answer carries another key than its pinned one is not trusted until the
// operator removes its line; the old pin stays, so an impostor cannot replace it by answering
// first after a restart. Window thread only.

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

#include "cluster/ClientAddress.h"
#include "net/SigningKeys.h"

namespace tovrin {

enum class TPinResult {
  FirstSight,  // no key was pinned for the address; this one is now
  Match,       // the pinned key
  Changed      // another key than the pinned one; nothing is changed
};

class TKnownClients {
 public:
  // Reads `path` when it exists. A line that does not read is kept in the file, skipped here and
  // named in Problems().
  explicit TKnownClients(QString path);

  // Pins the key on first sight (appending its line to the file) and says how it compares.
  TPinResult Check(const TClientAddress& client, const TPublicKey& key);
  std::optional<TPublicKey> Pinned(const TClientAddress& client) const;

  const QString& Path() const { return FPath; }
  // Lines that could not be read, and a file that could not be written, as log texts.
  const QStringList& Problems() const { return FProblems; }

 private:
  QString FPath;
  QHash<TClientAddress, TPublicKey> FPins;
  QStringList FProblems;
};

// The known-clients file of the current user's consoles, beside their settings.
QString DefaultKnownClientsPath();

}  // namespace tovrin
