#include "audit/RecordVerify.h"

#include <sys/stat.h>

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <limits>

#include "audit/CommandRecord.h"
#include "platform/CheckedFile.h"

namespace tovrin {

namespace {

// A line longer than this is not one the record wrote (its largest holds a target list).
constexpr qint64 kMaxLine = 64 * 1024 * 1024;

// Calls ALine with each line (its newline cut) and its number; false when the file cannot be
// opened. A missing file has no lines.
bool ForEachLine(const QString& APath, QString* AError,
                 const std::function<void(const QByteArray&, int64_t)>& ALine) {
  struct stat info {};
  if (::lstat(QFile::encodeName(APath).constData(), &info) != 0 && errno == ENOENT) return true;
  // Read only what the writer would append to: a link, a FIFO (which would block the read) or a
  // file that others could have written is not this record.
  std::unique_ptr<QFile> checked;
  try {
    checked = OpenCheckedFile(APath, {TFileSecrecy::Shared, std::numeric_limits<int64_t>::max()});
  } catch (const ECheckedFileError& e) {
    if (AError)
      *AError = e.Message().startsWith(APath + QStringLiteral(": "))
                    ? e.Message().mid(APath.size() + 2)
                    : e.Message();
    return false;
  }
  QFile& file = *checked;
  // Read in large pieces and cut at newlines; a line past the cap is handed on cut short, so it
  // fails to parse like any other line the record did not write.
  int64_t number = 0;
  QByteArray pending;
  bool overlong = false;
  for (;;) {
    const QByteArray piece = file.read(1 << 20);
    qsizetype start = 0;
    for (qsizetype end = piece.indexOf('\n'); end >= 0; end = piece.indexOf('\n', start)) {
      if (!overlong) pending.append(piece.constData() + start, end - start);
      ALine(pending, ++number);
      pending.clear();
      overlong = false;
      start = end + 1;
    }
    if (!overlong) pending.append(piece.constData() + start, piece.size() - start);
    if (pending.size() > kMaxLine) {
      pending.truncate(kMaxLine);
      overlong = true;
    }
    if (piece.isEmpty()) break;
  }
  if (!pending.isEmpty()) ALine(pending, ++number);
  return true;
}

}  // namespace

TAuditVerdict VerifyAuditRecord(const QString& APath) {
  struct TLine {
    int64_t Seq = -1;  // -1: not a record line
    QString Prev;
    QString Hash;
  };
  std::vector<TLine> lines;
  TAuditVerdict verdict;
  verdict.Readable = ForEachLine(APath, &verdict.Problem, [&](const QByteArray& raw, int64_t) {
    const QJsonObject object = QJsonDocument::fromJson(raw).object();
    TLine line;
    if (object.value(QStringLiteral("seq")).isDouble() &&
        object.value(QStringLiteral("prev")).isString()) {
      line.Seq = object.value(QStringLiteral("seq")).toInteger();
      line.Prev = object.value(QStringLiteral("prev")).toString();
    }
    line.Hash = AuditLineHash(raw);
    lines.push_back(std::move(line));
  });
  if (!verdict.Readable) {
    verdict.Intact = false;
    return verdict;
  }
  verdict.Lines = int64_t(lines.size());
  QSet<int64_t> seqs;
  for (const TLine& line : lines) seqs.insert(line.Seq);

  auto fault = [&](int64_t ANumber, QString AProblem) {
    verdict.Intact = false;
    verdict.FirstBadLine = ANumber;
    verdict.Problem = std::move(AProblem);
  };
  QString expectedPrev(TCommandRecord::kHashBytes * 2, QLatin1Char('0'));
  int64_t expectedSeq = 1;
  for (size_t i = 0; i < lines.size() && verdict.Intact; ++i) {
    const TLine& line = lines[i];
    const int64_t number = int64_t(i) + 1;
    if (line.Seq < 0) {
      fault(number, QStringLiteral("line %1 is not a record line (edited or damaged)").arg(number));
    } else if (line.Seq != expectedSeq) {
      if (seqs.contains(expectedSeq))
        fault(number, QStringLiteral("line %1 holds entry %2 where entry %3 belongs: lines were "
                                     "reordered")
                          .arg(number)
                          .arg(line.Seq)
                          .arg(expectedSeq));
      else
        fault(number, QStringLiteral("entry %1 is missing before line %2: a line was removed")
                          .arg(expectedSeq)
                          .arg(number));
    } else if (line.Prev != expectedPrev) {
      // The link is kept by the line after the one that changed.
      const int64_t edited = std::max<int64_t>(number - 1, 1);
      fault(edited, QStringLiteral("line %1 was edited (the link that follows it does not match)")
                        .arg(edited));
    }
    if (!verdict.Intact) break;
    expectedPrev = line.Hash;
    expectedSeq = line.Seq + 1;
    verdict.LastSeq = line.Seq;
  }
  verdict.Head = lines.empty() ? expectedPrev : lines.back().Hash;
  return verdict;
}

std::vector<QJsonObject> ReadAuditRecord(const QString& APath, int64_t ASinceUtcMs,
                                         QString* AError) {
  std::vector<QJsonObject> entries;
  ForEachLine(APath, AError, [&](const QByteArray& raw, int64_t) {
    QJsonObject object = QJsonDocument::fromJson(raw).object();
    if (object.isEmpty()) return;
    const QDateTime time =
        QDateTime::fromString(object.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
    if (ASinceUtcMs > 0 && (!time.isValid() || time.toMSecsSinceEpoch() < ASinceUtcMs)) return;
    entries.push_back(std::move(object));
  });
  return entries;
}

}  // namespace tovrin
