/*
 * Connects the alert monitor to the window's widgets. Tick runs the monitor over the roster,
 * updates the count on the tray icon or the indicator, and then emits Changed, on which the
 * details sections reread their client's alerts. SilenceClient adds a silence and runs the same
 * Tick, so a click on the button shows its effect through the same path.
 */
#include "app/AlertLink.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "app/ClientDetails.h"
#include "platform/Exceptions.h"

namespace tovrin {

namespace {

// A where text that selects exactly this name: the literal's quotes and backslashes escaped.
QString NameWhere(const QString& AName) {
  QString literal = AName;
  // Backslashes go first; done second, the step would also double those just added before the
  // quotes. The name a"b becomes name=="a\"b".
  literal.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
      .replace(QLatin1Char('"'), QStringLiteral("\\\""));
  return QStringLiteral("name==\"%1\"").arg(literal);
}

// The window's icon with the count on it, as the tray shows it.
QIcon CountIcon(int32_t ACount) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0xC6, 0x28, 0x28));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(pixmap.rect().adjusted(1, 1, -1, -1));
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setBold(true);
  // Three digits or "999+" need the smaller type to fit the 32-pixel disc: 99 is drawn at 18
  // pixels, 100 at 12.
  font.setPixelSize(ACount > 99 ? 12 : 18);
  painter.setFont(font);
  painter.drawText(pixmap.rect(), Qt::AlignCenter,
                   ACount > 999 ? QStringLiteral("999+") : QString::number(ACount));
  return QIcon(pixmap);
}

}  // namespace

QString AlertLine(const TAlert& AAlert) {
  // Both texts go into one arg() call, so a "%2" inside a rule's name is not taken for a
  // placeholder. The time is shown in local time.
  QString line = TAlertLink::tr("%1 (自 %2 起)")
                     .arg(AAlert.Rule, QDateTime::fromMSecsSinceEpoch(AAlert.SinceMs)
                                           .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  if (AAlert.Silenced) line += QLatin1Char(' ') + TAlertLink::tr("已静默");
  return line;
}

TAlertLink::TAlertLink(const TRoster& ARoster, TCommandRecord* ARecord, QLabel* AIndicator,
                       TAlertLinkOptions AOptions, std::function<void(const QString&)> ALog,
                       std::function<void(const TClientAddress&)> AOpenDetails)
    : FRoster(ARoster), FLog(std::move(ALog)), FIndicator(AIndicator) {
  // The notifier is made before the monitor, which gets a bare pointer to it. As members are
  // destroyed in reverse order of declaration, the monitor also goes first; keep FNotifier
  // declared above FMonitor.
  FNotifier = std::make_unique<TDesktopNotifier>(AOptions.Bus ? *AOptions.Bus
                                                              : QDBusConnection::sessionBus());
  FNotifier->OnOpenDetails = std::move(AOpenDetails);
  FNotifier->OnLog = FLog;
  TAlertMonitorOptions options;
  // Left untouched when no rules are given, so the monitor options' own default applies.
  if (AOptions.Rules) options.Rules = std::move(*AOptions.Rules);
  options.SilencePath = AOptions.SilencePath;
  options.Record = ARecord;
  options.Notifier = FNotifier.get();
  options.Log = FLog;
  FMonitor = std::make_unique<TAlertMonitor>(std::move(options));
  // Asked once, here: a tray that appears later is not picked up, and the indicator stays in use.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    FTray = new QSystemTrayIcon(this);
    FTray->setObjectName(QStringLiteral("trayAlerts"));
  }
  ShowCount();
}

TAlertLink::~TAlertLink() = default;

void TAlertLink::Tick() {
  FMonitor->Tick(FRoster, QDateTime::currentMSecsSinceEpoch());
  // The count is read after the monitor's tick and Changed is sent last, so its receivers see the
  // new alerts.
  ShowCount();
  emit Changed();
}

QString TAlertLink::SilenceClient(const QString& AName) {
  TSilenceStore* silences = FMonitor->Silences();
  if (!silences) return tr("没有状态目录");
  try {
    const TSilence silence =
        silences->Add({}, NameWhere(AName), kSilenceMs, tr("从控制台静默 2 小时"),
                      QDateTime::currentMSecsSinceEpoch());
    FLog(QStringLiteral("Alerts of %1 silenced until %2 (silence %3)")
             .arg(NameWhere(AName),
                  QDateTime::fromMSecsSinceEpoch(silence.UntilMs).toString(Qt::ISODate),
                  silence.Id));
  } catch (const Exception& e) {
    FLog(QStringLiteral("Alerts of %1 not silenced: %2").arg(NameWhere(AName), e.Message()));
    return e.Message();
  }
  // Told at once, not at the next tick.
  Tick();
  return {};
}

void TAlertLink::ShowCount() {
  const int32_t count = Count();
  const QString text = tr("%1 个警报").arg(count);
  // With a tray the indicator is never touched, so the count shows in one place only. At 0 the
  // chosen one is hidden.
  if (FTray) {
    FTray->setIcon(CountIcon(count));
    FTray->setToolTip(QStringLiteral("Tovrin: ") + text);
    FTray->setVisible(count > 0);
    return;
  }
  FIndicator->setText(text);
  FIndicator->setAccessibleName(text);
  FIndicator->setVisible(count > 0);
}

void TAlertLink::AddDetailsSection(TClientDetails& ADetails) {
  auto* section = new QWidget;
  auto* layout = new QVBoxLayout(section);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* lines = new QLabel(section);
  lines->setObjectName(QStringLiteral("lblClientAlerts"));
  // Plain text, so that markup characters in a rule's name show as they are.
  lines->setTextFormat(Qt::PlainText);
  lines->setWordWrap(true);
  auto* silence = new QPushButton(tr("静默 2 小时"), section);
  silence->setObjectName(QStringLiteral("btnSilenceClient"));
  layout->addWidget(lines);
  layout->addWidget(silence, 0, Qt::AlignLeft);
  ADetails.AddSection(tr("警报"), section);
  lines->setAccessibleName(tr("警报"));
  // Reads the client anew at each call, since the details can change to another one while the
  // section stays. With no client or no alerts it shows "无".
  const auto refresh = [this, &ADetails, lines] {
    const std::optional<TClientAddress> client = ADetails.Client();
    QStringList shown;
    if (client)
      for (const TAlert& alert : ActiveFor(*client)) shown << AlertLine(alert);
    lines->setText(shown.isEmpty() ? tr("无") : shown.join(QLatin1Char('\n')));
  };
  // The label is the context of both connections, so Qt drops them when it is destroyed and
  // refresh cannot run with a dangling pointer to it.
  connect(&ADetails, &TClientDetails::ClientShown, lines, refresh);
  connect(this, &TAlertLink::Changed, lines, refresh);
  connect(silence, &QPushButton::clicked, this, [this, &ADetails] {
    const std::optional<TClientAddress> client = ADetails.Client();
    if (!client) return;
    // The address is looked up at the click to get the name a silence needs. A client that has
    // left the roster gives a negative row and the click does nothing.
    const int32_t row = FRoster.ClientList().ClientIndex(client->IP, client->Port);
    if (row >= 0) SilenceClient(FRoster.ClientList().GetClientInfo(row).Name());
  });
}

}  // namespace tovrin
