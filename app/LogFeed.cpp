#include "app/LogFeed.h"

#include <QRegularExpression>
#include <algorithm>

#include "app/ClientTableModel.h"
#include "platform/Environment.h"
#include "support/PrintableText.h"

namespace tovrin {

namespace {

// The connection's lines that a datagram or a peer causes, and the source each names. The
// texts are those of net/ServerUDP.cpp and net/LogLimiter.cpp.
struct TNetPattern {
  // Also the index into FWindows and kSummaries, so the order of the enumerators and that of the
  // summary texts must agree.
  TLogFeed::TNetKind Kind;
  QRegularExpression Pattern;  // group 1: the source; group 2, when present: a count
};

const std::vector<TNetPattern>& NetPatterns() {
  static const std::vector<TNetPattern> patterns = {
      {TLogFeed::nkDamaged, QRegularExpression(QStringLiteral(
                                R"(^Undecodable datagram \(\d+ bytes\) from ([^\s]+):\d+)"))},
      {TLogFeed::nkDamaged,
       QRegularExpression(QStringLiteral(R"(^Empty message received from ([^\s]+) -?\d+$)"))},
      {TLogFeed::nkWrongSender,
       QRegularExpression(QStringLiteral(R"(^Sender mismatch: message from ([^\s]+):\d+ )"))},
      {TLogFeed::nkAddressMismatch,
       QRegularExpression(QStringLiteral(R"(^Address mismatch: message from ([^\s]+):\d+ )"))},
      {TLogFeed::nkSocketError,
       QRegularExpression(QStringLiteral(R"(^Server Exception \[([^\]]*):-?\d+\] -> )"))},
      {TLogFeed::nkSocketError, QRegularExpression(QStringLiteral(R"(^Server Exception() -> )"))},
      {TLogFeed::nkSendError, QRegularExpression(QStringLiteral(
                                  R"(^Sending data to ([^\s]*):-?\d+ generated exception)"))},
      {TLogFeed::nkRefused,
       QRegularExpression(QStringLiteral(R"(^Destination ([^\s]*):-?\d+ refused, )"))},
      {TLogFeed::nkWarning, QRegularExpression(QStringLiteral(R"(^警告: ([^,]+),)"))},
      {TLogFeed::nkHeldBack,
       QRegularExpression(QStringLiteral(R"(^(.+): (\d+) lines suppressed$)"))},
  };
  return patterns;
}

// By TLogFeed::TNetKind; %1 the count, %2 the source.
const char* const kSummaries[] = {
    QT_TRANSLATE_NOOP("TLogFeed", "%1 damaged datagrams from %2 in the last minute"),
    QT_TRANSLATE_NOOP("TLogFeed", "%1 datagrams with a wrong sender from %2 in the last minute"),
    QT_TRANSLATE_NOOP("TLogFeed",
                      "%1 datagrams from %2 declaring another address in the last minute"),
    QT_TRANSLATE_NOOP("TLogFeed", "%1 socket errors about %2 in the last minute"),
    QT_TRANSLATE_NOOP("TLogFeed", "%1 failed sends to %2 in the last minute"),
    QT_TRANSLATE_NOOP("TLogFeed", "%1 messages to the refused destination %2 in the last minute"),
    QT_TRANSLATE_NOOP("TLogFeed", "%1 connection warnings \"%2\" in the last minute"),
    QT_TRANSLATE_NOOP("TLogFeed",
                      "%1 lines about %2 held back by the connection in the last minute"),
};

// Where the connection names no source.
QString NoSource() { return TLogFeed::tr("the socket"); }
// Where more sources than the feed tracks come together; written last, after the others.
QString FurtherSources() {
  return TLogFeed::tr("sources beyond the first %1").arg(TLogFeed::kSourcesTracked);
}

QString Address(const QString& ip, int32_t port) {
  return PrintableText(ip) + QLatin1Char(':') + QString::number(port);
}

QString DropReasonText(TDropReason reason) {
  switch (reason) {
    case drNoAnswer:
      return TLogFeed::tr("no answer before the tick");
    case drHostError:
      return TLogFeed::tr("refused by its host");
    case drShareDirSwitched:
      return TLogFeed::tr("another share directory was chosen");
  }
  return {};
}

QString Quoted(const QString& text) {
  return QLatin1Char('"') + PrintableText(text) + QLatin1Char('"');
}

QString Change(const QString& what, const QString& before, const QString& after) {
  return QStringLiteral("%1 %2 -> %3").arg(what, before, after);
}

// The names of a list of clients, at most `named` of them, then how many more.
QString NameList(const std::vector<QString>& names, int named) {
  QStringList shown;
  for (size_t i = 0; i < names.size() && i < size_t(named); ++i) shown << names[i];
  QString text = shown.join(TLogFeed::tr(", "));
  if (names.size() > size_t(named))
    text += TLogFeed::tr(" and %1 more").arg(QString::number(names.size() - size_t(named)));
  return text;
}

}  // namespace

// The result is already escaped. Passing it through PrintableText again would double its
// backslashes, so the lines that use it insert it as it is.
QString ClientLabel(const TClientInfo& AClient) {
  return PrintableText(AClient.Name()) + QStringLiteral(" (") +
         Address(AClient.IPAddress(), AClient.IPPort()) + QLatin1Char(')');
}

// Empty functions are replaced here, so the rest of the class calls both without a check. AOnLine
// has no such default and must be set.
TLogFeed::TLogFeed(TOnLine AOnLine, TLogFeedOptions AOptions)
    : FOnLine(std::move(AOnLine)), FOptions(std::move(AOptions)) {
  if (!FOptions.Clock) FOptions.Clock = SteadyMilliseconds;
  if (!FOptions.TimeOfDay) FOptions.TimeOfDay = [] { return TimeOfDay(Now()); };
}

void TLogFeed::Write(const QString& AText, TLogKind AKind) {
  FOnLine(FOptions.TimeOfDay().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(' ') + AText,
          AKind);
}

void TLogFeed::AddNote(const QString& AText, TLogKind AKind) {
  WriteDrops();
  Write(AText, AKind);
}

void TLogFeed::Add(const TRosterEvent& AEvent) {
  if (AEvent.Kind == TRosterEvent::reDropped) {
    FDrops.push_back({ClientLabel(*AEvent.Client), AEvent.Reason});
    return;
  }
  WriteDrops();
  switch (AEvent.Kind) {
    case TRosterEvent::reJoined: {
      const TClientInfo& c = *AEvent.Client;
      Write(tr("Client found: %1, %2, %3, %4 cores, %5")
                .arg(ClientLabel(c), Quoted(c.OSVersion()), FormatCPUSpeed(c.CPUSpeed()),
                     QString::number(c.NrCores()), Quoted(c.ExeLocation())),
            lkClient);
      return;
    }
    case TRosterEvent::reChanged: {
      const TClientInfo& now = *AEvent.Client;
      const TClientInfo& was = *AEvent.Previous;
      QStringList changes;
      if (was.Name() != now.Name())
        changes << Change(tr("name"), Quoted(was.Name()), Quoted(now.Name()));
      if (was.OSVersion() != now.OSVersion())
        changes << Change(tr("OS"), Quoted(was.OSVersion()), Quoted(now.OSVersion()));
      if (was.CPUSpeed() != now.CPUSpeed())
        changes << Change(tr("CPU"), FormatCPUSpeed(was.CPUSpeed()),
                          FormatCPUSpeed(now.CPUSpeed()));
      if (was.NrCores() != now.NrCores())
        changes << Change(tr("cores"), QString::number(was.NrCores()),
                          QString::number(now.NrCores()));
      if (was.ExeLocation() != now.ExeLocation())
        changes << Change(tr("location"), Quoted(was.ExeLocation()), Quoted(now.ExeLocation()));
      Write(tr("Client changed: %1: %2").arg(ClientLabel(now), changes.join(tr(", "))), lkClient);
      return;
    }
    case TRosterEvent::reCommandSent:
      Write(CommandLine(*AEvent.Command), lkCommand);
      return;
    case TRosterEvent::reNotResponding:
      Write(tr("Client not responding: %1, %2; asked again")
                .arg(ClientLabel(*AEvent.Client), DropReasonText(AEvent.Reason)),
            lkClient);
      return;
    case TRosterEvent::reResponding:
      Write(tr("Client responding again: %1").arg(ClientLabel(*AEvent.Client)), lkClient);
      return;
    case TRosterEvent::reLog:
      AddConnectionLine(AEvent.Text, AEvent.LogType);
      return;
    case TRosterEvent::reKeyChanged:  // its warning came as the roster's log line
    case TRosterEvent::reDropped:
      return;
  }
}

QString TLogFeed::CommandLine(const TSentCommand& ACommand) const {
  std::vector<QString> sent;
  std::vector<QString> refused;
  std::vector<QString> silent;
  for (size_t i = 0; i < ACommand.Targets.size(); ++i) {
    const TClientAddress& target = ACommand.Targets[i];
    const QString address = Address(target.IP, target.Port);
    const QString name =
        i < ACommand.Names.size() && !ACommand.Names[i].isEmpty()
            ? PrintableText(ACommand.Names[i]) + QStringLiteral(" (") + address + QLatin1Char(')')
            : address;
    const bool queued = i >= ACommand.Queued.size() || ACommand.Queued[i];
    (queued ? sent : refused).push_back(name);
    if (queued && i < ACommand.NotResponding.size() && ACommand.NotResponding[i])
      silent.push_back(name);
  }
  QString param = ACommand.Param.left(kParamShown);
  QString paramText = Quoted(param);
  if (ACommand.Param.size() > kParamShown)
    paramText =
        tr("%1... (%2 characters)").arg(Quoted(param), QString::number(ACommand.Param.size()));
  QString line =
      tr("Command %1 (%2) with parameter %3 sent to %4 %5")
          .arg(PrintableText(ACommand.Command), ACommand.Signed ? tr("signed") : tr("unsigned"),
               paramText, QString::number(sent.size()),
               sent.size() == 1 ? tr("client") : tr("clients"));
  if (!sent.empty()) line += tr(": ") + NameList(sent, kTargetsNamed);
  if (!silent.empty())
    line += tr("; %1 of them not responding: %2")
                .arg(QString::number(silent.size()), NameList(silent, kTargetsNamed));
  if (!refused.empty()) {
    line += tr("; not sent to %1 (refused by the connection): %2")
                .arg(QString::number(refused.size()), NameList(refused, kTargetsNamed));
  }
  return line;
}

void TLogFeed::AddConnectionLine(const QString& AText, TLogMsgType AType) {
  // One per received message: traffic, not news.
  if (AType == lmtNetReceive) return;
  for (const TNetPattern& p : NetPatterns()) {
    const QRegularExpressionMatch match = p.Pattern.match(AText);
    if (!match.hasMatch()) continue;
    QString source = match.captured(1);
    if (source.isEmpty()) source = NoSource();
    const int64_t count = match.lastCapturedIndex() >= 2 ? match.captured(2).toLongLong() : 1;
    CountNetworkLine(p.Kind, source, count, AText);
    return;
  }
  Write(QStringLiteral("UDP: ") + PrintableText(AText), lkNetwork);
}

void TLogFeed::CountNetworkLine(TNetKind AKind, const QString& ASource, int64_t ACount,
                                const QString& ALine) {
  const int64_t now = FOptions.Clock();
  WriteDueSummaries(now);
  TWindow& window = FWindows[AKind];
  if (!window.Open) {
    window.Open = true;
    window.StartMs = now;
  }
  const QString key =
      window.Sources.size() < size_t(kSourcesTracked) || window.Sources.count(ASource)
          ? ASource
          : FurtherSources();
  TSourceCount& source = window.Sources[key];
  source.Count += ACount;
  // What the connection held back is only ever summed up.
  if (AKind == nkHeldBack || window.Shown >= kShownPerWindow) return;
  ++window.Shown;
  source.Shown += ACount;
  Write(QStringLiteral("UDP: ") + PrintableText(ALine), lkNetwork);
}

void TLogFeed::WriteDueSummaries(int64_t ANowMs) {
  for (int kind = 0; kind < nkKinds; ++kind) {
    TWindow& window = FWindows[kind];
    if (!window.Open || ANowMs - window.StartMs < kSummaryWindowMs) continue;
    std::vector<std::pair<QString, int64_t>> hidden;
    int64_t further = 0;
    const QString furtherSources = FurtherSources();
    for (const auto& [source, count] : window.Sources) {
      if (source == furtherSources)
        further = count.Count - count.Shown;
      else if (count.Count > count.Shown)
        hidden.emplace_back(source, count.Count);
    }
    std::stable_sort(hidden.begin(), hidden.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    const QString summary = tr(kSummaries[kind]);
    int64_t others = 0;
    for (size_t i = 0; i < hidden.size(); ++i) {
      if (i < size_t(kSourcesNamed))
        Write(summary.arg(QString::number(hidden[i].second), PrintableText(hidden[i].first)),
              lkNetwork);
      else
        others += hidden[i].second;
    }
    if (others > 0) {
      Write(summary.arg(
                QString::number(others),
                tr("%1 other sources").arg(QString::number(hidden.size() - size_t(kSourcesNamed)))),
            lkNetwork);
    }
    if (further > 0) Write(summary.arg(QString::number(further), furtherSources), lkNetwork);
    window = TWindow();
  }
}

void TLogFeed::WriteDrops() {
  if (FDrops.empty()) return;
  std::vector<TDrop> drops;
  drops.swap(FDrops);
  for (const TDropReason reason : {drNoAnswer, drHostError, drShareDirSwitched}) {
    std::vector<QString> names;
    for (const TDrop& drop : drops)
      if (drop.Reason == reason) names.push_back(drop.Client);
    if (names.empty()) continue;
    if (names.size() <= size_t(kDropsNamed)) {
      for (const QString& name : names)
        Write(tr("Client dropped: %1, %2").arg(name, DropReasonText(reason)), lkClient);
    } else {
      Write(tr("%1 clients dropped, %2: %3")
                .arg(QString::number(names.size()), DropReasonText(reason),
                     NameList(names, kDropsNamed)),
            lkClient);
    }
  }
}

void TLogFeed::Flush() {
  WriteDrops();
  WriteDueSummaries(FOptions.Clock());
}

}  // namespace tovrin
