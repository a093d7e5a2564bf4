#include "support/ProgramDirectories.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "platform/Environment.h"
#include "platform/Exceptions.h"
#include "platform/PathUtils.h"

namespace tovrin {

namespace {

struct TTempState {
  QString Cache;
  bool CreatedHere = false;  // this process made the cached directory
};

TTempState& TempState() {
  static TTempState state;
  return state;
}

TSystemDirectories& SystemDirectoriesSlot() {
  static TSystemDirectories directories = [] {
    const QString config = QStringLiteral(TOVRIN_SYSTEM_CONFIG_DIR);
    if (config.isEmpty()) return TSystemDirectories{};
    return TSystemDirectories{IncludeTrailingPathDelimiter(QStringLiteral(TOVRIN_INSTALL_BINDIR)),
                              IncludeTrailingPathDelimiter(config)};
  }();
  return directories;
}

// TEMP, else TMPDIR; empty when neither is set.
QString ChosenTempRoot() {
  for (const char* name : {"TEMP", "TMPDIR"}) {
    const QString value = EnvironmentVariable(name);
    if (!value.isEmpty()) return IncludeTrailingPathDelimiter(value);
  }
  return QString();
}

QString CutName(const QString& programName) { return programName.section(QLatin1Char('.'), 0, 0); }

QByteArray Native(const QString& dir) {
  return QFile::encodeName(ExcludeTrailingPathDelimiter(dir));
}

// A real directory (not a link) of this user.
bool IsOwnDirectory(const struct stat& info) {
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

// Something is at `dir` that this user cannot take for a private directory: another user's
// folder, a link, a file.
bool IsTakenByAnother(const QString& dir) {
  struct stat info {};
  return ::lstat(Native(dir).constData(), &info) == 0 && !IsOwnDirectory(info);
}

// The per-user folder for when the shared default is another user's: under XDG_RUNTIME_DIR,
// which is the user's own, else /tmp/<name>-<uid>.
QString PerUserTempDirectory(const QString& cutName) {
  const QString runtime = EnvironmentVariable("XDG_RUNTIME_DIR");
  if (QDir::isAbsolutePath(runtime))
    return IncludeTrailingPathDelimiter(IncludeTrailingPathDelimiter(runtime) + cutName);
  return QStringLiteral("/tmp/%1-%2/").arg(cutName).arg(::geteuid());
}

// Makes `dir` an owner-only directory of this user: created when missing (its parents as
// usual), its mode narrowed when it is the user's own and open to others. False when something
// else is in its place. `created` tells whether this call made it.
bool MakePrivateDirectory(const QString& dir, bool& created) {
  created = false;
  const QByteArray path = Native(dir);
  if (::mkdir(path.constData(), 0700) == 0) {
    created = true;
  } else if (errno == ENOENT) {
    if (!ForceDirectories(QFileInfo(ExcludeTrailingPathDelimiter(dir)).path())) return false;
    created = ::mkdir(path.constData(), 0700) == 0;
  }
  // The checks and the mode change go through one descriptor, so a link swapped in meanwhile is
  // neither followed nor changed.
  const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && IsOwnDirectory(info);
  if (ok && (info.st_mode & 077) != 0) ok = ::fchmod(fd, 0700) == 0;
  ::close(fd);
  return ok;
}

// Creates the levels of `target` below the private directory `base`, owner-only and without
// following a link (see ForceTempSubdirectories).
bool ForceLevelsBelow(const QString& base, const QString& target) {
  if (base.isEmpty() || !target.startsWith(base)) return false;
  int fd = ::open(Native(base).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  for (const QString& level : target.sliced(base.size()).split(PathDelim, Qt::SkipEmptyParts)) {
    if (fd < 0) return false;
    const QByteArray name = QFile::encodeName(level);
    struct stat info {};
    // The temporary directory is this program's own and private: a link in it was planted, and
    // following it would lead outside.
    if (::fstatat(fd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
      ::unlinkat(fd, name.constData(), 0);
    ::mkdirat(fd, name.constData(), 0700);
    const int next =
        ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !IsOwnDirectory(info))) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

QString ProgramBaseName() { return QFileInfo(ProgramFile()).completeBaseName(); }

QString GetProgramDirectory() {
  return IncludeTrailingPathDelimiter(QFileInfo(ProgramFile()).path());
}

QString TempDirectoryFor(const QString& programName) {
  const QString root = ChosenTempRoot();
  if (!root.isEmpty()) return IncludeTrailingPathDelimiter(root + CutName(programName));
  const QString shared = QStringLiteral("/tmp/") + CutName(programName) + PathDelim;
  return IsTakenByAnother(shared) ? PerUserTempDirectory(CutName(programName)) : shared;
}

QString GetTempDirectory() {
  TTempState& state = TempState();
  const QString dir =
      state.Cache.isEmpty() ? TempDirectoryFor(QFileInfo(ProgramFile()).fileName()) : state.Cache;
  bool created = false;
  if (!MakePrivateDirectory(dir, created))
    throw EFCreateError(QStringLiteral("不能建立临时磁盘路径 %1").arg(dir));
  // A refused directory is not cached, so that the clean-up at the end leaves it alone.
  if (state.Cache.isEmpty()) state.Cache = dir;
  state.CreatedHere = state.CreatedHere || created;
  return dir;
}

bool TempDirectoryCreatedHere() { return TempState().CreatedHere; }

bool ForceTempSubdirectories(const QString& Dir) {
  return ForceLevelsBelow(TempState().Cache, IncludeTrailingPathDelimiter(Dir));
}

bool ForcePrivateTempSubdirectories(const QString& programName, const QString& Dir) {
  const QString temp = TempDirectoryFor(programName);
  bool created = false;
  return MakePrivateDirectory(temp, created) &&
         ForceLevelsBelow(temp, IncludeTrailingPathDelimiter(Dir));
}

bool ForcePrivateDirectory(const QString& Dir) {
  bool created = false;
  return MakePrivateDirectory(Dir, created);
}

QString GetAppDataDirectory() {
  QString root = EnvironmentVariable("APPDATA");
  if (root.isEmpty()) root = UserConfigDirectory();
  const QString dir =
      IncludeTrailingPathDelimiter(IncludeTrailingPathDelimiter(root) + ProgramBaseName());
  ForceDirectories(dir);
  return dir;
}

QString CachedTempDirectory() { return TempState().Cache; }

void ResetTempDirectoryCache() { TempState() = TTempState(); }

TSystemDirectories SystemDirectories() { return SystemDirectoriesSlot(); }

void SetSystemDirectories(const TSystemDirectories& directories) {
  SystemDirectoriesSlot() = directories;
}

}  // namespace tovrin
