#pragma once
// The public keys of the clients this user's consoles have seen, pinned on first sight: the
// console's counterpart of a client's trusted console keys. Kept in one text file, one client
// a line, "IP:PORT ed25519 <base64>", which the operator may edit: removing a line accepts the
// next key that client presents.
//
// The file passes the checks of platform/CheckedFile.h (this user's or root's, writable by
// nobody else, no link, at most 4 MiB); one that fails is named in Problems() and neither read
// nor written. A line over 4,095 bytes is skipped whole and named. A pin is kept by writing the
// whole file anew (mode 0600) and renaming it into place.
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
  static constexpr qsizetype kMaxLineLength = 4095;
  static constexpr int64_t kMaxFileSize = 4 << 20;

  QString FPath;
  QByteArray FText;  // the file as read or last written
  bool FWritable = true;
  QHash<TClientAddress, TPublicKey> FPins;
  QStringList FProblems;
};

// The known-clients file of the current user's consoles, beside their settings.
QString DefaultKnownClientsPath();

}  // namespace tovrin
