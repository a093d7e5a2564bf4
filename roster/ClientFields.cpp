/*
 * Builds the table of a client's fields once, serves it whole or by name, and turns its values
 * into JSON and its entries into metric names. Each entry carries a small reader without state
 * that takes a TClientView and returns a typed value, or null where the view lacks the part it
 * needs. Times take a longer way: the roster's local days become wall milliseconds, then UTC
 * through a cache of zone offsets that each thread keeps for itself.
 */
#include "roster/ClientFields.h"

#include <QHash>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "net/Protocol.h"

namespace tovrin {

namespace {

// A local wall time (milliseconds as if it were UTC) in UTC, the C library's way.
QDateTime LocalWallToUtc(qint64 AWallMs) {
  // UTC serves only to split the milliseconds into date and time without a shift; the same reading
  // is then declared local and converted. In a zone 5.5 hours ahead, 10:00 becomes 04:30 UTC.
  const QDateTime wall = QDateTime::fromMSecsSinceEpoch(AWallMs, Qt::UTC);
  return QDateTime(wall.date(), wall.time(), Qt::LocalTime).toUTC();
}

// The zone's offset at an instant (UTC to local has no ambiguity), in ms.
qint64 OffsetAt(qint64 AUtcMs) {
  return qint64(QDateTime::fromMSecsSinceEpoch(AUtcMs, Qt::UTC).toLocalTime().offsetFromUtc()) *
         1000;
}

// The C library converts local time after a look at the zone's file, each call: at 10,000
// clients that is most of the API's time. So each hour of wall time is looked at once, and kept
// per thread for the TZ it was looked at under: when the zone's offset is the same at the two
// instants that lie 17 hours around it (wider than any zone is from UTC), no change falls in
// between (changes are months apart), every wall time of the hour is unambiguous, and it is
// its offset away from UTC. An hour near a change always goes the C library's way.
QDateTime CachedLocalWallToUtc(qint64 AWallMs) {
  constexpr qint64 kHour = 3600000;
  constexpr qint64 kAround = 17 * kHour;
  // HadZone tells an unset TZ from an empty one, which the C library treats differently though
  // Zone is empty for both.
  struct TCache {
    bool HadZone = false;
    QByteArray Zone;
    QHash<qint64, std::optional<qint64>> Offsets;  // per hour of wall time; none: near a change
  };
  thread_local TCache cache;
  const char* zone = std::getenv("TZ");
  // Runs before the lookup, so an offset found under another TZ is not used. Passing the size
  // bound drops the whole map: it can reach 4097 hours, and the next call clears it.
  if (cache.HadZone != (zone != nullptr) || (zone && cache.Zone != zone) ||
      cache.Offsets.size() > 4096) {
    cache.HadZone = zone != nullptr;
    cache.Zone = zone ? QByteArray(zone) : QByteArray();
    cache.Offsets.clear();
  }
  // Rounds down also before 1970, where plain division would round toward zero: -1 ms belongs to
  // hour -1, not 0.
  const qint64 hour = AWallMs >= 0 ? AWallMs / kHour : (AWallMs - kHour + 1) / kHour;
  auto found = cache.Offsets.constFind(hour);
  if (found == cache.Offsets.constEnd()) {
    // The wall hour is read as if it were UTC, and the true instant lies within the 17 hours
    // either way; the second probe starts from the hour's end. For 02:00 in Berlin on 29 March
    // 2026 the probes are 28 March 09:00 and 29 March 20:00 UTC, with offsets of 1 and 2 hours, so
    // the hour is stored as near a change.
    const qint64 before = OffsetAt(hour * kHour - kAround);
    const qint64 after = OffsetAt(hour * kHour + kHour + kAround);
    found = cache.Offsets.insert(hour, before == after ? std::optional(before) : std::nullopt);
  }
  // Tests whether an offset is stored, not its size: an offset of 0 counts as known.
  if (!*found) return LocalWallToUtc(AWallMs);
  return QDateTime::fromMSecsSinceEpoch(AWallMs - **found, Qt::UTC);
}

// A date-time in days of the roster's clock (local time, as Now() gives it) in UTC; 0, the
// roster's "never", is null.
TFieldValue TimeValue(double ADateTime) {
  // 46000.5 lies 20431.5 days after the epoch, which makes 1765281600000 ms of wall time. The
  // product is rounded because a fraction of a day is seldom exact in binary, and cutting it off
  // could lose a millisecond.
  if (ADateTime == 0) return {};
  // 25569 days lie between 30 December 1899 and the Unix epoch.
  return CachedLocalWallToUtc(
      static_cast<qint64>(std::llround((ADateTime - 25569.0) * 86400000.0)));
}

// A missing Info gives null, while an empty text the client reported stays a known, empty text.
TFieldValue Text(const TClientView& AClient, QString (TClientInfo::*AField)() const) {
  if (!AClient.Info) return {};
  return (AClient.Info->*AField)();
}

TFieldValue Integer(const TClientView& AClient, int32_t (TClientInfo::*AField)() const) {
  if (!AClient.Info) return {};
  return int64_t((AClient.Info->*AField)());
}

std::vector<TClientField> MakeFields() {
  using enum TFieldKind;
  using enum TFieldMetric;
  // The readers capture nothing, so they convert to the plain function pointers that TClientField
  // holds. The ip, port, address and state readers use the view itself and so give a value also
  // for a client that never answered.
  return {
      {"name", fkText, "NAME", "", fmNone, "Name the client gives itself.",
       [](const TClientView& c) { return Text(c, &TClientInfo::Name); }},
      {"ip", fkText, "IP", "", fmNone, "IPv4 address the client listens on.",
       [](const TClientView& c) { return TFieldValue(c.Address.IP); }},
      {"port", fkInteger, "PORT", "", fmNone, "UDP port the client listens on.",
       [](const TClientView& c) { return TFieldValue(int64_t(c.Address.Port)); }},
      {"address", fkText, "ADDRESS", "", fmNone, "IP:PORT the client listens on.",
       [](const TClientView& c) {
         return TFieldValue(QStringLiteral("%1:%2").arg(c.Address.IP).arg(c.Address.Port));
       }},
      {"state", fkState, "STATE", "", fmNone,
       "Whether the client answers: responding, not_responding or no_answer.",
       [](const TClientView& c) { return TFieldValue(StatusName(c.Status)); }, StatusNames()},
      {"verified", fkBoolean, "VERIFIED", "", fmGauge,
       "Whether the client's last answer carried its pinned key.",
       [](const TClientView& c) { return c.Info ? TFieldValue(c.Verified) : TFieldValue(); }},
      {"cpu_mhz", fkNumber, "CPU", "MHz", fmGauge, "Processor clock the client reports.",
       [](const TClientView& c) {
         if (!c.Info || !std::isfinite(c.Info->CPUSpeed())) return TFieldValue();
         return TFieldValue(c.Info->CPUSpeed());
       }},
      {"cores", fkInteger, "CORES", "", fmGauge, "Cores the client offers to the cluster.",
       [](const TClientView& c) { return Integer(c, &TClientInfo::NrCores); }},
      {"os_version", fkText, "OS", "", fmNone, "Operating system the client runs on.",
       [](const TClientView& c) { return Text(c, &TClientInfo::OSVersion); }},
      {"current_job", fkText, "JOB", "", fmNone, "Job the client is working on.",
       [](const TClientView& c) { return Text(c, &TClientInfo::CurrentJob); }},
      {"current_job_pos", fkInteger, "POS", "", fmGauge,
       "Position of the current job, as the client reports it.",
       [](const TClientView& c) { return Integer(c, &TClientInfo::CurrentJobPos); }},
      {"job_queue_length", fkInteger, "QUEUE", "", fmGauge, "Jobs queued at the client.",
       [](const TClientView& c) { return Integer(c, &TClientInfo::JobQueueLength); }},
      {"jobs_done", fkInteger, "DONE", "", fmCounter, "Jobs the client has finished.",
       [](const TClientView& c) { return Integer(c, &TClientInfo::NrJobsDone); }},
      {"average_job_duration", fkInteger, "AVG_JOB", "s", fmGauge,
       "Average duration of a job, as the client reports it.",
       [](const TClientView& c) { return Integer(c, &TClientInfo::AverageJobDuration); }},
      {"exe_location", fkText, "LOCATION", "", fmNone, "Path of the client's program.",
       [](const TClientView& c) { return Text(c, &TClientInfo::ExeLocation); }},
      {"owner", fkText, "OWNER", "", fmNone, "Owner its presence file names.",
       [](const TClientView& c) { return c.Owner ? TFieldValue(*c.Owner) : TFieldValue(); }},
      {"last_answer", fkTime, "LAST_ANSWER", "", fmNone,
       "When the roster last took an answer of the client.",
       [](const TClientView& c) {
         // Null in two ways: no state at all, or a LastAnswer of 0, which TimeValue() turns into
         // null.
         return c.State ? TimeValue(c.State->LastAnswer) : TFieldValue();
       }},
      {"not_responding_since", fkTime, "SILENT_SINCE", "", fmNone,
       "Since when the client has not answered; null while it answers.",
       [](const TClientView& c) {
         return c.State ? TimeValue(c.State->NotRespondingSince) : TFieldValue();
       }},
      {"missed_ticks", fkInteger, "MISSED", "", fmGauge,
       "Ticks in a row at which the client left a request unanswered.",
       [](const TClientView& c) {
         return c.State ? TFieldValue(int64_t(c.State->MissedTicks)) : TFieldValue();
       }},
      {"pending_command",
       fkState,
       "PENDING",
       "",
       fmState,
       "The command waiting for the client to be idle: restart or shutdown; null for none.",
       [](const TClientView& c) {
         if (!c.Pending) return TFieldValue();
         // Whatever is not kShutDown reads as restart; a third command needs a branch here and its
         // name in the Values below.
         return TFieldValue(c.Pending->Command == protocol::kShutDown ? QStringLiteral("shutdown")
                                                                      : QStringLiteral("restart"));
       },
       {QStringLiteral("restart"), QStringLiteral("shutdown")},
       QStringLiteral("command")},
      {"first_seen", fkTime, "FIRST_SEEN", "", fmNone,
       "When the roster first took an answer of the client since it was listed.",
       [](const TClientView& c) {
         return c.State ? TimeValue(c.State->FirstSeen) : TFieldValue();
       }},
      {"answer_time", fkNumber, "ANSWER", "s", fmGauge,
       "How long the client's last answer took from its request's departure.",
       [](const TClientView& c) {
         if (!c.State || !c.State->AnswerSeconds) return TFieldValue();
         return TFieldValue(*c.State->AnswerSeconds);
       }},
      {"key_id", fkText, "KEY_ID", "", fmNone,
       "ID of the pinned key that signed the client's last answer; null when unsigned.",
       [](const TClientView& c) {
         if (!c.State || c.State->KeyID.isEmpty()) return TFieldValue();
         return TFieldValue(c.State->KeyID);
       }},
      {"clock_skew", fkNumber, "SKEW", "s", fmGauge,
       "How far the client's clock is ahead, from its last signed answer's stamp; null when "
       "unsigned.",
       [](const TClientView& c) {
         if (!c.State || !c.State->ClockSkewMs) return TFieldValue();
         return TFieldValue(double(*c.State->ClockSkewMs) / 1000.0);
       }},
  };
}

}  // namespace

// A function's static is built at its first use, once even when several threads arrive together,
// so callers need no set-up call.
const std::vector<TClientField>& ClientFields() {
  static const std::vector<TClientField> fields = MakeFields();
  return fields;
}

const TClientField* FindClientField(QStringView AName) {
  static const QHash<QString, const TClientField*> byName = [] {
    QHash<QString, const TClientField*> names;
    // The map points into the vector, which holds because that vector is static and not changed
    // after it is built. A second entry of the same name would replace the first here while both
    // stayed in the table.
    for (const TClientField& field : ClientFields()) names.insert(field.Name, &field);
    return names;
  }();
  return byName.value(AName.toString(), nullptr);
}

QStringList ClientFieldNames() {
  QStringList names;
  for (const TClientField& field : ClientFields()) names << field.Name;
  return names;
}

QJsonValue FieldJson(const TFieldValue& AValue) {
  if (const auto* text = std::get_if<QString>(&AValue)) return *text;
  // int64_t is long on some platforms, which would leave the choice among QJsonValue's
  // constructors ambiguous; qint64 names one.
  if (const auto* i = std::get_if<int64_t>(&AValue)) return qint64(*i);
  if (const auto* d = std::get_if<double>(&AValue)) return *d;
  if (const auto* b = std::get_if<bool>(&AValue)) return *b;
  // Turned to UTC first, so a time of 11:00 at +01:00 is written as 10:00 with a Z.
  if (const auto* t = std::get_if<QDateTime>(&AValue))
    return t->toUTC().toString(Qt::ISODateWithMs);
  return QJsonValue(QJsonValue::Null);
}

// A name comes out even for a field of fmNone, so the caller must look at Metric first. MHz adds
// no suffix, so cpu_mhz gives tovrin_client_cpu_mhz.
QString MetricName(const TClientField& AField) {
  QString name = QStringLiteral("tovrin_client_") + AField.Name;
  if (AField.Unit == QLatin1String("s")) name += QStringLiteral("_seconds");
  if (AField.Metric == TFieldMetric::fmCounter) name += QStringLiteral("_total");
  return name;
}

QString FieldKindName(TFieldKind AKind) {
  // Without a default, a compiler that checks switches over enums can report a new kind; fkTime
  // breaks out so that every path returns.
  switch (AKind) {
    case TFieldKind::fkText:
      return QStringLiteral("text");
    case TFieldKind::fkInteger:
      return QStringLiteral("integer");
    case TFieldKind::fkNumber:
      return QStringLiteral("number");
    case TFieldKind::fkBoolean:
      return QStringLiteral("boolean");
    case TFieldKind::fkState:
      return QStringLiteral("state");
    case TFieldKind::fkTime:
      break;
  }
  return QStringLiteral("time");
}

}  // namespace tovrin
