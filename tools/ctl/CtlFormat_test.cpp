#include "tools/ctl/CtlFormat.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include "tools/ctl/CtlClient.h"

using namespace tovrin;

namespace {

std::shared_ptr<const TClientInfo> Info(const QString& name, double mhz, int32_t cores,
                                        const QString& ip = "127.0.0.1", int32_t port = 21000) {
  auto info = std::make_shared<TClientInfo>();
  info->SetName(name);
  info->SetCPUSpeed(mhz);
  info->SetNrCores(cores);
  info->SetIPAddress(ip);
  info->SetIPPort(port);
  info->SetOSVersion(QStringLiteral("OS 1"));
  info->SetCurrentJob(QStringLiteral("Job 7"));
  info->SetExeLocation(QStringLiteral("/opt/calc"));
  info->SetNrJobsDone(12);
  info->SetCurrentJobPos(3);
  info->SetJobQueueLength(2);
  info->SetAverageJobDuration(40);
  return info;
}

TCtlClient Answering(const QString& name, double mhz, int32_t cores,
                     const QString& ip = "127.0.0.1", int32_t port = 21000) {
  return {{ip, port}, TCtlState::csResponding, Info(name, mhz, cores, ip, port), "calc"};
}

TCtlClient Silent(const QString& ip, int32_t port) {
  return {{ip, port}, TCtlState::csNoAnswer, nullptr, "calc"};
}

QStringList Names(const std::vector<TCtlClient>& clients) {
  QStringList names;
  for (const TCtlClient& c : clients)
    names << (c.Info ? c.Info->Name() : c.Address.IP + ':' + QString::number(c.Address.Port));
  return names;
}

TEST(CtlFormat, ClientsComeInPowerOrderTiesByNameThenAddressSilentOnesLast) {
  std::vector<TCtlClient> clients = {
      Silent("127.0.0.10", 1),
      Answering("b", 2000, 4, "127.0.0.1", 21001),
      Silent("127.0.0.9", 5),
      Answering("a", 1000, 8, "127.0.0.1", 21002),  // the same power as "b"
      Answering("z", 3000, 8),
      Answering("a", 1000, 8, "127.0.0.10", 21000),
      Answering("a", 1000, 8, "127.0.0.9", 21000),
  };
  SortClients(clients);
  EXPECT_EQ(Names(clients), (QStringList{"z", "a", "a", "a", "b", "127.0.0.9:5", "127.0.0.10:1"}));
  // Same name and power: numeric address order, not text order.
  EXPECT_EQ(clients[1].Address.IP, "127.0.0.1");
  EXPECT_EQ(clients[2].Address.IP, "127.0.0.9");
  EXPECT_EQ(clients[3].Address.IP, "127.0.0.10");
}

TEST(CtlFormat, SelectionByAllNameAndAddressTakesOnlyAnsweringClients) {
  const TCtlClient lab = Answering("node1:calc-lab-1", 1000, 1, "127.0.0.1", 21000);
  const TCtlClient office = Answering("node2:calc-office", 1000, 1, "127.0.0.2", 21001);
  const TCtlClient silent = Silent("127.0.0.3", 21002);
  TCtlSelection all;
  all.All = true;
  TCtlSelection byName;
  byName.NamePatterns = {"*lab-?"};
  TCtlSelection byAddress;
  byAddress.Addresses = {{"127.0.0.2", 21001}, {"127.0.0.3", 21002}};
  TCtlSelection partialName;
  partialName.NamePatterns = {"lab"};  // a pattern matches the whole name
  const struct {
    const char* Label;
    const TCtlSelection& Selection;
    bool Lab, Office, Silent;
  } cases[] = {
      {"all", all, true, true, false},
      {"name", byName, true, false, false},
      {"address", byAddress, false, true, false},
      {"partial name", partialName, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Selects(c.Selection, lab), c.Lab) << c.Label;
    EXPECT_EQ(Selects(c.Selection, office), c.Office) << c.Label;
    EXPECT_EQ(Selects(c.Selection, silent), c.Silent) << c.Label;
  }
}

TEST(CtlFormat, TableIsAlignedAndEscapesNetworkTexts) {
  const std::vector<TCtlClient> clients = {Answering("evil\n\x1b[2Jname", 2394.5, 4),
                                           Silent("127.0.0.1", 21005)};
  const QStringList lines = FormatTable(clients).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[0].startsWith("NAME"));
  EXPECT_TRUE(lines[1].startsWith("evil\\n\\x1b[2Jname  2,394 MHz  OS 1  Job 7  12    /opt/calc"))
      << lines[1].toStdString();
  EXPECT_TRUE(lines[2].startsWith("-  "));
  // Every column begins at the same place on every line.
  for (const char* header : {"CPU", "ADDRESS", "STATE"}) {
    const qsizetype at = lines[0].indexOf(header);
    EXPECT_EQ(lines[1].at(at - 1), ' ');
    EXPECT_NE(lines[1].at(at), ' ');
    EXPECT_NE(lines[2].at(at), ' ');
  }
  EXPECT_TRUE(lines[2].contains(QRegularExpression("127\\.0\\.0\\.1:21005  no_answer +-$")))
      << lines[2].toStdString();
}

TEST(CtlFormat, JsonHasEveryKeyAndNullForWhatIsNotKnown) {
  const QJsonDocument document = QJsonDocument::fromJson(
      FormatJson({Answering("say \"hi\"\t", 3200, 8), Silent("127.0.0.2", 21001)}));
  ASSERT_TRUE(document.isArray());
  const QJsonArray array = document.array();
  ASSERT_EQ(array.size(), 2);
  const QJsonObject known = array[0].toObject();
  EXPECT_EQ(known["name"].toString(), "say \"hi\"\t");
  EXPECT_EQ(known["ip"].toString(), "127.0.0.1");
  EXPECT_EQ(known["port"].toInt(), 21000);
  EXPECT_EQ(known["state"].toString(), "responding");
  EXPECT_EQ(known["cpu_mhz"].toDouble(), 3200);
  EXPECT_EQ(known["cores"].toInt(), 8);
  EXPECT_EQ(known["os_version"].toString(), "OS 1");
  EXPECT_EQ(known["current_job"].toString(), "Job 7");
  EXPECT_EQ(known["current_job_pos"].toInt(), 3);
  EXPECT_EQ(known["job_queue_length"].toInt(), 2);
  EXPECT_EQ(known["jobs_done"].toInt(), 12);
  EXPECT_EQ(known["average_job_duration"].toInt(), 40);
  EXPECT_EQ(known["exe_location"].toString(), "/opt/calc");
  EXPECT_EQ(known["owner"].toString(), "calc");

  const QJsonObject silent = array[1].toObject();
  EXPECT_EQ(silent.keys(), known.keys());
  EXPECT_EQ(silent["state"].toString(), "no_answer");
  EXPECT_EQ(silent["port"].toInt(), 21001);
  EXPECT_EQ(silent["owner"].toString(), "calc");
  for (const char* key : {"name", "cpu_mhz", "cores", "os_version", "current_job", "jobs_done",
                          "exe_location", "average_job_duration"})
    EXPECT_TRUE(silent[key].isNull()) << key;
}

TEST(CtlFormat, PrometheusEscapesLabelsAndLeavesUnknownFieldsOut) {
  // Printable first (the line feed and tab become \n and \t), then the exposition's escapes.
  EXPECT_EQ(PrometheusLabelValue("a\\b\"c\nd\te"), R"(a\\\\b\"c\\nd\\te)");

  const QString text = FormatPrometheus({Answering("n\"1\n", 3200, 8), Silent("127.0.0.2", 5)});
  EXPECT_TRUE(text.startsWith(
      "# HELP tovrin_clients Clients listed by the roster or named by a presence file.\n"
      "# TYPE tovrin_clients gauge\ntovrin_clients 2\n"));
  const QString known = "{name=\"n\\\"1\\\\n\",ip=\"127.0.0.1\",port=\"21000\"}";
  const QString silent = "{name=\"\",ip=\"127.0.0.2\",port=\"5\"}";
  EXPECT_TRUE(text.contains("tovrin_client_up" + known + " 1\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("tovrin_client_up" + silent + " 0\n"));
  EXPECT_TRUE(text.contains("tovrin_client_cpu_mhz" + known + " 3200\n"));
  EXPECT_TRUE(text.contains("tovrin_client_jobs_done_total" + known + " 12\n"));
  EXPECT_TRUE(text.contains("tovrin_client_average_job_duration_seconds" + known + " 40\n"));
  EXPECT_FALSE(text.contains("tovrin_client_cores" + silent));
  const struct {
    const char* Name;
    const char* Type;
  } families[] = {{"up", "gauge"},
                  {"verified", "gauge"},
                  {"cpu_mhz", "gauge"},
                  {"cores", "gauge"},
                  {"current_job_pos", "gauge"},
                  {"job_queue_length", "gauge"},
                  {"jobs_done_total", "counter"},
                  {"average_job_duration_seconds", "gauge"}};
  for (const auto& family : families) {
    EXPECT_EQ(text.count(QString("# TYPE tovrin_client_%1 %2\n").arg(family.Name, family.Type)), 1)
        << family.Name;
    EXPECT_EQ(text.count(QString("# HELP tovrin_client_%1 ").arg(family.Name)), 1) << family.Name;
  }
  // Every sample line is one line: no raw line feed from a name.
  for (const QString& line : text.split('\n', Qt::SkipEmptyParts))
    EXPECT_TRUE(line.startsWith("# ") || line.startsWith("tovrin_")) << line.toStdString();
}

TEST(CtlFormat, WatchLinesNameTheEventTheClientAndWhatChanged) {
  TWatchEvent event;
  event.Time = QDateTime(QDate(2024, 5, 1), QTime(12, 30, 15, 250), Qt::UTC);
  event.Event = "changed";
  event.Client = Answering("after", 3000, 8);
  event.Previous = Answering("before\n", 3000, 4);
  EXPECT_EQ(FormatWatchText(event),
            "2024-05-01T12:30:15.250Z changed 127.0.0.1:21000 after: name before\\n -> after, "
            "cores 4 -> 8");
  const QJsonObject object = QJsonDocument::fromJson(FormatWatchJson(event)).object();
  EXPECT_EQ(object["time"].toString(), "2024-05-01T12:30:15.250Z");
  EXPECT_EQ(object["event"].toString(), "changed");
  EXPECT_EQ(object["name"].toString(), "after");
  EXPECT_EQ(object["previous"].toObject()["cores"].toInt(), 4);

  event.Event = "dropped";
  event.Previous.reset();
  event.Reason = "no_answer";
  EXPECT_EQ(FormatWatchText(event),
            "2024-05-01T12:30:15.250Z dropped 127.0.0.1:21000 after (no_answer)");
  EXPECT_EQ(QJsonDocument::fromJson(FormatWatchJson(event)).object()["reason"].toString(),
            "no_answer");
  EXPECT_FALSE(FormatWatchJson(event).contains('\n'));
}

}  // namespace
