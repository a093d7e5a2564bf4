// tovrin-ctl against real tovrin-client processes and a client written from the protocol alone,
// in a private network namespace with only loopback.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "tests/ClusterRun.h"
#include "tests/PrivateNetwork.h"
#include "tests/common/EventWait.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

// Milliseconds between two checks of a condition. The checks list the presence files, read a log
// or drain a pipe afresh, so a longer interval only delays a pass, while the bounds are given
// separately at each wait.
constexpr int kPollMs = 100;

QString CtlProgram() { return QStringLiteral(TOVRIN_CTL_PROGRAM); }

// Code stays -1 when the program timed out, could not start or crashed, so a comparison with any
// of the exit codes expected here (0 to 3) fails. After a timeout Out and Err stay empty too.
struct TCtlResult {
  int Code = -1;
  QString Out;
  QString Err;
};

// tovrin-ctl with standard input a pipe that is closed at once.
TCtlResult Ctl(const QStringList& AArguments, int ATimeoutMs = 60000) {
  QProcess process;
  process.start(CtlProgram(), AArguments);
  // The program then reads end of file instead of waiting for input, so a command that wants a
  // confirmation cannot hang the test.
  process.closeWriteChannel();
  TCtlResult result;
  // Blocks without running this process's event loop. The clients are processes of their own and
  // go on answering meanwhile, and QProcess buffers both output channels until they are read
  // below.
  if (!process.waitForFinished(ATimeoutMs)) {
    process.kill();
    // Collects the killed process before the QProcess is destroyed.
    process.waitForFinished();
    return result;
  }
  // exitCode() means something only after a normal exit, so a crash is mapped to -1.
  result.Code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.Out = QString::fromUtf8(process.readAllStandardOutput());
  result.Err = QString::fromUtf8(process.readAllStandardError());
  return result;
}

// A file that does not exist yet reads as empty, so a poll on a log can begin before its process
// has written anything.
QString ReadText(const QString& APath) {
  QFile file(APath);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The clients' name: this machine and user, as tovrin-client and the console take them.
QString ClientBaseName(const TCtlResult& AList) {
  // Output that is not a JSON array parses to an empty one, so bad output gives an empty name here
  // and no crash.
  const QJsonArray clients = QJsonDocument::fromJson(AList.Out.toUtf8()).array();
  if (clients.isEmpty()) return QString();
  const QString name = clients.first().toObject().value("name").toString();
  // Cuts at the first hyphen: "node7:calc-plain" gives "node7:calc". Without a hyphen indexOf
  // gives -1, and left(-1) returns the whole name.
  return name.left(name.indexOf(QLatin1Char('-')));
}

// Gives each test its own sandbox and run. The members are built before the test body, so the
// console's settings are already stored when the first tovrin-ctl starts.
class CtlEndToEndTest : public ::testing::Test {
 protected:
  // Waits for exactly ACount files, one per client. Tests call it before tovrin-ctl, which could
  // otherwise list the folder before a client has announced itself.
  bool PresenceFilesAre(qsizetype ACount) {
    return ProcessEventsUntil([&] { return FRun.PresenceFiles().size() == ACount; }, 30000,
                              kPollMs);
  }
  QString Log(const QString& ALabel) const { return ReadText(FSandbox.Path(ALabel + ".log")); }

  // The order matters: FRun is built from the sandbox's root, and being declared last it is
  // destroyed first, so its processes are killed before the sandbox goes.
  TestSandbox FSandbox;
  TClusterRun FRun{FSandbox.Root()};
};

// One suite per test: each runs alone inside its own private network.
class CtlListEndToEndTest : public CtlEndToEndTest {};
class CtlCommandEndToEndTest : public CtlEndToEndTest {};
class CtlWatchEndToEndTest : public CtlEndToEndTest {};
class CtlPeerEndToEndTest : public CtlEndToEndTest {};
class CtlSignedEndToEndTest : public CtlEndToEndTest {};
class CtlOperatorEndToEndTest : public CtlEndToEndTest {};

TEST_F(CtlListEndToEndTest, ListsRealClientsInEveryFormat) {
  if (RanInPrivateNetwork(QStringLiteral("CtlListEndToEndTest"))) return;
  const QString odd = QStringLiteral("say \"hi\"\t\x01");
  FRun.StartClients("odd",
                    {"--port", "21000", "--cpu-mhz", "3200", "--cores", "8", "--name-suffix", odd});
  FRun.StartClients(
      "plain", {"--port", "21100", "--cpu-mhz", "2000", "--cores", "2", "--name-suffix", "plain"});
  ASSERT_TRUE(PresenceFilesAre(2)) << FRun.Logs().toStdString();

  // The share directory and port come from the console's settings.
  const TCtlResult json = Ctl({"list", "--json"});
  ASSERT_EQ(json.Code, 0) << json.Err.toStdString();
  const QJsonArray clients = QJsonDocument::fromJson(json.Out.toUtf8()).array();
  ASSERT_EQ(clients.size(), 2) << json.Out.toStdString();
  const QString base = ClientBaseName(json);
  const QJsonObject first = clients[0].toObject();
  EXPECT_EQ(first["name"].toString(), base + "-" + odd);
  EXPECT_EQ(first["port"].toInt(), 21000);
  EXPECT_EQ(first["cpu_mhz"].toDouble(), 3200);
  EXPECT_EQ(first["cores"].toInt(), 8);
  EXPECT_EQ(first["state"].toString(), "responding");
  EXPECT_EQ(first["exe_location"].toString(), TClusterRun::ClientProgram());
  EXPECT_FALSE(first["owner"].toString().isEmpty());
  EXPECT_EQ(clients[1].toObject()["name"].toString(), base + "-plain");

  const TCtlResult text = Ctl({"list"});
  ASSERT_EQ(text.Code, 0) << text.Err.toStdString();
  const QStringList lines = text.Out.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 3) << text.Out.toStdString();
  EXPECT_TRUE(lines[0].startsWith("NAME "));
  EXPECT_TRUE(lines[1].startsWith(base + "-say \"hi\"\\t\\x01  3,200 MHz"))
      << lines[1].toStdString();
  EXPECT_TRUE(lines[1].contains(QRegularExpression("127\\.0\\.0\\.1:21000  responding +no$")))
      << lines[1].toStdString();
  EXPECT_FALSE(text.Out.contains(QChar(0x01)));

  const TCtlResult metrics = Ctl({"list", "--format", "prometheus"});
  ASSERT_EQ(metrics.Code, 0) << metrics.Err.toStdString();
  EXPECT_TRUE(metrics.Out.contains("\ntovrin_clients 2\n"));
  // The name made printable first (\t, \x01), then escaped for the exposition.
  const QString labels = QStringLiteral(R"({name="%1-say \"hi\"\\t\\x01",ip="127.0.0.1",)"
                                        R"(port="21000"})")
                             .arg(base);
  EXPECT_TRUE(metrics.Out.contains("tovrin_client_up" + labels + " 1\n"))
      << metrics.Out.toStdString();
  EXPECT_TRUE(metrics.Out.contains("tovrin_client_cores" + labels + " 8\n"));

  // Exit codes: usage, a share directory that cannot be read, one without clients.
  EXPECT_EQ(Ctl({"list", "--frobnicate"}).Code, 2);
  const TCtlResult missing = Ctl({"list", "--share-dir", FSandbox.Path("nowhere")});
  EXPECT_EQ(missing.Code, 3);
  EXPECT_EQ(missing.Err.count('\n'), 1) << missing.Err.toStdString();
  // A listing that completed exits with 0: an empty cluster, and clients that do not answer.
  QDir().mkpath(FSandbox.Path("empty"));
  for (const char* format : {"text", "json", "prometheus"}) {
    const TCtlResult empty = Ctl(
        {"list", "--share-dir", FSandbox.Path("empty"), "--timeout", "0.5", "--format", format});
    EXPECT_EQ(empty.Code, 0) << format << empty.Err.toStdString();
  }
  FRun.StartClients("silent", {"--port", "21200", "--silent-after", "0.01"});
  ASSERT_TRUE(PresenceFilesAre(3)) << FRun.Logs().toStdString();
  const TCtlResult tsv = Ctl({"list", "--format", "tsv", "-o", "port,state", "--timeout", "1"});
  EXPECT_EQ(tsv.Code, 0) << tsv.Err.toStdString();
  EXPECT_EQ(tsv.Out, "port\tstate\n21000\tresponding\n21100\tresponding\n21200\tno_answer\n");
  // A selection that names nobody is the failure of a listing.
  EXPECT_EQ(Ctl({"list", "--name", "*-plain", "--timeout", "1"}).Code, 0);
  EXPECT_EQ(Ctl({"list", "--name", "nobody", "--timeout", "1"}).Code, 1);
}

TEST_F(CtlCommandEndToEndTest, CommandsReachExactlyTheChosenClientsAndWaitSeesTheEffect) {
  if (RanInPrivateNetwork(QStringLiteral("CtlCommandEndToEndTest"))) return;
  FRun.StartClients("alpha", {"--port", "21000", "--name-suffix", "alpha"});
  QProcess& beta = FRun.StartClients("beta", {"--port", "21100", "--name-suffix", "beta"});
  ASSERT_TRUE(PresenceFilesAre(2)) << FRun.Logs().toStdString();

  TCtlResult run = Ctl({"restart", "--name", "*-alpha", "--param", "p one", "--wait"});
  EXPECT_EQ(run.Code, 0) << run.Err.toStdString();
  EXPECT_TRUE(run.Out.contains(
      QRegularExpression("^sent Restart \\(unsigned\\) to 127.0.0.1:21000 .*-alpha\n"
                         "done 127.0.0.1:21000 .*-alpha\n$")))
      << run.Out.toStdString();
  ASSERT_TRUE(ProcessEventsUntil([&] { return Log("alpha").contains("parameter \"p one\""); },
                                 10000, kPollMs));
  EXPECT_FALSE(Log("beta").contains("[Restart]"));

  run = Ctl({"restart", "--address", "127.0.0.1:21100", "--param", "p two"});
  EXPECT_EQ(run.Code, 0) << run.Err.toStdString();
  ASSERT_TRUE(ProcessEventsUntil([&] { return Log("beta").contains("parameter \"p two\""); }, 10000,
                                 kPollMs));
  EXPECT_FALSE(Log("alpha").contains("p two"));

  // No confirmation can be asked on a pipe.
  run = Ctl({"shutdown", "--all"});
  EXPECT_EQ(run.Code, 2);
  EXPECT_TRUE(run.Err.contains("--yes"));
  EXPECT_EQ(FRun.PresenceFiles().size(), 2);

  run = Ctl({"shutdown", "--address", "127.0.0.1:21100", "--yes", "--wait"});
  EXPECT_EQ(run.Code, 0) << run.Err.toStdString();
  EXPECT_TRUE(run.Out.contains("done 127.0.0.1:21100 ")) << run.Out.toStdString();
  EXPECT_TRUE(EndsCleanly(beta, 30000));
  EXPECT_EQ(FRun.PresenceFiles().size(), 1);

  EXPECT_EQ(Ctl({"restart", "--name", "nobody"}).Code, 1);
}

// The lines of the record of commands that tovrin-ctl keeps in the test's state folder.
QJsonArray AuditLines(const TCtlResult& AAudit) {
  QJsonArray lines;
  for (const QString& line : AAudit.Out.split('\n', Qt::SkipEmptyParts))
    lines.append(QJsonDocument::fromJson(line.toUtf8()).object());
  return lines;
}

QStringList Targets(const QString& AOut, const QString& ALead) {
  QStringList targets;
  for (const QString& line : AOut.split('\n', Qt::SkipEmptyParts))
    if (line.startsWith(ALead)) targets << line.mid(ALead.size());
  return targets;
}

TEST_F(CtlOperatorEndToEndTest, DryRunsWhereExpressionsIdleWaitsLimitsAndTheRecord) {
  if (RanInPrivateNetwork(QStringLiteral("CtlOperatorEndToEndTest"))) return;
  FRun.StartClients("alpha", {"--port", "21000", "--name-suffix", "alpha", "--cores", "8"});
  FRun.StartClients("beta", {"--port", "21100", "--name-suffix", "beta", "--cores", "2"});
  FRun.StartClients("gamma", {"--port", "21200", "--name-suffix", "gamma", "--cores", "8", "--jobs",
                              "1", "--job-seconds", "3"});
  ASSERT_TRUE(PresenceFilesAre(3)) << FRun.Logs().toStdString();

  // A dry run names exactly the clients the real command then reaches, and sends nothing.
  const QStringList where = {"--where", "cores >= 8 && state == \"responding\""};
  const TCtlResult dry = Ctl(QStringList{"restart", "--dry-run"} + where);
  ASSERT_EQ(dry.Code, 0) << dry.Err.toStdString();
  const QStringList planned = Targets(dry.Out, "would send Restart (unsigned) to ");
  EXPECT_EQ(planned.size(), 2) << dry.Out.toStdString();
  EXPECT_EQ(AuditLines(Ctl({"audit", "--json"})).size(), 0) << "a dry run records nothing";
  const TCtlResult real = Ctl(QStringList{"restart", "--param", "p one"} + where);
  ASSERT_EQ(real.Code, 0) << real.Err.toStdString();
  EXPECT_EQ(Targets(real.Out, "sent Restart (unsigned) to "), planned);
  for (const char* chosen : {"alpha", "gamma"})
    EXPECT_TRUE(ProcessEventsUntil([&] { return Log(chosen).contains("parameter \"p one\""); },
                                   10000, kPollMs))
        << chosen;
  EXPECT_FALSE(Log("beta").contains("[Restart]"));
  const TCtlResult bad = Ctl({"list", "--where", "cores >= \"8\""});
  EXPECT_EQ(bad.Code, 2);
  EXPECT_TRUE(bad.Err.contains("position 10")) << bad.Err.toStdString();

  // The parameter's limit, named in characters, holds for signed and unsigned commands alike.
  const QString key = FSandbox.Path("console.key");
  ASSERT_EQ(Ctl({"keygen", key}).Code, 0);
  const TCtlResult tooLong = Ctl({"restart", "--name", "*-beta", "--param", QString(9000, 'x')});
  EXPECT_EQ(tooLong.Code, 2);
  const QRegularExpressionMatch most =
      QRegularExpression("holds at most (\\d+)").match(tooLong.Err);
  ASSERT_TRUE(most.hasMatch()) << tooLong.Err.toStdString();
  const int limit = most.captured(1).toInt();
  for (const QStringList& signing : {QStringList{}, QStringList{"--key-file", key}}) {
    const QStringList beta = QStringList{"restart", "--name", "*-beta"} + signing;
    const TCtlResult atLimit = Ctl(beta + QStringList{"--param", QString(limit, 'y')});
    EXPECT_EQ(atLimit.Code, 0) << atLimit.Err.toStdString();
    EXPECT_TRUE(atLimit.Out.startsWith("sent Restart")) << atLimit.Out.toStdString();
    const TCtlResult past = Ctl(beta + QStringList{"--param", QString(limit + 1, 'y')});
    EXPECT_EQ(past.Code, 2) << past.Out.toStdString();
    EXPECT_FALSE(past.Out.contains("sent"));
  }

  // Idle waits: gamma is done after its one job; alpha works for ever and its deadline cancels.
  const TCtlResult idle = Ctl({"restart", "--name", "*-gamma", "--when-idle", "--param", "idle"});
  EXPECT_EQ(idle.Code, 0) << idle.Err.toStdString();
  EXPECT_TRUE(idle.Out.contains("(sent when idle)")) << idle.Out.toStdString();
  EXPECT_TRUE(idle.Err.contains("waiting for 1 of 1 client(s) to be idle"))
      << idle.Err.toStdString();
  EXPECT_TRUE(ProcessEventsUntil([&] { return Log("gamma").contains("parameter \"idle\""); }, 10000,
                                 kPollMs));
  const TCtlResult cancelled = Ctl({"restart", "--name", "*-alpha", "--when-idle", "--deadline",
                                    "2s", "--deadline-cancel", "--param", "never"});
  EXPECT_EQ(cancelled.Code, 1);
  EXPECT_TRUE(cancelled.Out.contains("(cancelled at deadline)")) << cancelled.Out.toStdString();
  EXPECT_FALSE(Log("alpha").contains("never"));

  // A kill right after the send loses no line: the line is on disk before the datagram leaves.
  QProcess killed;
  killed.start(CtlProgram(), {"restart", "--name", "*-beta", "--param", "killed"});
  killed.closeWriteChannel();
  ASSERT_TRUE(ProcessEventsUntil([&] { return killed.canReadLine(); }, 30000, kPollMs));
  ::kill(pid_t(killed.processId()), SIGKILL);
  killed.waitForFinished();

  const QJsonArray lines = AuditLines(Ctl({"audit", "--json"}));
  QStringList params;
  for (const QJsonValue& line : lines)
    if (line.toObject()["kind"].toString() == "command")
      params << QString::number(line.toObject()["param_length"].toInt());
  EXPECT_EQ(params,
            (QStringList{"5", QString::number(limit), QString::number(limit), "4", "5", "6"}))
      << "every command that went, none that was refused";
  const QJsonObject first = lines[0].toObject();
  EXPECT_EQ(first["program"].toString(), "tovrin-ctl");
  EXPECT_EQ(first["targets"].toArray().size(), 2);
  EXPECT_TRUE(lines[2].toObject()["signed"].toBool());
  const TCtlResult verified = Ctl({"audit", "--verify"});
  EXPECT_EQ(verified.Code, 0) << verified.Out.toStdString();
  EXPECT_TRUE(verified.Out.contains("chain intact")) << verified.Out.toStdString();
}

TEST_F(CtlSignedEndToEndTest, OnlyTheTrustedConsolesKeyCommandsAKeyedClient) {
  if (RanInPrivateNetwork(QStringLiteral("CtlSignedEndToEndTest"))) return;
  const QString console = FSandbox.Path("console.key");
  const QString client = FSandbox.Path("client.key");
  const QString stranger = FSandbox.Path("stranger.key");
  for (const QString& key : {console, client, stranger}) {
    const TCtlResult made = Ctl({"keygen", key});
    ASSERT_EQ(made.Code, 0) << made.Err.toStdString();
    EXPECT_TRUE(made.Out.startsWith("wrote " + key + " and " + key + ".pub, key ID "));
  }
  const QByteArray secret = ReadText(console).toLatin1();
  const TCtlResult again = Ctl({"keygen", console});
  EXPECT_EQ(again.Code, 3);
  EXPECT_TRUE(again.Err.contains(console) && again.Err.contains("exists already"))
      << again.Err.toStdString();
  EXPECT_EQ(ReadText(console).toLatin1(), secret);

  FRun.StartClients("keyed", {"--port", "21000", "--name-suffix", "keyed", "--trust",
                              console + ".pub", "--client-key", client});
  ASSERT_TRUE(PresenceFilesAre(1)) << FRun.Logs().toStdString();

  // Its answers are signed: the tool pins its key and shows it verified.
  const TCtlResult list = Ctl({"list", "--json"});
  ASSERT_EQ(list.Code, 0) << list.Err.toStdString();
  EXPECT_TRUE(QJsonDocument::fromJson(list.Out.toUtf8()).array()[0].toObject()["verified"].toBool())
      << list.Out.toStdString();

  for (const QStringList& refused :
       {QStringList{"restart", "--all", "--wait", "--timeout", "2"},
        QStringList{"restart", "--all", "--wait", "--timeout", "2", "--key-file", stranger}}) {
    const TCtlResult run = Ctl(refused);
    EXPECT_EQ(run.Code, 1) << refused.join(' ').toStdString();
    EXPECT_TRUE(run.Out.contains("not seen 127.0.0.1:21000")) << run.Out.toStdString();
  }
  EXPECT_TRUE(Log("keyed").contains("refused (unsigned, source 127.0.0.1:"))
      << Log("keyed").toStdString();
  EXPECT_TRUE(Log("keyed").contains("refused (unknown key, source 127.0.0.1:"));

  const TCtlResult run = Ctl({"restart", "--all", "--wait", "--key-file", console, "--param", "k"});
  EXPECT_EQ(run.Code, 0) << run.Err.toStdString() << run.Out.toStdString();
  EXPECT_TRUE(run.Out.startsWith("sent Restart (signed) to 127.0.0.1:21000 "))
      << run.Out.toStdString();
  EXPECT_TRUE(run.Out.contains("done 127.0.0.1:21000 "));
  EXPECT_TRUE(Log("keyed").contains("parameter \"k\": restarting"));
}

TEST_F(CtlWatchEndToEndTest, WatchPrintsJoinsAndDropsUntilInterrupted) {
  if (RanInPrivateNetwork(QStringLiteral("CtlWatchEndToEndTest"))) return;
  QProcess& client = FRun.StartClients("joining", {"--port", "21000", "--name-suffix", "joining"});
  ASSERT_TRUE(PresenceFilesAre(1)) << FRun.Logs().toStdString();
  QProcess watch;
  watch.start(CtlProgram(), {"watch", "--json"});
  // A process that never started has id 0, and kill() with 0 would signal this test's own process
  // group.
  ASSERT_TRUE(watch.waitForStarted());
  QStringList lines;
  // Takes complete lines only, so no half-written JSON is parsed. It searches all lines kept so
  // far, so an event that arrived together with an earlier one is still found.
  const auto seen = [&](const QString& event) {
    while (watch.canReadLine()) lines << QString::fromUtf8(watch.readLine()).trimmed();
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
      return QJsonDocument::fromJson(line.toUtf8()).object()["event"].toString() == event;
    });
  };
  // Found by the watch's first scan.
  ASSERT_TRUE(ProcessEventsUntil([&] { return seen("joined"); }, 20000, kPollMs))
      << lines.join('\n').toStdString();
  ::kill(pid_t(client.processId()), SIGKILL);
  // Dropped at the tick after the request it missed: at most two ticks of 10 s.
  ASSERT_TRUE(ProcessEventsUntil([&] { return seen("dropped"); }, 30000, kPollMs))
      << lines.join('\n').toStdString();

  ::kill(pid_t(watch.processId()), SIGINT);
  // An interrupt is the normal way to end a watch, so it must give exit code 0 and not death by
  // the signal.
  EXPECT_TRUE(EndsCleanly(watch, 30000));
  for (const QString& line : lines) {
    const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
    EXPECT_TRUE(object["time"].toString().endsWith('Z')) << line.toStdString();
    EXPECT_TRUE(object["name"].toString().endsWith("-joining")) << line.toStdString();
    EXPECT_EQ(object["port"].toInt(), 21000);
  }
  // The killed client cannot join again, so the last line read is its drop.
  const QJsonObject dropped = QJsonDocument::fromJson(lines.last().toUtf8()).object();
  // Its request is refused by the system (a host error) or goes unanswered.
  EXPECT_TRUE(QStringList({"host_error", "no_answer"}).contains(dropped["reason"].toString()))
      << lines.last().toStdString();
}

// A client that no code of this project wrote.
TEST_F(CtlPeerEndToEndTest, AnIndependentClientIsListedAndReachedLikeTheReferenceOne) {
  if (RanInPrivateNetwork(QStringLiteral("CtlPeerEndToEndTest"))) return;
  const QString record = FSandbox.Path("peer-commands.jsonl");
  QProcess peer;
  peer.setStandardErrorFile(FSandbox.Path("peer.log"));
  peer.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral(TOVRIN_INDEPENDENT_PEER), "--share-dir", FRun.ShareDir(), "--port",
              "21200", "--record", record, "--name", "independent:peer"});
  ASSERT_TRUE(peer.waitForStarted());
  FRun.StartClients("reference", {"--port", "21000", "--cpu-mhz", "2000", "--cores", "4",
                                  "--name-suffix", "reference"});
  ASSERT_TRUE(PresenceFilesAre(2))
      << FRun.Logs().toStdString() << ReadText(FSandbox.Path("peer.log")).toStdString();

  const TCtlResult list = Ctl({"list", "--json"});
  ASSERT_EQ(list.Code, 0) << list.Err.toStdString();
  const QJsonArray clients = QJsonDocument::fromJson(list.Out.toUtf8()).array();
  ASSERT_EQ(clients.size(), 2) << list.Out.toStdString();
  // 3 x 4321.5 MHz before 4 x 2000 MHz.
  const QJsonObject independent = clients[0].toObject();
  EXPECT_EQ(independent["name"].toString(), "independent:peer");
  EXPECT_EQ(independent["ip"].toString(), "127.0.0.1");
  EXPECT_EQ(independent["port"].toInt(), 21200);
  EXPECT_EQ(independent["state"].toString(), "responding");
  EXPECT_EQ(independent["cpu_mhz"].toDouble(), 4321.5);
  EXPECT_EQ(independent["cores"].toInt(), 3);
  EXPECT_EQ(independent["os_version"].toString(), "IndependentOS 1.0");
  EXPECT_EQ(independent["current_job"].toString(), "job \"x\"");
  EXPECT_EQ(independent["current_job_pos"].toInt(), 17);
  EXPECT_EQ(independent["job_queue_length"].toInt(), 4);
  EXPECT_EQ(independent["jobs_done"].toInt(), 0);
  EXPECT_EQ(independent["average_job_duration"].toInt(), 90);
  EXPECT_EQ(independent["exe_location"].toString(), "/opt/independent");
  EXPECT_EQ(independent["owner"].toString(), "peer");
  EXPECT_TRUE(clients[1].toObject()["name"].toString().endsWith("-reference"));

  const TCtlResult restart =
      Ctl({"restart", "--name", "independent:*", "--param", "for the peer", "--wait"});
  EXPECT_EQ(restart.Code, 0) << restart.Err.toStdString() << restart.Out.toStdString();
  EXPECT_TRUE(restart.Out.contains("done 127.0.0.1:21200 independent:peer\n"));
  const QStringList received = ReadText(record).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(received.size(), 1) << ReadText(record).toStdString();
  const QJsonObject command = QJsonDocument::fromJson(received[0].toUtf8()).object();
  EXPECT_EQ(command["command"].toString(), "Restart");
  EXPECT_EQ(command["parameter"].toString(), "for the peer");
  EXPECT_FALSE(Log("reference").contains("[Restart]"));

  peer.terminate();
  EXPECT_TRUE(EndsCleanly(peer, 10000));
}

}  // namespace
