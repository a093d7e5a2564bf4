/*
 * Reads a directory once through opendir and readdir and answers queries from the stored result.
 * SetDirectory fixes the path and calls Refresh, which sorts the entries into files and
 * directories; the queries then filter the stored paths by name, so changes on disk stay unseen
 * until the next Refresh.
 */
#include "support/L_DirReader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>

#include "platform/PathUtils.h"

namespace tovrin {

namespace {

QChar AsciiLower(QChar c) {
  return c >= QLatin1Char('A') && c <= QLatin1Char('Z') ? QChar(c.unicode() + 32) : c;
}

// Equal texts, folding ASCII letters only.
bool SameAsciiText(QStringView a, QStringView b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// The dot is part of the extension: ".CLT" matches "b.clt", "clt" does not.
bool HasExtension(const QString& path, const QString& ext) {
  return SameAsciiText(ExtractFileExt(path), ext);
}

}  // namespace

void TDirectoryReader::SetDirectory(const QString& ADir) {
  FDir = IncludeTrailingPathDelimiter(ADir);
  Refresh();
}

void TDirectoryReader::Refresh() {
  // Cleared before the open, so a failure leaves no entries of an earlier directory behind.
  FFiles.clear();
  FDirectories.clear();
  DIR* dir = ::opendir(QFile::encodeName(FDir).constData());
  if (!dir) return;
  // Owned by dir and closed with it, so it must not be closed separately.
  const int dirFd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    // Hidden entries, "." and ".." among them, are not listed.
    if (entry->d_name[0] == '.') continue;
    // An entry deleted since readdir fails both calls and is skipped.
    struct stat info {};
    // A dangling link is listed as what it is, a file.
    if (::fstatat(dirFd, entry->d_name, &info, 0) != 0 &&
        ::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    const QString path = FDir + QFile::decodeName(entry->d_name);
    // The first call follows links, so a link to a directory counts as a directory.
    if (S_ISDIR(info.st_mode))
      FDirectories.append(path + PathDelim);
    else
      FFiles.push_back({path, static_cast<uint32_t>(info.st_size)});
  }
  ::closedir(dir);
}

std::vector<TDirFileEntry> TDirectoryReader::Files() const { return FFiles; }

QStringList TDirectoryReader::FilesByExtension(const QString& AExt) const {
  QStringList result;
  for (const TDirFileEntry& file : FFiles)
    if (HasExtension(file.Path, AExt)) result.append(file.Path);
  return result;
}

QStringList TDirectoryReader::FilesStartingWith(const QString& AStr, const QString& AExt) const {
  QStringList result;
  for (const TDirFileEntry& file : FFiles) {
    const QString name = ExtractFileName(file.Path);
    if (name.size() < AStr.size() || !SameAsciiText(QStringView(name).left(AStr.size()), AStr))
      continue;
    if (AExt.isEmpty() || HasExtension(file.Path, AExt)) result.append(file.Path);
  }
  return result;
}

QStringList TDirectoryReader::SubDirectories() const { return FDirectories; }

}  // namespace tovrin
