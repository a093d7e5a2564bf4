/*
 * Silences live in a JSON file and, compiled for matching, in memory. Readers go through Reload,
 * which parses the file only when its time or size differs from the last read; Silenced works on
 * that memory alone, so Refresh or List has to run before it. Add and Remove take the lock, reread
 * the file unconditionally, append to the command record, change the list and write the whole file
 * back, in that order.
 */
#include "alerts/SilenceStore.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QThread>
#include <algorithm>

#include "roster/ClientWhere.h"
#include "support/ShellGlob.h"
#include "support/StateDirectory.h"

namespace tovrin {

namespace {

// 4 << 20 is 4,194,304 bytes; a larger file counts as damaged and is not parsed.
constexpr qint64 kMaxFileSize = 4 << 20;

QString Iso(int64_t AMs) {
  return QDateTime::fromMSecsSinceEpoch(AMs, Qt::UTC).toString(Qt::ISODateWithMs);
}

// A missing or malformed time gives 0, the epoch.
int64_t FromIso(const QJsonValue& AValue) {
  const QDateTime time = QDateTime::fromString(AValue.toString(), Qt::ISODateWithMs);
  return time.isValid() ? time.toMSecsSinceEpoch() : 0;
}

QJsonObject ToJson(const TSilence& ASilence) {
  return {{QStringLiteral("id"), ASilence.Id},
          {QStringLiteral("name"), ASilence.NamePattern},
          {QStringLiteral("where"), ASilence.Where},
          {QStringLiteral("until"), Iso(ASilence.UntilMs)},
          {QStringLiteral("reason"), ASilence.Reason},
          {QStringLiteral("created"), Iso(ASilence.CreatedMs)},
          {QStringLiteral("operator"), ASilence.Operator}};
}

// Holds the lock on the silences for a read-modify-write; another process holds it for a write
// of a few milliseconds at most.
class TWriteLock {
 public:
  TWriteLock() {
    // The member initialiser has already made the first try, so a free lock costs no wait. After
    // that come up to 100 tries 10 ms apart, about one second in total, before the operation is
    // given up.
    for (int attempt = 0; attempt < 100 && !FLock->Held(); ++attempt) {
      QThread::msleep(10);
      FLock = std::make_unique<TStateLock>(StateDirectory() + QStringLiteral("silences.lock"));
    }
    if (!FLock->Held())
      throw ESilenceError(QStringLiteral("the silences are locked by another process"));
  }

 private:
  std::unique_ptr<TStateLock> FLock =
      std::make_unique<TStateLock>(StateDirectory() + QStringLiteral("silences.lock"));
};

}  // namespace

QString DefaultSilencePath() { return StateDirectory() + QStringLiteral("silences.json"); }

TSilenceStore::TSilenceStore(QString APath, TCommandRecord* ARecord)
    : FPath(std::move(APath)), FRecord(ARecord) {}

void TSilenceStore::Reload() {
  const QFileInfo info(FPath);
  const QDateTime stamp = info.exists() ? info.lastModified() : QDateTime();
  const int64_t size = info.exists() ? info.size() : -1;
  // The size is compared as well because two writes can fall within one step of the file system's
  // clock. A file that does not exist has size -1, which sets it apart from an empty one.
  if (FLoaded && stamp == FReadStamp && size == FReadSize) return;
  FLoaded = true;
  FReadStamp = stamp;
  FReadSize = size;
  FSilences.clear();
  FUnread.clear();
  FDamaged = false;
  FProblem.clear();
  QFile file(FPath);
  if (!info.exists()) return;
  // Assumed damaged until the array has been parsed, so that both early returns below leave the
  // flag set and ReloadForWrite refuses to go on. A missing file has returned above and counts as
  // an empty list.
  FDamaged = true;
  if (!file.open(QIODevice::ReadOnly) || info.size() > kMaxFileSize) {
    FProblem = QStringLiteral("%1 cannot be read: %2").arg(FPath, file.errorString());
    return;
  }
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
  // An empty file ends here too, since no bytes are not a JSON array.
  if (!document.isArray()) {
    FProblem = QStringLiteral("%1: not a JSON array (%2)").arg(FPath, error.errorString());
    return;
  }
  FDamaged = false;
  for (const QJsonValue& value : document.array()) {
    const QJsonObject o = value.toObject();
    TCompiled entry{
        {o.value(QStringLiteral("id")).toString(), o.value(QStringLiteral("name")).toString(),
         o.value(QStringLiteral("where")).toString(), FromIso(o.value(QStringLiteral("until"))),
         o.value(QStringLiteral("reason")).toString(), FromIso(o.value(QStringLiteral("created"))),
         o.value(QStringLiteral("operator")).toString()},
        {},
        {}};
    // One bad expression costs only its own entry: the object goes to FUnread for the next write
    // and the loop carries on. FProblem keeps the last such message.
    try {
      if (!entry.Silence.Where.isEmpty()) entry.Where = ParseClientWhere(entry.Silence.Where);
    } catch (const EWhereSyntax& e) {
      FProblem =
          QStringLiteral("%1: silence %2 left out: %3").arg(FPath, entry.Silence.Id, e.Message());
      FUnread.push_back(o);
      continue;
    }
    if (!entry.Silence.NamePattern.isEmpty()) entry.Name = ShellGlob(entry.Silence.NamePattern);
    // What passes here has a Name or a Where, which Silenced relies on when it dereferences Where.
    if (entry.Silence.Id.isEmpty() || (!entry.Name && !entry.Where)) {
      FProblem = QStringLiteral("%1: an entry without ID or selection left out").arg(FPath);
      FUnread.push_back(o);
      continue;
    }
    FSilences.push_back(std::move(entry));
  }
}

void TSilenceStore::ReloadForWrite() {
  // Forces the read even if time and size look unchanged, because the list about to be written
  // back must hold what other processes have stored. Call it with the write lock held.
  FLoaded = false;
  Reload();
  if (FDamaged) throw ESilenceError(QStringLiteral("%1 is left as it is: %2").arg(FPath, FProblem));
}

void TSilenceStore::Write(int64_t ANowMs) {
  QJsonArray array;
  // Unread entries go first, so they may change their place in the file but not their content.
  for (const QJsonObject& unread : FUnread) array.append(unread);
  for (const TCompiled& entry : FSilences)
    if (entry.Silence.UntilMs > ANowMs) array.append(ToJson(entry.Silence));
  // The target is replaced only by commit(); if an earlier step fails, the old file stays as it
  // was.
  QSaveFile file(FPath);
  if (!file.open(QIODevice::WriteOnly) ||
      !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
      file.write(QJsonDocument(array).toJson()) < 0 || !file.commit())
    throw ESilenceError(QStringLiteral("%1 cannot be written: %2").arg(FPath, file.errorString()));
  // Makes the next Reload parse the file just written instead of trusting the old time and size.
  FLoaded = false;
}

TSilence TSilenceStore::Add(const QString& ANamePattern, const QString& AWhere, int64_t ADurationMs,
                            const QString& AReason, int64_t ANowMs) {
  // Equal flags mean both texts are empty or both are set; either way there is not exactly one
  // selection.
  if (ANamePattern.isEmpty() == AWhere.isEmpty())
    throw ESilenceError(QStringLiteral("a silence needs either a name pattern or a --where"));
  if (ADurationMs <= 0) throw ESilenceError(QStringLiteral("a silence needs a duration above 0"));
  TCompiled entry;
  // The selection is compiled before the lock is taken and the record is touched, so bad input
  // leaves no trace in either.
  try {
    if (!AWhere.isEmpty()) entry.Where = ParseClientWhere(AWhere);
  } catch (const EWhereSyntax& e) {
    throw ESilenceError(QStringLiteral("--where: %1").arg(e.Message()));
  }
  if (!ANamePattern.isEmpty()) entry.Name = ShellGlob(ANamePattern);
  const TWriteLock lock;
  ReloadForWrite();
  entry.Silence = {QString(),
                   ANamePattern,
                   AWhere,
                   ANowMs + ADurationMs,
                   AReason,
                   ANowMs,
                   FRecord ? FRecord->Origin().Operator : QString()};
  QJsonObject fields = ToJson(entry.Silence);
  fields.remove(QStringLiteral("id"));
  fields.insert(QStringLiteral("action"), QStringLiteral("add"));
  // The record's entry supplies the silence's ID, which ties the two together; that is why "id"
  // was removed from the fields. Without a record the ID stays empty and the add is refused.
  entry.Silence.Id = FRecord ? FRecord->Append(QStringLiteral("silence"), fields) : QString();
  if (entry.Silence.Id.isEmpty())
    throw ESilenceError(QStringLiteral("a silence is added only with its record"));
  FSilences.push_back(entry);
  Write(ANowMs);
  return entry.Silence;
}

bool TSilenceStore::Remove(const QString& AId, int64_t ANowMs) {
  const TWriteLock lock;
  ReloadForWrite();
  // An expired silence is treated like an unknown ID, and the return below comes before the record
  // is appended to, so a removal that finds nothing is not recorded.
  const auto found = std::find_if(FSilences.begin(), FSilences.end(), [&](const TCompiled& e) {
    return e.Silence.Id == AId && e.Silence.UntilMs > ANowMs;
  });
  if (found == FSilences.end()) return false;
  if (FRecord)
    FRecord->Append(
        QStringLiteral("silence"),
        {{QStringLiteral("action"), QStringLiteral("remove")}, {QStringLiteral("silence"), AId}});
  FSilences.erase(found);
  Write(ANowMs);
  return true;
}

std::vector<TSilence> TSilenceStore::List(int64_t ANowMs) {
  Reload();
  std::vector<TSilence> list;
  for (const TCompiled& entry : FSilences)
    if (entry.Silence.UntilMs > ANowMs) list.push_back(entry.Silence);
  std::sort(list.begin(), list.end(),
            [](const TSilence& a, const TSilence& b) { return a.UntilMs < b.UntilMs; });
  return list;
}

void TSilenceStore::Refresh() { Reload(); }

bool TSilenceStore::Silenced(const TClientView& AClient, int64_t ANowMs) const {
  return std::any_of(FSilences.begin(), FSilences.end(), [&](const TCompiled& e) {
    // The end itself is excluded: a silence until 5000 matches at 4999 and no longer at 5000.
    if (e.Silence.UntilMs <= ANowMs) return false;
    // The name decides alone when it is set, and a client without Info cannot match by name.
    if (e.Name) return AClient.Info && e.Name->match(AClient.Info->Name()).hasMatch();
    return ClientMatches(*e.Where, AClient);
  });
}

}  // namespace tovrin
