/*
 * Turns the active alerts into one compact JSON array, an object per alert in stored order, with
 * the start time written as UTC text with milliseconds.
 */
#include "serve/AlertsJson.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "alerts/AlertRules.h"

namespace tovrin {

QByteArray AlertsJson(const TServeAlerts* AAlerts) {
  QJsonArray alerts;
  // A null AAlerts and an empty Active list both end as "[]", so a reader gets an array either
  // way.
  if (AAlerts)
    for (const TAlert& alert : AAlerts->Active)
      alerts.append(QJsonObject{
          {QStringLiteral("rule"), alert.Rule},
          {QStringLiteral("condition"), ConditionName(alert.Condition)},
          {QStringLiteral("name"), alert.Name},
          {QStringLiteral("ip"), alert.Address.IP},
          {QStringLiteral("port"), alert.Address.Port},
          {QStringLiteral("since"), QDateTime::fromMSecsSinceEpoch(alert.SinceMs, Qt::UTC)
                                        .toString(Qt::ISODateWithMs)},
          {QStringLiteral("silenced"), alert.Silenced}});
  return QJsonDocument(alerts).toJson(QJsonDocument::Compact);
}

}  // namespace tovrin
