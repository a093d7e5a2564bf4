#pragma once
// TTempDirStream: a file stream on a private copy (in GetTempDirectory()) of the named file.
// The access and share flags of the open word apply to the copy; the named file is held open
// only while it is copied. Closing after a mode that asks for writing puts the copy's content
// in place of the named file in one rename, so the named file is either the old or the new one.
// A read-only named file is never replaced.

#include <QString>
#include <cstdint>

#include "platform/FileStream.h"

namespace tovrin {

class TTempCopy;

class TTempDirStream : public TFileStream {
 public:
  // Positioned at 0 on the copy. Throws EFOpenError "无法找到需要打开的档案 %s。" for a missing
  // file without a create mode, "进入档案 %s 被拒" when the copy cannot be made, and passes on
  // the errors of GetTempDirectory() and of opening the copy. A failed construction deletes the
  // copy and leaves the named file untouched.
  TTempDirStream(const QString& AFilename, uint16_t Mode);
  // Close(), silently.
  ~TTempDirStream() override;

  // Writes back (when the mode asks for writing), closes and deletes the copy; later calls do
  // nothing. The copy is gone even when the write-back fails; the named file is then unchanged
  // and the failure is thrown: EFOpenError "不能写入档案. 档案 %s 是只读的。" for a read-only
  // named file, EFCreateError or EWriteError when the new content cannot be put in place.
  void Close();

  const QString& OrgName() const { return FOrgName; }
  const QString& TempName() const { return FTempName; }

 private:
  TTempDirStream(TTempCopy&& copy, const QString& AFilename, uint16_t Mode);
  void WriteBack();

  QString FOrgName;
  QString FTempName;
  uint16_t FOpenMode;
  bool FClosed = false;
};

}  // namespace tovrin
