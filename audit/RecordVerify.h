#pragma once
// Reading the record of commands back (CommandRecord.h): its lines, and whether its chain holds.
//
// A line that was edited breaks the link of the line after it; a removed line leaves a gap in
// seq; a line moved elsewhere makes seq go back or jump ahead to a seq that comes later. The
// verdict names the first line at fault, counting lines from 1. Removing the tail keeps the
// chain whole: compare Head and LastSeq with the journal's last TOVRIN_AUDIT_HEAD.

#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <vector>

namespace tovrin {

struct TAuditVerdict {
  bool Readable = true;  // false: the file could not be read (Problem says why)
  bool Intact = true;
  int64_t Lines = 0;
  int64_t FirstBadLine = 0;  // 0 when intact
  QString Problem;
  int64_t LastSeq = 0;
  QString Head;  // hash of the last line: what the journal's last entry must name
};

// The file is read only after the checks of platform/CheckedFile.h, as the writer would take
// it: a link, a FIFO, a file of another user or one that others could write is not readable
// (Problem says why).
TAuditVerdict VerifyAuditRecord(const QString& APath);

// The lines whose time is at or after ASinceUtcMs (ms since the epoch; 0 for all), in file
// order; lines that do not parse are left out (VerifyAuditRecord reports them). A missing file
// has no lines; one that cannot be read or fails those checks gives AError.
std::vector<QJsonObject> ReadAuditRecord(const QString& APath, int64_t ASinceUtcMs,
                                         QString* AError = nullptr);

}  // namespace tovrin
