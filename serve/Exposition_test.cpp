/*
 * Checks the metrics text against a small made-up cluster: one responding client with a hostile
 * name, and one that does not respond and has a command waiting. TwoClients and FirstHealthy build
 * the fixed input, and the tests look for exact lines in what FormatExposition returns, so a
 * changed number in a helper changes the expected lines. One test hands the text to promtool when
 * it is installed, and the last one bounds the size per client.
 */
#include "serve/Exposition.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include "net/Protocol.h"
#include "roster/RosterEvents.h"
#include "serve/ServeSnapshot.h"

using namespace tovrin;

namespace {

TClientRecord Client(const QString& AName, int32_t APort, double AMHz, bool AResponding) {
  auto info = std::make_shared<TClientInfo>();
  info->SetName(AName);
  info->SetIPAddress(QStringLiteral("192.0.2.7"));
  info->SetIPPort(APort);
  info->SetCPUSpeed(AMHz);
  info->SetNrCores(8);
  info->SetNrJobsDone(12);
  info->SetAverageJobDuration(5);
  TClientRecord client;
  client.Address = info->Address();
  client.Info = info;
  client.State = AResponding ? TClientStatus::csResponding : TClientStatus::csNotResponding;
  client.Answers = TClientState{
      .Responding = AResponding, .MissedTicks = AResponding ? 0 : 1, .LastAnswer = 1.0};
  return client;
}

TServeSnapshot TwoClients() {
  TServeSnapshot snapshot;
  // Times count in days, so this is 2.5 seconds after the clients' last answer, the figure
  // NumbersAreShortestExact looks for.
  snapshot.Taken = 1.0 + 2.5 / 86400;
  // A name from the network may hold anything: quotes, backslashes, lines, direction marks.
  snapshot.Clients.push_back(
      Client(QStringLiteral("lab\"7\\\n\u202Eevil\x1b[31m"), 21000, 2596.122, true));
  snapshot.Clients.push_back(Client(QStringLiteral("节点二"), 21001, 3200, false));
  // Taken after the last push_back, since a further one could move the elements and leave the
  // reference dangling.
  TClientRecord& waiting = snapshot.Clients.back();
  waiting.Pending = TPendingCommand{
      "id", protocol::kShutDown, {}, waiting.Address, waiting.Info->Name(), 0, false};
  snapshot.Counters.Ticks = 4;
  snapshot.Counters.Drops[drHostError] = 2;
  snapshot.SendQueueLength = 3;
  return snapshot;
}

// The first client's recorded health known, the second's not at all.
TServeHealth FirstHealthy() {
  TServeHealth health;
  // The key must equal the first client's address, IP and port, or FormatExposition would find no
  // health for it.
  TClientHealth& known = health[{QStringLiteral("192.0.2.7"), 21000}];
  known.LastAnswerSeconds = 3;
  known.AnswerMsP50 = 12;
  known.AnswerMsP95 = 250;
  known.AnswerMsSum = 1500;
  known.AnswerCount = 90;
  known.LossPercent = 2.5;
  known.Stalled = true;
  return health;
}

// promtool's verdict on AText, with its output; nothing when promtool is not installed.
std::optional<std::pair<int, QString>> Promtool(const std::string& AText) {
  const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
  if (promtool.isEmpty()) return std::nullopt;
  QProcess process;
  // Complaints on the error channel land in the same output, so the caller can demand that it is
  // empty.
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
  process.write(AText.data(), qint64(AText.size()));
  // promtool reads its input to the end; with the channel left open it would wait until the
  // timeout.
  process.closeWriteChannel();
  process.waitForFinished(30000);
  return std::make_pair(process.exitCode(), QString::fromUtf8(process.readAll()));
}

}  // namespace

TEST(Exposition, LabelValuesArePrintableAndEscaped) {
  const std::string text = FormatExposition(TwoClients(), TExpositionFormat::efPrometheusText);
  // The name is escaped twice. The printable step doubles the backslash and spells the line feed
  // as backslash and n, and the label step then doubles every backslash: four for the raw one and
  // two for the line feed make the six before the n. The quote is escaped by the label step alone.
  EXPECT_NE(text.find("tovrin_client_up{name=\"lab\\\"7\\\\\\\\\\\\n\\\\u202eevil\\\\x1b[31m\","
                      "ip=\"192.0.2.7\",port=\"21000\"} 1\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("tovrin_client_up{name=\"节点二\",ip=\"192.0.2.7\",port=\"21001\"} 0\n"),
            std::string::npos);
  // Nothing raw reaches a terminal: no control byte but the line ends.
  for (const char c : text)
    EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << int(c);
  // The direction mark is several bytes of UTF-8, all above 0x20, so the loop over bytes would not
  // notice it.
  EXPECT_EQ(text.find("\u202E"), std::string::npos);
}

TEST(Exposition, NumbersAreShortestExact) {
  const std::string text = FormatExposition(TwoClients(), TExpositionFormat::efPrometheusText);
  // The first client's CPU speed, matched with the closing brace and the line end so that extra
  // digits would fail.
  EXPECT_NE(text.find("} 2596.122\n"), std::string::npos);
  EXPECT_NE(text.find("tovrin_client_last_answer_seconds{name=\"节点二\",ip=\"192.0.2.7\","
                      "port=\"21001\"} 2.5\n"),
            std::string::npos);
  EXPECT_NE(text.find("tovrin_roster_drops_total{reason=\"host_error\"} 2\n"), std::string::npos);
  // 0.1 + 0.2 is not the double nearest to 0.3 and needs 17 digits to read back exactly, while
  // 3200 must gain no decimal point.
  for (const auto& [value, expected] : std::vector<std::pair<double, std::string>>{
           {2596.122, "2596.122"},
           {0.1 + 0.2, "0.30000000000000004"},
           {3200, "3200"},
           {1e21, "1e+21"},
           {-0.5, "-0.5"},
           {std::numeric_limits<double>::infinity(), "+Inf"},
           {-std::numeric_limits<double>::infinity(), "-Inf"},
           {std::nan(""), "NaN"}})
    EXPECT_EQ(ExpositionNumber(value), expected);
}

TEST(Exposition, OpenMetricsNamesCounterFamiliesAndEnds) {
  EXPECT_EQ(ExpositionFormatFor("application/openmetrics-text;version=1.0.0,text/plain;q=0.5"),
            TExpositionFormat::efOpenMetrics);
  EXPECT_EQ(ExpositionFormatFor("text/plain"), TExpositionFormat::efPrometheusText);
  const std::string text = FormatExposition(TwoClients(), TExpositionFormat::efOpenMetrics);
  // The TYPE line carries the family's name without "_total", and the samples below it keep the
  // suffix.
  EXPECT_NE(text.find("# TYPE tovrin_client_jobs_done counter\n"), std::string::npos);
  EXPECT_NE(text.find("tovrin_client_jobs_done_total{"), std::string::npos);
  EXPECT_TRUE(text.ends_with("# EOF\n"));
  // The mark and its line feed are six characters, so a first match at this place proves that it
  // occurs once, at the very end.
  EXPECT_EQ(text.find("# EOF"), text.size() - 6);
}

TEST(Exposition, RecordedHealthAsASummaryAndGaugesOfKnownFiguresOnly) {
  const TServeSnapshot snapshot = TwoClients();
  const TServeHealth health = FirstHealthy();
  const std::string text = FormatExposition(snapshot, TExpositionFormat::efPrometheusText, &health);
  // The hostile name goes through the same escaping as in the exposition; this test is about the
  // figures, not the spelling.
  const std::string known = "name=\"" + ExpositionLabelValue(snapshot.Clients[0].Info->Name()) +
                            "\",ip=\"192.0.2.7\",port=\"21000\"";
  const std::string unknown = "name=\"节点二\",ip=\"192.0.2.7\",port=\"21001\"";
  // The expected values are FirstHealthy's after conversion: 12 ms is 0.012 s, a sum of 1500 ms is
  // 1.5 s, 2.5 percent is the ratio 0.025. The count stays 90.
  for (const std::string& line : {
           std::string("# TYPE tovrin_client_answer_seconds summary\n"),
           "tovrin_client_answer_seconds{" + known + ",quantile=\"0.5\"} 0.012\n",
           "tovrin_client_answer_seconds{" + known + ",quantile=\"0.95\"} 0.25\n",
           "tovrin_client_answer_seconds_sum{" + known + "} 1.5\n",
           "tovrin_client_answer_seconds_count{" + known + "} 90\n",
           "tovrin_client_loss_ratio{" + known + "} 0.025\n",
           "tovrin_client_stalled{" + known + "} 1\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  // The second client's figures are unknown: left out, not written as 0.
  for (const char* family :
       {"tovrin_client_answer_seconds", "tovrin_client_loss_ratio", "tovrin_client_stalled"})
    EXPECT_EQ(text.find(std::string(family) + "{" + unknown), std::string::npos) << family;
}

TEST(Exposition, PromtoolFindsNothingToSayFullOrEmpty) {
  const TServeHealth health = FirstHealthy();
  // Three inputs: clients without health, clients with it, and an empty snapshot, whose families
  // are largely headers without samples.
  for (const auto& [snapshot, known] : std::vector<std::pair<TServeSnapshot, const TServeHealth*>>{
           {TwoClients(), nullptr}, {TwoClients(), &health}, {TServeSnapshot{}, nullptr}}) {
    const std::string text = FormatExposition(snapshot, TExpositionFormat::efPrometheusText, known);
    const auto verdict = Promtool(text);
    // Skipping leaves the whole test at the first round, so a machine without promtool reports a
    // skip and not a pass.
    if (!verdict) GTEST_SKIP() << "promtool is not installed";
    EXPECT_EQ(verdict->first, 0) << verdict->second.toStdString() << text;
    // An exit code of 0 is not enough: any remark in the output fails the test as well.
    EXPECT_TRUE(verdict->second.trimmed().isEmpty()) << verdict->second.toStdString();
  }
}

// A state is one sample of 1 with its value as a label, only for the client that has one.
TEST(Exposition, APendingCommandIsOneSampleLabelledWithIt) {
  for (const TExpositionFormat format :
       {TExpositionFormat::efPrometheusText, TExpositionFormat::efOpenMetrics}) {
    const std::string text = FormatExposition(TwoClients(), format);
    EXPECT_NE(text.find("# TYPE tovrin_client_pending_command gauge\n"), std::string::npos);
    // The leading line feed ties the match to the start of a line, and the brace leaves out the
    // HELP and TYPE lines.
    const std::string sample = "\ntovrin_client_pending_command{";
    const size_t first = text.find(sample);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(sample, first + 1), std::string::npos) << "one client waits";
    // Cuts out the line without the line feed at either end. Comparing it whole also shows that
    // the command is the last label and the value is 1.
    EXPECT_EQ(text.substr(first + 1, text.find('\n', first + 1) - first - 1),
              "tovrin_client_pending_command{name=\"节点二\",ip=\"192.0.2.7\",port=\"21001\","
              "command=\"shutdown\"} 1");
  }
}

TEST(Exposition, StaysWithinItsSizePerClient) {
  TServeSnapshot snapshot;
  snapshot.Taken = 2;
  // The size with no clients is subtracted below, so the headers and the roster's own samples do
  // not count towards a client's share.
  const std::string empty = FormatExposition(snapshot, TExpositionFormat::efPrometheusText);
  for (int32_t i = 0; i < 100; ++i)
    snapshot.Clients.push_back(
        Client(QStringLiteral("node%1.cluster.example:calc").arg(i), 21000 + i, 3199.998, true));
  const std::string full = FormatExposition(snapshot, TExpositionFormat::efPrometheusText);
  // The division drops the remainder, so the average may exceed 1200 bytes by less than one. These
  // clients have neither health nor a waiting command.
  EXPECT_LE((full.size() - empty.size()) / 100, 1200u);
}
