/*
 * Sends alert notices over D-Bus and routes a click on their action back to the owner. The service
 * assigns a notification's ID in its reply, so the client to open is remembered when the reply
 * arrives, and a later ActionInvoked signal looks it up by that ID. Both steps run on the event
 * loop, after Notify has returned.
 */
#include "alerts/DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace tovrin {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDetailsAction = QStringLiteral("details");
constexpr int kMaxRemembered = 256;

}  // namespace

TDesktopNotifier::TDesktopNotifier(QDBusConnection ABus) : FBus(std::move(ABus)) {
  FBus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
               SLOT(ActionInvoked(uint, QString)));
}

void TDesktopNotifier::Notify(const TAlertNotice& ANotice) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  // The action needs a listener, a firing state and at least one alert; the last also guards the
  // front() call below.
  const bool details =
      OnOpenDetails && ANotice.State == TAlertNotice::nsFiring && !ANotice.Alerts.empty();
  const QStringList actions =
      details ? QStringList{kDetailsAction, QStringLiteral("查看详情")} : QStringList{};
  const QVariantMap hints{
      {QStringLiteral("urgency"),
       QVariant::fromValue(uchar(ANotice.State == TAlertNotice::nsFiring ? 2 : 1))},
      {QStringLiteral("category"), QStringLiteral("device")}};
  // D-Bus derives the call's signature from these argument types, hence the explicit uint and
  // int32_t.
  call << QStringLiteral("Tovrin") << uint(0) << QStringLiteral("tovrin")
       << QStringLiteral("警报 %1").arg(ANotice.Rule) << ANotice.Text() << actions << hints
       << int32_t(-1);
  auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(call), this);
  // Copied now because ANotice is a reference that may be gone when the reply comes.
  const TClientAddress first = details ? ANotice.Alerts.front().Address : TClientAddress{};
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                   [this, details, first](QDBusPendingCallWatcher* AWatcher) {
                     AWatcher->deleteLater();
                     const QDBusPendingReply<uint> reply = *AWatcher;
                     if (reply.isError()) {
                       if (OnLog)
                         OnLog(QStringLiteral("桌面通知失败: %1").arg(reply.error().message()));
                       return;
                     }
                     if (!details) return;
                     // Bounds the memory by forgetting everything at 256 entries; actions of
                     // notifications shown earlier then do nothing.
                     if (FDetails.size() >= kMaxRemembered) FDetails.clear();
                     FDetails.insert(reply.value(), first);
                   });
}

// The signal can also concern other programs' notifications, so unknown IDs are ignored.
void TDesktopNotifier::ActionInvoked(uint AId, const QString& AKey) {
  const auto found = FDetails.constFind(AId);
  if (found == FDetails.constEnd() || AKey != kDetailsAction || !OnOpenDetails) return;
  OnOpenDetails(*found);
}

}  // namespace tovrin
