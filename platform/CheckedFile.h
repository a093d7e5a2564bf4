#pragma once
// Files that decide who may do what (secret keys, trusted keys, tokens, pinned client keys) are
// read only when nobody else could have planted or changed them, and written so that a link
// planted in their place is replaced, never followed.
//
// OpenCheckedFile opens the file's folder, then the file in it with O_NOFOLLOW | O_NONBLOCK (a
// link is refused, and a FIFO or device named by mistake never blocks the open) and checks the
// open descriptors: a regular file of one name (a hard link elsewhere could have been planted
// there), owned by this user or root, writable by nobody else (and for a secret, neither
// readable), in that folder, which others cannot write to, and no larger than the caller's cap.
// Only then is it read.
//
// A file under $CREDENTIALS_DIRECTORY is systemd's read-only copy of a credential: owned by root
// and readable by the service through an ACL, so its group bits show the ACL's mask. It is
// taken when it is owned by root or this user and nobody can write to it; the owner and mode
// rules above hold for every other path.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <memory>

#include "platform/Exceptions.h"

namespace tovrin {

// The message is "<path>: <reason>".
class ECheckedFileError : public Exception {
  using Exception::Exception;
};

enum class TFileSecrecy {
  Shared,  // others may read it (a public key, the known-clients file)
  Secret   // only its owner may read it (a secret key, a token)
};

struct TFileRules {
  TFileSecrecy Secrecy = TFileSecrecy::Shared;
  // Bytes the file may hold at most.
  int64_t MaxSize = 1 << 20;
};

// The file opened for reading, for a caller that reads it in pieces. Throws ECheckedFileError
// naming the file and the reason: "is a symbolic link", "is not a regular file", "is owned by
// another user", "is writable by group or others (mode 0666)", "is readable or writable by group
// or others (mode 0640; use 0600)", "is in a folder that others can write to", "has more than one
// name (hard links)", "is larger than N bytes", or the system's reason.
std::unique_ptr<QFile> OpenCheckedFile(const QString& APath, const TFileRules& ARules = {});
// The whole file, opened so; also "is larger than N bytes" when it grew past the cap meanwhile.
QByteArray ReadCheckedFile(const QString& APath, const TFileRules& ARules = {});

// Writes ABytes to a new file beside APath (mode AMode whatever the umask, never through a
// link), flushes it and renames it over APath, so that a reader sees the old file or the new
// one and a link at APath is replaced rather than followed. Throws ECheckedFileError.
void WriteFileAtomically(const QString& APath, const QByteArray& ABytes, unsigned AMode = 0600);

}  // namespace tovrin
