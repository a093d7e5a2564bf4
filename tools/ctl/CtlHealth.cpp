/*
 * Adds the recorded health figures to the JSON client listing. RecordedHealth looks the listed
 * clients up by address in the share directory's history, and WriteJsonWithHealth joins the result
 * to the listing by position, so both must be given the same clients in the same order. A history
 * that cannot be read costs only the figures, not the listing.
 */
#include "tools/ctl/CtlHealth.h"

#include "platform/Exceptions.h"
#include "support/StateDirectory.h"
#include "tools/ctl/CtlFormat.h"

namespace tovrin {

namespace {

// A default QJsonValue is null, which insert() stores; an undefined one would take the key out of
// the object instead.
template <typename T>
QJsonValue OrNull(const std::optional<T>& AValue) {
  return AValue ? QJsonValue(*AValue) : QJsonValue();
}

}  // namespace

std::vector<TClientHealth> RecordedHealth(const std::vector<TCtlClient>& AClients,
                                          const QString& AShareDir, int64_t ANow,
                                          int32_t AStallMinutes) {
  std::vector<TClientAddress> addresses;
  addresses.reserve(AClients.size());
  for (const TCtlClient& client : AClients) addresses.push_back(client.Address);
  try {
    return ReadClientHealth(
        StateFileName(QStringLiteral("history"), AShareDir, QStringLiteral("sqlite")), addresses,
        ANow, AStallMinutes);
  } catch (const Exception&) {
    // Without a history every figure is unknown; list itself does not depend on it.
    return std::vector<TClientHealth>(AClients.size());
  }
}

void InsertHealth(QJsonObject& AObject, const TClientHealth& AHealth) {
  AObject.insert("last_answer_seconds", OrNull(AHealth.LastAnswerSeconds));
  AObject.insert("answer_ms_p50", OrNull(AHealth.AnswerMsP50));
  AObject.insert("answer_ms_p95", OrNull(AHealth.AnswerMsP95));
  AObject.insert("loss_percent", OrNull(AHealth.LossPercent));
  AObject.insert("stalled", OrNull(AHealth.Stalled));
  AObject.insert("clock_skew_seconds", OrNull(AHealth.ClockSkewSeconds));
}

void WriteJsonWithHealth(QTextStream& AOut, const std::vector<TCtlClient>& AClients,
                         const std::vector<TClientHealth>& AHealth) {
  WriteJson(AOut, AClients, AllColumns(), [&](size_t AIndex, QJsonObject& AObject) {
    // The bounds check lets AHealth be shorter than AClients: clients past its end get all six
    // keys as null.
    InsertHealth(AObject, AIndex < AHealth.size() ? AHealth[AIndex] : TClientHealth{});
  });
}

}  // namespace tovrin
