#pragma once
// TSilenceStore: the operator's silences, kept in the state folder (support/StateDirectory.h) as
// "silences.json", one JSON array of
//   {"id":"3f2a9c1e","name":"lab-*","where":"","until":"2027-01-02T18:00:00.000Z",
//    "reason":"maintenance","created":"...","operator":"alice"}
// A silence matches a client by its name glob or its --where expression (one of the two) until
// its end; expired ones no longer match, are not listed and are dropped at the next write. The
// file is written whole to a temporary file and renamed into place under the state folder's
// lock, so that the window, tovrin-ctl and the service of one user never lose each other's
// silences; an entry that does not read is kept as it stands, a file that does not read is never
// overwritten (adds and removes are refused until it is mended); readers pick up another process's
// writes by the file's modification time. Every add and remove is first appended to the command
// record (kind "silence"); when that fails (EAuditError) nothing is changed.
//
// One thread at a time.

#include <QDateTime>
#include <QJsonObject>
#include <QRegularExpression>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "audit/CommandRecord.h"
#include "roster/ClientRecord.h"
#include "roster/WhereExpression.h"

namespace tovrin {

struct TSilence {
  QString Id;
  QString NamePattern;  // one of NamePattern and Where is set
  QString Where;
  int64_t UntilMs = 0;
  QString Reason;
  int64_t CreatedMs = 0;
  QString Operator;
};

class ESilenceError : public Exception {
  using Exception::Exception;
};

class TSilenceStore {
 public:
  // APath: the file; ARecord: where adds and removes are recorded.
  TSilenceStore(QString APath, TCommandRecord* ARecord);

  // Throws ESilenceError for a bad selection (none, both, a --where that does not parse), a
  // duration not above 0 and a file that cannot be written; EAuditError from the record.
  TSilence Add(const QString& ANamePattern, const QString& AWhere, int64_t ADurationMs,
               const QString& AReason, int64_t ANowMs);
  // False when no silence in force has that ID. Throws as Add.
  bool Remove(const QString& AId, int64_t ANowMs);
  // The silences in force, by their end.
  std::vector<TSilence> List(int64_t ANowMs);
  // Rereads the file when another process changed it: once a tick, before Silenced.
  void Refresh();
  // Whether one in force matches the client, as last read.
  bool Silenced(const TClientView& AClient, int64_t ANowMs) const;

  // Problems of the last read ("silences.json: line 3 ..."), empty when it read whole.
  const QString& Problem() const { return FProblem; }

 private:
  struct TCompiled {
    TSilence Silence;
    std::optional<QRegularExpression> Name;
    std::optional<TWhereExpression> Where;
  };
  void Reload();
  // Reads the file anew; throws ESilenceError when it is damaged, so that no write replaces it.
  void ReloadForWrite();
  void Write(int64_t ANowMs);

  QString FPath;
  TCommandRecord* FRecord;
  std::vector<TCompiled> FSilences;
  std::vector<QJsonObject> FUnread;  // entries that do not read, written back as they are
  bool FDamaged = false;             // the file is not a readable array: never overwritten
  bool FLoaded = false;
  QDateTime FReadStamp;
  int64_t FReadSize = -1;
  QString FProblem;
};

// StateDirectory() + "silences.json".
QString DefaultSilencePath();

}  // namespace tovrin
