#pragma once
// File helpers shared by the whole system.
//
// Read-only means: no write permission for the owner. Temporary files live in GetTempDirectory()
// and are recorded for the process, so that the clean-up at program end removes only what this
// run made.

#include <QString>
#include <cstdint>
#include <memory>

#include "support/L_BufferedStream.h"

// True when the file exists and its owner may not write it.
bool FileIsReadOnly(const QString& FileName);
// True when the open word asks for writing: access bit 0x1 or 0x2, or a create mode.
bool ModeAsksForWriting(uint16_t Mode);

// Replaces `Dest` (read-only or not) with a copy of `Source`. False, with `Dest` unchanged,
// when `Source` is missing or `Dest` cannot be deleted; false when the copy fails.
bool CopyFileOver(const QString& Source, const QString& Dest);

// A new, empty, uniquely named file in GetTempDirectory() whose name begins with `Prefix`; empty
// text when the system refuses. Passes on the EFCreateError of GetTempDirectory().
QString CreateTempFileName(const QString& Prefix);
// Deletes a file made by CreateTempFileName and drops it from the record; failures are ignored.
void DeleteTempFile(const QString& FileName);

// Deletes the files directly in `Dir` (hidden ones are not seen); with `Recursive` also empties
// and removes its subdirectories. A symbolic link to a directory is removed, not followed. `Dir`
// itself stays. Failures are ignored.
void ClearDirectory(const QString& Dir, bool Recursive);

// Program end: deletes the temporary files this run made, removes the temporary directory when
// it is then empty, and clears its cache. Other instances' files and a share directory inside
// the temporary directory are left alone. Does nothing when the directory was not used.
void RemoveTempDirectory();

// Opens `FileName` with the open word `Mode` behind a TBufferedStream that owns the file stream;
// with `UseTempCopy` the file stream is a TTempDirStream on a private copy. Write-only access is
// widened to read-write, since the buffer loads the blocks it writes into. Throws EFOpenError
// "无法找到需要打开的档案 %s。" for a missing file without a create mode, "不能写入档案. 档案 %s
// 是只读的。" for a read-only file opened for writing, and passes on the file stream's errors.
// Destroying the result writes back silently; to see write-back failures call Flush() and, with
// a temporary copy, TTempDirStream::Close() on Stream().
std::unique_ptr<TBufferedStream> OpenBufferedFile(const QString& FileName, uint16_t Mode,
                                                  bool UseTempCopy);
