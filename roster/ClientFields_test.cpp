/*
 * Checks the field table against client views built by hand: a fully known client, one that never
 * answered and one listed without a signed answer. One loop over ClientFields() holds each entry
 * to the rules of names, kinds and nulls, and a table of expected values then holds each field to
 * its own number or text. The time tests set TZ for the whole process through ScopedZone, since
 * the roster counts local days while the fields give UTC. JSON and metric names are checked apart
 * at the end.
 */
#include "roster/ClientFields.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <cmath>
#include <ctime>
#include <limits>

using namespace tovrin;

namespace {

// Sets what the table reads through Info, with integers that all differ, so that a field calling
// its neighbour's getter gives a wrong number.
TClientInfo Described() {
  TClientInfo info;
  info.SetIPAddress("192.0.2.7");
  info.SetIPPort(21000);
  info.SetName("node7:calc");
  info.SetExeLocation("/usr/bin/tovrin-client");
  info.SetCurrentJob("Job 3");
  info.SetCurrentJobPos(40);
  info.SetJobQueueLength(1);
  info.SetNrJobsDone(2);
  info.SetAverageJobDuration(5);
  info.SetCPUSpeed(2596.122);
  info.SetNrCores(8);
  info.SetOSVersion("Debian 12");
  return info;
}

TFieldValue ValueOf(const char* AName, const TClientView& AView) {
  const TClientField* field = FindClientField(QString::fromLatin1(AName));
  // ADD_FAILURE() records the miss without ending the test, so an unknown name fails even where
  // the caller expects null, which is what comes back.
  if (!field) ADD_FAILURE() << "no field " << AName;
  return field ? field->Value(AView) : TFieldValue();
}

// Whether a known value holds what the field's kind promises.
bool KindHolds(TFieldKind AKind, const TFieldValue& AValue) {
  switch (AKind) {
    case TFieldKind::fkText:
    case TFieldKind::fkState:
      return std::holds_alternative<QString>(AValue);
    case TFieldKind::fkInteger:
      return std::holds_alternative<int64_t>(AValue);
    case TFieldKind::fkNumber:
      return std::holds_alternative<double>(AValue);
    case TFieldKind::fkBoolean:
      return std::holds_alternative<bool>(AValue);
    case TFieldKind::fkTime:
      return std::holds_alternative<QDateTime>(AValue);
  }
  return false;
}

// The roster's clock for a UTC time: local days since 30 December 1899, as Now() counts them.
double Days(const QDateTime& AUtc) {
  // The inverse of the table's conversion. Under ScopedZone's default, 2 January 2027 10:00 UTC
  // reads 15:30, so the result is 46389 days and 15.5 hours, about 46389.6458.
  const qint64 ms = AUtc.toMSecsSinceEpoch() + qint64(AUtc.toLocalTime().offsetFromUtc()) * 1000;
  return 25569.0 + double(ms) / 86400000.0;
}

// A zone for the length of a test; by default one far from UTC, so that a time read as UTC
// where it is local shows.
class ScopedZone {
 public:
  explicit ScopedZone(const char* AZone = "XST-5:30")  // POSIX: 5.5 hours ahead of UTC
      : FOld(qgetenv("TZ")), FHad(qEnvironmentVariableIsSet("TZ")) {
    // The environment belongs to the whole process, and tzset() makes the C library read it again.
    // FOld and FHad are filled before this, in the initializer list.
    qputenv("TZ", AZone);
    tzset();
  }
  ~ScopedZone() {
    // qgetenv() gives an empty text both for an unset and an empty TZ, so FHad decides whether to
    // put it back or remove it.
    if (FHad)
      qputenv("TZ", FOld);
    else
      qunsetenv("TZ");
    tzset();
  }

 private:
  QByteArray FOld;
  bool FHad;
};

TEST(ClientFields, EveryFieldIsNamedOnceAndItsValuesHaveItsKind) {
  // The anchors matter, as match() also finds a pattern inside a longer text.
  const QRegularExpression snake("^[a-z][a-z0-9]*(_[a-z0-9]+)*$");
  const QRegularExpression caption("^[A-Z][A-Z_]*$");
  const TClientInfo info = Described();
  // None of the times is left at 0, since 0 reads as null and the loop wants every field known.
  const TClientState silent{.Responding = false,
                            .MissedTicks = 1,
                            .NotRespondingSince = 46000.5,
                            .LastAnswer = 46000.25,
                            .FirstSeen = 46000.125,
                            .AnswerSeconds = 0.004,
                            .KeyID = "c5e21ab1c9f6022d",
                            .ClockSkewMs = -1250};
  const QString owner = "calc";
  const TPendingCommand pending{"id", "Restart", "", info.Address(), info.Name(), 0, false};
  const TClientView full{
      info.Address(), TClientStatus::csNotResponding, &info, &silent, &owner, true, &pending};
  const TClientView unknown{{"192.0.2.9", 21000}};
  QStringList seen;
  for (const TClientField& field : ClientFields()) {
    SCOPED_TRACE(field.Name.toStdString());
    EXPECT_TRUE(snake.match(field.Name).hasMatch());
    EXPECT_TRUE(caption.match(field.Caption).hasMatch());
    EXPECT_FALSE(field.Help.isEmpty());
    EXPECT_FALSE(seen.contains(field.Name));
    seen << field.Name;
    // Compares addresses: the lookup must return the table's own entry, not a copy.
    EXPECT_EQ(FindClientField(field.Name), &field);
    EXPECT_EQ(field.Kind == TFieldKind::fkState, !field.Values.isEmpty());
    EXPECT_NE(field.Kind == TFieldKind::fkText && field.Metric != TFieldMetric::fmNone, true)
        << "a text has no metric";
    const TFieldValue value = field.Value(full);
    EXPECT_TRUE(KindHolds(field.Kind, value)) << "a fully known client knows every field";
    if (field.Kind == TFieldKind::fkState) {
      EXPECT_TRUE(field.Values.contains(std::get<QString>(value)));
    }
    const TFieldValue none = field.Value(unknown);
    EXPECT_TRUE(IsNull(none) || KindHolds(field.Kind, none));
  }
  EXPECT_EQ(ClientFieldNames(), seen);
  // The start of cpu_mhz, or its caption in lower case, is not a name.
  EXPECT_EQ(FindClientField(u"cpu"), nullptr);
  EXPECT_EQ(FindClientField(u""), nullptr);
}

// Times are converted per hour of local time, not per call: the result must still be the C
// library's own across a zone's changes (the skipped and the repeated hour) and follow TZ.
// Berlin goes forward and back an hour, Lord Howe half an hour.
TEST(ClientFields, TimesAcrossZoneChangesAreTheLibrarysOwn) {
  // Goes through the table's reader and so through the cached conversion; last_answer needs only
  // State, so Info stays null.
  const auto answeredAt = [](const QDateTime& AWall) {
    // The roster's days count the wall time as it reads.
    const TClientState state{
        .Responding = true, .LastAnswer = 25569.0 + double(AWall.toMSecsSinceEpoch()) / 86400000.0};
    return ValueOf("last_answer", TClientView{{"192.0.2.9", 21000}, {}, nullptr, &state});
  };
  for (const char* zone : {"Europe/Berlin", "Australia/Lord_Howe", "XST-5:30"}) {
    ScopedZone scoped(zone);
    // Every zone runs through all three days, so hours far from a change, which use a stored
    // offset, are covered along with those near one. Steps of 7 minutes give 206 times a day and
    // fall on different minutes from hour to hour.
    for (const QDate day : {QDate(2026, 3, 29), QDate(2026, 10, 25), QDate(2026, 4, 5)})
      for (int minutes = 0; minutes < 24 * 60; minutes += 7) {
        // Marked UTC only to carry the date and time as they read; as local time, a skipped hour
        // could not be represented.
        const QDateTime wall(day, QTime(0, 0).addSecs(minutes * 60), Qt::UTC);
        SCOPED_TRACE(std::string(zone) + " " + wall.toString(Qt::ISODate).toStdString());
        const TFieldValue value = answeredAt(wall);
        ASSERT_TRUE(std::holds_alternative<QDateTime>(value));
        const QDateTime got = std::get<QDateTime>(value);
        const QDateTime reference = QDateTime(wall.date(), wall.time(), Qt::LocalTime).toUTC();
        if (got == reference) continue;
        // A wall time of the hour repeated when the clocks go back has two readings, and the C
        // library itself gives either, by what it converted before: both must read as it.
        const QDateTime local = got.toLocalTime();
        // A skipped wall time has no instant that reads back as itself, so within the skipped hour
        // only equality with the reference above passes.
        EXPECT_EQ(QDateTime(local.date(), local.time(), Qt::UTC), wall);
        const QDateTime other = reference.toLocalTime();
        EXPECT_EQ(QDateTime(other.date(), other.time(), Qt::UTC), wall);
      }
  }
}

TEST(ClientFields, ValuesOfAListedClient) {
  // Must come before the Days() calls below, which read the zone in force. At 5.5 hours from UTC,
  // a missing conversion is off by 19800 s, far over the tolerance of 1 ms.
  ScopedZone zone;
  const QDateTime answered(QDate(2027, 1, 2), QTime(10, 0, 0, 250), Qt::UTC);
  const QDateTime silentSince(QDate(2027, 1, 2), QTime(10, 0, 20), Qt::UTC);
  const QDateTime firstSeen(QDate(2027, 1, 1), QTime(23, 59, 0), Qt::UTC);
  const TClientInfo info = Described();
  const TClientState state{.Responding = false,
                           .MissedTicks = 2,
                           .NotRespondingSince = Days(silentSince),
                           .LastAnswer = Days(answered),
                           .FirstSeen = Days(firstSeen),
                           .AnswerSeconds = 0.0125,
                           .KeyID = "c5e21ab1c9f6022d",
                           .ClockSkewMs = 90250};
  const QString owner = "calc";
  const TPendingCommand pending{"id", "Shut_Down", "", info.Address(), info.Name(), 0, false};
  const TClientView view{
      info.Address(), TClientStatus::csNotResponding, &info, &state, &owner, true, &pending};
  const struct {
    const char* Name;
    TFieldValue Expected;
  } cases[] = {
      {"name", QString("node7:calc")},
      {"ip", QString("192.0.2.7")},
      {"port", int64_t(21000)},
      {"address", QString("192.0.2.7:21000")},
      {"state", QString("not_responding")},
      {"verified", true},
      {"cpu_mhz", 2596.122},
      {"cores", int64_t(8)},
      {"os_version", QString("Debian 12")},
      {"current_job", QString("Job 3")},
      {"current_job_pos", int64_t(40)},
      {"job_queue_length", int64_t(1)},
      {"jobs_done", int64_t(2)},
      {"average_job_duration", int64_t(5)},
      {"exe_location", QString("/usr/bin/tovrin-client")},
      {"owner", QString("calc")},
      {"last_answer", answered},
      {"not_responding_since", silentSince},
      {"missed_ticks", int64_t(2)},
      {"pending_command", QString("shutdown")},
      {"first_seen", firstSeen},
      {"answer_time", 0.0125},
      {"key_id", QString("c5e21ab1c9f6022d")},
      {"clock_skew", 90.25},
  };
  for (const auto& c : cases) {
    const TFieldValue value = ValueOf(c.Name, view);
    if (const auto* time = std::get_if<QDateTime>(&value)) {
      // The roster's clock counts in days: a millisecond either way.
      EXPECT_LE(std::abs(time->msecsTo(std::get<QDateTime>(c.Expected))), 1) << c.Name;
      // QDateTime's comparison looks at the instant only, so the UTC form needs a check of its
      // own.
      EXPECT_EQ(time->timeSpec(), Qt::UTC) << c.Name;
    } else {
      // Variants are equal only when they hold the same alternative, so int64_t(8) would not match
      // 8.0.
      EXPECT_EQ(value, c.Expected) << c.Name;
    }
  }
  EXPECT_EQ(std::size(cases), ClientFields().size()) << "a new field wants its row here";
}

TEST(ClientFields, WhatIsNotKnownIsNull) {
  // The view below keeps a pointer to this, so the later setters show in it without a new view.
  TClientInfo info = Described();
  const TClientState answering{.LastAnswer = 46000.5};
  const TClientView neverAnswered{{"192.0.2.9", 21001}};
  const TClientView listed{info.Address(), TClientStatus::csResponding, &info, &answering};

  for (const char* name :
       {"name", "verified", "cpu_mhz", "cores", "os_version", "current_job", "jobs_done",
        "exe_location", "owner", "last_answer", "not_responding_since", "missed_ticks"})
    EXPECT_TRUE(IsNull(ValueOf(name, neverAnswered))) << name;
  EXPECT_EQ(ValueOf("state", neverAnswered), TFieldValue(QString("no_answer")));
  EXPECT_EQ(ValueOf("address", neverAnswered), TFieldValue(QString("192.0.2.9:21001")));

  // Listed and answering: no presence file read, never silent.
  EXPECT_TRUE(IsNull(ValueOf("owner", listed)));
  EXPECT_TRUE(IsNull(ValueOf("not_responding_since", listed)));
  EXPECT_FALSE(IsNull(ValueOf("last_answer", listed)));
  // Unsigned, and no request seen leaving: nothing to tell of its key, clock or answer time.
  for (const char* name : {"key_id", "clock_skew", "answer_time"})
    EXPECT_TRUE(IsNull(ValueOf(name, listed))) << name;
  // An empty text is known and empty, not unknown.
  info.SetCurrentJob("");
  // QString() equals an empty string in Qt, whereas a monostate would not match it.
  EXPECT_EQ(ValueOf("current_job", listed), TFieldValue(QString()));

  for (const double speed : {std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
    info.SetCPUSpeed(speed);
    EXPECT_TRUE(IsNull(ValueOf("cpu_mhz", listed))) << speed;
  }
}

TEST(ClientFields, JsonValuesAndMetricNames) {
  const QDateTime time(QDate(2027, 1, 2), QTime(10, 0, 0, 250), Qt::UTC);
  // The integer 1 << 40 goes beyond 32 bits, so a narrowing on the way would show. The last row is
  // the same instant written at +01:00 and must give the same text.
  const struct {
    TFieldValue Value;
    QJsonValue Json;
  } values[] = {
      {TFieldValue(), QJsonValue(QJsonValue::Null)},
      {QString("a\"b"), QJsonValue("a\"b")},
      {int64_t(1) << 40, QJsonValue(qint64(1) << 40)},
      {2596.122, QJsonValue(2596.122)},
      {false, QJsonValue(false)},
      {time, QJsonValue("2027-01-02T10:00:00.250Z")},
      {time.toOffsetFromUtc(3600), QJsonValue("2027-01-02T10:00:00.250Z")},
  };
  for (const auto& v : values)
    EXPECT_EQ(FieldJson(v.Value), v.Json) << v.Json.toString().toStdString();

  // One row for each rule: a unit without suffix, a counter, and seconds.
  const struct {
    const char* Field;
    const char* Metric;
  } names[] = {{"cpu_mhz", "tovrin_client_cpu_mhz"},
               {"jobs_done", "tovrin_client_jobs_done_total"},
               {"average_job_duration", "tovrin_client_average_job_duration_seconds"}};
  // The lookup is dereferenced without a test, so each name here must be in the table.
  for (const auto& n : names)
    EXPECT_EQ(MetricName(*FindClientField(QString::fromLatin1(n.Field))), n.Metric);
}

}  // namespace
