#pragma once
// The folders the program works in, named after the running program file.
//
// ProgramBaseName: the program file's name without directory and last extension.
// GetTempDirectory: TEMP, else TMPDIR, else /tmp, followed by the program file's name cut
// before its first dot. The directory is private to the user: it is created owner-only, and one
// that is a symbolic link, not a directory, or owned by another user is refused.
// GetAppDataDirectory: APPDATA, else XDG_CONFIG_HOME, else ~/.config, followed by the base name.
// Every result ends with a path delimiter.
// SystemDirectories: where an installed program keeps its program-wide files instead of its
// program folder, so that nothing is written under the installation prefix.

#include <QString>

QString ProgramBaseName();
QString GetProgramDirectory();
// Throws EFCreateError "不能建立临时磁盘路径 %s" when the directory cannot be created or is refused.
QString GetTempDirectory();
QString GetAppDataDirectory();

// The temporary directory of the program whose file name (cut before its first dot) is
// `programName`, without creating it; how the peer programs of the cluster find the console's.
QString TempDirectoryFor(const QString& programName);

// The cached temporary directory: empty until GetTempDirectory is first called, and again after
// ResetTempDirectoryCache.
QString CachedTempDirectory();
void ResetTempDirectoryCache();

// The installed program folder (the build's bindir) and the system configuration folder beside
// it (sysconfdir + "/tovrin"), each with a trailing delimiter; both empty when the build names
// no configuration folder (TOVRIN_SYSTEM_CONFIG off), and then the program folder is used as
// for any other program.
struct TSystemDirectories {
  QString ProgramDir;
  QString ConfigDir;
};
TSystemDirectories SystemDirectories();
// Replaces them for the rest of the run (for tests that stand in for an installed program).
void SetSystemDirectories(const TSystemDirectories& directories);
