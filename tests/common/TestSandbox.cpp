#include "tests/common/TestSandbox.h"

#include <QDir>
#include <cstdlib>

#include "support/ProgramDirectories.h"

namespace tovrin {

TestSandbox::TestSandbox() {
  const QString root = FDir.path();
  for (const char* sub : {"home", "config", "cache", "temp", "appdata"})
    QDir(root).mkpath(QString::fromLatin1(sub));
  SetEnv("HOME", root + QStringLiteral("/home"));
  SetEnv("XDG_CONFIG_HOME", root + QStringLiteral("/config"));
  SetEnv("XDG_CACHE_HOME", root + QStringLiteral("/cache"));
  SetEnv("XDG_STATE_HOME", root + QStringLiteral("/state"));
  SetEnv("TEMP", root + QStringLiteral("/temp"));
  SetEnv("TMPDIR", root + QStringLiteral("/temp"));
  SetEnv("APPDATA", root + QStringLiteral("/appdata"));
  ResetTempDirectoryCache();
}

TestSandbox::~TestSandbox() {
  for (const auto& [name, value] : FSaved) {
    if (value)
      ::setenv(name.c_str(), value->constData(), 1);
    else
      ::unsetenv(name.c_str());
  }
  ResetTempDirectoryCache();
}

void TestSandbox::SetEnv(const char* name, const std::optional<QString>& value) {
  // Only the first change of a name saves its value, so setting HOME again later still restores
  // what it held before the sandbox; nullopt records that it was unset.
  if (!FSaved.count(name)) {
    const char* old = std::getenv(name);
    FSaved[name] = old ? std::optional<QByteArray>(QByteArray(old)) : std::nullopt;
  }
  if (value)
    ::setenv(name, value->toLocal8Bit().constData(), 1);
  else
    ::unsetenv(name);
}

}  // namespace tovrin
