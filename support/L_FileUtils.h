#pragma once
// File helpers shared by the whole system.
//
// Read-only means: no write permission for the owner. Temporary files live in GetTempDirectory()
// and are recorded for the process, so that the clean-up at program end removes only what this
// run made.

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "support/L_BufferedStream.h"

namespace tovrin {

// True when the file exists and its owner may not write it.
bool FileIsReadOnly(const QString& FileName);
// True when the open word asks for writing: access bit 0x1 or 0x2, or a create mode.
bool ModeAsksForWriting(uint16_t Mode);

// Replaces `Dest` (read-only or not) with a copy of `Source`, which keeps `Source`'s permission
// bits. False, with `Dest` unchanged, when `Source` is missing or not a regular file, when `Dest`
// cannot be replaced (a directory) and when the copy fails (a full disk): see
// ReplaceFileWithCopy.
bool CopyFileOver(const QString& Source, const QString& Dest);

// Writes the content of the regular file `Source` into `Dest`, an existing file of the caller's
// own that nobody else uses yet (a new temporary file), in place: no file beside it, no rename.
// False when either cannot be opened or the copy fails.
bool CopyFileInto(const QString& Source, const QString& Dest);

// Puts a copy of the regular file `Source` in place of `Dest`, with the permission bits `Mode`.
// The copy is made complete beside `Dest` under a hidden name and then takes its place in one
// rename, so `Dest` is at every moment either the old or the new file; with `Durable` the copy
// reaches the disk before the rename and the directory after it, so that a crash leaves one of
// the two as well. A symbolic link at `Dest` is replaced, not followed. Throws EFOpenError when
// `Source` cannot be opened or is not a regular file, EFCreateError when the file beside cannot
// be made or cannot take `Dest`'s place, EWriteError when the copy fails; the file beside is then
// gone and `Dest` as it was.
void ReplaceFileWithCopy(const QString& Source, const QString& Dest, mode_t Mode, bool Durable);

// The content of `FileName` when it is a regular file of at most `MaxBytes` bytes; nullopt when
// it is anything else: missing, unreadable, a directory, FIFO, socket or device, a symbolic link
// (never followed, wherever it points) or larger. Only regular files are opened, never blocking,
// and the checks are made again on the open descriptor, so an entry swapped after the first look
// is refused too; a larger file is not read at all, one that grows while it is read no further
// than `MaxBytes` + 1 bytes.
std::optional<QByteArray> ReadSmallRegularFile(const QString& FileName, int64_t MaxBytes);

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
// this process created it and it is then empty, and clears its cache. Other instances' files and a share directory inside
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

}  // namespace tovrin
