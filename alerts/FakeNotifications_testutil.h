#pragma once
// A session bus of a test's own (dbus-daemon, ended with the test) and a notification service on
// it that records every Notify: the desktop's part in the alert tests.

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <vector>

namespace tovrin {

struct TNotifyCall {
  QString Summary, Body;
  QStringList Actions;
};

// Stands for the desktop's notification service: records each Notify and answers with an ID
// from 41 on.
class TFakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  std::vector<TNotifyCall> Calls;

  // Registers the service on ABus; false when the bus refuses.
  bool Register(QDBusConnection ABus) {
    return ABus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                               QDBusConnection::ExportAllSlots) &&
           ABus.registerService(QStringLiteral("org.freedesktop.Notifications"));
  }

 public slots:
  uint Notify(const QString&, uint, const QString&, const QString& ASummary, const QString& ABody,
              const QStringList& AActions, const QVariantMap&, int) {
    Calls.push_back({ASummary, ABody, AActions});
    return uint(Calls.size() + 40);
  }
};

class TPrivateBus {
 public:
  TPrivateBus() {
    FDaemon.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"),
                   QStringLiteral("--print-address=1")});
    if (!FDaemon.waitForStarted(5000) || !FDaemon.waitForReadyRead(5000)) return;
    Address = QString::fromUtf8(FDaemon.readLine()).trimmed();
  }
  ~TPrivateBus() {
    for (const QString& name : FNames) QDBusConnection::disconnectFromBus(name);
    FDaemon.kill();
    FDaemon.waitForFinished(5000);
  }
  TPrivateBus(const TPrivateBus&) = delete;
  TPrivateBus& operator=(const TPrivateBus&) = delete;

  // A connection of its own to the bus, named AName in this process.
  QDBusConnection Connect(const QString& AName) {
    FNames << AName;
    return QDBusConnection::connectToBus(Address, AName);
  }
  QString Address;  // empty: the daemon did not start

 private:
  QProcess FDaemon;
  QStringList FNames;
};

}  // namespace tovrin
