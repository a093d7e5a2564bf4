#pragma once
// The folders the program works in, named after the running program file.
//
// ProgramBaseName: the program file's name without directory and last extension.
// GetTempDirectory: TEMP, else TMPDIR, else /tmp, followed by the program file's name cut
// before its first dot. The directory is private to the user: it is created owner-only, one of
// the user's own that others may enter is narrowed to owner-only, and one that is a symbolic
// link, not a directory, or owned by another user is refused. With neither TEMP nor TMPDIR set a
// /tmp/<name> of another user is passed by: the per-user XDG_RUNTIME_DIR/<name>, else
// /tmp/<name>-<uid>, takes its place, so that nobody can lock the others out.
// GetAppDataDirectory: APPDATA, else XDG_CONFIG_HOME, else ~/.config, followed by the base name.
// Every result ends with a path delimiter.
// SystemDirectories: where an installed program keeps its program-wide files instead of its
// program folder, so that nothing is written under the installation prefix.

#include <QString>

namespace tovrin {

QString ProgramBaseName();
QString GetProgramDirectory();
// Throws EFCreateError "不能建立临时磁盘路径 %s" when the directory cannot be created or is
// refused.
QString GetTempDirectory();
QString GetAppDataDirectory();

// The temporary directory of the program whose file name (cut before its first dot) is
// `programName`, without creating it; how the peer programs of the cluster find the console's.
QString TempDirectoryFor(const QString& programName);

// The cached temporary directory: empty until GetTempDirectory first accepts one, and again after
// ResetTempDirectoryCache.
QString CachedTempDirectory();
// Whether this process created the cached directory (the clean-up removes only such a one).
bool TempDirectoryCreatedHere();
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

// Creates `Dir`, which lies inside the cached temporary directory, with every missing level
// between them, owner-only and without following a link: a symbolic link at one of those levels
// is removed and a directory made in its place. True when every level is then a real directory
// of this user; false for anything else in the way and for a `Dir` outside the temporary
// directory (or none cached).
bool ForceTempSubdirectories(const QString& Dir);
// The same for another program's temporary directory (TempDirectoryFor(programName), the way a
// peer makes the console's): that directory is first made private as GetTempDirectory makes the
// program's own (created owner-only, narrowed when it is this user's and open to others, refused
// when it is a link or another's), without caching it.
bool ForcePrivateTempSubdirectories(const QString& programName, const QString& Dir);

// Makes `Dir` an owner-only directory of this user, as GetTempDirectory does its own: created
// when missing (its parents as usual), narrowed when it is the user's and open to others. False
// when a link, a file or another user's directory is in its place.
bool ForcePrivateDirectory(const QString& Dir);

}  // namespace tovrin
