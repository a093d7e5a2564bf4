/*
 * Turns series already read from the history into JSON bytes, building a Qt JSON tree and
 * serialising it once at the end. Both formatters write their times through HistoryTimeText; the
 * client form also passes its answer times through Known, so that an unknown one becomes null.
 * Nothing here keeps state between calls or reads the database.
 */
#include "history/HistoryJson.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tovrin {

namespace {

// Zero is a real value and stays 0. A negative one, such as the -1 of an unknown answer time,
// becomes null, because a default QJsonValue is null.
QJsonValue Known(int32_t AValue) { return AValue < 0 ? QJsonValue() : QJsonValue(AValue); }

}  // namespace

QString HistoryTimeText(int64_t AMs) {
  // The UTC time spec is what ends the text in Z: 0 gives 1970-01-01T00:00:00.000Z.
  return QDateTime::fromMSecsSinceEpoch(AMs, Qt::UTC).toString(Qt::ISODateWithMs);
}

QString HistoryStateText(THistoryState AState) {
  // Any state other than hsResponding reads as not responding.
  return AState == hsResponding ? QStringLiteral("responding") : QStringLiteral("not_responding");
}

QByteArray FormatHistoryJson(const std::vector<TClientHistory>& AClients) {
  // No clients give an empty array; a client without samples or hours keeps both keys, each with
  // an empty array.
  QJsonArray clients;
  for (const TClientHistory& c : AClients) {
    QJsonArray samples;
    for (const THistorySample& s : c.Samples)
      samples.append(QJsonObject{{"time", HistoryTimeText(s.Time)},
                                 {"state", HistoryStateText(s.State)},
                                 {"answer_ms", Known(s.AnswerMs)},
                                 {"jobs_done", s.JobsDone},
                                 {"current_job_pos", s.CurrentJobPos},
                                 {"job_queue_length", s.JobQueueLength}});
    QJsonArray hours;
    for (const THourRollup& h : c.Hours)
      hours.append(QJsonObject{{"time", HistoryTimeText(h.Hour)},
                               {"ticks", h.Ticks},
                               {"responding_ticks", h.RespondingTicks},
                               {"answer_ms_min", Known(h.AnswerMsMin)},
                               {"answer_ms_mean", Known(h.AnswerMsMean)},
                               {"answer_ms_max", Known(h.AnswerMsMax)},
                               {"jobs_done", h.JobsDoneLast},
                               {"job_queue_max", h.JobQueueMax}});
    clients.append(QJsonObject{{"name", c.Client.Name},
                               {"ip", c.Client.Address.IP},
                               {"port", c.Client.Address.Port},
                               {"samples", samples},
                               {"hours", hours}});
  }
  return QJsonDocument(clients).toJson(QJsonDocument::Indented);
}

QByteArray FormatClusterHistoryJson(const std::vector<TClusterBucket>& ABuckets, int64_t AFrom,
                                    int64_t ATo, int64_t AStepMs) {
  QJsonArray buckets;
  for (const TClusterBucket& b : ABuckets)
    buckets.append(QJsonObject{{"time", HistoryTimeText(b.Start)},
                               {"ticks", b.Ticks},
                               {"responding_min", b.RespondingMin},
                               {"responding_max", b.RespondingMax},
                               {"responding_mean", b.RespondingMean},
                               {"not_responding_max", b.NotRespondingMax},
                               {"dropped", b.Dropped},
                               {"jobs_done", double(b.JobsDone)}});
  // A step of 1500 ms is given as 1.5 seconds. JobsDone goes in as a double, which holds whole
  // numbers exactly up to 2^53.
  return QJsonDocument(QJsonObject{{"from", HistoryTimeText(AFrom)},
                                   {"to", HistoryTimeText(ATo)},
                                   {"step_seconds", double(AStepMs) / 1000.0},
                                   {"buckets", buckets}})
      .toJson(QJsonDocument::Compact);
}

}  // namespace tovrin
