/*
 * Checks a hash-chained record of commands from both ends: lines go in through TCommandRecord and
 * come back raw or through VerifyAuditRecord and ReadAuditRecord. The fixture gathers the heads
 * handed to its callback, so a test can compare the end of the file with what a journal would have
 * been told. Tests that need a full disk or their own sockets under /run and /dev run this binary
 * a second time in a private mount namespace: the outer run only starts and judges the inner one.
 */
#include "audit/CommandRecord.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <chrono>
#include <future>

#include "audit/RecordVerify.h"
#include "audit/SystemJournal.h"
#include "platform/Environment.h"
#include "tests/common/TestSandbox.h"
#include "tests/common/Unshare.h"

using namespace tovrin;

namespace {

QByteArrayList Lines(const QString& APath) {
  QFile file(APath);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArrayList lines = file.readAll().split('\n');
  // A file that ends in a newline splits into one empty piece too many: "a\nb\n" gives three. A
  // torn tail has no newline, so it stays and counts as a line.
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
  return lines;
}

void WriteLines(const QString& APath, const QByteArrayList& ALines) {
  QFile file(APath);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // join puts newlines only between lines; the last one gets its own here, so a rewritten file
  // ends as a whole record does.
  file.write(ALines.join('\n') + '\n');
}

TAuditCommand Restart(const QString& AParam) {
  TAuditCommand command;
  command.Command = QStringLiteral("Restart");
  command.Param = AParam;
  command.Targets = {{QStringLiteral("vm:root-1"), QStringLiteral("127.0.0.1:8000")},
                     {QStringLiteral("vm:root-2"), QStringLiteral("127.0.0.1:8001")}};
  return command;
}

// A record in the sandbox that collects what it hands to the journal.
struct TRecordFixture : ::testing::Test {
  // The order of these members matters: Path is built from Sandbox and Record from Path. Heads
  // comes before Record, so it outlives the callback that pushes into it.
  TestSandbox Sandbox;
  QString Path = Sandbox.Path("state/tovrin/audit.jsonl");
  std::vector<TAuditHead> Heads;
  TCommandRecord Record{Path, TAuditOrigin{"tovrin-ctl", "alice", 1000, "node1"},
                        [this](const TAuditHead& AHead) { Heads.push_back(AHead); }};

  void AppendCommands(int ACount) {
    for (int i = 0; i < ACount; ++i)
      Record.Append("command", AuditCommandFields(Restart(QString::number(i))));
  }
};

TEST_F(TRecordFixture, LinesCarryWhoWhatAndALinkToTheLineBefore) {
  TAuditCommand command = Restart("secret=1");
  command.KeyId = "ab12cd34";
  const QString id = Record.Append("command", AuditCommandFields(command));
  Record.Append("outcome", {{"effect_seen", true}}, id);

  const QByteArrayList lines = Lines(Path);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith("{\"seq\":1,\"time\":\"")) << lines[0].toStdString();
  const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
  // The first line has no line before it, so its link is 64 zeros, the same value
  // VerifyAuditRecord starts from.
  EXPECT_EQ(first["prev"].toString(), QString(64, '0'));
  EXPECT_EQ(first["kind"].toString(), "command");
  EXPECT_EQ(first["operator"].toString(), "alice");
  EXPECT_EQ(first["uid"].toInteger(), 1000);
  EXPECT_EQ(first["host"].toString(), "node1");
  EXPECT_EQ(first["program"].toString(), "tovrin-ctl");
  EXPECT_EQ(first["key_id"].toString(), "ab12cd34");
  EXPECT_TRUE(first["signed"].toBool());
  // "secret=1" has 8 characters; the length is recorded although the text is not.
  EXPECT_EQ(first["param_length"].toInteger(), 8);
  EXPECT_FALSE(first.contains("param")) << "the text itself only when asked for";
  EXPECT_FALSE(lines[0].contains("secret"));
  EXPECT_EQ(first["targets"].toArray().size(), 2);
  const QJsonObject second = QJsonDocument::fromJson(lines[1]).object();
  EXPECT_EQ(second["id"].toString(), id);
  // Lines has cut the newline, so the hash covers the same bytes that VerifyAuditRecord hashes.
  EXPECT_EQ(second["prev"].toString(), AuditLineHash(lines[0]));

  ASSERT_EQ(Heads.size(), 2u);
  EXPECT_EQ(Heads[1].Head, AuditLineHash(lines[1]));
  const TAuditVerdict verdict = VerifyAuditRecord(Path);
  EXPECT_TRUE(verdict.Intact) << verdict.Problem.toStdString();
  EXPECT_EQ(verdict.Head, Heads[1].Head) << "the journal's last head is the file's";
  EXPECT_EQ(verdict.LastSeq, 2);
  EXPECT_EQ(QFile(Path).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

  command.KeepParam = true;
  EXPECT_EQ(AuditCommandFields(command)["param"].toString(), "secret=1");
}

// Each case tampers with its own copy of the same six lines and rewrites the whole file, so no
// case builds on the one before.
TEST_F(TRecordFixture, VerifyNamesTheFirstLineThatWasTamperedWith) {
  AppendCommands(6);
  const QByteArrayList original = Lines(Path);
  struct TCase {
    const char* Name;
    std::function<QByteArrayList(QByteArrayList)> Tamper;
    int64_t FirstBadLine;
    const char* Says;
  };
  const TCase cases[] = {
      {"edited",
       [](QByteArrayList l) {
         l[2].replace("Restart", "Rest4rt");
         return l;
       },
       3, "edited"},
      {"edited last but one",
       [](QByteArrayList l) {
         l[4].replace("alice", "mallory");
         return l;
       },
       5, "edited"},
      {"removed",
       [](QByteArrayList l) {
         l.removeAt(3);
         return l;
       },
       4, "removed"},
      {"first removed",
       [](QByteArrayList l) {
         l.removeFirst();
         return l;
       },
       1, "removed"},
      {"reordered",
       [](QByteArrayList l) {
         l.swapItemsAt(1, 2);
         return l;
       },
       2, "reordered"},
      {"garbage",
       [](QByteArrayList l) {
         // This parses to an empty object without seq or prev, so the line itself is at fault, not
         // the one before it.
         l[5] = "not json";
         return l;
       },
       6, "not a record line"},
  };
  for (const TCase& c : cases) {
    WriteLines(Path, c.Tamper(original));
    const TAuditVerdict verdict = VerifyAuditRecord(Path);
    EXPECT_FALSE(verdict.Intact) << c.Name;
    EXPECT_EQ(verdict.FirstBadLine, c.FirstBadLine)
        << c.Name << ": " << verdict.Problem.toStdString();
    EXPECT_TRUE(verdict.Problem.contains(c.Says))
        << c.Name << ": " << verdict.Problem.toStdString();
  }
  // A cut tail keeps the chain: only the journal's head shows it.
  WriteLines(Path, original.mid(0, 4));
  const TAuditVerdict cut = VerifyAuditRecord(Path);
  EXPECT_TRUE(cut.Intact);
  EXPECT_NE(cut.Head, Heads.back().Head);
}

TEST_F(TRecordFixture, AnAppendAfterATornOrForeignTailIsRefused) {
  AppendCommands(1);
  QFile file(Path);
  ASSERT_TRUE(file.open(QIODevice::Append));
  file.write("{\"seq\":2,");  // a write cut short
  // Closing flushes the buffer of QFile, so the next append finds the torn bytes in the file.
  file.close();
  EXPECT_THROW(AppendCommands(1), EAuditError);
  // One whole line and the torn piece, which Lines counts although no newline ends it.
  EXPECT_EQ(Lines(Path).size(), 2);
}

TEST(CommandRecord, NothingInThePlaceOfTheRecordButItsOwnFileIsWritten) {
  TestSandbox sandbox;
  const TAuditOrigin origin = TAuditOrigin::CurrentProcess("tovrin-ctl");
  auto append = [&](const QString& APath) {
    // The record is built and used in one expression, so a refusal counts whether the constructor
    // or Append throws it.
    TCommandRecord(APath, origin, [](const TAuditHead&) {}).Append("command", {});
  };
  // A link at the record's place, wherever it points.
  const QString target = sandbox.Path("elsewhere");
  // The temporary QFile creates an empty file and closes it at the end of the statement; the size
  // check below relies on it starting at 0.
  QFile(target).open(QIODevice::WriteOnly);
  ASSERT_TRUE(QDir().mkpath(sandbox.Path("a")));
  ASSERT_TRUE(QFile::link(target, sandbox.Path("a/audit.jsonl")));
  EXPECT_THROW(append(sandbox.Path("a/audit.jsonl")), EAuditError);
  EXPECT_EQ(QFile(target).size(), 0);
  // A file where the folder should be.
  QFile(sandbox.Path("b")).open(QIODevice::WriteOnly);
  EXPECT_THROW(append(sandbox.Path("b/audit.jsonl")), EAuditError);
  // A FIFO never blocks the writer.
  ASSERT_TRUE(QDir().mkpath(sandbox.Path("c")));
  ASSERT_EQ(::mkfifo(QFile::encodeName(sandbox.Path("c/audit.jsonl")), 0600), 0);
  EXPECT_THROW(append(sandbox.Path("c/audit.jsonl")), EAuditError);
}

TEST_F(TRecordFixture, TheReaderTakesOnlyTheFileTheWriterWouldAppendTo) {
  AppendCommands(2);
  // Shows that the record is good to begin with, so the refusals below come from the file's kind
  // or mode and not from its chain.
  ASSERT_TRUE(VerifyAuditRecord(Path).Intact);
  // Both readers must give the same reason. ForEachLine cuts the leading path from the message, so
  // the reason can be compared exactly; a start time of 0 rules out that the time filter emptied
  // the result.
  const auto refused = [](const QString& APath, const QString& AReason) {
    const TAuditVerdict verdict = VerifyAuditRecord(APath);
    EXPECT_FALSE(verdict.Readable) << APath.toStdString();
    EXPECT_FALSE(verdict.Intact);
    EXPECT_EQ(verdict.Problem, AReason);
    QString error;
    EXPECT_TRUE(ReadAuditRecord(APath, 0, &error).empty());
    EXPECT_EQ(error, AReason);
  };
  // A link to an intact record is not the record: the writer would not append to it.
  const QString link = Sandbox.Path("state/link.jsonl");
  ASSERT_TRUE(QFile::link(Path, link));
  refused(link, "is a symbolic link");
  // Nor a record that others could have written.
  QFile::setPermissions(Path, QFile::ReadOwner | QFile::WriteOwner | QFile::WriteOther);
  // Owner read and write make 6, the group has 0, and write for others makes 2: 0602.
  refused(Path, "is writable by group or others (mode 0602)");
  // A FIFO is refused at once; the reader never waits for a writer.
  const QString fifo = Sandbox.Path("state/fifo.jsonl");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // Runs in a thread of its own so that the test can stop waiting. The future from std::async
  // waits for its task when destroyed, so a blocked reader must be released before FAIL leaves the
  // test.
  auto verdict = std::async(std::launch::async, [&] { return VerifyAuditRecord(fifo); });
  if (verdict.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Unblocks a reader that waits, so that the failure is reported rather than hung.
    ::close(::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK));
    FAIL() << "the reader waited on a FIFO";
  }
  EXPECT_EQ(verdict.get().Problem, "is not a regular file");
}

TEST(CommandRecord, WritersOfSeveralProcessesKeepOneChain) {
  TestSandbox sandbox;
  const QString path = sandbox.Path("audit.jsonl");
  constexpr int kWriters = 4, kEach = 150;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child ends in _exit, so it neither returns into the test runner nor runs the exit
    // handlers it inherited. An exception becomes status 1, which the parent checks.
    if (child == 0) {
      int status = 0;
      try {
        // Built after the fork, so the writers share only the file, and whatever keeps their
        // appends apart must work between processes.
        TCommandRecord record(path, TAuditOrigin{"w", QString::number(w), w, "h"},
                              [](const TAuditHead&) {});
        for (int i = 0; i < kEach; ++i)
          record.Append("command", AuditCommandFields(Restart(QString(300, QChar('a' + w)))));
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Intact means that seq runs from 1 to 4 * 150 = 600 with every link fitting. Two writers that
  // continued from the same tail would break that.
  const TAuditVerdict verdict = VerifyAuditRecord(path);
  EXPECT_TRUE(verdict.Intact) << verdict.Problem.toStdString();
  EXPECT_EQ(verdict.Lines, kWriters * kEach);
  std::map<QString, int> perWriter;
  // The operator is the writer's number, so the counts show that no writer's lines were lost or
  // replaced by another's.
  for (const QByteArray& line : Lines(path))
    ++perWriter[QJsonDocument::fromJson(line).object()["operator"].toString()];
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(perWriter[QString::number(w)], kEach);
}

// Runs the named test of this binary again in a mount namespace of its own after ASetup; the
// variable TOVRIN_AUDIT_INSIDE tells the run inside that it is there.
void RunInside(const char* ATest, const QString& ASetup) {
  TestSandbox sandbox;
  TUnshare ns{{"-m", "--propagation", "private"}, ASetup, {}};
  ns.Added.insert("TOVRIN_AUDIT_INSIDE", "1");
  ns.Added.insert("TOVRIN_AUDIT_DIR", sandbox.Path("small"));
  // The folder must exist before ASetup can mount something on it.
  ASSERT_TRUE(QDir().mkpath(sandbox.Path("small")));
  const QStringList prefix = UnsharePrefix(ns);
  // The skip returns from this function only; callers return its result at once, so the outer test
  // ends there as skipped.
  if (prefix.isEmpty()) GTEST_SKIP() << "no mount namespace can be made here";
  const TUnsharedRun inside =
      RunUnshared(prefix, ns, QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=%1").arg(QLatin1String(ATest))}, 60000);
  // Exit code 0 is not enough: a filter that matches nothing, or a skipped test, can also end with
  // 0. Hence the look for one passed test.
  EXPECT_TRUE(inside.Finished && inside.ExitCode == 0 &&
              inside.Output.contains("[  PASSED  ] 1 test"))
      << inside.Output.toStdString();
}

// Empty in the outer run. Without this check the inner run would start yet another run of itself.
bool Inside() { return !EnvironmentVariable("TOVRIN_AUDIT_INSIDE").isEmpty(); }

TEST(CommandRecordFullDisk, AnAppendThatDoesNotFitIsAnErrorAndKeepsTheLinesBefore) {
  if (!Inside())
    return RunInside("CommandRecordFullDisk.*",
                     "mount -t tmpfs -o size=65536 tmpfs \"$TOVRIN_AUDIT_DIR\"");
  const QString path = EnvironmentVariable("TOVRIN_AUDIT_DIR") + "/audit.jsonl";
  TCommandRecord record(path, TAuditOrigin{"t", "u", 0, "h"}, [](const TAuditHead&) {});
  int written = 0;
  bool refused = false;
  // The limit ends the loop if the disk never fills. It is high enough: the 64 digits of prev
  // alone make 64,000 bytes in 1000 lines, and the other fields take them past 65,536.
  for (int i = 0; i < 1000 && !refused; ++i) {
    try {
      record.Append("command", AuditCommandFields(Restart(QString(2000, 'x'))));
      ++written;
    } catch (const EAuditError& e) {
      refused = true;
      EXPECT_TRUE(e.Message().contains(path)) << e.Message().toStdString();
    }
  }
  ASSERT_TRUE(refused);
  // Without a first success, a record that could not be written at all would pass for a full disk.
  ASSERT_GT(written, 0);
  // The line that did not fit is taken back whole: the chain holds every line before it.
  const TAuditVerdict verdict = VerifyAuditRecord(path);
  EXPECT_TRUE(verdict.Intact) << verdict.Problem.toStdString();
  // seq starts at 1 and grows by one per line, so the last one equals the number of appends that
  // succeeded.
  EXPECT_EQ(verdict.LastSeq, written);
}

// Receives one datagram on a socket bound at APath, after ASend.
QByteArray ReceiveAt(const QString& APath, const std::function<void()>& ASend) {
  // The socket is bound before ASend runs, because a datagram needs an existing receiver. The
  // kernel queues it, so one thread can send first and receive afterwards.
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray name = QFile::encodeName(APath);
  // The address starts zeroed, so the copied name stays terminated. Paths must be shorter than
  // sun_path; the longest used here has 27 characters.
  std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASend();
  // If nothing arrives within five seconds, recv fails and the result is empty, so the caller's
  // checks fail instead of hanging.
  timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  QByteArray bytes(65536, '\0');
  const ssize_t got = ::recv(fd, bytes.data(), size_t(bytes.size()), 0);
  ::close(fd);
  return got > 0 ? bytes.left(got) : QByteArray();
}

const TAuditHead kHead{42, "command", "0011223344556677", QString(64, 'e'), "Restart"};

TEST(SystemJournal, TheHeadGoesToTheJournalSocket) {
  // The fresh tmpfs hides the real journal socket and leaves its place free for bind, which
  // creates the socket but not the folders above it.
  if (!Inside())
    return RunInside("SystemJournal.TheHeadGoesToTheJournalSocket",
                     "mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/journal");
  const QByteArray got =
      ReceiveAt("/run/systemd/journal/socket", [] { SendToSystemJournal(kHead); });
  EXPECT_TRUE(got.contains("TOVRIN_AUDIT_HEAD=" + QByteArray(64, 'e'))) << got.toStdString();
  EXPECT_TRUE(got.contains("TOVRIN_AUDIT_SEQ=42"));
  EXPECT_TRUE(got.contains("SYSLOG_IDENTIFIER=tovrin-audit"));
}

TEST(SystemJournal, WithoutAJournalTheHeadGoesToSyslog) {
  // An empty /run leaves no journal socket to find, and an empty /dev lets the test bind /dev/log,
  // where syslog sends.
  if (!Inside())
    return RunInside("SystemJournal.WithoutAJournalTheHeadGoesToSyslog",
                     "mount -t tmpfs tmpfs /run && mount -t tmpfs tmpfs /dev");
  const QByteArray got = ReceiveAt("/dev/log", [] { SendToSystemJournal(kHead); });
  EXPECT_TRUE(got.contains("tovrin-audit")) << got.toStdString();
  // Syslog has no fields, so the head must be in the message text.
  EXPECT_TRUE(got.contains(QByteArray(64, 'e'))) << got.toStdString();
}

}  // namespace
