#include "tools/ctl/CtlHealth.h"

#include "history/HistoryRecorder.h"
#include "platform/Exceptions.h"
#include "tools/ctl/CtlFormat.h"

namespace tovrin {

std::vector<TClientHealth> RecordedHealth(const std::vector<TCtlClient>& AClients,
                                          const QString& AShareDir, int64_t ANow,
                                          int32_t AStallMinutes) {
  std::vector<TClientAddress> addresses;
  addresses.reserve(AClients.size());
  for (const TCtlClient& client : AClients) addresses.push_back(client.Address);
  try {
    return ReadClientHealth(HistoryFileName(AShareDir), addresses, ANow, AStallMinutes);
  } catch (const Exception&) {
    // Without a history every figure is unknown; list itself does not depend on it.
    return std::vector<TClientHealth>(AClients.size());
  }
}

void WriteJsonWithHealth(QTextStream& AOut, const std::vector<TCtlClient>& AClients,
                         const std::vector<TClientHealth>& AHealth) {
  WriteJson(AOut, AClients, AllColumns(), [&](size_t AIndex, QJsonObject& AObject) {
    InsertHealthJson(AObject, AIndex < AHealth.size() ? AHealth[AIndex] : TClientHealth{});
  });
}

}  // namespace tovrin
