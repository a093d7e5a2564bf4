/*
 * Runs whole commands of the tool and checks three things: the exit code, the text written, and
 * the datagrams that reach the clients. A test first puts up fake clients, whose presence files
 * lie in a sandboxed share directory, then passes arguments to the fixture's run helper, which
 * collects code and output. Where a command was sent, events have to be processed once more before
 * the clients' received messages are compared. The completion tests go a step further: they take
 * the script the tool prints and execute it in real shells, which needs an earlier list run to
 * have stored the clients.
 */
#include "tools/ctl/CtlTool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <memory>

#include "cluster/ServerFile.h"
#include "cluster/ServerSettings.h"
#include "net/Protocol.h"
#include "platform/MemoryStream.h"
#include "platform/RegistryKey.h"
#include "tests/common/EventWait.h"
#include "tests/common/FakeClient.h"
#include "tests/common/LoopbackUdp.h"
#include "tests/common/TestSandbox.h"
#include "tools/ctl/CtlCompletion.h"
#include "tools/ctl/CtlOptions.h"
#include "tools/ctl/CtlSession.h"

using namespace tovrin;

namespace {

// The fixture and the send budget test both write below this key, and both call
// CreateServerSettings after writing.
const QString kSettingsKey = QStringLiteral("\\Software\\quelb\\Tarvo_V2\\ServerSettings");

struct TRun {
  int Code;
  QString Out;
  QString Err;
};

// tovrin-ctl run in this process against fake clients on 127.0.0.1, with the console's settings
// naming the sandbox's share directory and a free range of ports.
class CtlToolTest : public ::testing::Test {
 protected:
  // The folder and the stored values have to be there before CreateServerSettings is called. A
  // failed ASSERT in here keeps the test body from running.
  void SetUp() override {
    FBase = FreePortRange(TUDPConnection::kPortsToTry);
    ASSERT_NE(FBase, 0);
    QDir().mkpath(ClientDir());
    TRegistryKey key;
    ASSERT_TRUE(key.OpenKey(kSettingsKey, true));
    key.WriteString(QStringLiteral("ShareDir"), ShareDir());
    key.WriteInteger(QStringLiteral("DefaultPort"), FBase);
    CreateServerSettings();
  }
  // GoogleTest calls this after a failed ASSERT in the body too, so one test's settings are not
  // carried into the next.
  void TearDown() override { FreeServerSettings(); }

  // ClientDir appends its folder name without a separator, so the slash at the end is needed.
  QString ShareDir() const { return FSandbox.Path(QStringLiteral("share/")); }
  QString ClientDir() const { return ShareDir() + QStringLiteral("Clients_V4/"); }

  // The clients are held by pointer, so a returned reference stays valid when a later call makes
  // the vector grow. The name goes into the file name as it is and therefore must not contain a
  // slash.
  TFakeClient& Client(const QString& name, double mhz, int32_t cores) {
    FClients.push_back(std::make_unique<TFakeClient>(name, mhz, cores));
    TFakeClient& client = *FClients.back();
    client.WritePresenceFile(ClientDir() + name + QStringLiteral(".clt"));
    return client;
  }

  // Runs one command to its end. By default there is no terminal, so shutdown without --yes is
  // refused. A given answer is returned for every question asked, and loopback is the only local
  // address the tool gets to see.
  TRun Run(const QStringList& arguments, bool terminal = false, const QString& answer = {}) {
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    // The context refers to the two streams and does not own them, so they have to live until
    // RunCtl returns.
    TCtlContext context{outStream, errStream, terminal, [answer] { return answer; },
                        [] { return QStringList{TFakeClient::kIP}; }};
    const int code = RunCtl(QStringList{"tovrin-ctl"} + arguments, context);
    // Flushed before the strings are copied into the result, so that it does not depend on how the
    // streams buffer.
    outStream.flush();
    errStream.flush();
    return {code, out, err};
  }

  // Serves the fake clients until every datagram sent to them has been read.
  static void Settle() {
    // The condition never holds, so the wait always runs to its limit. Tests that expect a client
    // to have received no command depend on that: stopping early would let a late datagram go
    // unnoticed.
    ProcessEventsUntil([] { return false; }, 300);
  }
  // The parameters of the commands a client received, by command.
  static QStringList Commands(const TFakeClient& client) {
    // Goes over everything received since the client was made, not just since the last run, so
    // later checks in a test see the earlier commands as well.
    QStringList seen;
    for (const TReceivedMessage& m : client.Received()) {
      // Clients are also sent the requests that look for them; those are no commands.
      if (m.Type != umtCommand) continue;
      TMemoryStream contents;
      contents.WriteBuffer(m.Contents.constData(), int32_t(m.Contents.size()));
      // Writing leaves the position at the end, so without going back the reader would find
      // nothing.
      contents.SetPosition(0);
      // A command with an empty parameter gives "Restart=". One whose parameter cannot be read
      // gives "Restart=?", so the two are not confused.
      seen << m.Param + '=' + protocol::ReadCommandParam(contents).value_or("?");
    }
    return seen;
  }

  // Declared before the clients and so destroyed after them: their files' directory outlives them.
  TestSandbox FSandbox;
  // The lowest port of the range; the tool starts at the top and goes down to this one.
  uint16_t FBase = 0;
  // In order of creation, which tests use to get at a client by index.
  std::vector<std::unique_ptr<TFakeClient>> FClients;
};

// The silent client has the highest clock and the most cores of the three, so its last place can
// only come from its silence.
TEST_F(CtlToolTest, ListsAnswersInPowerOrderAndSilentOwnersLast) {
  Client("weak", 1000, 2);
  Client("strong", 3000, 8);
  TFakeClient& mute = Client("mute", 9000, 64);
  // Its presence file is still there, which is how the listing knows of it and its port without an
  // answer.
  mute.SetAnswering(false);

  const TRun run = Run({"list", "--json", "--timeout", "0.8"});
  EXPECT_EQ(run.Code, kCtlOk) << run.Err.toStdString();
  const QJsonArray clients = QJsonDocument::fromJson(run.Out.toUtf8()).array();
  ASSERT_EQ(clients.size(), 3) << run.Out.toStdString();
  EXPECT_EQ(clients[0].toObject()["name"].toString(), "strong");
  EXPECT_EQ(clients[1].toObject()["name"].toString(), "weak");
  EXPECT_EQ(clients[2].toObject()["state"].toString(), "no_answer");
  EXPECT_EQ(clients[2].toObject()["port"].toInt(), mute.Port());
  // A missing key would be undefined in Qt, not null, so this also demands that the field is
  // written.
  EXPECT_TRUE(clients[2].toObject()["cores"].isNull());
  EXPECT_FALSE(clients[0].toObject()["owner"].toString().isEmpty());
  // What the roster knows of the answers reaches the listing.
  EXPECT_TRUE(clients[0].toObject()["last_answer"].toString().endsWith('Z'));
  // The default of -1 tells a missing or non-numeric field from a real zero.
  EXPECT_EQ(clients[0].toObject()["missed_ticks"].toInt(-1), 0);
  EXPECT_TRUE(clients[2].toObject()["last_answer"].isNull());
  // Asked once each, from the top of the console's range.
  EXPECT_EQ(mute.Count(umtRequest), 1);
}

TEST_F(CtlToolTest, ListEndsAsSoonAsEveryOwnerAnswered) {
  Client("a", 1000, 1);
  Client("b", 2000, 1);
  QElapsedTimer clock;
  clock.start();
  const TRun run = Run({"list", "--timeout", "60"});
  EXPECT_EQ(run.Code, kCtlOk);
  // Half of the 60 s timeout: far more than two local answers take, yet clearly less than waiting
  // it out.
  EXPECT_LT(clock.elapsed(), 30000) << "waited for the timeout instead of the answers";
  // One line of headers and one for each of the two clients.
  EXPECT_EQ(run.Out.count('\n'), 3) << run.Out.toStdString();
}

TEST_F(CtlToolTest, ExitCodesForNoAnswerUnreadableShareAndTakenPorts) {
  // No presence file at all, and one whose owner never answers: the listing is complete.
  TRun run = Run({"list", "--timeout", "0.2"});
  EXPECT_EQ(run.Code, kCtlOk);
  // With no rows the columns are as wide as their headers, set two spaces apart.
  EXPECT_EQ(run.Out, "NAME  CPU  OS  JOB  DONE  LOCATION  ADDRESS  STATE  VERIFIED\n");
  EXPECT_EQ(run.Err, "tovrin-ctl: no client answered\n");
  Client("mute", 1000, 1).SetAnswering(false);
  run = Run({"list", "--timeout", "0.2", "--format", "tsv", "-o", "port,state", "--no-headers"});
  EXPECT_EQ(run.Code, kCtlOk);
  // Port and state are all that is asked for here, as both are known without an answer.
  EXPECT_EQ(run.Out, QStringLiteral("%1\tno_answer\n").arg(FClients.back()->Port()));
  // A selection that names nobody is the one failure of a listing.
  run = Run({"list", "--timeout", "0.2", "--name", "mute"});
  EXPECT_EQ(run.Code, kCtlNothing) << "a client that never answered has no name to match";
  // Only the end is compared, as other messages may come before it.
  EXPECT_TRUE(run.Err.endsWith("tovrin-ctl: no client matches the selection\n"))
      << run.Err.toStdString();

  // The option goes before the stored ShareDir, which exists and could be read.
  run = Run({"list", "--share-dir", FSandbox.Path("missing")});
  EXPECT_EQ(run.Code, kCtlSetup);
  EXPECT_EQ(run.Err,
            "tovrin-ctl: the share directory " + FSandbox.Path("missing") + " cannot be read\n");

  // All ten of the console's ports taken.
  const auto held = HoldUdpPorts(FBase, TUDPConnection::kPortsToTry);
  // The returned holder keeps the ports bound, so it has to stay alive through both runs below.
  ASSERT_FALSE(held.empty());
  run = Run({"list"});
  EXPECT_EQ(run.Code, kCtlSetup);
  // With a base of 20000 the message names 20009 down to 20000.
  EXPECT_EQ(run.Err, QStringLiteral("tovrin-ctl: no UDP port from %1 down to %2 can be bound\n")
                         .arg(FBase + 9)
                         .arg(FBase));
  // A port given by hand is the only one tried, so the message names one port and no range.
  run = Run({"watch", "--port", QString::number(FBase)});
  EXPECT_EQ(run.Code, kCtlSetup);
  EXPECT_EQ(run.Err, QStringLiteral("tovrin-ctl: UDP port %1 cannot be bound\n").arg(FBase));
}

TEST_F(CtlToolTest, ListShowsTheChosenFieldsOfTheChosenClients) {
  const TFakeClient& lab = Client("vm:root-lab-1", 2000, 1);
  const TFakeClient& office = Client("vm:root-office", 1000, 1);
  Client("vm:root-other", 500, 1);
  const QString officeAddress = QStringLiteral("127.0.0.1:%1").arg(office.Port());
  // Selectors add up: the first client matches by name, the second by address, and the third by
  // neither. Were both required, nobody would be listed.
  const TRun run = Run({"list", "--format", "tsv", "-o", "name,port,cpu_mhz", "--name", "*lab*",
                        "--address", officeAddress});
  EXPECT_EQ(run.Code, kCtlOk) << run.Err.toStdString();
  EXPECT_EQ(run.Out, QStringLiteral("name\tport\tcpu_mhz\n"
                                    "vm:root-lab-1\t%1\t2000\n"
                                    "vm:root-office\t%2\t1000\n")
                         .arg(lab.Port())
                         .arg(office.Port()));
  const TRun json = Run({"list", "--json", "-o", "name,state", "--address", officeAddress});
  // Runs of white space are folded into single spaces, so the indentation of the JSON does not
  // matter, while the set of fields does.
  EXPECT_EQ(json.Out.simplified(), R"([ { "name": "vm:root-office", "state": "responding" } ])");
}

// Runs the bash completion script on each line as typed up to its end; per line the candidates
// sorted and joined by spaces.
QStringList BashCompletes(const QString& AScript, const QStringList& ALines) {
  QProcess bash;
  // The script arrives as $1 and is evaluated once; the lines follow as further arguments.
  // COMP_POINT is set to the length of the line, which puts the cursor at its end. The word breaks
  // include the colon, on which the completion of names and addresses depends. A line without
  // candidates still prints an empty line, so output and input stay in step.
  bash.start(QStringLiteral("/bin/bash"),
             QStringList{"--norc", "--noprofile", "-c",
                         R"(export LC_ALL=C; COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'
                            eval "$1"; shift
                            for line; do
                              COMP_LINE=$line COMP_POINT=${#line}; _tovrin_ctl
                              printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
                            done)",
                         "bash", AScript} +
                 ALines);
  // The empty list makes the caller's size check fail before it indexes anything.
  if (!bash.waitForFinished(30000)) return {};
  EXPECT_EQ(bash.exitCode(), 0) << bash.readAllStandardError().toStdString();
  // Splitting leaves an empty item after the last newline; mid drops it.
  return QString::fromUtf8(bash.readAllStandardOutput()).split('\n').mid(0, ALines.size());
}

TEST_F(CtlToolTest, BashCompletesCommandsOptionsFieldsAndTheListedClients) {
  const TFakeClient& lab = Client("vm:root-lab-1", 2000, 1);
  Client("vm:root-office", 1000, 1);
  // Were this name expanded by the shell, it would create a file, which the end of the test looks
  // for.
  const TFakeClient& hostile = Client("evil $(touch pwned)", 500, 1);
  // This run stores the clients that completion offers later, so it has to come before any shell
  // is started.
  ASSERT_EQ(Run({"list"}).Code, kCtlOk);
  // Every listed client by address, but only plain names: bash expands what it completes from.
  QFile clients(ClientsFilePath());
  ASSERT_TRUE(clients.open(QIODevice::ReadOnly));
  const QString labAddress = QStringLiteral("127.0.0.1:%1").arg(lab.Port());
  // One line per client, strongest first: the address, then a tab and the name. The third line
  // ends after the address, as its name is not a plain one.
  EXPECT_EQ(QString::fromUtf8(clients.readAll()),
            QStringLiteral("%1\tvm:root-lab-1\n127.0.0.1:%2\tvm:root-office\n127.0.0.1:%3\n")
                .arg(labAddress)
                .arg(FClients[1]->Port())
                .arg(hostile.Port()));

  const TRun script = Run({"completion", "bash"});
  ASSERT_EQ(script.Code, kCtlOk);
  const struct {
    QString Line;
    QString Completes;
  } cases[] = {
      {"tovrin-ctl ",
       "--help --version audit cancel completion history keygen list restart shutdown watch"},
      {"tovrin-ctl li", "list"},
      {"tovrin-ctl list --f", "--format"},
      {"tovrin-ctl list --format t", "text tsv"},
      {"tovrin-ctl list --no-headers -o name,st", "name,state"},
      {"tovrin-ctl list -o cpu", "cpu_mhz"},
      {"tovrin-ctl list --timeout ", ""},
      {"tovrin-ctl restart --w", "--wait --when-idle --where"},
      {"tovrin-ctl restart --name ", "vm:root-lab-1 vm:root-office"},
      // Past a colon bash replaces only what follows it.
      {"tovrin-ctl restart --name vm:root-l", "root-lab-1"},
      {"tovrin-ctl shutdown --yes --address " + labAddress.chopped(1), QString::number(lab.Port())},
      {"tovrin-ctl completion ", "bash zsh"},
  };
  QStringList lines;
  for (const auto& c : cases) lines << c.Line;
  const QStringList completed = BashCompletes(script.Out, lines);
  // Has to stop the test on a mismatch, since the loop below indexes by case.
  ASSERT_EQ(completed.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(completed[qsizetype(i)], cases[i].Completes) << cases[i].Line.toStdString();
  // The path is relative because bash inherits the working directory of the test.
  EXPECT_FALSE(QFile::exists("pwned"));
}

// Returns the permission bits without the file type: a directory's 040700 becomes 0700. A path
// that cannot be examined gives 0, which equals none of the modes expected here.
mode_t Mode(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

struct TZshCompletion {
  QString Offered;  // what the completion system offered, sorted, once each, joined by spaces
  QString Ran;      // the arguments of the line as completion left it, once it ran
};

// Types each line into an interactive zsh (on a pseudo-terminal) whose completion system is
// loaded with the script as _tovrin-ctl in its fpath, completes it as Tab does, and runs it:
// the real compinit, compset and compadd, so that what a user's zsh does is what is checked.
// Runs in ADir, where _directories and _files look.
std::vector<TZshCompletion> ZshCompletes(const QString& AZsh, const QString& AScript,
                                         const QString& ADir, const QStringList& ALines) {
  const QString functions = ADir + QStringLiteral("/.zfunc");
  const QString out = ADir + QStringLiteral("/.zout");
  QDir().mkpath(functions);
  // compinit finds completion functions by file name in fpath, so the name with its underscore
  // matters.
  QFile script(functions + QStringLiteral("/_tovrin-ctl"));
  if (!script.open(QIODevice::WriteOnly) || script.write(AScript.toUtf8()) < 0) return {};
  // Closed before zsh starts, so that the whole script is on disk when it is loaded.
  script.close();
  QProcess zsh;
  zsh.setWorkingDirectory(ADir);
  // The outer zsh types into the inner one and waits for a marker after each line. The marker is
  // written as a sum, so the echo of the typed definition does not match; only the function's own
  // output contains 42. Ctrl-X (\x18) completes and then accepts the line. The replaced compadd
  // first collects the matches with -O to record them, then calls the builtin with the same
  // arguments so completion goes on as usual.
  zsh.start(AZsh, QStringList{"-f", "-c",
                              R"zsh(zmodload zsh/zpty
                                 fndir=$1 out=$2; shift 2
                                 zpty -b z zsh -f -i
                                 zpty -w z "PS1='>'; export LC_ALL=C; fpath=($fndir \$fpath)"
                                 zpty -w z "autoload -Uz compinit; compinit -u -D"
                                 # What compadd offers is recorded, then added as asked.
                                 zpty -w z 'compadd() { local -a hits; builtin compadd -O hits "$@"; print -rl -- "offered "$^hits >> '$out'; builtin compadd "$@" }'
                                 zpty -w z 'tovrin-ctl() { print -r -- "ran $*" >> '$out'; print -- @@$((40 + 2))@@ }'
                                 zpty -w z 'complete-and-run() { zle complete-word; zle accept-line }'
                                 zpty -w z "zle -N complete-and-run; bindkey '^X' complete-and-run"
                                 for line; do
                                   zpty -w -n z "$line"$'\x18'
                                   zpty -r z seen '*@@42@@*' || exit 1
                                 done
                                 zpty -d z)zsh",
                              "zsh", functions, out} +
                      ALines);
  // After the kill the process is waited for, so that it is not still running when the QProcess is
  // destroyed.
  if (!zsh.waitForFinished(60000)) {
    zsh.kill();
    zsh.waitForFinished();
    ADD_FAILURE() << "zsh did not finish";
    return {};
  }
  // The script exits with 1 when a line's marker never arrives.
  EXPECT_EQ(zsh.exitCode(), 0) << zsh.readAllStandardError().toStdString();
  QFile record(out);
  if (!record.open(QIODevice::ReadOnly)) return {};
  std::vector<TZshCompletion> completions;
  QStringList offered;
  // The record holds any number of "offered" lines followed by one "ran" line, which closes the
  // entry. For example "offered zsh", "offered bash", "ran completion" becomes {"bash zsh",
  // "completion"}.
  for (const QString& line : QString::fromUtf8(record.readAll()).split('\n')) {
    if (line.startsWith(QLatin1String("offered "))) {
      offered << line.mid(8);
    } else if (line.startsWith(QLatin1String("ran"))) {
      // compadd may be called several times for one line with the same matches, and in no order
      // the test could rely on.
      offered.removeDuplicates();
      offered.sort();
      completions.push_back({offered.join(' '), line.mid(4)});
      // Otherwise the next line would also be credited with these candidates.
      offered.clear();
    }
  }
  return completions;
}

TEST_F(CtlToolTest, ZshCompletesCommandsOptionsFieldsAndTheListedClients) {
  const QString zsh = QStandardPaths::findExecutable("zsh");
  // Reported as skipped rather than failed, as zsh is optional on a build machine.
  if (zsh.isEmpty()) GTEST_SKIP() << "zsh is not installed";
  const TFakeClient& lab = Client("vm:root-lab-1", 2000, 1);
  ASSERT_EQ(Run({"list"}).Code, kCtlOk);
  const TRun script = Run({"completion", "zsh"});
  ASSERT_EQ(script.Code, kCtlOk);
  // compinit reads this first line to learn which command the function completes.
  EXPECT_TRUE(script.Out.startsWith("#compdef tovrin-ctl\n"));
  const QString dir = FSandbox.Path("typing");
  // The shell runs in this directory, so "sh" has exactly one folder to complete to.
  ASSERT_TRUE(QDir().mkpath(dir + "/shared"));
  const QString labAddress = QStringLiteral("127.0.0.1:%1").arg(lab.Port());
  // A single candidate is put into the line, so "li" runs as "list". Several leave it at what they
  // have in common, which may be nothing: the four formats add no text. Ran joins the arguments by
  // single spaces, so a trailing space in the typed line is not seen there.
  const struct {
    QString Line;
    QString Offered;
    QString Ran;
  } cases[] = {
      {"tovrin-ctl ",
       "--help --version audit cancel completion history keygen list restart shutdown watch", ""},
      {"tovrin-ctl li", "list", "list"},
      {"tovrin-ctl list --format ", "json prometheus text tsv", "list --format"},
      // Past a comma only the next field is completed, and the ones before stay.
      {"tovrin-ctl list -o name,st", "state", "list -o name,state"},
      {"tovrin-ctl list --columns cpu_mhz,co", "cores", "list --columns cpu_mhz,cores"},
      // All of them begin with "--", which Tab puts in.
      {"tovrin-ctl watch ", "--json --port --send-budget --share-dir --where", "watch --"},
      {"tovrin-ctl restart --name ", "vm:root-lab-1", "restart --name vm:root-lab-1"},
      {"tovrin-ctl shutdown --address ", labAddress, "shutdown --address " + labAddress},
      {"tovrin-ctl list --share-dir sh", "shared", "list --share-dir shared"},
      {"tovrin-ctl completion ", "bash zsh", "completion"},
  };
  QStringList lines;
  for (const auto& c : cases) lines << c.Line;
  const std::vector<TZshCompletion> completed = ZshCompletes(zsh, script.Out, dir, lines);
  ASSERT_EQ(completed.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(completed[i].Offered, cases[i].Offered) << cases[i].Line.toStdString();
    EXPECT_EQ(completed[i].Ran, cases[i].Ran) << cases[i].Line.toStdString();
  }
}

TEST_F(CtlToolTest, KeygenMakesMissingFoldersOwnerOnlyAndLeavesOthersAsTheyAre) {
  const QString fresh = FSandbox.Path("home/.config/tovrin/console.key");
  // Only folders that keygen makes itself can show the mode it gives them.
  ASSERT_FALSE(QFileInfo::exists(FSandbox.Path("home/.config")));
  TRun run = Run({"keygen", fresh});
  ASSERT_EQ(run.Code, kCtlOk) << run.Err.toStdString();
  for (const char* folder : {"home/.config", "home/.config/tovrin"})
    EXPECT_EQ(Mode(FSandbox.Path(folder)), 0700) << folder;
  EXPECT_TRUE(QFileInfo::exists(fresh + ".pub"));

  // A folder that is there keeps its mode; a file in the way is an error naming it.
  ASSERT_EQ(::mkdir(QFile::encodeName(FSandbox.Path("keys")).constData(), 0750), 0);
  ::chmod(QFile::encodeName(FSandbox.Path("keys")).constData(), 0750);
  EXPECT_EQ(Run({"keygen", FSandbox.Path("keys/console.key")}).Code, kCtlOk);
  // The mode was set with chmod after mkdir, because mkdir alone is subject to the umask.
  EXPECT_EQ(Mode(FSandbox.Path("keys")), 0750);
  // A regular file where keygen would need a folder, so the path below it cannot be made.
  QFile blocker(FSandbox.Path("blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  run = Run({"keygen", FSandbox.Path("blocker/sub/console.key")});
  EXPECT_EQ(run.Code, kCtlSetup);
  EXPECT_TRUE(run.Err.contains(FSandbox.Path("blocker"))) << run.Err.toStdString();
}

// Run by root before the service first started, it must leave no folder of root's behind.
TEST_F(CtlToolTest, AShareDirectoryWithoutClientFolderListsNoClientsAndGetsNone) {
  const QString share = FSandbox.Path("srv");
  // Only the share itself is made, without the client folder that the fixture creates in its own
  // share.
  ASSERT_TRUE(QDir().mkpath(share));
  // An empty listing is a listing; a command finds nobody to go to.
  const struct {
    QStringList Command;
    int Code;
  } cases[] = {{{"list"}, kCtlOk}, {{"restart", "--all"}, kCtlNothing}};
  for (const auto& [command, code] : cases) {
    const TRun run = Run(command + QStringList{"--share-dir", share, "--timeout", "0.2"});
    EXPECT_EQ(run.Code, code) << command.join(' ').toStdString();
    EXPECT_TRUE(run.Err.contains("the client folder " + share + "/Clients_V4/ is missing"))
        << run.Err.toStdString();
    // Checked after each command, so that a failure names the one that made the folder.
    EXPECT_FALSE(QFileInfo::exists(share + "/Clients_V4")) << command.join(' ').toStdString();
  }
  // Wider than the check above: the share has gained no other visible entry either.
  EXPECT_EQ(QDir(share).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
}

TEST_F(CtlToolTest, RestartReachesExactlyTheSelectedClientsWithTheParameter) {
  TFakeClient& lab1 = Client("node:calc-lab-1", 1000, 1);
  TFakeClient& lab2 = Client("node:calc-lab-2", 2000, 1);
  TFakeClient& office = Client("node:calc-office", 3000, 1);

  // The space and the quotes in the parameter have to arrive unchanged.
  TRun run = Run({"restart", "--name", "*lab-2", "--param", "queue \"A\"", "--timeout", "2"});
  EXPECT_EQ(run.Code, kCtlOk) << run.Err.toStdString();
  EXPECT_EQ(
      run.Out,
      QStringLiteral("sent Restart (unsigned) to 127.0.0.1:%1 node:calc-lab-2\n").arg(lab2.Port()));
  // The fake clients read their sockets in this thread's event loop, and RunCtl may return before
  // they have read the command.
  Settle();
  EXPECT_EQ(Commands(lab2), (QStringList{"Restart=queue \"A\""}));
  // The other two were asked who they are, but got no command.
  EXPECT_TRUE(Commands(lab1).isEmpty());
  EXPECT_TRUE(Commands(office).isEmpty());

  // Name and address select one client each, and both are restarted. Without --param the parameter
  // arrives empty.
  run = Run({"restart", "--address", QStringLiteral("127.0.0.1:%1").arg(office.Port()), "--name",
             "*lab-1", "--timeout", "2"});
  EXPECT_EQ(run.Code, kCtlOk) << run.Err.toStdString();
  Settle();
  EXPECT_EQ(Commands(office), (QStringList{"Restart="}));
  EXPECT_EQ(Commands(lab1), (QStringList{"Restart="}));
  // Still the one command of the first run; this run added none.
  EXPECT_EQ(Commands(lab2).size(), 1);

  run = Run({"restart", "--name", "nobody*", "--timeout", "2"});
  EXPECT_EQ(run.Code, kCtlNothing);
  EXPECT_EQ(run.Err, "tovrin-ctl: no answering client matches the selection\n");
}

TEST_F(CtlToolTest, ShutdownAsksOnATerminalAndRefusesElsewhereWithoutYes) {
  TFakeClient& client = Client("node:calc", 1000, 1);
  TRun run = Run({"shutdown", "--all"});
  EXPECT_EQ(run.Code, kCtlUsage);
  EXPECT_TRUE(run.Err.contains("give --yes"));
  // The count of requests shows that the refusal comes before any network traffic, not just before
  // the command.
  EXPECT_EQ(client.Count(umtRequest), 0) << "refused before asking anyone";

  // Here the clients are asked first, since the question states how many would be shut down.
  // Declining gives the same code as finding nobody.
  run = Run({"shutdown", "--all", "--timeout", "2"}, true, "n");
  EXPECT_EQ(run.Code, kCtlNothing);
  EXPECT_TRUE(run.Err.contains("Shut down 1 client(s)?"));
  Settle();
  EXPECT_TRUE(Commands(client).isEmpty());

  run = Run({"shutdown", "--all", "--param", "bye", "--timeout", "2"}, true, "y");
  EXPECT_EQ(run.Code, kCtlOk) << run.Err.toStdString();
  Settle();
  // Comparing the whole list also shows that the two earlier attempts sent nothing.
  EXPECT_EQ(Commands(client), (QStringList{"Shut_Down=bye"}));
}

TEST_F(CtlToolTest, WaitReportsAnEffectNotSeen) {
  // A fake client keeps its presence file as it is: the restart cannot be seen.
  TFakeClient& client = Client("node:calc", 1000, 1);
  const TRun run = Run({"restart", "--all", "--wait", "--timeout", "0.5"});
  EXPECT_EQ(run.Code, kCtlNothing);
  // The line about the command sent comes first, so only the end is compared. The exit code
  // reports the missing effect although the command went out.
  EXPECT_TRUE(
      run.Out.endsWith(QStringLiteral("not seen 127.0.0.1:%1 node:calc\n").arg(client.Port())))
      << run.Out.toStdString();
}

TEST_F(CtlToolTest, AWaitTooShortForTheSendBudgetIsExtendedAndSaid) {
  constexpr int32_t kDefault = TUDPConnection::kMaxBytesPerTick;
  // Nobody to ask takes no time at all, not even the allowance for answers.
  EXPECT_EQ(TCtlSession::BudgetMs(0, 120, kDefault), 0);
  EXPECT_EQ(TCtlSession::BudgetMs(1, 120, kDefault), 500 + TCtlSession::kAnswerAllowanceMs);
  // 1092 datagrams of 120 bytes fit in one drain of 131072 bytes; one more needs a second.
  EXPECT_EQ(TCtlSession::BudgetMs(1092, 120, kDefault), 500 + TCtlSession::kAnswerAllowanceMs);
  // 1093 times 120 is 131160 bytes, 88 more than one drain holds, so a second drain of 500 ms is
  // counted in full.
  EXPECT_EQ(TCtlSession::BudgetMs(1093, 120, kDefault), 1000 + TCtlSession::kAnswerAllowanceMs);
  // Four times the budget is 524288 bytes: 4369 datagrams take 524280 and fit, while 4370 take
  // 524400 and need a second drain.
  EXPECT_EQ(TCtlSession::BudgetMs(4369, 120, 4 * kDefault), 500 + TCtlSession::kAnswerAllowanceMs);
  EXPECT_EQ(TCtlSession::BudgetMs(4370, 120, 4 * kDefault), 1000 + TCtlSession::kAnswerAllowanceMs);

  // The console's setting is the budget: the default, and one stored.
  Client("node:calc", 1000, 1);
  // Zero stands for no stored value, so that pass expects the default. It has to come first, as
  // the value stored by the second pass stays.
  for (const int32_t stored : {0, 4 * kDefault}) {
    if (stored > 0) {
      TRegistryKey key;
      ASSERT_TRUE(key.OpenKey(kSettingsKey, true));
      key.WriteInteger(QStringLiteral("SendBytesPerDrain"), stored);
      // Called again after the write so that the new value takes effect for the run below.
      CreateServerSettings();
    }
    const TRun run = Run({"list", "--timeout", "0.1"});
    EXPECT_EQ(run.Code, kCtlOk);
    EXPECT_TRUE(run.Err.startsWith(
        QStringLiteral("tovrin-ctl: asking 1 clients takes 1 s at the send budget of %1 bytes "
                       "per 500 ms; waiting 1 s instead of 0.1 s")
            .arg(stored > 0 ? stored : kDefault)))
        << run.Err.toStdString();
  }
  // --send-budget goes before the setting.
  const TRun faster = Run({"list", "--timeout", "0.1", "--send-budget", "65536"});
  EXPECT_EQ(faster.Code, kCtlOk);
  EXPECT_TRUE(faster.Err.contains(QStringLiteral("at the send budget of 65536 bytes per 500 ms")))
      << faster.Err.toStdString();
}

}  // namespace
