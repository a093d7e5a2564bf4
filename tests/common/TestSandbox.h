#pragma once
// TestSandbox: a fresh folder for one test, with HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME,
// XDG_STATE_HOME, TEMP, TMPDIR and APPDATA pointed into it, so that no test reads or writes the
// real user's settings or files. The previous values come back and the folder is removed when the sandbox goes away.

#include <QString>
#include <QTemporaryDir>
#include <map>
#include <optional>
#include <string>

namespace tovrin {

class TestSandbox {
 public:
  TestSandbox();
  ~TestSandbox();
  TestSandbox(const TestSandbox&) = delete;
  TestSandbox& operator=(const TestSandbox&) = delete;

  // The sandbox folder, without a trailing delimiter.
  QString Root() const { return FDir.path(); }
  // Root() + "/" + relative.
  QString Path(const QString& relative) const { return FDir.filePath(relative); }

  // Sets (or with nullopt unsets) a variable until the sandbox goes away.
  void SetEnv(const char* name, const std::optional<QString>& value);

 private:
  QTemporaryDir FDir;
  std::map<std::string, std::optional<QByteArray>> FSaved;
};

}  // namespace tovrin
