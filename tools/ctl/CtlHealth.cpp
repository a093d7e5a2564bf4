#include "tools/ctl/CtlHealth.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

#include "history/HistoryReader.h"
#include "history/HistoryRecorder.h"
#include "tools/ctl/CtlFormat.h"

namespace tovrin {

namespace {

template <typename T>
QJsonValue OrNull(const std::optional<T>& AValue) {
  return AValue ? QJsonValue(*AValue) : QJsonValue();
}

}  // namespace

std::vector<TClientHealth> RecordedHealth(const std::vector<TCtlClient>& AClients,
                                          const QString& AShareDir, int64_t ANow,
                                          int32_t AStallMinutes) {
  std::vector<TClientHealth> health(AClients.size());
  try {
    THistoryReader reader(HistoryFileName(AShareDir));
    QHash<TClientAddress, int64_t> ids;
    for (const THistoryClient& c : reader.Clients()) ids.insert(c.Address, c.Id);
    const int64_t back = std::max<int64_t>(kHistoryHourMs, int64_t(AStallMinutes) * 60000);
    for (size_t i = 0; i < AClients.size(); ++i) {
      const auto id = ids.constFind(AClients[i].Address);
      if (id != ids.constEnd())
        health[i] =
            HealthFromSamples(reader.Samples(*id, ANow - back, ANow + 1), ANow, AStallMinutes);
    }
  } catch (const Exception&) {
    // Without a history every figure is unknown; list itself does not depend on it.
  }
  return health;
}

void InsertHealth(QJsonObject& AObject, const TClientHealth& AHealth) {
  AObject.insert("last_answer_seconds", OrNull(AHealth.LastAnswerSeconds));
  AObject.insert("answer_ms_p50", OrNull(AHealth.AnswerMsP50));
  AObject.insert("answer_ms_p95", OrNull(AHealth.AnswerMsP95));
  AObject.insert("loss_percent", OrNull(AHealth.LossPercent));
  AObject.insert("stalled", OrNull(AHealth.Stalled));
  AObject.insert("clock_skew_seconds", OrNull(AHealth.ClockSkewSeconds));
}

QByteArray FormatJsonWithHealth(const std::vector<TCtlClient>& AClients,
                                const std::vector<TClientHealth>& AHealth) {
  QJsonArray array;
  for (size_t i = 0; i < AClients.size(); ++i) {
    QJsonObject object = ClientJson(AClients[i]);
    InsertHealth(object, i < AHealth.size() ? AHealth[i] : TClientHealth{});
    array.append(object);
  }
  return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

}  // namespace tovrin
