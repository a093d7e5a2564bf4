#pragma once
// Files that hold secrets (the token file, the TLS key), opened as ssh opens its keys: without
// following a link and without waiting on a FIFO, then checked on the open descriptor: a regular
// file of this user with one name, no access for group or others, no larger than asked.
// Every failure throws ESecretFileError, whose message names what the file is, the file and
// the reason.

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <utility>

#include "platform/Exceptions.h"

namespace tovrin {

class ESecretFileError : public Exception {
  using Exception::Exception;
};

// An open descriptor, closed with the object.
class TSecretFd {
 public:
  explicit TSecretFd(int AFd) : FFd(AFd) {}
  ~TSecretFd();
  TSecretFd(const TSecretFd&) = delete;
  TSecretFd& operator=(const TSecretFd&) = delete;
  int Fd() const { return FFd; }
  // Hands the descriptor over; the object no longer closes it.
  int Release() { return std::exchange(FFd, -1); }

 private:
  int FFd;
};

// AWhat names the file in messages ("Token file").
[[noreturn]] void RefuseSecretFile(const QString& AWhat, const QString& APath,
                                   const QString& AReason);
// The checks above on an open descriptor.
void CheckSecretFile(const QString& AWhat, const QString& APath, int AFd, off_t AMaxSize);
// Opens APath with AFlags (O_RDONLY, O_WRONLY | O_APPEND) and checks it.
int OpenSecretFile(const QString& AWhat, const QString& APath, int AFlags, off_t AMaxSize);
// The whole checked file.
QByteArray ReadSecretFile(const QString& AWhat, const QString& APath, off_t AMaxSize);

}  // namespace tovrin
