/*
 * Checks the order and selection of clients and each output format against small hand-made
 * clients. Answering and Silent build the two kinds, one with a full description and one with an
 * address and owner but no description, and most tests mix them to show how known and unknown
 * values differ. Expected texts are mostly written out in full, so a change in spacing, rounding
 * or escaping shows up here. One hostile name is sent through the table, TSV, watch, exposition
 * and JSON outputs, and an external checker reads the exposition where it is installed.
 */
#include "tools/ctl/CtlFormat.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include "platform/FormatSettings.h"
#include "tools/ctl/CtlClient.h"

using namespace tovrin;

namespace {

// The parameters cover what decides order and selection. The remaining values are fixed, and tests
// below expect them literally, such as 12 jobs done and an average of 40, so changing one here
// breaks those texts.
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

// What tovrin-ctl list --json prints of the clients.
QJsonArray JsonOf(const std::vector<TCtlClient>& clients) {
  // Parsing the text back lets tests look at values and keys without depending on the layout,
  // which has a test of its own below.
  QString text;
  QTextStream out(&text);
  WriteJson(out, clients);
  out.flush();
  return QJsonDocument::fromJson(text.toUtf8()).array();
}

// The address goes both into the record and into its description, so the two agree as they would
// for a real answer.
TCtlClient Answering(const QString& name, double mhz, int32_t cores,
                     const QString& ip = "127.0.0.1", int32_t port = 21000) {
  return {{ip, port}, TCtlState::csResponding, Info(name, mhz, cores, ip, port), "calc"};
}

// The null description is what makes name, speed, cores and jobs unknown; state, address and owner
// remain known.
TCtlClient Silent(const QString& ip, int32_t port) {
  return {{ip, port}, TCtlState::csNoAnswer, nullptr, "calc"};
}

// An overload beside the selection function of the same name. A silent client appears as IP:PORT,
// so that one list can show the order of both kinds.
QStringList Names(const std::vector<TCtlClient>& clients) {
  QStringList names;
  for (const TCtlClient& c : clients)
    names << (c.Info ? c.Info->Name() : c.Address.IP + ':' + QString::number(c.Address.Port));
  return names;
}

TEST(CtlFormat, ClientsComeInPowerOrderTiesByNameThenAddressSilentOnesLast) {
  // Power is 24000 for "z" and 8000 for "a" and "b" (1000 x 8 and 2000 x 4), so "b" can come after
  // "a" only by its name. The input order is mixed, so that leaving it unsorted fails.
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
  // The star takes "node1:calc-" and the question mark the final 1; "node2:calc-office" has no
  // "lab-" and stays out.
  byName.NamePatterns = {"*lab-?"};
  TCtlSelection byAddress;
  // The second address is exactly that of the silent client. It is named here and still not
  // selected, because Selects also asks for an answer.
  byAddress.Addresses = {{"127.0.0.2", 21001}, {"127.0.0.3", 21002}};
  TCtlSelection partialName;
  partialName.NamePatterns = {"lab"};  // a pattern matches the whole name
  // The selections are held by reference, so they must be declared before the table and outlive
  // it.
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
  // The name holds a line feed, which would split the row, and an escape sequence that clears a
  // terminal. The speed lies exactly between two whole numbers, and the even one, 2,394, is
  // expected.
  const std::vector<TCtlClient> clients = {Answering("evil\n\x1b[2Jname", 2394.5, 4),
                                           Silent("127.0.0.1", 21005)};
  // Three lines are the captions and two clients; a raw line feed in the name would make a fourth.
  const QStringList lines = FormatTable(clients).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[0].startsWith("NAME"));
  EXPECT_TRUE(lines[1].startsWith("evil\\n\\x1b[2Jname  2,394 MHz  OS 1  Job 7  12    /opt/calc"))
      << lines[1].toStdString();
  EXPECT_TRUE(lines[2].startsWith("-  "));
  // Every column begins at the same place on every line.
  for (const char* header : {"CPU", "ADDRESS", "STATE"}) {
    // A column starts where its caption does: the character before is the gap and the one at that
    // place belongs to the cell. This holds for the silent client too, as an unknown value is
    // printed as "-" and not left blank.
    const qsizetype at = lines[0].indexOf(header);
    EXPECT_EQ(lines[1].at(at - 1), ' ');
    EXPECT_NE(lines[1].at(at), ' ');
    EXPECT_NE(lines[2].at(at), ' ');
  }
  // The dash at the end is the unknown verified column, and the $ right after it shows that the
  // last cell is not padded.
  EXPECT_TRUE(lines[2].contains(QRegularExpression("127\\.0\\.0\\.1:21005  no_answer +-$")))
      << lines[2].toStdString();
}

TEST(CtlFormat, JsonHasEveryKeyAndNullForWhatIsNotKnown) {
  // The quotes and the tab must come back unchanged after parsing, since JSON output does not pass
  // text through PrintableText.
  const QJsonArray array = JsonOf({Answering("say \"hi\"\t", 3200, 8), Silent("127.0.0.2", 21001)});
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
  // Equal key lists mean that a reader finds the same keys for a client that never answered, with
  // null as the value.
  EXPECT_EQ(silent.keys(), known.keys());
  EXPECT_EQ(silent["state"].toString(), "no_answer");
  EXPECT_EQ(silent["port"].toInt(), 21001);
  EXPECT_EQ(silent["owner"].toString(), "calc");
  for (const char* key : {"name", "cpu_mhz", "cores", "os_version", "current_job", "jobs_done",
                          "exe_location", "average_job_duration"})
    EXPECT_TRUE(silent[key].isNull()) << key;
}

// Written object by object, the array has the bytes of the whole document indented at once.
TEST(CtlFormat, JsonWrittenObjectByObjectIsLaidOutAsTheWholeDocument) {
  // Each entry tests one layout risk: a line feed inside a string must not be indented, while
  // nested and empty containers must get the additional indent exactly as Qt lays them out.
  const QJsonObject nested{
      {"n", 1.5},
      {"text", "two\nlines \"quoted\" \u4e2d"},
      {"inner", QJsonObject{{"a", QJsonArray{1, QJsonObject{}, QJsonArray{}}}}},
      {"none", QJsonValue()}};
  // No object covers Close on an empty array, one object the opening bracket, and three the commas
  // between elements, also around an empty object.
  const std::vector<std::vector<QJsonObject>> cases = {
      {}, {QJsonObject{}}, {nested}, {nested, QJsonObject{}, nested}};
  for (const std::vector<QJsonObject>& objects : cases) {
    QString text;
    QTextStream out(&text);
    TJsonArrayWriter writer(out);
    QJsonArray whole;
    for (const QJsonObject& object : objects) {
      writer.Append(object);
      whole.append(object);
    }
    writer.Close();
    out.flush();
    // Compares with Qt's own output and not with a fixed text, so it also notices if QJsonDocument
    // ever changes its indentation.
    EXPECT_EQ(text.toUtf8(), QJsonDocument(whole).toJson(QJsonDocument::Indented))
        << objects.size() << " objects";
  }
}

// A single backslash ends up as four: PrintableText doubles it and the label escaping doubles both
// again. The quote gets just one backslash, because the first step leaves it alone.
TEST(CtlFormat, PrometheusEscapesLabelsAndLeavesUnknownFieldsOut) {
  // Printable first (the line feed and tab become \n and \t), then the exposition's escapes.
  EXPECT_EQ(PrometheusLabelValue("a\\b\"c\nd\te"), R"(a\\\\b\"c\\nd\\te)");

  const QString text = FormatPrometheus({Answering("n\"1\n", 3200, 8), Silent("127.0.0.2", 5)});
  EXPECT_TRUE(text.startsWith(
      "# HELP tovrin_clients Clients listed by the roster or named by a presence file.\n"
      "# TYPE tovrin_clients gauge\ntovrin_clients 2\n"));
  // Without the C++ escapes the name label reads n\"1\\n: one backslash before the quote, two
  // before the n that stands for the line feed.
  const QString known = "{name=\"n\\\"1\\\\n\",ip=\"127.0.0.1\",port=\"21000\"}";
  const QString silent = "{name=\"\",ip=\"127.0.0.2\",port=\"5\"}";
  EXPECT_TRUE(text.contains("tovrin_client_up" + known + " 1\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("tovrin_client_up" + silent + " 0\n"));
  EXPECT_TRUE(text.contains("tovrin_client_cpu_mhz" + known + " 3200\n"));
  EXPECT_TRUE(text.contains("tovrin_client_jobs_done_total" + known + " 12\n"));
  EXPECT_TRUE(text.contains("tovrin_client_average_job_duration_seconds" + known + " 40\n"));
  // An unknown number has no sample line at all; a 0 would claim that the client has no cores.
  // Only the up metric reports the silent client, with 0.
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
    // Two clients are in the text, so a count of one shows that the header is written per metric
    // and not per client.
    EXPECT_EQ(text.count(QString("# TYPE tovrin_client_%1 %2\n").arg(family.Name, family.Type)), 1)
        << family.Name;
    EXPECT_EQ(text.count(QString("# HELP tovrin_client_%1 ").arg(family.Name)), 1) << family.Name;
  }
  // Every sample line is one line: no raw line feed from a name.
  for (const QString& line : text.split('\n', Qt::SkipEmptyParts))
    EXPECT_TRUE(line.startsWith("# ") || line.startsWith("tovrin_")) << line.toStdString();
}

// The name must exist in the field table, as the result is dereferenced without a check.
const TClientField& FieldNamed(const char* name) {
  return *FindClientField(QString::fromLatin1(name));
}

TEST(CtlFormat, CellsOfTheTableAreForPeopleAndOfTsvPlain) {
  // Set explicitly because the expected "2,596 MHz" depends on it.
  SetThousandSeparator(QLatin1Char(','));
  const QDateTime time(QDate(2027, 1, 2), QTime(10, 0, 0, 250), Qt::UTC);
  // One value, two notations. 0.1 + 0.2 is 0 in the table, but TSV keeps the 17 digits needed to
  // read the same double back. The job count stays ungrouped in both, since grouping applies to
  // doubles. The quarter second of the time appears only in TSV, and an unknown value gives the
  // same cells as empty text.
  const struct {
    const char* Field;
    TFieldValue Value;
    QString Table;
    QString Tsv;
  } cases[] = {
      {"cpu_mhz", 2596.122, "2,596 MHz", "2596.122"},
      {"cpu_mhz", 0.1 + 0.2, "0 MHz", "0.30000000000000004"},
      {"cpu_mhz", 1e21, "1E21 MHz", "1E21"},
      {"jobs_done", int64_t(1234567), "1234567", "1234567"},
      {"average_job_duration", int64_t(40), "40 s", "40"},
      {"verified", true, "yes", "true"},
      {"verified", false, "no", "false"},
      {"last_answer", time, "2027-01-02T10:00:00Z", "2027-01-02T10:00:00.250Z"},
      {"current_job", QString(), "-", ""},
      {"current_job", TFieldValue(), "-", ""},
      {"name", QString("a\tb\\c\nd e"), "a\\tb\\\\c\\nd e", "a\\tb\\\\c\\nd e"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TableCell(FieldNamed(c.Field), c.Value), c.Table) << c.Field;
    // TsvCell is not given the field, so a unit cannot get into its output.
    EXPECT_EQ(TsvCell(c.Value), c.Tsv) << c.Field;
  }
}

TEST(CtlFormat, ColumnsAndHeadersAreChosen) {
  const std::vector<TCtlClient> clients = {Answering("a", 2000, 4), Silent("127.0.0.2", 5)};
  const TCtlColumns columns = {&FieldNamed("port"), &FieldNamed("state"), &FieldNamed("cores")};
  // PORT is padded to 7, the width of 21000 plus two, and STATE to 12, for "responding" plus two.
  // CORES comes last and has no trailing blanks.
  EXPECT_EQ(FormatTable(clients, columns),
            "PORT   STATE       CORES\n21000  responding  4\n5      no_answer   -\n");
  // Dropping the captions leaves the columns in place here, because in both padded columns a value
  // is wider than its caption.
  EXPECT_EQ(FormatTable(clients, columns, false), "21000  responding  4\n5      no_answer   -\n");
  // The silent client's row ends in a tab with nothing after it: the empty cell is still there, so
  // a reader counts three cells in each row.
  EXPECT_EQ(FormatTsv(clients, columns),
            "port\tstate\tcores\n21000\tresponding\t4\n5\tno_answer\t\n");
  EXPECT_EQ(FormatTsv({}, columns, false), "");
  // The keys come back sorted by name, not in the order of the columns.
  EXPECT_EQ(ClientJson(clients[1], columns).keys(), (QStringList{"cores", "port", "state"}));
}

// Names a hostile client may give itself: direction controls, terminal escapes, C0 and C1
// controls.
const QString kHostile = QString::fromUtf16(u"a\u202Eb\u2066c\u2069d") + QChar(0x1b) + "]0;title" +
                         QChar(0x07) + "e\rf" + QChar(0) + "g" + QChar(0x9b) + "2Jh\ti\nj" +
                         QChar(0x2028) + "k";

// Tells whether AText holds a C0 or C1 control, DEL, a direction control or a line separator other
// than those in AAllowed. A format's own tabs and line feeds are passed there, so they do not
// count as leaks.
bool HasRawControl(const QString& AText, const QString& AAllowed) {
  return std::any_of(AText.begin(), AText.end(), [&](QChar c) {
    const char16_t u = c.unicode();
    const bool control = u < 0x20 || (u >= 0x7F && u < 0xA0) || (u >= 0x202A && u <= 0x202E) ||
                         (u >= 0x2066 && u <= 0x2069) || u == 0x2028;
    return control && !AAllowed.contains(c);
  });
}

TEST(CtlFormat, NoOutputPassesAHostileNameRaw) {
  TCtlClient client = Answering(kHostile, 1000, 1);
  // Written without captions, so that the counts of line feeds and tabs below describe the
  // client's row alone.
  const QString tsv = FormatTsv({client}, AllColumns(), false);
  // The previous name differs, so the hostile name is printed twice in the watch line: once after
  // the address and once as the new value of the change.
  TWatchEvent event{QDateTime::currentDateTimeUtc(), "changed", client, Answering("x", 1000, 1),
                    ""};
  const struct {
    const char* Output;
    QString Text;
    QString Allowed;  // the format's own separators
  } outputs[] = {
      {"table", FormatTable({client}), "\n"},
      {"tsv", tsv, "\t\n"},
      {"exposition", FormatPrometheus({client}), "\n"},
      {"watch", FormatWatchText(event), ""},
  };
  const QString printable =
      R"(a\u202eb\u2066c\u2069d\x1b]0;title\x07e\rf\x00g\u009b2Jh\ti\nj\u2028k)";
  for (const auto& o : outputs) {
    EXPECT_FALSE(HasRawControl(o.Text, o.Allowed)) << o.Output;
    // The exposition escapes the printable text's backslashes once more.
    QString escaped = printable;
    if (o.Output == std::string_view("exposition")) escaped.replace("\\", "\\\\");
    EXPECT_TRUE(o.Text.contains(escaped)) << o.Output << ": " << o.Text.toStdString();
  }
  // TSV: one line, a cell per field.
  EXPECT_EQ(tsv.count('\n'), 1);
  // Separators number one fewer than the cells. A raw tab from the name would raise the count.
  EXPECT_EQ(tsv.count('\t'), qsizetype(AllColumns().size()) - 1);
  // JSON keeps the name as it is, escaped by JSON's own rules.
  EXPECT_EQ(JsonOf({client})[0].toObject()["name"].toString(), kHostile);
}

// promtool, the scraper's own checker, reads the exposition; skipped where it is not installed.
TEST(CtlFormat, PromtoolTakesTheExpositionAlsoOfAnEmptyCluster) {
  const QString promtool = QStandardPaths::findExecutable("promtool");
  if (promtool.isEmpty()) GTEST_SKIP() << "promtool is not installed";
  // Adds to the hostile name the two characters that PrometheusLabelValue escapes itself.
  TCtlClient odd = Answering(kHostile + "\"\\", 2596.122, 8);
  odd.Verified = true;
  // The empty case has metric headers without samples, which the checker has to accept. The speed
  // of 1e300 makes it read a number with an exponent.
  const struct {
    const char* Label;
    std::vector<TCtlClient> Clients;
  } cases[] = {{"empty", {}}, {"clients", {odd, Answering("b", 1e300, 2), Silent("127.0.0.2", 5)}}};
  for (const auto& c : cases) {
    QProcess check;
    check.start(promtool, {"check", "metrics"});
    check.write(FormatPrometheus(c.Clients).toUtf8());
    // promtool reads its standard input to the end; without this it would go on waiting and the
    // test would run into the time limit.
    check.closeWriteChannel();
    // Asserted and not merely expected, as the exit code means nothing for a process that has not
    // finished.
    ASSERT_TRUE(check.waitForFinished(30000)) << c.Label;
    EXPECT_EQ(check.exitCode(), 0) << c.Label << ": " << check.readAllStandardOutput().toStdString()
                                   << check.readAllStandardError().toStdString();
  }
  // The exposition keeps the fraction that the table would round away.
  EXPECT_TRUE(FormatPrometheus({odd}).contains(" 2596.122\n"));
}

TEST(CtlFormat, WatchLinesNameTheEventTheClientAndWhatChanged) {
  TWatchEvent event;
  event.Time = QDateTime(QDate(2024, 5, 1), QTime(12, 30, 15, 250), Qt::UTC);
  event.Event = "changed";
  // Differs from the previous state in name and cores alone. The speed is 3000 in both, so no
  // "cpu" entry may appear in the line.
  event.Client = Answering("after", 3000, 8);
  event.Previous = Answering("before\n", 3000, 4);
  // The changes follow the order of kIdentity, name before cores, and the old name's line feed is
  // shown escaped, so the event stays on one line.
  EXPECT_EQ(FormatWatchText(event),
            "2024-05-01T12:30:15.250Z changed 127.0.0.1:21000 after: name before\\n -> after, "
            "cores 4 -> 8");
  const QJsonObject object = QJsonDocument::fromJson(FormatWatchJson(event)).object();
  EXPECT_EQ(object["time"].toString(), "2024-05-01T12:30:15.250Z");
  EXPECT_EQ(object["event"].toString(), "changed");
  EXPECT_EQ(object["name"].toString(), "after");
  // The previous state is a whole client object of its own, not just a list of what changed.
  EXPECT_EQ(object["previous"].toObject()["cores"].toInt(), 4);

  event.Event = "dropped";
  // Needed because the event is used again: with Previous still set, the list of changes would
  // follow the reason.
  event.Previous.reset();
  event.Reason = "no_answer";
  EXPECT_EQ(FormatWatchText(event),
            "2024-05-01T12:30:15.250Z dropped 127.0.0.1:21000 after (no_answer)");
  EXPECT_EQ(QJsonDocument::fromJson(FormatWatchJson(event)).object()["reason"].toString(),
            "no_answer");
  // Events can be read line by line only if the object itself has no line break.
  EXPECT_FALSE(FormatWatchJson(event).contains('\n'));
}

}  // namespace
