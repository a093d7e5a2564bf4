#pragma once
// TDesktopNotifier: an alert notice as a desktop notification of the freedesktop notification
// service (org.freedesktop.Notifications on the session bus), in Chinese like the window, with an
// action "查看详情" that asks the owner to open the first client's details.
//
// Calls are asynchronous: Notify never waits for the bus, so the roster thread never blocks; a
// bus or service that is missing costs a log line per failed call, not a hang. Owned and used on
// one thread with an event loop (the window's).

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>

#include "alerts/AlertEngine.h"

namespace tovrin {

class TDesktopNotifier : public QObject {
  Q_OBJECT

 public:
  // ABus: the session bus, or a private one in tests.
  explicit TDesktopNotifier(QDBusConnection ABus = QDBusConnection::sessionBus());

  void Notify(const TAlertNotice& ANotice);

  // Called when the operator takes a notification's action, with its first client; empty: the
  // action is not offered.
  std::function<void(const TClientAddress&)> OnOpenDetails;
  // A call the service refused, or no service.
  std::function<void(const QString&)> OnLog;

 private slots:
  void ActionInvoked(uint AId, const QString& AKey);

 private:
  QDBusConnection FBus;
  QHash<uint, TClientAddress> FDetails;  // per notification ID, the client its action opens
};

}  // namespace tovrin
