#include "support/L_FileUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/PathUtils.h"
#include "support/L_DirReader.h"
#include "support/L_TempDirStream.h"
#include "support/ProgramDirectories.h"

namespace {

// The temporary files of this run: the only files the clean-up at program end may delete.
std::set<QString>& TempFiles() {
  static std::set<QString> files;
  return files;
}

std::filesystem::path NativePath(const QString& name) {
  return std::filesystem::path(QFile::encodeName(name).toStdString());
}

}  // namespace

bool FileIsReadOnly(const QString& FileName) {
  struct stat info {};
  return ::stat(QFile::encodeName(FileName).constData(), &info) == 0 &&
         (info.st_mode & S_IWUSR) == 0;
}

bool ModeAsksForWriting(uint16_t Mode) { return IsCreateMode(Mode) || (Mode & 0x3) != 0; }

bool CopyFileOver(const QString& Source, const QString& Dest) {
  // Without a source the target would be deleted for nothing.
  if (!FileExists(Source)) return false;
  // Deleting does not depend on the file's own permissions here, so a read-only target needs no
  // change before it goes.
  const QByteArray dest = QFile::encodeName(Dest);
  struct stat info {};
  if (::lstat(dest.constData(), &info) == 0 && ::unlink(dest.constData()) != 0) return false;
  std::error_code error;
  return std::filesystem::copy_file(NativePath(Source), NativePath(Dest),
                                    std::filesystem::copy_options::none, error);
}

QString CreateTempFileName(const QString& Prefix) {
  QByteArray pattern = QFile::encodeName(GetTempDirectory() + Prefix) + "XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return QString();
  ::close(fd);
  const QString name = QFile::decodeName(pattern);
  TempFiles().insert(name);
  return name;
}

void DeleteTempFile(const QString& FileName) {
  ::unlink(QFile::encodeName(FileName).constData());
  TempFiles().erase(FileName);
}

void ClearDirectory(const QString& Dir, bool Recursive) {
  TDirectoryReader reader;
  reader.SetDirectory(Dir);
  for (const TDirFileEntry& file : reader.Files())
    ::unlink(QFile::encodeName(file.Path).constData());
  if (!Recursive) return;
  for (const QString& sub : reader.SubDirectories()) {
    const QByteArray path = QFile::encodeName(ExcludeTrailingPathDelimiter(sub));
    struct stat info {};
    // Following a link would empty a directory outside the tree.
    if (::lstat(path.constData(), &info) == 0 && S_ISLNK(info.st_mode)) {
      ::unlink(path.constData());
      continue;
    }
    ClearDirectory(sub, true);
    ::rmdir(path.constData());
  }
}

void RemoveTempDirectory() {
  for (const QString& file : TempFiles()) ::unlink(QFile::encodeName(file).constData());
  TempFiles().clear();
  const QString dir = CachedTempDirectory();
  if (dir.isEmpty()) return;
  // The directory is shared with other instances and may hold a share directory: it goes only
  // when nothing is left in it.
  ::rmdir(QFile::encodeName(ExcludeTrailingPathDelimiter(dir)).constData());
  ResetTempDirectoryCache();
}

std::unique_ptr<TBufferedStream> OpenBufferedFile(const QString& FileName, uint16_t Mode,
                                                  bool UseTempCopy) {
  const bool exists = FileExists(FileName);
  if (!exists && !IsCreateMode(Mode))
    throw EFOpenError(QStringLiteral("无法找到需要打开的档案 %1。").arg(FileName));
  if (exists && FileIsReadOnly(FileName) && ModeAsksForWriting(Mode))
    throw EFOpenError(QStringLiteral("不能写入档案. 档案 %1 是只读的。").arg(FileName));
  // The buffer reads the blocks around what it writes: write-only access would let a write-back
  // put stale bytes over the file's own.
  const uint16_t mode =
      !IsCreateMode(Mode) && (Mode & 0x3) == fmOpenWrite ? (Mode & ~0x3) | fmOpenReadWrite : Mode;
  std::unique_ptr<TStream> file;
  if (UseTempCopy)
    file = std::make_unique<TTempDirStream>(FileName, mode);
  else
    file = std::make_unique<TFileStream>(FileName, mode);
  return std::make_unique<TBufferedStream>(std::move(file));
}
