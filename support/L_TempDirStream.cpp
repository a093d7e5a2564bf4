#include "support/L_TempDirStream.h"

#include <sys/stat.h>

#include <QFile>
#include <exception>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/PathUtils.h"
#include "support/L_FileUtils.h"

namespace tovrin {

// The temporary copy until the stream owns it: deleted if the stream cannot be opened on it.
class TTempCopy {
 public:
  TTempCopy(const QString& AFilename, uint16_t Mode) {
    const bool create = IsCreateMode(Mode);
    if (!create && !FileExists(AFilename))
      throw EFOpenError(QStringLiteral("无法找到需要打开的档案 %1。").arg(AFilename));
    const QString name = CreateTempFileName(QString());
    if (name.isEmpty() || (!create && !CopyFileInto(AFilename, name))) {
      // The destructor does not run when the constructor throws, so the file is deleted here.
      if (!name.isEmpty()) DeleteTempFile(name);
      throw EFOpenError(QStringLiteral("进入档案 %1 被拒").arg(AFilename));
    }
    FName = name;
  }
  TTempCopy(const TTempCopy&) = delete;
  TTempCopy& operator=(const TTempCopy&) = delete;
  ~TTempCopy() {
    if (!FName.isEmpty()) DeleteTempFile(FName);
  }

  const QString& Name() const { return FName; }
  QString Release() { return std::exchange(FName, QString()); }

 private:
  QString FName;
};

namespace {

mode_t DefaultFileMode() {
  // umask can only be read by setting it; the window thread is the only one that makes files.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // A mask of 022 gives 0644.
  return 0666 & ~mask;
}

}  // namespace

TTempDirStream::TTempDirStream(const QString& AFilename, uint16_t Mode)
    : TTempDirStream(TTempCopy(AFilename, Mode), AFilename, Mode) {}

// The base class opens the file before Release runs: if that throws, copy still holds the name and
// its destructor deletes the file.
TTempDirStream::TTempDirStream(TTempCopy&& copy, const QString& AFilename, uint16_t Mode)
    : TFileStream(copy.Name(), Mode),
      FOrgName(AFilename),
      FTempName(copy.Release()),
      FOpenMode(Mode) {}

TTempDirStream::~TTempDirStream() {
  try {
    Close();
  } catch (...) {
  }
}

void TTempDirStream::Close() {
  if (FClosed) return;
  // Set first, so the destructor does not repeat a write-back that failed.
  FClosed = true;
  std::exception_ptr failure;
  if (ModeAsksForWriting(FOpenMode)) {
    try {
      WriteBack();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  CloseHandle();
  DeleteTempFile(FTempName);
  if (failure) std::rethrow_exception(failure);
}

void TTempDirStream::WriteBack() {
  const QByteArray target = QFile::encodeName(FOrgName);
  struct stat original {};
  const bool exists = ::stat(target.constData(), &original) == 0;
  if (exists && (original.st_mode & S_IWUSR) == 0)
    throw EFOpenError(QStringLiteral("不能写入档案. 档案 %1 是只读的。").arg(FOrgName));

  ReplaceFileWithCopy(FTempName, FOrgName, exists ? (original.st_mode & 07777) : DefaultFileMode(),
                      true);
}

}  // namespace tovrin
