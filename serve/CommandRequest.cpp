/*
 * Checks the JSON body of a command request and turns it into a TServeCommand, stopping at the
 * first rule that is broken. The checks run from the command word through its options to the
 * targets, which are compared with the clients of the given snapshot. The same address parser is
 * offered on its own, and CommandError wraps a reason as a JSON reply.
 */
#include "serve/CommandRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "net/Protocol.h"
#include "support/DurationText.h"

namespace tovrin {

TCommandRequestResult ParseCommandRequest(const QByteArray& ABody, const TServeSnapshot& AListed) {
  TCommandRequestResult result;
  // Returns the shared result with whatever Command fields were filled so far, so a caller must
  // look at Error before it uses Command.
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
  // The comparison is with the JSON value true itself: the text "true" or the number 1 does not
  // confirm.
  if (result.Command.Command == protocol::kShutDown && object.value("confirm") != QJsonValue(true))
    return refuse(QStringLiteral("shut_down needs \"confirm\": true"));
  const QJsonValue param = object.value("param");
  if (!param.isUndefined() && !param.isString()) return refuse(QStringLiteral("param is a text"));
  // An absent param is undefined here and becomes an empty text.
  result.Command.Param = param.toString();
  if (result.Command.Param.size() > kMaxCommandParamChars)
    return refuse(QStringLiteral("param is longer than %1 characters").arg(kMaxCommandParamChars));
  const QJsonValue whenIdle = object.value("when_idle");
  const QJsonValue deadline = object.value("deadline");
  const QJsonValue deadlineCancel = object.value("deadline_cancel");
  if (!whenIdle.isUndefined() && !whenIdle.isBool())
    return refuse(QStringLiteral("when_idle is true or false"));
  if (!deadlineCancel.isUndefined() && !deadlineCancel.isBool())
    return refuse(QStringLiteral("deadline_cancel is true or false"));
  result.Command.WhenIdle = whenIdle.toBool();
  result.Command.DeadlineCancel = deadlineCancel.toBool();
  // A deadline that is present but not a text, such as 90, is refused just like a text that does
  // not parse.
  if (!deadline.isUndefined()) {
    const std::optional<int64_t> duration =
        deadline.isString() ? ParseDuration(deadline.toString()) : std::nullopt;
    if (!duration) return refuse(QStringLiteral("deadline is a duration such as 90s, 30m or 2h"));
    result.Command.DeadlineMs = *duration;
  }
  if ((result.Command.DeadlineMs > 0 || result.Command.DeadlineCancel) && !result.Command.WhenIdle)
    return refuse(QStringLiteral("deadline and deadline_cancel go with when_idle"));
  if (result.Command.DeadlineCancel && result.Command.DeadlineMs == 0)
    return refuse(QStringLiteral("deadline_cancel needs a deadline"));
  const QJsonValue targets = object.value("targets");
  if (!targets.isArray() || targets.toArray().isEmpty())
    return refuse(QStringLiteral("targets is a list of IP:PORT"));
  // A set of the listed addresses spares a walk through all clients for each target.
  QSet<TClientAddress> listed;
  for (const TClientRecord& client : AListed.Clients) listed.insert(client.Address);
  QSet<TClientAddress> seen;
  for (const QJsonValue& target : targets.toArray()) {
    // A target that is no text gives an empty string here, which has no colon and is refused
    // below.
    const QString text = target.toString();
    const std::optional<TClientAddress> address = ParseClientAddress(text.toStdString());
    if (!address || !listed.contains(*address))
      return refuse(QStringLiteral("target %1 is not a listed client").arg(text.left(64)));
    // A repeated target is kept once, at its first place.
    if (!seen.contains(*address)) result.Command.Targets.push_back(*address);
    seen.insert(*address);
  }
  return result;
}

std::optional<TClientAddress> ParseClientAddress(std::string_view AText) {
  // The last colon splits the text, so colons in the address part stay there: "fe80::1:21000"
  // gives "fe80::1" and 21000.
  const size_t colon = AText.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || AText.size() > 64) return std::nullopt;
  bool ok = false;
  const int port = QString::fromUtf8(AText.substr(colon + 1)).toInt(&ok);
  // An empty port fails the conversion; 0 and 65535 are both accepted.
  if (!ok || port < 0 || port > 65535) return std::nullopt;
  return TClientAddress{QString::fromUtf8(AText.substr(0, colon)), port};
}

TCommandReply CommandError(int AStatus, const QString& AText) {
  return {
      AStatus,
      QJsonDocument(QJsonObject{{QStringLiteral("error"), AText}}).toJson(QJsonDocument::Compact)};
}

}  // namespace tovrin
