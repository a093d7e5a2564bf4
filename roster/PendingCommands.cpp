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

namespace tovrin {

namespace {

// A list of more pending commands than this is not one we wrote.
constexpr int64_t kMaxFileBytes = 64 * 1024 * 1024;

QString IsoTime(double ADateTime) {
  if (ADateTime <= 0) return {};
  const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
  return epoch.addMSecs(std::llround(ADateTime * 86400000.0)).toString(Qt::ISODate);
}

QString AddressText(const TClientAddress& AAddress) {
  return AAddress.IP + QLatin1Char(':') + QString::number(AAddress.Port);
}

QString FreshId() {
  unsigned char bytes[8];
  randombytes_buf(bytes, sizeof bytes);
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

}  // namespace

TPendingCommands::TPendingCommands(TRoster& ARoster, QString AStatePath)
    : FRoster(ARoster), FPath(std::move(AStatePath)) {}

bool TPendingCommands::Idle(const TClientInfo& AClient) {
  return AClient.CurrentJob().isEmpty() && AClient.JobQueueLength() == 0;
}

QString TPendingCommands::Load() {
  FPending.clear();
  if (FPath.isEmpty() || !QFileInfo::exists(FPath)) return {};
  const std::optional<QByteArray> bytes = ReadSmallRegularFile(FPath, kMaxFileBytes);
  if (!bytes) return QStringLiteral("%1 is not a regular file that can be read").arg(FPath);
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
  if (!document.isArray())
    return QStringLiteral("%1 cannot be read: %2").arg(FPath, error.errorString());
  for (const QJsonValue& value : document.array()) {
    const QJsonObject entry = value.toObject();
    TPendingCommand pending;
    pending.Id = entry.value(QStringLiteral("id")).toString();
    pending.Command = entry.value(QStringLiteral("command")).toString();
    pending.Param = entry.value(QStringLiteral("param")).toString();
    pending.Target.IP = entry.value(QStringLiteral("ip")).toString();
    pending.Target.Port = entry.value(QStringLiteral("port")).toInt(-1);
    pending.TargetName = entry.value(QStringLiteral("name")).toString();
    pending.Deadline = entry.value(QStringLiteral("deadline")).toDouble();
    pending.CancelAtDeadline = entry.value(QStringLiteral("cancel_at_deadline")).toBool();
    if (pending.Command.isEmpty() || pending.Target.IP.isEmpty() || pending.Target.Port < 0) {
      FPending.clear();
      return QStringLiteral("%1 holds an entry without command or target").arg(FPath);
    }
    FPending.insert(pending.Target, pending);
  }
  return {};
}

QString TPendingCommands::Add(const QString& ACommand, const QString& AParam,
                              const std::vector<TClientAddress>& ATargets, double ADeadline,
                              bool ACancelAtDeadline) {
  QString id = FRoster.RecordCommand(ACommand, AParam, ATargets, true, IsoTime(ADeadline));
  if (id.isEmpty()) id = FreshId();
  const TClientList& clients = FRoster.ClientList();
  const double now = FRoster.CurrentTime();
  for (const TClientAddress& target : ATargets) {
    const int32_t k = clients.ClientIndex(target.IP, target.Port);
    FPending.insert(
        target, {id, ACommand, AParam, target, k >= 0 ? clients.GetClientInfo(k).Name() : QString(),
                 ADeadline, ACancelAtDeadline, now});
  }
  Save();
  return id;
}

int32_t TPendingCommands::Cancel(const std::vector<TClientAddress>& ATargets) {
  int32_t cancelled = 0;
  for (const TClientAddress& target : ATargets) {
    const auto found = FPending.constFind(target);
    if (found == FPending.constEnd()) continue;
    FRoster.RecordOutcome(found->Id, {{QStringLiteral("target"), AddressText(target)},
                                      {QStringLiteral("outcome"), QStringLiteral("cancelled")}});
    const TPendingCommand ended = *found;
    FPending.remove(target);
    if (FOnFinished) FOnFinished(ended, QStringLiteral("cancelled"));
    ++cancelled;
  }
  if (cancelled > 0) Save();
  return cancelled;
}

void TPendingCommands::Answered(const TClientInfo& AClient) {
  if (FPending.isEmpty() || !Idle(AClient)) return;
  const TClientAddress address = AClient.Address();
  if (FPending.contains(address)) Finish(address, QStringLiteral("sent when idle"));
}

void TPendingCommands::TakeAnswers() {
  const TClientList& clients = FRoster.ClientList();
  std::vector<const TClientInfo*> fresh;
  for (TPendingCommand& waiting : FPending) {
    const int32_t k = clients.ClientIndex(waiting.Target.IP, waiting.Target.Port);
    if (k < 0) continue;
    const double answered = FRoster.ClientState(k).LastAnswer;
    if (answered <= waiting.Looked) continue;
    waiting.Looked = answered;
    fresh.push_back(&clients.GetClientInfo(k));
  }
  // Sending changes the list of pending commands, not the roster's: sent after the walk.
  for (const TClientInfo* client : fresh) Answered(*client);
}

void TPendingCommands::Tick() {
  const double now = FRoster.CurrentTime();
  std::vector<TClientAddress> due;
  for (const TPendingCommand& pending : std::as_const(FPending))
    if (pending.Deadline > 0 && now >= pending.Deadline) due.push_back(pending.Target);
  for (const TClientAddress& target : due) {
    const bool cancel = FPending.value(target).CancelAtDeadline;
    Finish(target,
           cancel ? QStringLiteral("cancelled at deadline") : QStringLiteral("sent at deadline"));
  }
}

void TPendingCommands::Finish(const TClientAddress& ATarget, const QString& AOutcome) {
  const TPendingCommand pending = FPending.value(ATarget);
  try {
    // Recorded first, as every command is: without its line it stays pending.
    FRoster.RecordOutcome(pending.Id, {{QStringLiteral("target"), AddressText(ATarget)},
                                       {QStringLiteral("outcome"), AOutcome}});
  } catch (const EAuditError&) {
    return;
  }
  if (!AOutcome.startsWith(QLatin1String("cancelled")))
    FRoster.SendRecordedCommand(pending.Command, pending.Param, {ATarget});
  FPending.remove(ATarget);
  if (FOnFinished) FOnFinished(pending, AOutcome);
  try {
    Save();
  } catch (const Exception&) {
    // Sent already; the next successful save drops it from the file as well.
  }
}

const TPendingCommand* TPendingCommands::PendingFor(const TClientAddress& AClient) const {
  const auto found = FPending.constFind(AClient);
  return found == FPending.constEnd() ? nullptr : &*found;
}

std::vector<TPendingCommand> TPendingCommands::All() const {
  return {FPending.cbegin(), FPending.cend()};
}

void TPendingCommands::Save() {
  if (FPath.isEmpty()) return;
  QJsonArray entries;
  for (const TPendingCommand& pending : std::as_const(FPending))
    entries.append(QJsonObject{{QStringLiteral("id"), pending.Id},
                               {QStringLiteral("command"), pending.Command},
                               {QStringLiteral("param"), pending.Param},
                               {QStringLiteral("ip"), pending.Target.IP},
                               {QStringLiteral("port"), pending.Target.Port},
                               {QStringLiteral("name"), pending.TargetName},
                               {QStringLiteral("deadline"), pending.Deadline},
                               {QStringLiteral("cancel_at_deadline"), pending.CancelAtDeadline}});
  QDir().mkpath(QFileInfo(FPath).absolutePath());
  // Written beside and renamed into place: a link at the path is replaced, never followed.
  QSaveFile file(FPath);
  const bool saved = file.open(QIODevice::WriteOnly) &&
                     file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                     file.write(QJsonDocument(entries).toJson(QJsonDocument::Compact)) >= 0 &&
                     file.commit();
  if (!saved)
    throw EWriteError(QStringLiteral("The pending commands cannot be kept in %1: %2")
                          .arg(FPath, file.errorString()));
}

}  // namespace tovrin
