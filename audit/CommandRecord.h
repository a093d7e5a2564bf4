#pragma once
// TCommandRecord: the append-only record of every command an operator gave, one JSON object a
// line ("audit.jsonl"), written before the command's datagrams leave.
//
// Each line begins with the fields the record itself adds, then the entry's own:
//   {"seq":7,"time":"2027-01-02T14:05:09.311Z","prev":"<64 hex>","kind":"command","id":"...",
//    "program":"tovrin-ctl","operator":"alice","uid":1000,"host":"node1", ...entry fields...}
// seq counts the lines from 1; prev is the BLAKE2b-256 of the line before (its bytes without the
// newline; 64 zeros for the first), so that an edited, removed or reordered line breaks the chain
// at the line after it (RecordVerify.h). A line's own hash, the chain's head, also goes to the
// system journal with every append, so that a removed tail shows against the journal. Entries
// that are not commands share the format ("outcome" lines with the ID of the command they
// follow, "silence" lines of the alerts).
//
// Concurrent writers (the window, tovrin-ctl, the service of one user) take an advisory lock on
// the file for the read of the last line, the append and the fsync, so lines never interleave and
// the chain stays one. The file is 0600, opened without following a link, and must be a regular
// file of this user. Any failure to make the line durable throws EAuditError, whose message says
// why: the caller must then not send the command.

#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Exceptions.h"

namespace tovrin {

class EAuditError : public Exception {
  using Exception::Exception;
};

// Who writes the record: the same on every line of one process.
struct TAuditOrigin {
  QString Program;   // "Tovrin", "tovrin-ctl", "tovrin-serve"
  QString Operator;  // the user's login name, or the API token's name
  int64_t Uid = -1;
  QString Host;
  // This process: its effective user, its host name, AProgram.
  static TAuditOrigin CurrentProcess(const QString& AProgram);
};

// What one append hands to the system journal: the line's seq and kind, and the chain's new head.
struct TAuditHead {
  int64_t Seq = 0;
  QString Kind;
  QString Id;
  QString Head;  // hex BLAKE2b-256 of the line just written
  QString Summary;
};
using TAuditJournal = std::function<void(const TAuditHead&)>;

// The file of the current user in the state folder (support/StateDirectory.h): audit.jsonl.
// Passes on its EFCreateError.
QString DefaultAuditPath();

class TCommandRecord {
 public:
  static constexpr int kHashBytes = 32;
  // AJournal empty: the system journal, else syslog (SystemJournal.h). Opens nothing yet.
  TCommandRecord(QString APath, TAuditOrigin AOrigin, TAuditJournal AJournal = {});

  // Appends one line of kind AKind with AFields (which must not use the record's own keys; an
  // "operator" among them names who gave the command instead of the origin's user), on
  // disk (fsync of the file and, for a new file, its folder) when it returns; the line's ID,
  // AId or a new random one. Throws EAuditError when the folder or the file cannot be made or
  // written (a full disk, a read-only folder, a link or someone else's file in its place).
  QString Append(const QString& AKind, const QJsonObject& AFields, const QString& AId = {});

  const QString& Path() const { return FPath; }
  const TAuditOrigin& Origin() const { return FOrigin; }

 private:
  QString FPath;
  TAuditOrigin FOrigin;
  TAuditJournal FJournal;
};

// The fields of a command line: what was sent to whom and how. The parameter itself only with
// AKeepParam (it may hold secrets); its SHA-256 and length always.
struct TAuditTarget {
  QString Name;
  QString Address;  // IP:port
};
struct TAuditCommand {
  QString Command;
  QString Param;
  bool KeepParam = false;
  QString KeyId;  // empty: unsigned
  std::vector<TAuditTarget> Targets;
  bool WhenIdle = false;
  QString Deadline;  // ISO time, empty without one
  QString Operator;  // who gave it, where not the record's origin (an API token's name)
};
QJsonObject AuditCommandFields(const TAuditCommand& ACommand);

// The hex BLAKE2b-256 of ALine: the chain's link.
QString AuditLineHash(const QByteArray& ALine);

}  // namespace tovrin
