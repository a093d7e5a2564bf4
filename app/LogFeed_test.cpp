#include "app/LogFeed.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <memory>

#include "platform/FormatSettings.h"
#include "support/PrintableText.h"

using namespace tovrin;

namespace {

// All clients share one address and differ by name and port, which is what tells their labels
// apart in the expected lines.
std::unique_ptr<TClientInfo> Info(const QString& name, int32_t port, int32_t cores = 4) {
  auto info = std::make_unique<TClientInfo>();
  info->SetName(name);
  info->SetIPAddress(QStringLiteral("10.0.0.5"));
  info->SetIPPort(port);
  info->SetCPUSpeed(2394.0);
  info->SetNrCores(cores);
  info->SetOSVersion(QStringLiteral("Debian GNU/Linux 12"));
  info->SetExeLocation(QStringLiteral("/opt/calc"));
  return info;
}

// The event only points to the client, so the caller keeps it alive until Add has returned.
TRosterEvent Event(TRosterEvent::TKind kind, const TClientInfo* client = nullptr) {
  TRosterEvent event;
  event.Kind = kind;
  event.Client = client;
  return event;
}

// The default type is one the feed passes on; with lmtNetReceive the same text would give no line.
TRosterEvent Log(const QString& text, TLogMsgType type = lmtNetError) {
  TRosterEvent event;
  event.Kind = TRosterEvent::reLog;
  event.Text = text;
  event.LogType = type;
  return event;
}

class LogFeedTest : public ::testing::Test {
 protected:
  // The expected "2,394 MHz" depends on this separator, which would otherwise come from the
  // settings in force.
  void SetUp() override { SetThousandSeparator(QLatin1Char(',')); }

  TLogFeedOptions Options() {
    return {[this] { return FNowMs; }, [] { return QTime(10, 42, 7); }};
  }
  TLogFeed FFeed{[this](const QString& line, TLogKind kind) {
                   FLines << line;
                   FKinds << kind;
                 },
                 Options()};
  QStringList FLines;
  QList<TLogKind> FKinds;  // of each line
  int64_t FNowMs = 1000;
};

TEST_F(LogFeedTest, ClientsAndCommandsGetOneStampedLineEach) {
  const auto a = Info(QStringLiteral("NODE1:calc"), 21000);
  FFeed.Add(Event(TRosterEvent::reJoined, a.get()));

  // The two states differ in cores and, after the next lines, in the OS. The changed line must
  // name those two and leave out the fields that stayed the same.
  const auto was = Info(QStringLiteral("NODE1:calc"), 21000, 4);
  const auto now = Info(QStringLiteral("NODE1:calc"), 21000, 8);
  now->SetOSVersion(QStringLiteral("Debian GNU/Linux 13"));
  TRosterEvent changed = Event(TRosterEvent::reChanged, now.get());
  changed.Previous = was.get();
  FFeed.Add(changed);

  // Filled by position: after the names comes the not-responding list, then the queued list, then
  // the signed flag. The first target is sent but silent, the second is sent and has no name, and
  // the third is refused.
  TSentCommand command{QStringLiteral("Shut_Down"),
                       QString(500, QLatin1Char('p')),
                       {{QStringLiteral("10.0.0.5"), 21000},
                        {QStringLiteral("10.0.0.6"), 21001},
                        {QStringLiteral("255.255.255.255"), 21002}},
                       {QStringLiteral("NODE1:calc"), QString(), QString()},
                       {true, false, false},
                       {true, true, false},
                       true};
  TRosterEvent sent = Event(TRosterEvent::reCommandSent);
  sent.Command = &command;
  FFeed.Add(sent);
  // Writes nothing, which is why five events give four lines. The next event matches none of the
  // patterns and passes in full.
  FFeed.Add(Log(QStringLiteral("信息 [Client_Info] 由 NODE1:calc IP 10.0.0.5"), lmtNetReceive));
  FFeed.Add(Log(QStringLiteral("警告: 连接超上限, 多于 200 信息正在列队"), lmtNetwork));

  ASSERT_EQ(FLines.size(), 4) << FLines.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(FLines[0],
            QStringLiteral("10:42:07 Client found: NODE1:calc (10.0.0.5:21000), "
                           "\"Debian GNU/Linux 12\", 2,394 MHz, 4 cores, \"/opt/calc\""));
  EXPECT_EQ(FLines[1],
            QStringLiteral("10:42:07 Client changed: NODE1:calc (10.0.0.5:21000): OS "
                           "\"Debian GNU/Linux 12\" -> \"Debian GNU/Linux 13\", cores 4 -> 8"));
  EXPECT_TRUE(FLines[2].startsWith(
      QStringLiteral("10:42:07 Command Shut_Down (signed) with parameter \"") +
      QString(TLogFeed::kParamShown, QLatin1Char('p')) +
      QStringLiteral("\"... (500 characters) sent to 2 clients: "
                     "NODE1:calc (10.0.0.5:21000), 10.0.0.6:21001; 1 of them not responding: "
                     "NODE1:calc (10.0.0.5:21000); not sent to 1")))
      << FLines[2].toStdString();
  EXPECT_TRUE(FLines[2].endsWith(QStringLiteral("255.255.255.255:21002")));
  EXPECT_EQ(FLines[3], QStringLiteral("10:42:07 UDP: 警告: 连接超上限, 多于 200 信息正在列队"));
}

TEST_F(LogFeedTest, NetworkTextsAreEscaped) {
  // The name tries to start a log line of its own with a line break and to reverse the display of
  // "gnp.exe" with U+202E. Both must come out as visible escapes within one line.
  const auto evil = Info(QStringLiteral("NODE\n10:00:00 Client found: fake\u202Egnp.exe"), 21000);
  FFeed.Add(Event(TRosterEvent::reJoined, evil.get()));
  FFeed.Add(Log(QStringLiteral("信息 [x\r\u2066y] 软件无法识别")));
  ASSERT_EQ(FLines.size(), 2);
  EXPECT_TRUE(
      FLines[0].contains(QStringLiteral("NODE\\n10:00:00 Client found: fake\\u202egnp.exe")))
      << FLines[0].toStdString();
  EXPECT_TRUE(FLines[1].endsWith(QStringLiteral("[x\\r\\u2066y] 软件无法识别")));

  const struct {
    const char16_t* text;
    const char16_t* printed;
  } cases[] = {{u"a\\b\tc", u"a\\\\b\\tc"},
               {u"\x01\x7f", u"\\x01\\x7f"},
               {u"\u200f\u061c", u"\\u200f\\u061c"},
               {u"\u0085\u2028", u"\\u0085\\u2028"},
               {u"计算节点 7", u"计算节点 7"}};
  for (const auto& c : cases)
    EXPECT_EQ(PrintableText(QString::fromUtf16(c.text)), QString::fromUtf16(c.printed));
}

TEST_F(LogFeedTest, DropsThatComeTogetherShareALinePerReason) {
  std::vector<std::unique_ptr<TClientInfo>> clients;
  // Eight is more than kDropsNamed, so this group takes the form with one line, five names and a
  // count.
  for (int i = 0; i < 8; ++i) clients.push_back(Info(QStringLiteral("C%1").arg(i), 21000 + i));
  for (const auto& client : clients) {
    TRosterEvent dropped = Event(TRosterEvent::reDropped, client.get());
    dropped.Reason = drNoAnswer;
    FFeed.Add(dropped);
  }
  // The same client under a second reason. It forms a group of one, which is written as a single
  // drop after the larger group.
  TRosterEvent refused = Event(TRosterEvent::reDropped, clients[0].get());
  refused.Reason = drHostError;
  FFeed.Add(refused);
  // Nothing may be written while only drops arrive, since more of them could follow.
  EXPECT_TRUE(FLines.isEmpty());
  EXPECT_TRUE(FFeed.HasPendingDrops());
  // The next line of another kind writes them first.
  const auto joined = Info(QStringLiteral("NEW"), 22000);
  FFeed.Add(Event(TRosterEvent::reJoined, joined.get()));
  ASSERT_EQ(FLines.size(), 3);
  EXPECT_EQ(FLines[0],
            QStringLiteral("10:42:07 8 clients dropped, no answer before the tick: "
                           "C0 (10.0.0.5:21000), C1 (10.0.0.5:21001), C2 (10.0.0.5:21002), "
                           "C3 (10.0.0.5:21003), C4 (10.0.0.5:21004) and 3 more"));
  EXPECT_EQ(FLines[1],
            QStringLiteral("10:42:07 Client dropped: C0 (10.0.0.5:21000), refused by its host"));
  EXPECT_TRUE(FLines[2].contains(QStringLiteral("Client found: NEW")));
  EXPECT_FALSE(FFeed.HasPendingDrops());
}

TEST_F(LogFeedTest, AFloodCostsAHandfulOfLinesAndIsSummedUpAfterTheMinute) {
  for (int i = 0; i < 100000; ++i)
    FFeed.Add(Log(QStringLiteral("Undecodable datagram (7 bytes) from 10.0.0.9:5000")));
  // Forged sources, one datagram each.
  for (int i = 0; i < 5000; ++i)
    FFeed.Add(Log(QStringLiteral("Sender mismatch: message from 10.1.%1.%2:7 claims 1.2.3.4:7")
                      .arg(i / 250)
                      .arg(i % 250)));
  // A held-back line is counted but not shown, so it adds nothing to the number of lines checked
  // below.
  FFeed.Add(Log(QStringLiteral("10.0.0.9: 4321 lines suppressed")));
  FFeed.Add(
      Log(QStringLiteral("Destination 0.0.0.0:21000 refused, unspecified (指令 [Restart] 至 IP "
                         "0.0.0.0)")));
  // Three damaged, three with a wrong sender and the one refused destination: 7 lines.
  EXPECT_EQ(FLines.size(), 2 * TLogFeed::kShownPerWindow + 1);
  // Brings the clock to 60999, one millisecond short of the minute, where Flush must still write
  // nothing. The next step reaches 61000, and the windows close.
  FNowMs += TLogFeed::kSummaryWindowMs - 1;
  FFeed.Flush();
  EXPECT_EQ(FLines.size(), 2 * TLogFeed::kShownPerWindow + 1);
  FNowMs += 1;
  // Leaves only the summaries to be counted from here on.
  FLines.clear();
  FFeed.Flush();
  EXPECT_TRUE(FLines.contains(
      QStringLiteral("10:42:07 100000 damaged datagrams from 10.0.0.9 in the last minute")));
  EXPECT_TRUE(FLines.contains(QStringLiteral(
      "10:42:07 4321 lines about 10.0.0.9 held back by the connection in the last minute")));
  // Five sources by name, the rest together; the refused destination was shown in full.
  // Of 5000 sources 1024 are told apart: 3 shown in full, 5 named, 1016 summed up as others.
  EXPECT_EQ(FLines.filter(QStringLiteral("with a wrong sender")).size(),
            TLogFeed::kSourcesNamed + 2);
  EXPECT_TRUE(FLines.contains(QStringLiteral(
      "10:42:07 1016 datagrams with a wrong sender from 1016 other sources in the last minute")))
      << FLines.join(QLatin1Char('\n')).toStdString();
  // 5000 senders less the 1024 tracked ones leaves 3976. None of these was shown, because the
  // first three had used up the quota.
  EXPECT_TRUE(
      FLines.contains(QStringLiteral("10:42:07 3976 datagrams with a wrong sender from "
                                     "sources beyond the first 1024 in the last minute")));
  // Nine lines: one each for the damaged and the held-back kind, five named senders, the other
  // senders together, and those beyond the limit.
  EXPECT_EQ(FLines.size(), 2 + TLogFeed::kSourcesNamed + 2);

  // A new minute shows the first lines in full again.
  FLines.clear();
  // The summary has reset the window, so this source is shown again although it had 100000 lines
  // before.
  FFeed.Add(Log(QStringLiteral("Undecodable datagram (7 bytes) from 10.0.0.9:5000")));
  EXPECT_EQ(FLines.size(), 1);
}

}  // namespace

namespace {

// The connection's own warning of a full send queue, as three Refresh presses at 5,000 clients
// gave it 735 times in two seconds.
TEST_F(LogFeedTest, TheConnectionsWarningsAreLimitedLikeTheNetworksLines) {
  const QString warning = QStringLiteral("警告: 连接超上限, 多于 200 信息正在列队");
  for (int i = 0; i < 735; ++i) FFeed.Add(Log(warning, lmtNetwork));
  ASSERT_EQ(FLines.size(), TLogFeed::kShownPerWindow);
  EXPECT_EQ(FLines[0], QStringLiteral("10:42:07 UDP: ") + warning);  // word for word
  FNowMs += TLogFeed::kSummaryWindowMs;
  FFeed.Flush();
  ASSERT_EQ(FLines.size(), TLogFeed::kShownPerWindow + 1);
  EXPECT_EQ(FLines.back(),
            QStringLiteral("10:42:07 735 connection warnings \"连接超上限\" in the last minute"));
  for (TLogKind kind : FKinds) EXPECT_EQ(kind, lkNetwork);
}

// The kinds the pane chooses lines by.
TEST_F(LogFeedTest, EachLineSaysWhatItIsAbout) {
  const auto a = Info(QStringLiteral("NODE1:calc"), 21000);
  TSentCommand command;
  command.Command = QStringLiteral("Restart");
  command.Targets = {a->Address()};
  TRosterEvent sent = Event(TRosterEvent::reCommandSent);
  sent.Command = &command;
  FFeed.Add(Event(TRosterEvent::reJoined, a.get()));
  FFeed.Add(sent);
  FFeed.Add(Log(QStringLiteral("设定 IP 连接"), lmtNetwork));
  FFeed.AddNote(QStringLiteral("a note"));
  EXPECT_EQ(FKinds, (QList<TLogKind>{lkClient, lkCommand, lkNetwork, lkNote}));
  EXPECT_TRUE(FLines[1].contains(QStringLiteral("sent to 1 client: 10.0.0.5:21000")))
      << FLines[1].toStdString();
}

}  // namespace
