#pragma once
// What a trusted console key may command, written before the key on its line of a trusted-key
// file, as an authorized-keys line of a shell server carries its options:
//
//   commands=restart,names="lab-*,gpu-*",from="10.0.0.0/8,192.168.1.7" ed25519 AAAA... ops@desk
//
// Options are separated by commas; a value holding commas is quoted. commands= takes "restart"
// and "shutdown"; names= shell patterns on the client's whole name; from= IPv4 addresses or
// networks the command's datagram may come from. A line without options keeps every right. An
// unknown or repeated option, an empty or unclosed value, an unknown command or a bad network
// refuses that line (ParseTrustedKeyLine names why); the other lines of the file stay usable.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "net/Address.h"
#include "net/SigningKeys.h"

namespace tovrin {

struct TKeyRights {
  std::optional<QStringList> Commands;  // protocol words ("Restart", "Shut_Down"); unset: all
  QStringList NamePatterns;             // empty: every client
  std::vector<TIPv4Network> From;       // empty: any source

  bool All() const { return !Commands && NamePatterns.isEmpty() && From.empty(); }
  // Whether a key with these rights may send ACommand to the client named AClientName from
  // ASourceIP.
  bool Allows(const QString& ACommand, const QString& AClientName, const QString& ASourceIP) const;
};

struct TTrustedKeyLine {
  TPublicKey Key;
  TKeyRights Rights;
};

// One line of a trusted-key file; nullopt with AError set when it cannot be used.
std::optional<TTrustedKeyLine> ParseTrustedKeyLine(const QByteArray& ALine, QString& AError);

// The key lines of the given files and of every ".pub" file in AFolder (none when it is empty),
// each key once (its first line wins). A file is read whole, after the checks of every file that
// decides whom to trust (platform/CheckedFile.h); blank lines and lines beginning with "#" are
// skipped. A line that cannot be used is left out and "<file>:<line>: <reason>" added to ASkipped
// (when given). Throws EKeyFileError for a named file that fails the checks or holds no usable
// line; a file in the folder that does is skipped with its reason, so that one bad file does not
// lock a client out while a key is being rotated.
std::vector<TTrustedKeyLine> LoadTrustedKeyLines(const QStringList& AFiles, const QString& AFolder,
                                                 QStringList* ASkipped = nullptr);

}  // namespace tovrin
