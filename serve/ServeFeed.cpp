#include "serve/ServeFeed.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include "serve/ClientJson.h"

namespace tovrin {

namespace {

const char* EventName(TRosterEvent::TKind AKind) {
  switch (AKind) {
    case TRosterEvent::reJoined:
      return "joined";
    case TRosterEvent::reDropped:
      return "dropped";
    case TRosterEvent::reChanged:
      return "changed";
    case TRosterEvent::reNotResponding:
      return "not_responding";
    case TRosterEvent::reResponding:
      return "responding";
    default:
      return nullptr;
  }
}

}  // namespace

QByteArray ServeEventJson(const TRosterEvent& AEvent, const TClientRecord& AClient) {
  const char* name = EventName(AEvent.Kind);
  if (!name || !AEvent.Client) return {};
  TClientRecord client = AClient;
  // As watch shows it: a dropped client is one that no longer answers.
  if (AEvent.Kind == TRosterEvent::reDropped) client.State = TClientStatus::csNoAnswer;
  QJsonObject object = ServeClientJson(client);
  object.insert("time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
  object.insert("event", QLatin1String(name));
  if (AEvent.Kind == TRosterEvent::reDropped)
    object.insert("reason", DropReasonName(AEvent.Reason));
  if (AEvent.Kind == TRosterEvent::reChanged && AEvent.Previous) {
    TClientRecord previous = client;
    previous.Info = std::shared_ptr<const TClientInfo>(AEvent.Previous->Clone());
    object.insert("previous", ServeClientJson(previous));
  }
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

TServeFeed::TServeFeed(TRoster& ARoster, TServeHub& AHub, TOnRosterEvent AOnEvent,
                       const TPendingCommands* APending)
    : FRoster(ARoster), FHub(AHub), FOnEvent(std::move(AOnEvent)), FPending(APending) {
  FRoster.SetOnEvent([this](const TRosterEvent& event) { Event(event); });
  FTimer.setInterval(kPublishMs);
  QObject::connect(&FTimer, &QTimer::timeout, [this] { Publish(); });
  FTimer.start();
  FSoon.setSingleShot(true);
  FSoon.setInterval(kSoonMs);
  QObject::connect(&FSoon, &QTimer::timeout, [this] { Publish(); });
  Publish();
}

TServeFeed::~TServeFeed() { FRoster.SetOnEvent({}); }

void TServeFeed::Publish() {
  FSoon.stop();
  std::shared_ptr<TServeSnapshot> snapshot = TakeSnapshot(FRoster, FPending);
  if (FAlerts) snapshot->Alerts = FAlerts();
  FHub.Publish(std::move(snapshot));
}

void TServeFeed::Event(const TRosterEvent& AEvent) {
  if (AEvent.Client) {
    const TClientAddress address = AEvent.Client->Address();
    const int32_t row = FRoster.ClientList().ClientIndex(address.IP, address.Port);
    TClientRecord client;
    if (row >= 0) {
      client = ListedRecord(FRoster, row);
    } else {
      client.Address = address;
      client.Info = std::shared_ptr<const TClientInfo>(AEvent.Client->Clone());
    }
    QByteArray json = ServeEventJson(AEvent, client);
    if (!json.isEmpty()) FHub.AddEvent(std::move(json));
    // A snapshot follows soon, once for a burst: a join of thousands must not copy the list
    // thousands of times.
    if (!FSoon.isActive()) FSoon.start();
  }
  if (FOnEvent) FOnEvent(AEvent);
}

}  // namespace tovrin
