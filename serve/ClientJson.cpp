#include "serve/ClientJson.h"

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
  // Object by object: one array of ten thousand objects costs the JSON library more.
  QByteArray out("[");
  out.reserve(qsizetype(ASnapshot.Clients.size()) * 420 + 2);
  for (const TServeClient& client : ASnapshot.Clients) {
    if (out.size() > 1) out += ',';
    out += QJsonDocument(ServeClientJson(client, ASnapshot.Taken)).toJson(QJsonDocument::Compact);
  }
  out += ']';
  return out;
}

}  // namespace tovrin
