#include "cluster/ServerIdentity.h"

#include <optional>

#include "platform/Environment.h"

namespace {

struct Identity {
  QString computerName;
  QString userName;
};

std::optional<Identity>& Snapshot() {
  static std::optional<Identity> identity;
  return identity;
}

const Identity& TakenIdentity() {
  if (!Snapshot()) InitProcessIdentity(LocalComputerName(), LocalUserName());
  return *Snapshot();
}

int32_t fileIdCounter = 0;

// The names are asked for into a buffer of 64 characters: a longer one counts as a failure.
QString TrimmedOrUnknown(const QString& name) {
  const QString trimmed = name.trimmed();
  return name.isEmpty() || name.size() > 64 ? QStringLiteral("Unknown") : trimmed;
}

}  // namespace

QString LocalUserName() { return TrimmedOrUnknown(SystemUserName()); }

QString LocalComputerName() { return TrimmedOrUnknown(SystemComputerName()); }

void InitProcessIdentity(const QString& computerName, const QString& userName) {
  Snapshot() = Identity{computerName, userName};
  fileIdCounter = 0;
}

QString CurrentUserName() { return TakenIdentity().userName; }

QString CurrentComputerName() { return TakenIdentity().computerName; }

int32_t NextFileID() { return ++fileIdCounter; }
