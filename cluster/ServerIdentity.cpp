#include "cluster/ServerIdentity.h"

#include <atomic>
#include <optional>

#include "platform/Environment.h"

namespace tovrin {

namespace {

struct Identity {
  Identity(const QString& computer, const QString& user)
      : computerName(computer), userName(user), senderName(computer + QLatin1Char(':') + user) {}
  QString computerName;
  QString userName;
  QString senderName;  // joined once: every message this process makes carries it
};

std::optional<Identity>& Snapshot() {
  static std::optional<Identity> identity;
  return identity;
}

const Identity& TakenIdentity() {
  // Taken late, the snapshots must not restart the file IDs handed out before.
  if (!Snapshot()) Snapshot().emplace(LocalComputerName(), LocalUserName());
  return *Snapshot();
}

// Atomic: client agents write presence files on threads of their own.
std::atomic<int32_t> fileIdCounter{0};

}  // namespace

// The names are asked for into a buffer of 64 characters: a longer one counts as a failure.
QString IdentityName(const QString& systemName) {
  if (systemName.isEmpty() || systemName.size() > 64) return QStringLiteral("Unknown");
  qsizetype first = 0;
  qsizetype last = systemName.size();
  while (first < last && systemName[first].unicode() <= u' ') ++first;
  while (last > first && systemName[last - 1].unicode() <= u' ') --last;
  return systemName.mid(first, last - first);
}

QString LocalUserName() { return IdentityName(SystemUserName()); }

QString LocalComputerName() { return IdentityName(SystemComputerName()); }

void InitProcessIdentity(const QString& computerName, const QString& userName) {
  Snapshot().emplace(computerName, userName);
  fileIdCounter = 0;
}

QString CurrentUserName() { return TakenIdentity().userName; }

QString CurrentComputerName() { return TakenIdentity().computerName; }

QString CurrentSenderName() { return TakenIdentity().senderName; }

int32_t NextFileID() { return ++fileIdCounter; }

}  // namespace tovrin
