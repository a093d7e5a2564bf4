/*
 * Settles on one IPv4 address and a sentence explaining it. The one-argument function gathers the
 * host's facts and hands them to the other, which decides from its arguments alone. Configured
 * values are tried in order of rank, then a local address is taken. The facts are collected before
 * the decision, so the stored setting is read even when the option wins.
 */
#include "tools/AnnounceAddress.h"

#include "net/Address.h"
#include "platform/RegistryKey.h"
#include "platform/UdpSocket.h"

namespace tovrin {

namespace {

const QString kSettingsKey = QStringLiteral("\\Software\\quelb\\Tarvo_V2\\ServerSettings");

QString StoredAnnounceAddress() {
  TRegistryKey key;
  // A missing key or value ends as an empty string, which the choice treats as not set.
  if (!key.OpenKey(kSettingsKey, false) || !key.ValueExists(QStringLiteral("AnnounceAddress")))
    return QString();
  return key.ReadString(QStringLiteral("AnnounceAddress")).trimmed();
}

}  // namespace

TAnnounceChoice ChooseAnnounceAddress(const QString& AOption, const QString& AVariable,
                                      const QString& ASetting, const QStringList& ALocalAddresses,
                                      const QString& ADefaultRouteInterface,
                                      const std::function<bool(const QString&)>& AIsLocal) {
  TAnnounceChoice choice;
  // The order of the entries is the order of precedence. The values are references to the
  // parameters, so the table must not outlive the call.
  const struct {
    const QString& Value;
    const char* Source;
  } sources[] = {{AOption, "--announce-address"},
                 {AVariable, "TOVRIN_ANNOUNCE_ADDRESS"},
                 {ASetting, "the setting AnnounceAddress"}};
  for (const auto& source : sources) {
    const QString text = source.Value.trimmed();
    if (text.isEmpty()) continue;
    const QString from = QString::fromLatin1(source.Source);
    const std::optional<QString> canonical = CanonicalIPv4(text);
    if (!canonical) {
      choice.Error =
          QStringLiteral("the announce address '%1' of %2 is no A.B.C.D address").arg(text, from);
    } else if (!AIsLocal(*canonical)) {
      choice.Error = QStringLiteral("the announce address %1 of %2 is not an address of this host")
                         .arg(*canonical, from);
    } else {
      choice.Address = *canonical;
      choice.Chosen = true;
      choice.Reason = QStringLiteral("chosen by %1").arg(from);
    }
    // The first source that is not blank settles it, even with an error: a mistyped option is
    // reported, not replaced by a usable variable.
    return choice;
  }
  // Address and Error both stay empty: nothing to announce, yet nothing wrongly configured.
  if (ALocalAddresses.isEmpty()) return choice;
  choice.Address = ALocalAddresses.first();
  choice.Reason = ADefaultRouteInterface.isEmpty()
                      ? QStringLiteral(
                            "the first address of an interface that is up; there is no default "
                            "route")
                      : QStringLiteral(
                            "the address of %1, the default route's interface; choose another "
                            "with --announce-address")
                            .arg(ADefaultRouteInterface);
  return choice;
}

TAnnounceChoice ChooseAnnounceAddress(const QString& AOption) {
  return ChooseAnnounceAddress(AOption, qEnvironmentVariable("TOVRIN_ANNOUNCE_ADDRESS"),
                               StoredAnnounceAddress(), TUdpSocket::LocalAddresses(),
                               TUdpSocket::DefaultRouteInterfaceName(), TUdpSocket::IsLocalAddress);
}

}  // namespace tovrin
