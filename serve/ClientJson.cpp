#include "serve/ClientJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <cmath>

namespace tovrin {

namespace {

QJsonValue Number(double AValue) {
  return std::isfinite(AValue) ? QJsonValue(AValue) : QJsonValue(QJsonValue::Null);
}

}  // namespace

QJsonObject ServeClientJson(const TServeClient& AClient, double ATaken) {
  const TClientInfo& info = *AClient.Info;
  QJsonObject object{
      {"name", info.Name()},
      {"ip", AClient.Address.IP},
      {"port", AClient.Address.Port},
      {"state", ServeStateName(AClient.State)},
      {"os_version", info.OSVersion()},
      {"current_job", info.CurrentJob()},
      {"exe_location", info.ExeLocation()},
      {"verified", AClient.Verified},
      {"cpu_mhz", Number(info.CPUSpeed())},
      {"cores", info.NrCores()},
      {"current_job_pos", info.CurrentJobPos()},
      {"job_queue_length", info.JobQueueLength()},
      {"jobs_done", info.NrJobsDone()},
      {"average_job_duration", info.AverageJobDuration()},
      {"missed_ticks", AClient.MissedTicks},
  };
  object.insert("last_answer_age", AClient.LastAnswer > 0 ? Number(LastAnswerAge(ATaken, AClient))
                                                          : QJsonValue(QJsonValue::Null));
  return object;
}

QByteArray ClientsJson(const TServeSnapshot& ASnapshot) {
  QJsonArray array;
  for (const TServeClient& client : ASnapshot.Clients)
    array.append(ServeClientJson(client, ASnapshot.Taken));
  return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

}  // namespace tovrin
