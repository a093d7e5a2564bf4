/*
 * Holds commands back until their client is idle or a deadline passes, in a JSON file that several
 * programs may share. FPending mirrors the whole file, while FOwn maps each target this object
 * answers for to its command's ID. Changes go through Edit, which locks, reads afresh, changes and
 * writes. Answered and Tick decide when a command is due and Finish ends it; Reconcile drops own
 * entries that the file no longer holds. Reconcile needs a fresh FPending, so it runs after a read
 * or an Edit.
 */
#include "roster/PendingCommands.h"

#include <sodium.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cmath>

#include "platform/Exceptions.h"
#include "roster/Roster.h"
#include "support/L_FileUtils.h"
#include "support/StateDirectory.h"

namespace tovrin {

namespace {

// A list of more pending commands than this is not one we wrote.
constexpr int64_t kMaxFileBytes = 64 * 1024 * 1024;

// The argument counts days from 30 December 1899: 1.5 is 129,600,000 ms, noon on 31 December 1899.
// Zero or less means no time and gives an empty text.
QString IsoTime(double ADateTime) {
  if (ADateTime <= 0) return {};
  const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
  return epoch.addMSecs(std::llround(ADateTime * 86400000.0)).toString(Qt::ISODate);
}

QString AddressText(const TClientAddress& AAddress) {
  return AAddress.IP + QLatin1Char(':') + QString::number(AAddress.Port);
}

// Eight random bytes as 16 hex digits, so that programs sharing the file need not agree on a
// counter.
QString FreshId() {
  unsigned char bytes[8];
  randombytes_buf(bytes, sizeof bytes);
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

}  // namespace

TPendingCommands::TPendingCommands(TRoster& ARoster, QString AStatePath)
    : FRoster(ARoster), FPath(std::move(AStatePath)) {}

QString TPendingCommands::DefaultPath(const QString& AShareDir) {
  return StateFileName(QStringLiteral("pending"), AShareDir, QStringLiteral("json"));
}

// Both must hold: a client between two jobs has no current job but may still have a queue.
bool TPendingCommands::Idle(const TClientInfo& AClient) {
  return AClient.CurrentJob().isEmpty() && AClient.JobQueueLength() == 0;
}

// An absent file is an empty list, but an unreadable one is nullopt with AError set. Callers must
// keep the two apart: writing after a failed read would wipe out the entries of every program.
// Without a path the list in memory is the only one, and a copy of it is returned.
std::optional<TPendingCommands::TList> TPendingCommands::Read(QString& AError) const {
  TList list;
  if (FPath.isEmpty()) return FPending;
  if (!QFileInfo::exists(FPath) && !QFileInfo(FPath).isSymLink()) return list;
  const std::optional<QByteArray> bytes = ReadSmallRegularFile(FPath, kMaxFileBytes);
  if (!bytes) {
    AError = QStringLiteral("%1 is not a regular file that can be read").arg(FPath);
    return std::nullopt;
  }
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
  if (!document.isArray()) {
    AError = QStringLiteral("%1 cannot be read: %2").arg(FPath, error.errorString());
    return std::nullopt;
  }
  for (const QJsonValue& value : document.array()) {
    const QJsonObject entry = value.toObject();
    TPendingCommand pending;
    pending.Id = entry.value(QStringLiteral("id")).toString();
    pending.Command = entry.value(QStringLiteral("command")).toString();
    pending.Param = entry.value(QStringLiteral("param")).toString();
    pending.Target.IP = entry.value(QStringLiteral("ip")).toString();
    // A missing or non-numeric port becomes -1, which the check below refuses.
    pending.Target.Port = entry.value(QStringLiteral("port")).toInt(-1);
    pending.TargetName = entry.value(QStringLiteral("name")).toString();
    pending.Deadline = entry.value(QStringLiteral("deadline")).toDouble();
    pending.CancelAtDeadline = entry.value(QStringLiteral("cancel_at_deadline")).toBool();
    pending.Looked = entry.value(QStringLiteral("looked")).toDouble();
    // One bad entry fails the whole read. Skipping it would make the next Write delete it from the
    // file.
    if (pending.Command.isEmpty() || pending.Target.IP.isEmpty() || pending.Target.Port < 0) {
      AError = QStringLiteral("%1 holds an entry without command or target").arg(FPath);
      return std::nullopt;
    }
    // Keyed by target, so a client has at most one pending command; of two entries for one target
    // the later stays.
    list.insert(pending.Target, pending);
  }
  return list;
}

void TPendingCommands::Write(const TList& AList) const {
  if (FPath.isEmpty()) return;
  QJsonArray entries;
  for (const TPendingCommand& pending : AList)
    entries.append(QJsonObject{{QStringLiteral("id"), pending.Id},
                               {QStringLiteral("command"), pending.Command},
                               {QStringLiteral("param"), pending.Param},
                               {QStringLiteral("ip"), pending.Target.IP},
                               {QStringLiteral("port"), pending.Target.Port},
                               {QStringLiteral("name"), pending.TargetName},
                               {QStringLiteral("deadline"), pending.Deadline},
                               {QStringLiteral("cancel_at_deadline"), pending.CancelAtDeadline},
                               {QStringLiteral("looked"), pending.Looked}});
  // Written beside and renamed into place: a link at the path is replaced, never followed.
  QSaveFile file(FPath);
  // The permissions are narrowed before any content is written. A failing step skips commit(), and
  // the old file then stays as it was.
  const bool saved = file.open(QIODevice::WriteOnly) &&
                     file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                     file.write(QJsonDocument(entries).toJson(QJsonDocument::Compact)) >= 0 &&
                     file.commit();
  if (!saved)
    throw EWriteError(QStringLiteral("The pending commands cannot be kept in %1: %2")
                          .arg(FPath, file.errorString()));
}

// The lock spans read, change and write, so that two programs cannot overwrite each other's
// changes. AEdit works on a copy and returns whether it changed it: on false nothing is written,
// yet FPending still takes the fresh list. If anything throws, FPending keeps its former content.
void TPendingCommands::Edit(const std::function<bool(TList&)>& AEdit) {
  std::optional<TStateLock> lock;
  if (!FPath.isEmpty()) {
    QDir().mkpath(QFileInfo(FPath).absolutePath());
    // A separate file, because each write puts a new file in FPath's place and a lock on the old
    // one would no longer guard the path.
    lock.emplace(FPath + QStringLiteral(".lock"), true);
    if (!lock->Held())
      throw EWriteError(QStringLiteral("The pending commands in %1 cannot be locked").arg(FPath));
  }
  QString error;
  std::optional<TList> list = Read(error);
  if (!list) throw EWriteError(error);
  const bool changed = AEdit(*list);
  if (changed) Write(*list);
  FPending = std::move(*list);
}

QString TPendingCommands::Load() {
  FPending.clear();
  FOwn.clear();
  QString error;
  std::optional<TList> list = Read(error);
  if (!list) return error;
  FPending = std::move(*list);
  // Each entry found becomes this object's own, whichever program added it.
  for (const TPendingCommand& pending : std::as_const(FPending))
    FOwn.insert(pending.Target, pending.Id);
  return {};
}

QString TPendingCommands::Add(const QString& ACommand, const QString& AParam,
                              const std::vector<TClientAddress>& ATargets, double ADeadline,
                              bool ACancelAtDeadline, const QString& AOperator) {
  // The command is recorded before it is listed, so a listed entry has an ID that outcomes can
  // refer to. If the edit below throws, FOwn is untouched.
  QString id =
      FRoster.RecordCommand(ACommand, AParam, ATargets, true, IsoTime(ADeadline), AOperator);
  if (id.isEmpty()) id = FreshId();
  const TClientList& clients = FRoster.ClientList();
  const double now = FRoster.CurrentTime();
  Edit([&](TList& AList) {
    for (const TClientAddress& target : ATargets) {
      const int32_t k = clients.ClientIndex(target.IP, target.Port);
      // Replaces a command already waiting for this target. The new ID tells an owner of the old
      // one, in Reconcile, that its command has ended. The current time goes in as Looked, so an
      // answer from before the command was added does not count.
      AList.insert(target, {id, ACommand, AParam, target,
                            k >= 0 ? clients.GetClientInfo(k).Name() : QString(), ADeadline,
                            ACancelAtDeadline, now});
    }
    return true;
  });
  for (const TClientAddress& target : ATargets) {
    FOwn.insert(target, id);
    FLooked.remove(target);
  }
  return id;
}

// Also ends entries added by other programs. Targets with nothing pending are skipped, and a
// target given twice is cancelled once, since the first pass removes it.
std::vector<TPendingCommand> TPendingCommands::Cancel(const std::vector<TClientAddress>& ATargets,
                                                      const QString& AOperator) {
  std::vector<TPendingCommand> cancelled;
  Edit([&](TList& AList) {
    for (const TClientAddress& target : ATargets) {
      const auto found = AList.constFind(target);
      if (found == AList.constEnd()) continue;
      QJsonObject fields{{QStringLiteral("target"), AddressText(target)},
                         {QStringLiteral("outcome"), QStringLiteral("cancelled")}};
      if (!AOperator.isEmpty()) fields.insert(QStringLiteral("operator"), AOperator);
      // Recorded first: an entry whose line cannot be written stays pending.
      FRoster.RecordOutcome(found->Id, fields);
      cancelled.push_back(*found);
      AList.remove(target);
    }
    return !cancelled.empty();
  });
  // Runs after Edit, so FOnFinished is called with the lock released and the lists up to date. An
  // entry whose ID is not in FOwn belongs to another program and is returned without a call.
  for (const TPendingCommand& ended : cancelled) {
    if (FOwn.value(ended.Target) != ended.Id) continue;
    FOwn.remove(ended.Target);
    if (FOnFinished) FOnFinished(ended, QStringLiteral("cancelled"));
  }
  return cancelled;
}

void TPendingCommands::Answered(const TClientInfo& AClient) {
  if (FOwn.isEmpty() || !Idle(AClient)) return;
  const TClientAddress address = AClient.Address();
  if (FOwn.contains(address)) Finish(address, QStringLiteral("sent when idle"));
}

// Finds own targets with an answer not yet looked at. With Looked at 100.0, an answer at 99.9 is
// passed over and one at 100.1 is taken; FLooked then holds 100.1, so the same answer is not taken
// twice.
void TPendingCommands::TakeAnswers() {
  const TClientList& clients = FRoster.ClientList();
  std::vector<const TClientInfo*> fresh;
  for (auto own = FOwn.cbegin(); own != FOwn.cend(); ++own) {
    const int32_t k = clients.ClientIndex(own.key().IP, own.key().Port);
    if (k < 0) continue;
    const double answered = FRoster.ClientState(k).LastAnswer;
    if (answered <= std::max(FLooked.value(own.key()), FPending.value(own.key()).Looked)) continue;
    // Marked even if the client proves busy: the command then waits for a newer answer or its
    // deadline.
    FLooked.insert(own.key(), answered);
    fresh.push_back(&clients.GetClientInfo(k));
  }
  // Sending changes this list, not the roster's: sent after the walk.
  for (const TClientInfo* client : fresh) Answered(*client);
}

// An own entry has ended elsewhere when its target is gone from FPending or carries another ID, as
// after a replacement.
void TPendingCommands::Reconcile() {
  std::vector<TPendingCommand> gone;
  for (auto own = FOwn.cbegin(); own != FOwn.cend(); ++own) {
    const auto found = FPending.constFind(own.key());
    if (found == FPending.constEnd() || found->Id != own.value()) {
      // The entry itself is no longer at hand, so FOnFinished gets only ID, target and, for a
      // listed client, its name; the command is empty.
      TPendingCommand ended;
      ended.Id = own.value();
      ended.Target = own.key();
      gone.push_back(ended);
    }
  }
  // A second loop, because removing from FOwn during the walk would invalidate its iterator.
  for (TPendingCommand& ended : gone) {
    FOwn.remove(ended.Target);
    const int32_t k = FRoster.ClientList().ClientIndex(ended.Target.IP, ended.Target.Port);
    if (k >= 0) ended.TargetName = FRoster.ClientList().GetClientInfo(k).Name();
    if (FOnFinished) FOnFinished(ended, QStringLiteral("ended by another program"));
  }
}

// Needs no lock to read, since writers rename a complete file into place. Ended entries are
// reconciled before deadlines are checked, so a command finished by another program is not taken
// as due.
void TPendingCommands::Tick() {
  if (!FPath.isEmpty()) {
    QString error;
    // A file that cannot be read now is read again at the next tick; nothing is sent meanwhile.
    std::optional<TList> list = Read(error);
    if (!list) return;
    FPending = std::move(*list);
    Reconcile();
  }
  const double now = FRoster.CurrentTime();
  std::vector<TClientAddress> due;
  for (auto own = FOwn.cbegin(); own != FOwn.cend(); ++own) {
    const TPendingCommand pending = FPending.value(own.key());
    // A deadline of 0 means none: the command waits for an idle client however long that takes.
    if (pending.Deadline > 0 && now >= pending.Deadline) due.push_back(own.key());
  }
  // Collected first, because Finish removes from FOwn.
  for (const TClientAddress& target : due) {
    const bool cancel = FPending.value(target).CancelAtDeadline;
    Finish(target,
           cancel ? QStringLiteral("cancelled at deadline") : QStringLiteral("sent at deadline"));
  }
}

// Ends one own command. Removing the entry under the lock is what claims it: of two programs that
// both find it due, the second no longer sees the ID and sends nothing. Only after the file is
// written is the command sent.
void TPendingCommands::Finish(const TClientAddress& ATarget, const QString& AOutcome) {
  const QString id = FOwn.value(ATarget);
  std::optional<TPendingCommand> taken;
  try {
    Edit([&](TList& AList) {
      const auto found = AList.constFind(ATarget);
      if (found == AList.constEnd() || found->Id != id) return false;
      // Recorded first, as every command is: without its line it stays pending.
      FRoster.RecordOutcome(id, {{QStringLiteral("target"), AddressText(ATarget)},
                                 {QStringLiteral("outcome"), AOutcome}});
      taken = *found;
      AList.remove(ATarget);
      return true;
    });
  } catch (const Exception&) {
    // Not recorded, or not taken from the file: it stays pending and is tried again, for a
    // datagram that went while the file still held it could go once more from another program.
    return;
  }
  // Another program ended or replaced it. Edit has already refreshed FPending, so Reconcile can
  // drop it and report it.
  if (!taken) {
    Reconcile();
    return;
  }
  // The outcome's wording decides: both texts starting with "sent" lead to a datagram, "cancelled
  // at deadline" does not. A new outcome must keep to this.
  if (!AOutcome.startsWith(QLatin1String("cancelled")))
    FRoster.SendRecordedCommand(taken->Command, taken->Param, {ATarget});
  FOwn.remove(ATarget);
  if (FOnFinished) FOnFinished(*taken, AOutcome);
}

// The entry may be another program's. The pointer is good only until FPending is next replaced,
// which Load, Tick and each successful Edit do.
const TPendingCommand* TPendingCommands::PendingFor(const TClientAddress& AClient) const {
  const auto found = FPending.constFind(AClient);
  return found == FPending.constEnd() ? nullptr : &*found;
}

std::vector<TPendingCommand> TPendingCommands::All() const {
  return {FPending.cbegin(), FPending.cend()};
}

}  // namespace tovrin
