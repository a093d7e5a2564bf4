#include "serve/CommandRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "net/Protocol.h"

namespace tovrin {

TCommandRequestResult ParseCommandRequest(const QByteArray& ABody, const TServeSnapshot& AListed) {
  TCommandRequestResult result;
  const auto refuse = [&](const QString& AError) {
    result.Error = AError;
    return result;
  };
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(ABody, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject())
    return refuse(QStringLiteral("the body is no JSON object"));
  const QJsonObject object = document.object();
  const QString command = object.value("command").toString();
  if (command == QLatin1String("restart"))
    result.Command.Command = protocol::kRestart;
  else if (command == QLatin1String("shut_down"))
    result.Command.Command = protocol::kShutDown;
  else
    return refuse(QStringLiteral("command is restart or shut_down"));
  if (result.Command.Command == protocol::kShutDown && object.value("confirm") != QJsonValue(true))
    return refuse(QStringLiteral("shut_down needs \"confirm\": true"));
  const QJsonValue param = object.value("param");
  if (!param.isUndefined() && !param.isString()) return refuse(QStringLiteral("param is a text"));
  result.Command.Param = param.toString();
  if (result.Command.Param.size() > kMaxCommandParamChars)
    return refuse(QStringLiteral("param is longer than %1 characters").arg(kMaxCommandParamChars));
  const QJsonValue targets = object.value("targets");
  if (!targets.isArray() || targets.toArray().isEmpty())
    return refuse(QStringLiteral("targets is a list of IP:PORT"));
  QSet<TClientAddress> listed;
  for (const TClientRecord& client : AListed.Clients) listed.insert(client.Address);
  QSet<TClientAddress> seen;
  for (const QJsonValue& target : targets.toArray()) {
    const QString text = target.toString();
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const int port = colon > 0 ? text.mid(colon + 1).toInt(&ok) : 0;
    const TClientAddress address{text.left(colon), port};
    if (!ok || !listed.contains(address))
      return refuse(QStringLiteral("target %1 is not a listed client").arg(text.left(64)));
    if (!seen.contains(address)) result.Command.Targets.push_back(address);
    seen.insert(address);
  }
  return result;
}

}  // namespace tovrin
