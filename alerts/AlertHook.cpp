/*
 * Runs a program for a notice and reports how it ended. Run checks the rate, hands the notice over
 * both as environment variables and as JSON on stdin, and returns without waiting. From then on
 * the signals of the process drive the work: started sends the input and starts the time limit,
 * readyRead collects output, and the end or a failed start leads to one log line and lowers the
 * running count.
 */
#include "alerts/AlertHook.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>
#include <memory>

namespace tovrin {

namespace {

// Limits what is kept in memory for one hook, 65536 bytes.
constexpr qint64 kMaxOutput = 64 * 1024;

QString AddressText(const TClientAddress& AAddress) {
  return QStringLiteral("%1:%2").arg(AAddress.IP).arg(AAddress.Port);
}

}  // namespace

// The clients array has all clients of the notice, while the text names ten at most. Times are UTC
// with milliseconds, so 0 becomes 1970-01-01T00:00:00.000Z.
QByteArray HookInput(const TAlertNotice& ANotice) {
  QJsonArray clients;
  for (const TAlert& alert : ANotice.Alerts)
    clients.append(QJsonObject{
        {QStringLiteral("name"), alert.Name},
        {QStringLiteral("address"), AddressText(alert.Address)},
        {QStringLiteral("since"),
         QDateTime::fromMSecsSinceEpoch(alert.SinceMs, Qt::UTC).toString(Qt::ISODateWithMs)}});
  return QJsonDocument(QJsonObject{{QStringLiteral("rule"), ANotice.Rule},
                                   {QStringLiteral("condition"), ConditionName(ANotice.Condition)},
                                   {QStringLiteral("state"), ANotice.StateName()},
                                   {QStringLiteral("text"), ANotice.Text()},
                                   {QStringLiteral("clients"), clients}})
      .toJson(QJsonDocument::Compact);
}

TAlertHook::TAlertHook(int32_t ATimeoutSeconds, int32_t ARatePerMinute)
    : FTimeoutMs(ATimeoutSeconds * 1000), FRate(ARatePerMinute) {}

void TAlertHook::Log(const QString& AText) const {
  if (OnLog) OnLog(AText);
}

// True means that a start was tried, not that it worked. FStarts holds the start times of the last
// minute, oldest first; a refused run is not entered and so does not lengthen the wait.
bool TAlertHook::Run(const QString& AProgram, const TAlertNotice& ANotice, int64_t ANowMs) {
  while (!FStarts.empty() && ANowMs - FStarts.front() >= 60000) FStarts.pop_front();
  if (int32_t(FStarts.size()) >= FRate) {
    Log(QStringLiteral("钩子 %1 未运行: 每分钟最多 %2 次").arg(AProgram).arg(FRate));
    return false;
  }
  // Entered before the start, so a program that cannot be started uses up the rate as well.
  FStarts.push_back(ANowMs);

  QStringList names, addresses;
  for (const TAlert& alert : ANotice.Alerts) {
    names << alert.Name;
    addresses << AddressText(alert.Address);
  }
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("TOVRIN_ALERT_RULE"), ANotice.Rule);
  environment.insert(QStringLiteral("TOVRIN_ALERT_CONDITION"), ConditionName(ANotice.Condition));
  environment.insert(QStringLiteral("TOVRIN_ALERT_STATE"), ANotice.StateName());
  environment.insert(QStringLiteral("TOVRIN_ALERT_COUNT"), QString::number(ANotice.Alerts.size()));
  environment.insert(QStringLiteral("TOVRIN_ALERT_CLIENTS"), names.join(QLatin1Char('\n')));
  environment.insert(QStringLiteral("TOVRIN_ALERT_ADDRESSES"), addresses.join(QLatin1Char('\n')));
  environment.insert(QStringLiteral("TOVRIN_ALERT_TEXT"), ANotice.Text());

  auto* process = new QProcess(this);
  // The program is started directly, without a shell or arguments. Names reach it only as data in
  // the environment and on stdin.
  process->setProgram(AProgram);
  process->setProcessEnvironment(environment);
  process->setProcessChannelMode(QProcess::MergedChannels);
  const auto output = std::make_shared<QByteArray>();
  // The timer is a child of the process and goes with it.
  auto* timer = new QTimer(process);
  timer->setSingleShot(true);
  const QString rule = ANotice.Rule;
  QObject::connect(timer, &QTimer::timeout, process, [this, process, AProgram] {
    Log(QStringLiteral("钩子 %1 超过 %2 秒, 已终止").arg(AProgram).arg(FTimeoutMs / 1000));
    // Killing makes the process emit finished, which writes the closing line and lowers FRunning;
    // doing either here would count the hook twice.
    process->kill();
  });
  QObject::connect(process, &QProcess::readyRead, process, [process, output] {
    // Reads on past the limit and discards the rest, because a full pipe would block the hook.
    // With 65000 bytes kept and 1000 arriving, 536 are added.
    const QByteArray data = process->readAll();
    if (output->size() < kMaxOutput) output->append(data.left(kMaxOutput - output->size()));
  });
  const auto finish = [this, process, output, AProgram, rule](const QString& AHow) {
    QStringList lines = QString::fromUtf8(*output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines = lines.mid(0, kLoggedLines);
    Log(QStringLiteral("钩子 %1 (%2) %3%4")
            .arg(AProgram, rule, AHow,
                 lines.isEmpty() ? QString()
                                 : QStringLiteral(": ") + lines.join(QStringLiteral(" | "))));
    --FRunning;
    // Deleted later because this runs inside a signal of the process itself.
    process->deleteLater();
  };
  QObject::connect(
      process, &QProcess::finished, process, [finish](int ACode, QProcess::ExitStatus AStatus) {
        finish(AStatus == QProcess::CrashExit ? QStringLiteral("被信号终止")
                                              : QStringLiteral("退出码 %1").arg(ACode));
      });
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [process, finish](QProcess::ProcessError AError) {
                     // Qt emits no finished after a failed start, so this is where such a hook
                     // ends. Other errors, such as a crash, are followed by finished and are left
                     // to it.
                     if (AError == QProcess::FailedToStart)
                       finish(QStringLiteral("不能启动: %1").arg(process->errorString()));
                   });
  // The input is built now and kept in the lambda, as ANotice may be gone when the signal comes.
  // Closing the channel gives the hook its end of input once the data is written.
  QObject::connect(process, &QProcess::started, process,
                   [process, timer, input = HookInput(ANotice), this] {
                     process->write(input);
                     process->closeWriteChannel();
                     timer->start(FTimeoutMs);
                   });
  // Counted before start(), so a failure reported from within it cannot take the count below zero.
  ++FRunning;
  process->start(QIODevice::ReadWrite);
  return true;
}

}  // namespace tovrin
