#include "platform/Environment.h"

#include <pwd.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <climits>

namespace {
QMutex programFileLock;
QString& ProgramFileSlot() {
  static QString path;
  return path;
}
}  // namespace

QString EnvironmentVariable(const char* name) { return qEnvironmentVariable(name); }

QString UserConfigDirectory() {
  QString dir = EnvironmentVariable("XDG_CONFIG_HOME");
  if (dir.isEmpty()) dir = QDir(EnvironmentVariable("HOME")).filePath(QStringLiteral(".config"));
  return QDir::cleanPath(dir);
}

QString SystemUserName() {
  char buffer[1024];
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &result) == 0 && result)
    return QString::fromLocal8Bit(result->pw_name);
  return EnvironmentVariable("USER");
}

QString SystemComputerName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return QString::fromLocal8Bit(name);
}

QString ProgramFile() {
  QMutexLocker lock(&programFileLock);
  QString& path = ProgramFileSlot();
  if (path.isEmpty()) path = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  return path;
}

void SetProgramFile(const QString& path) {
  QMutexLocker lock(&programFileLock);
  ProgramFileSlot() = path;
}

double Now() {
  // 25569 days lie between 30 December 1899 and the Unix epoch.
  const QDateTime now = QDateTime::currentDateTime();
  const qint64 localMs = now.toMSecsSinceEpoch() + qint64(now.offsetFromUtc()) * 1000;
  return 25569.0 + double(localMs) / 86400000.0;
}
