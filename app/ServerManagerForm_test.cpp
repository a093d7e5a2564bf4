#include "app/ServerManagerForm.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <deque>
#include <memory>

#include "alerts/FakeNotifications_testutil.h"
#include "app/ClientDetails.h"
#include "app/ClientFilterBar.h"
#include "app/ClientTableView.h"
#include "app/ElidedLabel.h"
#include "app/LogPane.h"
#include "audit/CommandRecord.h"
#include "audit/RecordVerify.h"
#include "cluster/ServerSettings.h"
#include "net/CommandLimit.h"
#include "net/Protocol.h"
#include "net/SigningKeys.h"
#include "platform/Environment.h"
#include "platform/FormatSettings.h"
#include "platform/MemoryStream.h"
#include "platform/PathUtils.h"
#include "platform/RegistryKey.h"
#include "tests/common/FakeClient.h"
#include "tests/common/LoopbackUdp.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

// The window and its roster work on the settings object, not on this key, so a value written here
// counts only after the next CreateServerSettings().
const QString kSettingsKey = QStringLiteral("\\Software\\quelb\\Tarvo_V2\\ServerSettings");
// Read when a window is created and written when it closes; the tests put values here before
// Open() or look at them after a close.
const QString kLayoutKey = QStringLiteral("\\Software\\quelb\\Halvex\\Settings\\TovrinForm");
constexpr int kWait = 10000;  // ms; generous bound for anything that crosses the loopback

// A port the kernel has just handed out and taken back; the console tries ten from it.
int32_t FreeUdpPort() { return LoopbackUdp().Port(); }

// The contents of a command with this parameter.
QByteArray ParamField(const QString& param) {
  // Encoded by the same routine the protocol offers, so a comparison shows that a parameter
  // arrived unchanged, but says nothing about whether the byte layout itself is right.
  TMemoryStream stream;
  protocol::WriteCommandParam(stream, param);
  return QByteArray(reinterpret_cast<const char*>(stream.Memory()), qsizetype(stream.Size()));
}

class ServerManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetThousandSeparator(QLatin1Char(','));
    TRegistryKey key;
    ASSERT_TRUE(key.OpenKey(kSettingsKey, true));
    key.WriteString(QStringLiteral("ShareDir"), FSandbox.Path(QStringLiteral("share")));
    key.WriteInteger(QStringLiteral("DefaultPort"), FreeUdpPort());
    CreateServerSettings();
    FOptions.Roster.TickInterval = 3600000;  // ticks are called by the tests
    FOptions.Roster.Clock = [this] { return FNow; };
    FOptions.PickFolder = [this](QWidget*) { return Next(FFolders); };
    FOptions.PickFile = [this](QWidget*) { return Next(FFiles); };
    FOptions.ConfirmTargets = [this](QWidget*, const TConfirmQuestion& question) {
      FAsked.push_back(question.Names);
      return FConfirm;
    };
    FOptions.Roster.LocalAddresses = [] { return QStringList{TFakeClient::kIP}; };
    FOptions.TableDumpFile = FSandbox.Path(QStringLiteral("table.txt"));
    FOptions.Log.Clock = [this] { return FLogMs; };
  }
  void TearDown() override {
    FTester.reset();
    FForm.reset();
    FreeServerSettings();
  }

  // An exhausted queue gives an empty text, which is what a cancelled picker returns; a picker
  // opened more often than a test planned therefore changes nothing.
  static QString Next(std::deque<QString>& answers) {
    if (answers.empty()) return QString();
    QString answer = answers.front();
    answers.pop_front();
    return answer;
  }

  // The first scan is already under way when this returns, but its answers need the event loop, so
  // rows must be awaited. The assignment destroys a former window only after the new one is built;
  // tests that reopen therefore reset FForm first, so that the old window is finished with its
  // layout and its port.
  TfrmServerManager& Open() {
    FForm = TfrmServerManager::Create(FOptions);
    EXPECT_NE(FForm, nullptr);
    FTester = std::make_unique<QAbstractItemModelTester>(
        &FForm->ClientModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    FForm->show();
    return *FForm;
  }

  // Finds a child by object name and by type. A control that was renamed, or is of another class,
  // gives nullptr and a failure carrying the name.
  template <typename T>
  T* Control(const char* name) {
    T* control = FForm->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
  }
  // Looked up as QAbstractButton, so push buttons, tool buttons and check boxes all work. The
  // handler has run to its end when click() returns; a disabled button ignores the call.
  void Click(const char* name) { Control<QAbstractButton>(name)->click(); }
  // The lines of the table dump file, the empty text after the last line break included.
  QStringList DumpLines() const {
    QFile dump(FOptions.TableDumpFile);
    // Before the first write there is no file; the empty list then lets a waiting caller poll
    // again.
    if (!dump.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(dump.readAll()).split(QLatin1Char('\n'));
  }
  // Waits until the dump holds one line per row with these check marks ("1" or "0") first.
  bool DumpShowsMarks(const QString& marks) const {
    return QTest::qWaitFor(
        [&] {
          const QStringList lines = DumpLines();
          // The marks "01" need three entries: two rows and the empty text after the last line
          // break.
          if (lines.size() != marks.size() + 1) return false;
          // The tab is compared as well, so the mark has to be the whole first field and not just
          // its first character.
          for (qsizetype i = 0; i < marks.size(); ++i)
            if (!lines[i].startsWith(marks[i] + QLatin1Char('\t'))) return false;
          return true;
        },
        kWait);
  }

  // The speed is in MHz, and speed times cores gives the computing power that decides the row. The
  // caller owns the client and has to keep it alive as long as answers are expected.
  std::unique_ptr<TFakeClient> Client(const QString& name, double speed, int32_t cores = 1) {
    return std::make_unique<TFakeClient>(name, speed, cores);
  }
  // The file name is appended without a separator, so this counts on ClientDir() ending in one.
  void Present(TFakeClient& client, const QString& fileName) {
    client.WritePresenceFile(ServerSettings().ClientDir() + fileName);
  }
  int Rows() { return FForm->ClientModel().rowCount(); }
  QString Cell(int row, int column) { return FForm->ClientModel().CellText(row, column); }
  // Rows shift whenever a client comes or goes, so tests look a client up by name again instead of
  // keeping its row. An unlisted name gives -1, which must not be passed on as a row.
  int RowOf(const QString& name) {
    for (int row = 0; row < Rows(); ++row)
      if (Cell(row, 0) == name) return row;
    return -1;
  }
  bool Listed(const QString& name) { return RowOf(name) >= 0; }
  // Lets everything queued go out, so that the next sends can be counted in the queue.
  bool Drained() {
    // An empty queue means the datagrams have left the console, not that the clients have received
    // them.
    return QTest::qWaitFor([this] { return FForm->Connection().SendQueueCount() == 0; }, kWait);
  }
  // Ticks and waits until every pending request is answered or seen unanswered by its client.
  void TickAndSettle(const std::vector<TFakeClient*>& clients) {
    // A failure here leaves only this helper and not the calling test, so callers check the state
    // they need once more.
    ASSERT_TRUE(EveryClientAskedAfter([this] { FForm->TimerTick(); }, clients, kWait));
  }
  QString LogText() { return FForm->LogPane().Text().toPlainText(); }
  QString Status() { return FForm->StatusText(); }
  // Three clients found and listed in this order (C0, C1, C2; 10 cores), the given rows checked.
  std::vector<std::unique_ptr<TFakeClient>> ThreeListed(std::initializer_list<int> checked) {
    std::vector<std::unique_ptr<TFakeClient>> clients;
    for (int i = 0; i < 3; ++i) {
      // Speeds of 3000, 2000 and 1000 MHz with 4, 4 and 2 cores give a power of 12,000, 8,000 and
      // 2,000. Row numbers and client numbers therefore agree, and the status line counts 10
      // cores.
      clients.push_back(Client(QStringLiteral("C%1").arg(i), 3000 - 1000 * i, i < 2 ? 4 : 2));
      Present(*clients.back(), QStringLiteral("%1.clt").arg(i));
    }
    Open();
    EXPECT_TRUE(QTest::qWaitFor([this] { return Rows() == 3; }, kWait));
    for (int row : checked) FForm->ClientModel().SetChecked(row, true);
    return clients;
  }
  // Succeeds only while every asked client answers; one that was silenced keeps its request
  // pending until the wait runs out.
  bool NoPending() {
    return QTest::qWaitFor([this] { return FForm->MsgList().Count() == 0; }, kWait);
  }

  // Declared first and so destroyed last: the share directory, key files and table dump in it
  // outlast the other members.
  TestSandbox FSandbox;
  // The roster's date-time. It stands still until a test adds to it, usually in multiples of
  // kOneSecond.
  double FNow = 45000.5;
  std::deque<QString> FFolders;
  std::deque<QString> FFiles;
  // The first value confirms the command; the second asks for the question not to be put again.
  TConfirmAnswer FConfirm{true, false};
  int64_t FLogMs = 0;
  std::vector<QStringList> FAsked;  // the names each confirmation was asked for
  TServerManagerOptions FOptions;
  std::unique_ptr<TfrmServerManager> FForm;
  std::unique_ptr<QAbstractItemModelTester> FTester;
};

TEST_F(ServerManagerTest, ListsClientsFoundThroughPresenceFilesInPowerOrder) {
  auto a = Client(QStringLiteral("NODE1:calc"), 2394.0, 4);
  a->Info().SetOSVersion(QStringLiteral("Debian GNU/Linux 12"));
  a->Info().SetCurrentJob(QStringLiteral("job-7"));
  a->Info().SetNrJobsDone(12);
  a->Info().SetExeLocation(QStringLiteral("/opt/calc"));
  auto b = Client(QStringLiteral("NODE2:calc"), 0.0, 8);
  auto c = Client(QStringLiteral("NODE3:calc"), 999.5, 8);
  Present(*a, QStringLiteral("a.clt"));
  // The upper-case extension has to be found as well.
  Present(*b, QStringLiteral("b.CLT"));
  Present(*c, QStringLiteral("c.clt"));
  // A file that matches by name but cannot be read as a presence file must be passed over without
  // ending the scan or adding a row.
  QFile junk(ServerSettings().ClientDir() + QStringLiteral("junk.clt"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not a presence file");
  junk.close();

  Open();
  ASSERT_TRUE(QTest::qWaitFor([this] { return Rows() == 3; }, kWait));
  EXPECT_EQ(Cell(0, 0), QStringLiteral("NODE1:calc"));  // 9,576
  EXPECT_EQ(Cell(1, 0), QStringLiteral("NODE3:calc"));  // 7,996
  EXPECT_EQ(Cell(2, 0), QStringLiteral("NODE2:calc"));  // 0
  EXPECT_EQ(Cell(0, 1), QStringLiteral("2,394 MHz"));
  // 999.5 is shown rounded to a whole number of MHz.
  EXPECT_EQ(Cell(1, 1), QStringLiteral("1,000 MHz"));
  EXPECT_EQ(Cell(2, 1), QStringLiteral("0 MHz"));
  EXPECT_EQ(FForm->MsgList().Count(), 0);  // scan requests are not pending

  QStringList lines;
  // The dump follows a change with a delay and may first be written with fewer rows, so the wait
  // is for the full count: three rows and the empty text after the last break.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        lines = DumpLines();
        return lines.size() == 4;
      },
      kWait));
  // One line holds the check mark, the texts of the six columns in their order and the state,
  // separated by tabs.
  EXPECT_EQ(lines[0], QStringLiteral("0\tNODE1:calc\t2,394 MHz\tDebian GNU/Linux 12\tjob-7\t12\t"
                                     "/opt/calc\tresponding"));
  EXPECT_TRUE(lines[3].isEmpty());
}

TEST_F(ServerManagerTest, AutoRefreshBoxDecidesWhetherATickAsks) {
  auto a = Client(QStringLiteral("A"), 2000);
  Present(*a, QStringLiteral("a.clt"));
  Open();
  ASSERT_TRUE(QTest::qWaitFor([this] { return Rows() == 1; }, kWait));
  // The request of the first scan must be gone, or it would be counted as one made by the tick
  // below.
  ASSERT_TRUE(Drained());
  auto* autoRefresh = Control<QCheckBox>("chkAutoRefresh");
  autoRefresh->setChecked(false);
  FForm->TimerTick();
  // The event loop does not run between the tick and this check, so a request made by the tick
  // would still be in the queue.
  EXPECT_EQ(FForm->Connection().SendQueueCount(), 0);
  EXPECT_EQ(FForm->MsgList().Count(), 0);
  EXPECT_EQ(Rows(), 1);
  autoRefresh->setChecked(true);
  FForm->TimerTick();
  // Still pending for the same reason: the answer cannot be taken in before the event loop runs.
  EXPECT_EQ(FForm->MsgList().Count(), 1);
}

TEST_F(ServerManagerTest, ExecuteSendsTheCommandToCheckedClientsThenAsksAll) {
  std::vector<std::unique_ptr<TFakeClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(Client(QStringLiteral("C%1").arg(i), 3000 - 1000 * i));
    Present(*clients.back(), QStringLiteral("%1.clt").arg(i));
  }
  Open();
  ASSERT_TRUE(QTest::qWaitFor([this] { return Rows() == 3; }, kWait));
  FForm->ClientModel().SetChecked(0, true);
  FForm->ClientModel().SetChecked(2, true);

  const struct {
    int index;  // -1: typed text
    const char16_t* typed;
    const char16_t* param;
    QString expected;
  } cases[] = {
      {0, u"", u"/jobs/a b 参数", protocol::kRestart},
      {1, u"", u"", protocol::kShutDown},
      {-1, u"reboot", u"x", protocol::kEmpty},
  };
  auto* command = Control<QComboBox>("cbCommand");
  auto* param = Control<QLineEdit>("edParam");
  int round = 0;
  for (const auto& c : cases) {
    ++round;
    // Typing leaves currentIndex where the previous round put it, at 1. That the last case expects
    // kEmpty shows that the text in the box decides, not the index; otherwise "reboot" would go
    // out as a shut-down.
    if (c.index >= 0)
      command->setCurrentIndex(c.index);
    else
      command->setEditText(QString::fromUtf16(c.typed));
    param->setText(QString::fromUtf16(c.param));
    // Answers still due from the round before would blur the count of pending requests after the
    // click.
    ASSERT_TRUE(NoPending());
    Click("btnExecute");
    // Three requests although only two clients are checked: after a command all listed clients are
    // asked again. Commands themselves are not pending.
    EXPECT_EQ(FForm->MsgList().Count(), 3);
    // The requests go out after the commands.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          // One request came from the first scan and one comes from each round, so two are due in
          // round 1 and four in round 3.
          for (const auto& client : clients)
            if (client->Count(umtRequest) < 1 + round) return false;
          return true;
        },
        kWait));
    for (int i : {0, 2}) {
      ASSERT_EQ(clients[i]->Count(umtCommand), round) << i;
      // Entry 0 is the request of the scan, and each round then adds a command followed by a
      // request. The command of round r is thus entry 2r - 1: 1, 3 and 5.
      const TReceivedMessage& sent = clients[i]->Received()[2 * round - 1];
      EXPECT_EQ(sent.Type, umtCommand);
      EXPECT_EQ(sent.Param, c.expected);
      EXPECT_EQ(sent.Contents, ParamField(QString::fromUtf16(c.param)));
    }
    // Final at this point, since C1 has had this round's request and commands go out before the
    // requests.
    EXPECT_EQ(clients[1]->Count(umtCommand), 0);
  }
}

TEST_F(ServerManagerTest, EveryCommandIsRecordedBeforeItLeavesAndNoneWithoutItsLine) {
  auto client = Client(QStringLiteral("C"), 3000);
  Present(*client, QStringLiteral("c.clt"));
  Open();
  ASSERT_TRUE(QTest::qWaitFor([this] { return Rows() == 1; }, kWait));
  FForm->ClientModel().SetChecked(0, true);
  Control<QComboBox>("cbCommand")->setCurrentIndex(0);
  Control<QLineEdit>("edParam")->setText(QStringLiteral("secret"));
  Click("btnExecute");
  ASSERT_TRUE(QTest::qWaitFor([&] { return client->Count(umtCommand) == 1; }, kWait));
  const QString record = DefaultAuditPath();
  const std::vector<QJsonObject> lines = ReadAuditRecord(record, 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["program"].toString(), QStringLiteral("Tovrin"));
  EXPECT_EQ(lines[0]["command"].toString(), protocol::kRestart);
  EXPECT_EQ(lines[0]["targets"].toArray().size(), 1);
  EXPECT_FALSE(lines[0].contains(QStringLiteral("param")));

  // A folder in the record's place: the window says so and sends nothing.
  ASSERT_TRUE(QFile::remove(record));
  ASSERT_TRUE(QDir().mkpath(record));
  Click("btnExecute");
  QTest::qWait(300);
  EXPECT_EQ(client->Count(umtCommand), 1);
  EXPECT_TRUE(Status().contains(QStringLiteral("指令记录无法写入"))) << Status().toStdString();
}

TEST_F(ServerManagerTest, CheckMarksFollowTheirClients) {
  FOptions.Roster.DropAfterMissedTicks = 1;  // a tick drops A
  auto a = Client(QStringLiteral("A"), 3000);
  auto b = Client(QStringLiteral("B"), 2000);
  auto c = Client(QStringLiteral("C"), 1000);
  for (TFakeClient* client : {a.get(), b.get(), c.get()})
    Present(*client, QString::number(client->Port()) + QStringLiteral(".clt"));
  Open();
  ASSERT_TRUE(QTest::qWaitFor([this] { return Rows() == 3; }, kWait));
  FForm->ClientModel().SetChecked(RowOf(QStringLiteral("B")), true);

  a->SetAnswering(false);
  TickAndSettle({a.get(), b.get(), c.get()});
  // B and C have answered the first tick, so the one request left is the one to A; the next tick
  // finds it unanswered and drops A.
  ASSERT_TRUE(QTest::qWaitFor([this] { return FForm->MsgList().Count() == 1; }, kWait));
  FForm->TimerTick();
  ASSERT_EQ(Rows(), 2);
  EXPECT_TRUE(FForm->ClientModel().IsChecked(RowOf(QStringLiteral("B"))));
  EXPECT_FALSE(FForm->ClientModel().IsChecked(RowOf(QStringLiteral("C"))));

  // D has the greatest power, 4000, and pushes B from row 0 to row 1. Marks kept by row number
  // would end up on D.
  auto d = Client(QStringLiteral("D"), 4000);
  Present(*d, QStringLiteral("d.clt"));
  FForm->FindClients();
  ASSERT_TRUE(QTest::qWaitFor([this] { return Rows() == 3; }, kWait));
  EXPECT_EQ(RowOf(QStringLiteral("D")), 0);
  EXPECT_FALSE(FForm->ClientModel().IsChecked(0));
  EXPECT_TRUE(FForm->ClientModel().IsChecked(RowOf(QStringLiteral("B"))));

  Click("btnExecute");
  ASSERT_TRUE(QTest::qWaitFor([&] { return b->Count(umtCommand) == 1; }, kWait));
  // The requests to all go out after the commands.
  ASSERT_TRUE(QTest::qWaitFor([&] { return c->Count(umtRequest) == 4; }, kWait));
  // D has had two requests, from the scan that found it and from this Execute. C, listed since the
  // first scan, was asked by both ticks as well, hence its four.
  ASSERT_TRUE(QTest::qWaitFor([&] { return d->Count(umtRequest) == 2; }, kWait));
  // Since the requests have arrived and commands go out ahead of them, a wrongly sent command
  // would have been counted by now.
  EXPECT_EQ(c->Count(umtCommand) + d->Count(umtCommand), 0);
}

TEST_F(ServerManagerTest, AClientThatMissesATickIsGreyedKeepsItsMarkAndGetsTheCommand) {
  auto a = Client(QStringLiteral("A"), 3000);
  Present(*a, QStringLiteral("a.clt"));
  Open();
  ASSERT_TRUE(QTest::qWaitFor([this] { return Rows() == 1; }, kWait));
  TClientTableModel& model = FForm->ClientModel();
  model.SetChecked(0, true);
  a->SetAnswering(false);
  TickAndSettle({a.get()});
  // The roster's clock does not advance by itself; without this step both ticks would fall at the
  // same instant.
  FNow += 10 * kOneSecond;
  FForm->TimerTick();
  // With the default options one missed tick greys a client; it does not yet remove it.
  ASSERT_EQ(Rows(), 1);
  EXPECT_TRUE(model.IsChecked(0));
  // A valid value means that the model sets a text colour of its own for this row; otherwise the
  // view would use its default colour.
  EXPECT_TRUE(model.data(model.index(0, 0), Qt::ForegroundRole).isValid());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        QFile dump(FOptions.TableDumpFile);
        return dump.open(QIODevice::ReadOnly) && dump.readAll().endsWith("\tnot-responding\n");
      },
      kWait));
  Click("btnExecute");
  // The fake still receives and records while it does not answer, so the command to a greyed
  // client can be seen here.
  ASSERT_TRUE(QTest::qWaitFor([&] { return a->Count(umtCommand) == 1; }, kWait));
}

TEST_F(ServerManagerTest, SelectAllChecksEveryRowUnlessAllAreChecked) {
  Open();
  // With no rows there is nothing to check, and the click must pass without effect.
  Click("btnSelectAll");  // an empty table
  EXPECT_EQ(Rows(), 0);

  std::vector<std::unique_ptr<TFakeClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(Client(QStringLiteral("C%1").arg(i), 3000 - 1000 * i));
    Present(*clients.back(), QStringLiteral("%1.clt").arg(i));
  }
  // These clients appeared after the window's first scan, so a new scan has to find them.
  FForm->FindClients();
  ASSERT_TRUE(QTest::qWaitFor([this] { return Rows() == 3; }, kWait));
  TClientTableModel& model = FForm->ClientModel();
  model.SetChecked(0, true);
  model.SetChecked(1, true);
  // Two of three rows are checked, which counts as not all: this click checks the third row too,
  // and only the next one clears them.
  Click("btnSelectAll");
  for (int row = 0; row < 3; ++row) EXPECT_TRUE(model.IsChecked(row));
  Click("btnSelectAll");
  for (int row = 0; row < 3; ++row) EXPECT_FALSE(model.IsChecked(row));
}

// Marks alone change no text: the dump must follow them all the same.
TEST_F(ServerManagerTest, TheDumpFileFollowsCheckMarks) {
  auto a = Client(QStringLiteral("A"), 2000);
  auto b = Client(QStringLiteral("B"), 1000);
  Present(*a, QStringLiteral("a.clt"));
  Present(*b, QStringLiteral("b.clt"));
  Open();
  // Waiting for the first dump makes the click that follows a separate change, which has to cause
  // a write of its own.
  ASSERT_TRUE(DumpShowsMarks(QStringLiteral("00")));
  Click("btnSelectAll");
  EXPECT_TRUE(DumpShowsMarks(QStringLiteral("11")));
  FForm->ClientModel().SetChecked(0, false);
  // A is in row 0, having the greater power, so its line is the one that loses the mark.
  EXPECT_TRUE(DumpShowsMarks(QStringLiteral("01")));
}

TEST_F(ServerManagerTest, PickersAppendToTheParameter) {
  Open();
  auto* param = Control<QLineEdit>("edParam");
  EXPECT_TRUE(param->text().isEmpty());
  // The empty text in the middle stands for a cancelled picker.
  FFolders = {QStringLiteral("/srv/jobs"), QString(), QStringLiteral("/data")};
  Click("btnSelDir");
  // A folder gets a closing slash, and nothing is put in front of the first entry. Later entries
  // are set off by one space, and files are taken over as picked.
  EXPECT_EQ(param->text(), QStringLiteral("/srv/jobs/"));
  Click("btnSelDir");  // cancelled
  EXPECT_EQ(param->text(), QStringLiteral("/srv/jobs/"));
  Click("btnSelDir");
  EXPECT_EQ(param->text(), QStringLiteral("/srv/jobs/ /data/"));
  FFiles = {QStringLiteral("/data/in.txt"), QString()};
  Click("btnSelFile");
  EXPECT_EQ(param->text(), QStringLiteral("/srv/jobs/ /data/ /data/in.txt"));
  Click("btnSelFile");
  EXPECT_EQ(param->text(), QStringLiteral("/srv/jobs/ /data/ /data/in.txt"));
  param->clear();
  FFiles = {QStringLiteral("/data/in.txt")};
  Click("btnSelFile");
  EXPECT_EQ(param->text(), QStringLiteral("/data/in.txt"));
}

TEST_F(ServerManagerTest, AnotherShareDirectoryEmptiesTheTableAndIsScanned) {
  auto a = Client(QStringLiteral("A"), 3000);
  Present(*a, QStringLiteral("a.clt"));
  Open();
  auto* shareDir = Control<QLineEdit>("edShareDir");
  // The setting was stored without the closing slash; the settings object adds it, and the field
  // shows its value.
  EXPECT_EQ(shareDir->text(), FSandbox.Path(QStringLiteral("share/")));
  ASSERT_TRUE(QTest::qWaitFor([this] { return Rows() == 1; }, kWait));
  FForm->ClientModel().SetChecked(0, true);
  ASSERT_TRUE(Drained());

  FFolders = {QString()};
  Click("btnShareDir");  // cancelled
  EXPECT_EQ(Rows(), 1);

  const QString other = FSandbox.Path(QStringLiteral("other"));
  auto b = Client(QStringLiteral("B"), 1000);
  // Presence files are looked for in this subdirectory of the share, so it is prepared before the
  // directory is picked and scanned.
  ASSERT_TRUE(ForceDirectories(other + QStringLiteral("/Clients_V4")));
  b->WritePresenceFile(other + QStringLiteral("/Clients_V4/b.clt"));
  FFolders = {other};
  Click("btnShareDir");
  // The old rows go during the click itself; B can only appear once the event loop has taken in
  // its answer.
  EXPECT_EQ(Rows(), 0);
  // The field shows the folder as it was picked, while the settings object gives it with a closing
  // slash.
  EXPECT_EQ(shareDir->text(), other);
  EXPECT_EQ(ServerSettings().ShareDir(), other + QStringLiteral("/"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return b->Count(umtRequest) == 1; }, kWait));
  ASSERT_TRUE(QTest::qWaitFor([this] { return Rows() == 1; }, kWait));
  EXPECT_EQ(Cell(0, 0), QStringLiteral("B"));
  // B now stands in row 0, where A was checked; the mark must not pass to it.
  EXPECT_FALSE(FForm->ClientModel().IsChecked(0));
  // One request, from the scan of the first directory: a client of the old share is not asked
  // after the change.
  EXPECT_EQ(a->Count(umtRequest), 1);
}

TEST_F(ServerManagerTest, WindowHasItsControlsAndCaptions) {
  Open();
  EXPECT_EQ(FForm->windowTitle(), QStringLiteral("服务器管理"));
  EXPECT_EQ(FForm->size(), QSize(679, 395));
  // At least the designed 300 x 300, more where the controls need it, never above the designed
  // size.
  EXPECT_EQ(FForm->minimumSize().expandedTo(QSize(300, 300)), FForm->minimumSize());
  EXPECT_EQ(FForm->minimumSize().boundedTo(QSize(679, 395)), FForm->minimumSize());
  const struct {
    const char* name;
    const char16_t* text;
  } buttons[] = {{"btnSelectAll", u"选择全部"},  {"btnRefresh", u"现在刷新"},
                 {"btnSelDir", u"选择 Dir"},     {"btnSelFile", u"选择挡案"},
                 {"btnExecute", u"执行指令"},    {"btnClose", u"关闭"},
                 {"chkAutoRefresh", u"自动刷新"}};
  for (const auto& b : buttons)
    EXPECT_EQ(Control<QAbstractButton>(b.name)->text(), QString::fromUtf16(b.text)) << b.name;
  EXPECT_TRUE(Control<QCheckBox>("chkAutoRefresh")->isChecked());
  EXPECT_FALSE(Control<QToolButton>("btnShareDir")->icon().isNull());
  EXPECT_TRUE(Control<QLineEdit>("edShareDir")->isReadOnly());
  auto* command = Control<QComboBox>("cbCommand");
  EXPECT_TRUE(command->isEditable());
  ASSERT_EQ(command->count(), 2);
  EXPECT_EQ(command->itemText(0), QStringLiteral("重启"));
  EXPECT_EQ(command->itemText(1), QStringLiteral("关掉"));
  EXPECT_EQ(command->currentIndex(), 0);
  for (const char* name : {"GroupBox1", "GroupBox2", "Panel1", "Panel2", "Label2"})
    Control<QWidget>(name);
  auto* view = Control<QTableView>("lvClients");
  EXPECT_EQ(view->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(view->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(ServerManagerTest, FirstCloseWritesTheDesignedLayout) {
  Open();
  Click("btnClose");
  EXPECT_FALSE(FForm->isVisible());
  // Closing only hides the window object; it can still be asked about its connection, which has to
  // be stopped by then.
  EXPECT_FALSE(FForm->Connection().Active());
  TRegistryKey key;
  ASSERT_TRUE(key.OpenKey(kLayoutKey, false));
  const int designed[] = {100, 75, 120, 100, 75, 150};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(key.ReadInteger(QStringLiteral("COL%1").arg(i)), designed[i]) << i;
  EXPECT_FALSE(key.ValueExists(QStringLiteral("COL6")));
  EXPECT_EQ(key.ReadInteger(QStringLiteral("WIDTH")), FForm->frameGeometry().width());
  EXPECT_EQ(key.ReadInteger(QStringLiteral("HEIGHT")), FForm->frameGeometry().height());
  // The stored width is that of the window with its frame: the designed 679 of the inner area plus
  // whatever the window system adds at the sides.
  EXPECT_EQ(key.ReadInteger(QStringLiteral("WIDTH")),
            679 + FForm->frameGeometry().width() - FForm->width());
}

TEST_F(ServerManagerTest, StoredLayoutIsRestored) {
  {
    TRegistryKey key;
    ASSERT_TRUE(key.OpenKey(kLayoutKey, true));
    key.WriteInteger(QStringLiteral("COL0"), 140);
    key.WriteInteger(QStringLiteral("COL2"), 10);
    key.WriteInteger(QStringLiteral("COL6"), 55);
    key.WriteString(QStringLiteral("COL3"), QStringLiteral("wide"));
    key.WriteInteger(QStringLiteral("WIDTH"), 800);
    key.WriteInteger(QStringLiteral("HEIGHT"), 500);
  }
  Open();
  QHeaderView* header = Control<QTableView>("lvClients")->horizontalHeader();
  // The designed six are shown; the further columns wait until chosen.
  ASSERT_EQ(header->count() - header->hiddenSectionCount(), 6);
  const int expected[] = {140, 75, 10, 100, 75, 150};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(header->sectionSize(i), expected[i]) << i;
    EXPECT_FALSE(header->isSectionHidden(i)) << i;
  }
  EXPECT_EQ(FForm->frameGeometry().size(), QSize(800, 500));

  // From now on the user cannot go below 30.
  header->resizeSection(2, 20);
  EXPECT_EQ(header->sectionSize(2), 30);
  header->resizeSection(2, 80);
  EXPECT_EQ(header->sectionSize(2), 80);

  FForm->close();
  TRegistryKey key;
  ASSERT_TRUE(key.OpenKey(kLayoutKey, false));
  EXPECT_EQ(key.ReadInteger(QStringLiteral("COL2")), 80);
  EXPECT_EQ(key.ReadInteger(QStringLiteral("COL6")), 55);
}

TEST_F(ServerManagerTest, StoredSizesBeyondTheScreenAreClampedAndRewritten) {
  // Column widths are held between 0 and 2000: 5000 becomes 2000 and -40 becomes 0, while 2000 and
  // 10 stay. Window sizes are held between the minimum and the free area of the screen, so a width
  // of -7 gives the minimum.
  const struct {
    int32_t width, height, column, shownColumn;
  } cases[] = {{100000, 100000, 5000, 2000},
               {1000, 2000000000, -40, 0},
               {40000, 40000, 2000, 2000},
               {-7, 400, 10, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    {
      TRegistryKey key;
      ASSERT_TRUE(key.OpenKey(kLayoutKey, true));
      key.WriteInteger(QStringLiteral("WIDTH"), c.width);
      key.WriteInteger(QStringLiteral("HEIGHT"), c.height);
      key.WriteInteger(QStringLiteral("COL1"), c.column);
    }
    Open();
    const QSize available = FForm->screen()->availableGeometry().size();
    const QSize outer = FForm->frameGeometry().size();
    // Outer less inner size is the frame; added to the inner minimum, it gives the least outer
    // size. With a frame 4 wide in all, for example, 300 becomes 304.
    const QSize least = FForm->minimumSize() + outer - FForm->size();  // the minimum is inner
    EXPECT_EQ(outer.width(), std::clamp(c.width, least.width(), available.width()));
    EXPECT_EQ(outer.height(), std::clamp(c.height, least.height(), available.height()));
    EXPECT_EQ(Control<QTableView>("lvClients")->horizontalHeader()->sectionSize(1), c.shownColumn);
    FForm->close();
    TRegistryKey key;
    ASSERT_TRUE(key.OpenKey(kLayoutKey, false));
    // The size that was shown is saved, so an impossible stored value does not survive the first
    // close.
    EXPECT_EQ(key.ReadInteger(QStringLiteral("WIDTH")), outer.width());
    EXPECT_EQ(key.ReadInteger(QStringLiteral("HEIGHT")), outer.height());
    FTester.reset();
    // The next round stores its own values and opens a new window, so this one has to be gone
    // before that.
    FForm.reset();
  }
}

TEST_F(ServerManagerTest, ClosingEndsTheEventLoopWithZero) {
  Open();
  // The timer fires only once exec() runs the event loop, so the click comes from inside it.
  // Closing the last visible window ends the loop; if it did not, exec() would not return.
  QTimer::singleShot(0, [this] { Click("btnClose"); });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(FForm->Connection().Active());
}

TEST_F(ServerManagerTest, ParameterTakesWhatOneDatagramHoldsAndPickersRefuseMore) {
  auto clients = ThreeListed({0});
  auto* param = Control<QLineEdit>("edParam");
  const int limit = MaxCommandParamLength(FForm->Connection().ConnectionIP(), LocalSenderName());
  EXPECT_EQ(FForm->ParamLimit(), limit);
  EXPECT_EQ(param->maxLength(), limit);
  EXPECT_TRUE(param->toolTip().contains(QString::number(limit)));

  param->setText(QString(limit - 1, QLatin1Char('x')));
  param->setFocus();
  param->end(false);
  QTest::keyClicks(param, QStringLiteral("yz"));
  EXPECT_EQ(param->text().size(), limit);
  EXPECT_TRUE(param->text().endsWith(QLatin1Char('y')));
  EXPECT_TRUE(Status().contains(QStringLiteral("参数已达上限"))) << Status().toStdString();
  // Every key the full field refuses is told ("z" was the first), not only the one that filled
  // it.
  for (int refused = 1; refused <= 3; ++refused) {
    if (refused > 1) QTest::keyClick(param, Qt::Key_A);
    EXPECT_TRUE(Status().contains(QStringLiteral("输入未被接受 (%1 次)").arg(refused)))
        << Status().toStdString();
  }
  // A text set from outside (an assistive technology sets it whole) is cut, and says so.
  param->clear();
  param->setText(QString(limit + 50, QLatin1Char('q')));
  EXPECT_EQ(param->text().size(), limit);
  EXPECT_TRUE(Status().contains(QStringLiteral("参数已达上限"))) << Status().toStdString();

  // An addition that would not fit changes nothing and says so.
  param->setText(QString(limit - 8, QLatin1Char('x')));
  FFolders = {QStringLiteral("/srv/jobs")};
  Click("btnSelDir");
  EXPECT_EQ(param->text(), QString(limit - 8, QLatin1Char('x')));
  EXPECT_TRUE(Status().contains(QStringLiteral("未添加"))) << Status().toStdString();
  EXPECT_TRUE(LogText().contains(QStringLiteral("Not added to the parameter: \"/srv/jobs/\"")));
  FFiles = {QStringLiteral("/a")};
  Click("btnSelFile");
  EXPECT_EQ(param->text(), QString(limit - 8, QLatin1Char('x')) + QStringLiteral(" /a"));

  // A parameter of the limit goes out whole.
  param->setText(QString(limit, QChar(0x4F5C)));
  Click("btnExecute");
  ASSERT_TRUE(QTest::qWaitFor([&] { return clients[0]->Count(umtCommand) == 1; }, kWait));
  EXPECT_EQ(clients[0]->Received()[1].Contents, ParamField(param->text()));
}

TEST_F(ServerManagerTest, ShutDownIsSentOnlyWhenConfirmed) {
  auto clients = ThreeListed({0, 2});
  Control<QComboBox>("cbCommand")->setCurrentIndex(1);
  ASSERT_TRUE(Drained());
  FConfirm = {false, false};
  Click("btnExecute");
  ASSERT_EQ(FAsked.size(), 1u);
  EXPECT_EQ(FAsked[0], (QStringList{QStringLiteral("C0"), QStringLiteral("C2")}));
  EXPECT_EQ(FForm->Connection().SendQueueCount(), 0);
  EXPECT_EQ(FForm->MsgList().Count(), 0);
  EXPECT_TRUE(Status().contains(QStringLiteral("已取消"))) << Status().toStdString();
  EXPECT_TRUE(LogText().contains(QStringLiteral("Command Shut_Down cancelled, nothing sent")));

  FConfirm = {true, true};
  Click("btnExecute");
  ASSERT_TRUE(QTest::qWaitFor([&] { return clients[2]->Count(umtCommand) == 1; }, kWait));
  EXPECT_EQ(clients[0]->Count(umtCommand), 1);
  EXPECT_EQ(clients[1]->Count(umtCommand), 0);
  {
    TRegistryKey key;
    ASSERT_TRUE(key.OpenKey(kLayoutKey, false));
    EXPECT_EQ(key.ReadInteger(QStringLiteral("ConfirmShutDown")), 0);
  }
  Click("btnExecute");  // not asked again
  Control<QComboBox>("cbCommand")->setCurrentIndex(0);
  Click("btnExecute");  // Restart is never asked for
  EXPECT_EQ(FAsked.size(), 2u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return clients[0]->Count(umtCommand) == 3; }, kWait));

  // The answer outlives the window; a stored 1 asks again.
  FForm->close();
  FForm.reset();
  FTester.reset();
  Open();
  FForm->ClientModel().SetChecked(0, true);
  Control<QComboBox>("cbCommand")->setCurrentIndex(1);
  Click("btnExecute");
  EXPECT_EQ(FAsked.size(), 2u);
}

TEST_F(ServerManagerTest, TheWindowShowsSignedCommandsAndVerifiedClients) {
  const QString keyFile = FSandbox.Path(QStringLiteral("console.key"));
  WriteKeyPair(keyFile, *TSecretKey::Generate(), QString());
  {
    TRegistryKey key;
    ASSERT_TRUE(key.OpenKey(kSettingsKey, true));
    key.WriteString(QStringLiteral("CommandKeyFile"), keyFile);
    CreateServerSettings();
  }
  auto verified = Client(QStringLiteral("V"), 3000);
  verified->SetSigningKey(TSecretKey::Generate());
  auto plain = Client(QStringLiteral("P"), 1000);
  Present(*verified, QStringLiteral("v.clt"));
  Present(*plain, QStringLiteral("p.clt"));
  Open();
  ASSERT_TRUE(QTest::qWaitFor([this] { return Rows() == 2; }, kWait));
  const TClientTableModel& model = FForm->ClientModel();
  const QModelIndex v = model.index(RowOf(QStringLiteral("V")), ccName);
  const QModelIndex p = model.index(RowOf(QStringLiteral("P")), ccName);
  EXPECT_FALSE(model.data(v, Qt::DecorationRole).isNull());
  EXPECT_TRUE(model.data(v, Qt::ToolTipRole).toString().contains(QStringLiteral("已验证")));
  EXPECT_TRUE(model.data(p, Qt::DecorationRole).isNull());
  EXPECT_TRUE(Status().contains(QStringLiteral(" · 已验证 1 · 指令签名")))
      << Status().toStdString();
  EXPECT_TRUE(LogText().contains(QStringLiteral("Commands are signed with the key in ") + keyFile));

  // A key others could read is refused by name, and commands go out unsigned.
  FForm.reset();
  QFile::setPermissions(keyFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
  Open();
  EXPECT_TRUE(LogText().contains(QStringLiteral("WARNING: %1: is readable or writable by group or "
                                                "others (mode 0604; use 0600); commands go out "
                                                "unsigned")
                                     .arg(keyFile)))
      << LogText().toStdString();
  EXPECT_FALSE(Status().contains(QStringLiteral("指令签名")));
}

TEST_F(ServerManagerTest, StatusLineAndLogSayWhatHappened) {
  auto clients = ThreeListed({});
  EXPECT_TRUE(Status().startsWith(QStringLiteral("客户端 3 · 核心 10 · 已选 0 · 扫描 ")))
      << Status().toStdString();
  // The dash would stand for no answer so far, but three clients have been listed through their
  // answers.
  EXPECT_FALSE(Status().contains(QStringLiteral("应答 —")));
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(LogText().contains(
        QStringLiteral("Client found: C%1 (127.0.0.1:%2)").arg(i).arg(clients[size_t(i)]->Port())));

  Click("btnExecute");
  EXPECT_TRUE(Status().contains(QStringLiteral("未发送任何指令"))) << Status().toStdString();
  EXPECT_TRUE(LogText().contains(QStringLiteral("Command Restart not sent: no client is checked")));
  EXPECT_EQ(FForm->MsgList().Count(), 3);  // everybody is asked again all the same

  FForm->ClientModel().SetChecked(RowOf(QStringLiteral("C0")), true);
  FForm->ClientModel().SetChecked(RowOf(QStringLiteral("C2")), true);
  // Read as shown, without the refresh that StatusText() makes.
  EXPECT_TRUE(Control<QLabel>("lblStatus")->text().contains(QStringLiteral(" · 已选 2 · ")))
      << Control<QLabel>("lblStatus")->text().toStdString();
  Control<QLineEdit>("edParam")->setText(QStringLiteral("/srv/cluster/queue/"));
  Click("btnExecute");
  EXPECT_TRUE(Status().startsWith(QStringLiteral("客户端 3 · 核心 10 · 已选 2 ")));
  EXPECT_TRUE(Status().endsWith(QStringLiteral("指令 Restart 已发送至 2 个客户端: C0、C2")))
      << Status().toStdString();
  EXPECT_TRUE(LogText().contains(
      QStringLiteral("Command Restart (unsigned) with parameter \"/srv/cluster/queue/\" sent to 2 "
                     "clients: C0 (127.0.0.1:%1), C2 (127.0.0.1:%2)")
          .arg(clients[0]->Port())
          .arg(clients[2]->Port())))
      << LogText().toStdString();

  clients[1]->SetAnswering(false);
  // C1 leaves the requests of the two Executes unanswered; the others answer theirs.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const TUDPMessageList& pending = FForm->MsgList();
        for (int32_t i = 0; i < pending.Count(); ++i)
          if (pending.GetMessage(i).DestPort() != clients[1]->Port()) return false;
        // An empty list would pass the loop above as well, so at least one request to C1 is
        // required.
        return pending.Count() > 0;
      },
      kWait));
  FNow += 3 * kOneSecond;  // the requests left long enough ago to be due
  FForm->TimerTick();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return LogText().contains(
            QStringLiteral("Client not responding: C1 (127.0.0.1:%1), no answer before the tick; "
                           "asked again")
                .arg(clients[1]->Port()));
      },
      kWait))
      << LogText().toStdString();
  // A silent client stays in the totals, so there are still 3 clients and 10 cores; it is only
  // counted a second time as not responding.
  EXPECT_TRUE(Status().startsWith(QStringLiteral("客户端 3 · 核心 10 · 已选 2 ")))
      << Status().toStdString();
  EXPECT_TRUE(Status().contains(QStringLiteral(" · 无响应 1"))) << Status().toStdString();
}

TEST_F(ServerManagerTest, LogPaneOpensInOneClickBelowTheDesignedControls) {
  Open();
  auto* pane = Control<TLogPane>("pnlLog");
  auto* table = Control<QTableView>("lvClients");
  EXPECT_FALSE(pane->isVisible());
  // Taken before the log opens: the pane has to find its room by growing the window, not by moving
  // or shrinking these controls.
  const QSize window = FForm->size();
  const QSize tableSize = table->size();
  const QRect close = Control<QPushButton>("btnClose")->geometry();
  Click("btnLog");
  // Lets the layout settle, so that the sizes compared below are final.
  QApplication::processEvents();
  EXPECT_TRUE(pane->isVisible());
  EXPECT_EQ(FForm->size(), window + QSize(0, pane->height()));
  EXPECT_EQ(table->size(), tableSize);
  EXPECT_EQ(Control<QPushButton>("btnClose")->geometry(), close);
  EXPECT_GT(pane->geometry().top(), Control<QWidget>("Panel2")->geometry().bottom());
  auto* text = Control<QPlainTextEdit>("mmLog");
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_EQ(text->maximumBlockCount(), TLogPane::kMaxLines);

  // Ctrl+F, a word, Enter: the match is selected; Shift+Enter goes back.
  pane->AddNote(QStringLiteral("alpha one"));
  pane->AddNote(QStringLiteral("beta"));
  pane->AddNote(QStringLiteral("alpha two"));
  text->setFocus();
  QTest::keyClick(text, Qt::Key_F, Qt::ControlModifier);
  auto* find = Control<QLineEdit>("edFind");
  ASSERT_TRUE(find->isVisible());
  ASSERT_TRUE(find->hasFocus());
  QTest::keyClicks(find, QStringLiteral("alpha"));
  const auto line = [text] { return text->textCursor().block().text(); };
  QTest::keyClick(find, Qt::Key_Return);
  EXPECT_TRUE(line().endsWith(QStringLiteral("alpha one"))) << line().toStdString();
  QTest::keyClick(find, Qt::Key_Return);
  EXPECT_TRUE(line().endsWith(QStringLiteral("alpha two")));
  QTest::keyClick(find, Qt::Key_Return);  // around the end
  EXPECT_TRUE(line().endsWith(QStringLiteral("alpha one")));
  // From the first match backwards the search goes around the start to the last one.
  QTest::keyClick(find, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_TRUE(line().endsWith(QStringLiteral("alpha two")));
  EXPECT_EQ(text->textCursor().selectedText(), QStringLiteral("alpha"));

  Click("btnLog");
  EXPECT_FALSE(pane->isVisible());
  EXPECT_EQ(FForm->size(), window);

  // Closed while open, the window stores its designed height.
  Click("btnLog");
  const int outer = FForm->frameGeometry().height();
  FForm->close();
  TRegistryKey key;
  ASSERT_TRUE(key.OpenKey(kLayoutKey, false));
  // The pane is hidden when a window opens. If its height were stored too, each session closed
  // with the log open would come back taller by the pane.
  EXPECT_EQ(key.ReadInteger(QStringLiteral("HEIGHT")), outer - pane->height());
}

TEST_F(ServerManagerTest, LogLinesThatComeInOneGoKeepTheLastOnesInOrder) {
  Open();
  TLogPane& pane = FForm->LogPane();
  // More than the pane keeps, then a few more into a full pane.
  int count = 0;
  for (const int more : {TLogPane::kMaxLines + 100, 300}) {
    // The end is fixed before the loop starts, because count itself moves on with each note.
    for (const int last = count + more; count < last;)
      pane.AddNote(QStringLiteral("note %1").arg(count++));
    QApplication::processEvents();
    const QTextDocument& text = *pane.Text().document();
    ASSERT_EQ(text.blockCount(), TLogPane::kMaxLines);
    // After the first batch the oldest line kept is note 100, and after the second note 400, so
    // lines are dropped from the front only.
    EXPECT_TRUE(text.firstBlock().text().endsWith(
        QStringLiteral(" note %1").arg(count - TLogPane::kMaxLines)));
    EXPECT_TRUE(text.lastBlock().text().endsWith(QStringLiteral(" note %1").arg(count - 1)));
  }
}

TEST_F(ServerManagerTest, DamagedDatagramsReachTheLogSummedUp) {
  Open();
  LoopbackUdp junk;
  const auto port = static_cast<uint16_t>(FForm->Connection().ConnectionPort());
  constexpr int kJunk = 2000;
  for (int i = 0; i < kJunk; ++i) ASSERT_TRUE(junk.SendTo(port, QByteArray("QX_UDP junk", 11)));
  // The counter takes in every damaged datagram, including those the log will not show, so it has
  // to reach the full 2000.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return FForm->Connection().ReceiveCounters().Undecodable == uint64_t(kJunk); }, kWait));
  QApplication::processEvents();
  // Only the first few of one window get a line each; the rest are held back for the summary.
  EXPECT_EQ(LogText().count(QStringLiteral("Undecodable datagram")), TLogFeed::kShownPerWindow);
  // Moves the log's clock to the end of the window and flushes, so the summary appears without
  // waiting for real time to pass.
  FLogMs += TLogFeed::kSummaryWindowMs;
  FForm->LogPane().Feed().Flush();
  EXPECT_TRUE(LogText().contains(QRegularExpression(
      QStringLiteral("\\d+ damaged datagrams from 127\\.0\\.0\\.1 in the last minute"))))
      << LogText().toStdString();
  // Bounds the whole log: 2000 datagrams must not become anything like 2000 lines.
  EXPECT_LT(LogText().count(QLatin1Char('\n')), 20);
}

// Produces the pictures for the documentation when TOVRIN_SCREENSHOT names the file of the
// window: beside it log-pane.png, status-line.png and confirm-shutdown.png. The share directory is
// TOVRIN_SCREENSHOT_SHARE_DIR when it is set (a folder such as /srv/cluster/queue/ made for it).
TEST_F(ServerManagerTest, Screenshot) {
  const QString file = EnvironmentVariable("TOVRIN_SCREENSHOT");
  if (file.isEmpty()) GTEST_SKIP() << "TOVRIN_SCREENSHOT names no file";
  const QString shareDir = EnvironmentVariable("TOVRIN_SCREENSHOT_SHARE_DIR");
  if (!shareDir.isEmpty()) {
    TRegistryKey key;
    ASSERT_TRUE(key.OpenKey(kSettingsKey, true));
    key.WriteString(QStringLiteral("ShareDir"), shareDir);
    CreateServerSettings();
  }
  const struct {
    const char* name;
    double speed;
    int32_t cores;
    const char16_t* job;
    int32_t done;
  } rows[] = {{"NODE1:calc", 3600, 16, u"风洞_模型A.dat", 128},
              {"NODE2:calc", 3200, 8, u"", 97},
              {"NODE3:calc", 2394, 8, u"桥梁_载荷.dat", 64},
              {"LAB-PC4:anna", 1800, 4, u"", 12}};
  std::vector<std::unique_ptr<TFakeClient>> clients;
  for (const auto& row : rows) {
    clients.push_back(Client(QString::fromLatin1(row.name), row.speed, row.cores));
    TClientInfo& info = clients.back()->Info();
    info.SetOSVersion(QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    info.SetCurrentJob(QString::fromUtf16(row.job));
    info.SetNrJobsDone(row.done);
    info.SetExeLocation(QStringLiteral("/opt/cluster/client"));
    Present(*clients.back(), QString::number(clients.back()->Port()) + QStringLiteral(".clt"));
  }
  const QString folder = QFileInfo(file).absolutePath() + QLatin1Char('/');
  FOptions.ConfirmTargets = [&](QWidget* owner, const TConfirmQuestion& question) {
    // The real question, pictured and answered with Return: its default, Cancel.
    QTimer::singleShot(300, [&] {
      QWidget* box = QApplication::activeModalWidget();
      ASSERT_NE(box, nullptr);
      EXPECT_TRUE(box->grab().save(folder + QStringLiteral("confirm-shutdown.png"), "PNG"));
      QTest::keyClick(box, Qt::Key_Return);
    });
    return AskConfirmTargets(owner, question);
  };
  Open();
  ASSERT_TRUE(QTest::qWaitFor([this] { return Rows() == 4; }, kWait));
  FForm->ClientModel().SetChecked(0, true);
  FForm->ClientModel().SetChecked(2, true);
  Control<QLineEdit>("edParam")->setText(QStringLiteral("/srv/cluster/queue/jobs/"));
  Click("btnLog");
  Click("btnExecute");
  ASSERT_TRUE(QTest::qWaitFor([&] { return clients[0]->Count(umtCommand) == 1; }, kWait));
  Control<QComboBox>("cbCommand")->setCurrentIndex(1);
  Click("btnExecute");
  EXPECT_EQ(clients[0]->Count(umtCommand), 1);  // cancelled
  Control<QComboBox>("cbCommand")->setCurrentIndex(0);
  QTest::qWait(600);
  ASSERT_TRUE(FForm->grab().save(file, "PNG"));
  ASSERT_TRUE(
      Control<QWidget>("pnlLog")->grab().save(folder + QStringLiteral("log-pane.png"), "PNG"));
  ASSERT_TRUE(
      Control<QWidget>("Panel2")->grab().save(folder + QStringLiteral("status-line.png"), "PNG"));
}

TEST(ServerManagerStartTest, NoFreePortGivesNoWindow) {
  TestSandbox sandbox;
  // Held on loopback, the ports cannot be bound on all addresses either.
  const int32_t first = FreeUdpPort();
  // Takes the ten ports from first to first + 9, the very ones the console would try.
  const auto held = HoldUdpPorts(static_cast<uint16_t>(first), 10);
  // If one of them cannot be held, the test proves nothing and is skipped instead of failing.
  if (held.empty()) GTEST_SKIP() << "a port from " << first << " up is taken by someone else";
  TRegistryKey key;
  ASSERT_TRUE(key.OpenKey(kSettingsKey, true));
  key.WriteInteger(QStringLiteral("DefaultPort"), first);
  CreateServerSettings();
  TServerManagerOptions options;
  options.Roster.LocalAddresses = [] { return QStringList{TFakeClient::kIP}; };
  // Compared after the failed Create() to show that no hidden top-level window is left behind.
  const auto windows = QApplication::topLevelWidgets().size();
  EXPECT_EQ(TfrmServerManager::Create(options), nullptr);
  EXPECT_EQ(QApplication::topLevelWidgets().size(), windows);
  FreeServerSettings();
}

}  // namespace

namespace {

// The time the status line gives for the last answer.
QString AnswerTime(const QString& status) {
  const QRegularExpressionMatch match =
      QRegularExpression(QStringLiteral("应答 (\\S+)")).match(status);
  return match.captured(1);
}

TEST_F(ServerManagerTest, TheLastAnswerTimeStaysWhenEveryClientFallsSilent) {
  auto clients = ThreeListed({});
  const QString answered = AnswerTime(Status());
  ASSERT_NE(answered, QStringLiteral("—"));
  // A second later by either clock, nobody answers: the ticks only mark them not responding.
  QTest::qWait(1100);
  FNow += kOneSecond;
  for (auto& client : clients) client->SetAnswering(false);
  TickAndSettle({clients[0].get(), clients[1].get(), clients[2].get()});
  FNow += 10 * kOneSecond;
  FForm->TimerTick();
  ASSERT_TRUE(QTest::qWaitFor([this] { return FForm->Roster().NotRespondingCount() == 3; }, kWait));
  EXPECT_EQ(AnswerTime(Status()), answered);
}

TEST_F(ServerManagerTest, TheRowMenuRestartsThatClientAloneAndDetailsShowIt) {
  auto clients = ThreeListed({0});
  ASSERT_TRUE(NoPending());
  const int row = RowOf(QStringLiteral("C1"));
  // The menu is run as the operator runs it: opened, its item chosen.
  QTimer::singleShot(0, [] {
    QWidget* menu = QApplication::activePopupWidget();
    ASSERT_NE(menu, nullptr);
    menu->findChild<QAction*>(QStringLiteral("actRestart"))->trigger();
    menu->close();
  });
  emit FForm->ClientView().RowMenuRequested(row, QPoint(10, 10));
  ASSERT_TRUE(QTest::qWaitFor([&] { return clients[1]->Count(umtCommand) == 1; }, kWait));
  ASSERT_TRUE(Drained());
  EXPECT_EQ(clients[0]->Count(umtCommand), 0);  // checked, but not the row of the menu
  EXPECT_EQ(clients[2]->Count(umtCommand), 0);
  EXPECT_TRUE(LogText().contains(QStringLiteral("sent to 1 client: C1")))
      << LogText().toStdString();

  FForm->ClientView().setFocus();
  ASSERT_TRUE(FForm->ClientView().SelectModelRow(row));
  QTest::keyClick(&FForm->ClientView(), Qt::Key_Return);
  TClientDetails* details = FForm->Details();
  ASSERT_NE(details, nullptr);
  EXPECT_TRUE(details->isVisible());
  EXPECT_EQ(details->accessibleName(), QStringLiteral("详情"));
  const QStringList fields = details->FieldLines();
  EXPECT_TRUE(fields.contains(QStringLiteral("客户端名称: C1")));
  EXPECT_TRUE(
      fields.contains(QStringLiteral("地址: %1:%2").arg(TFakeClient::kIP).arg(clients[1]->Port())));
  EXPECT_TRUE(fields.contains(QStringLiteral("状态: 响应")));
  const QString log =
      details->findChild<QPlainTextEdit*>(QStringLiteral("mmClientLog"))->toPlainText();
  EXPECT_TRUE(log.contains(QStringLiteral("指令 Restart"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Client found: C1"))) << log.toStdString();
}

TEST_F(ServerManagerTest, TheFilterNarrowsTheTableSelectAllAndTheStatusLine) {
  auto clients = ThreeListed({});
  TClientFilterBar& filter = FForm->FilterBar();
  EXPECT_FALSE(Status().contains(QStringLiteral("· 显示")));
  // Ctrl+F from the table reaches the filter.
  FForm->ClientView().setFocus();
  QTest::keyClick(&FForm->ClientView(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(filter.TextField().hasFocus());
  QTest::keyClicks(&filter.TextField(), QStringLiteral("c1"));
  EXPECT_EQ(FForm->ClientView().Proxy().rowCount(), 1);
  EXPECT_TRUE(Status().contains(QStringLiteral("显示 1 / 3"))) << Status().toStdString();

  Click("btnSelectAll");
  TClientTableModel& model = FForm->ClientModel();
  for (int row = 0; row < 3; ++row) EXPECT_EQ(model.IsChecked(row), Cell(row, 0) == "C1") << row;
  EXPECT_TRUE(Status().contains(QStringLiteral("已选择 1 个显示的客户端")))
      << Status().toStdString();

  QTest::keyClick(&filter.TextField(), Qt::Key_Escape);
  EXPECT_TRUE(filter.Text().isEmpty());
  EXPECT_FALSE(Status().contains(QStringLiteral("· 显示")));
  // Without a filter it checks all, as before.
  Click("btnSelectAll");
  for (int row = 0; row < 3; ++row) EXPECT_TRUE(model.IsChecked(row)) << row;

  // Kept with the layout: filter, state and sort come back.
  filter.SetText(QStringLiteral("C"));
  filter.SetState(TStateFilter::Checked);
  emit FForm->ClientView().horizontalHeader()->sectionClicked(ccCPUSpeed);
  FForm->close();
  Open();
  EXPECT_EQ(FForm->FilterBar().Text(), QStringLiteral("C"));
  EXPECT_EQ(FForm->FilterBar().State(), TStateFilter::Checked);
  EXPECT_EQ(FForm->ClientView().Proxy().SortColumn(), int(ccCPUSpeed));
}

}  // namespace

namespace {

TEST_F(ServerManagerTest, AStatusLineTooLongIsCutWithAnEllipsisAndToldWhole) {
  auto clients = ThreeListed({0, 1});
  Click("btnExecute");
  const auto* status = Control<TElidedLabel>("lblStatus");
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return Status().contains(QStringLiteral("已发送至")); }, kWait));
  FForm->resize(FForm->minimumWidth(), FForm->height());
  ASSERT_TRUE(QTest::qWaitFor([&] { return status->ShownText().endsWith(QChar(0x2026)); }, kWait))
      << status->ShownText().toStdString();
  EXPECT_EQ(status->toolTip(), status->text());
  EXPECT_TRUE(status->text().startsWith(status->ShownText().chopped(1)));
}

}  // namespace

namespace {

TEST_F(ServerManagerTest, TheLogPaneNeverTakesTheWindowOffTheScreen) {
  Open();
  const QRect available = FForm->screen()->availableGeometry();
  const struct {
    int height;  // outer, as stored
    bool atBottom;
  } cases[] = {{700, true}, {available.height(), false}, {395, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    FForm->resize(FForm->width(), c.height - (FForm->frameGeometry().height() - FForm->height()));
    FForm->move(available.left(), c.atBottom
                                      ? available.bottom() - FForm->frameGeometry().height() + 1
                                      : available.top());
    QApplication::processEvents();
    const int before = FForm->frameGeometry().height();
    FForm->ShowLog(true);
    QApplication::processEvents();
    EXPECT_TRUE(available.contains(FForm->frameGeometry()))
        << FForm->frameGeometry().top() << " " << FForm->frameGeometry().bottom();
    EXPECT_TRUE(Control<TLogPane>("pnlLog")->isVisible());
    FForm->ShowLog(false);
    QApplication::processEvents();
    EXPECT_EQ(FForm->frameGeometry().height(), before);
  }
}

TEST_F(ServerManagerTest, AtTheLeastSizeNoControlOverlapsAnother) {
  Open();
  FForm->resize(FForm->minimumSize());
  QApplication::processEvents();
  QList<QWidget*> controls;
  for (const char* name :
       {"edShareDir", "btnShareDir", "edFilter", "cbStateFilter", "btnNotRespondingFirst",
        "lvClients", "btnSelectAll", "chkAutoRefresh", "btnRefresh", "cbCommand", "Label2",
        "edParam", "btnExecute", "btnSelDir", "btnSelFile", "btnLog", "lblStatus", "btnClose"})
    controls << Control<QWidget>(name);
  for (int i = 0; i < controls.size(); ++i) {
    const QRect a(controls[i]->mapTo(FForm.get(), QPoint(0, 0)), controls[i]->size());
    EXPECT_TRUE(FForm->rect().contains(a)) << controls[i]->objectName().toStdString();
    for (int j = i + 1; j < controls.size(); ++j) {
      const QRect b(controls[j]->mapTo(FForm.get(), QPoint(0, 0)), controls[j]->size());
      EXPECT_FALSE(a.intersects(b)) << controls[i]->objectName().toStdString() << " over "
                                    << controls[j]->objectName().toStdString();
    }
  }
}

}  // namespace

namespace {

TEST_F(ServerManagerTest, AFloodOfOtherLinesNeverPushesTheCommandsOutOfTheLog) {
  auto clients = ThreeListed({1});
  Click("btnExecute");
  ASSERT_TRUE(QTest::qWaitFor([&] { return clients[1]->Count(umtCommand) == 1; }, kWait));
  TLogPane& log = FForm->LogPane();
  for (int i = 0; i < TLogPane::kMaxLines + 100; ++i) log.AddNote(QStringLiteral("note %1").arg(i));
  QApplication::processEvents();
  EXPECT_FALSE(LogText().contains(QStringLiteral("Command Restart")));
  auto* kind = Control<QComboBox>("cbLogKind");
  kind->setCurrentIndex(1);  // 指令
  EXPECT_TRUE(LogText().contains(QStringLiteral("Command Restart"))) << LogText().toStdString();
  EXPECT_FALSE(LogText().contains(QStringLiteral("note ")));
  // The details find it too.
  EXPECT_FALSE(log.LinesWith(QStringLiteral("Command Restart")).isEmpty());
  kind->setCurrentIndex(3);  // 网络
  EXPECT_FALSE(LogText().contains(QStringLiteral("Command Restart")));
  EXPECT_FALSE(LogText().contains(QStringLiteral("note ")));
  kind->setCurrentIndex(0);
  EXPECT_TRUE(LogText().contains(QStringLiteral("note %1").arg(TLogPane::kMaxLines + 99)));
}

}  // namespace

namespace {

// Chooses the item of that name in the row menu of `row`, as the operator does.
void ChooseInRowMenu(TfrmServerManager& form, int row, const char* item) {
  QTimer::singleShot(0, [item] {
    QWidget* menu = QApplication::activePopupWidget();
    ASSERT_NE(menu, nullptr);
    QAction* action = menu->findChild<QAction*>(QString::fromLatin1(item));
    EXPECT_NE(action, nullptr) << item;
    if (action) action->trigger();
    menu->close();
  });
  emit form.ClientView().RowMenuRequested(row, QPoint(10, 10));
}

// The window's alerts with the shipped rules, told to a recording notification service on a
// session bus of the test's own.
class TNotificationDesk {
 public:
  // False when the bus or the service cannot be had.
  bool Attach(TServerManagerOptions& AOptions) {
    if (FBus.Address.isEmpty()) return false;
    FService = FBus.Connect(QStringLiteral("service"));
    if (!Notifications.Register(*FService)) return false;
    AOptions.Alerts.Rules = ParseAlertRules(DefaultAlertRules(), QStringLiteral("defaults"));
    AOptions.Alerts.Bus = FBus.Connect(QStringLiteral("console"));
    return true;
  }
  QDBusConnection& Service() { return *FService; }

  TFakeNotifications Notifications;

 private:
  TPrivateBus FBus;
  std::optional<QDBusConnection> FService;
};

// The lines of the user's record of commands.
QStringList RecordLines() {
  QFile file(DefaultAuditPath());
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace

TEST_F(ServerManagerTest, WhenIdleWaitsForAnIdleAnswerSurvivesARestartAndIsCancelledFromTheMenu) {
  auto busy = Client(QStringLiteral("B"), 3000);
  busy->Info().SetCurrentJob(QStringLiteral("render"));
  busy->Info().SetJobQueueLength(2);
  Present(*busy, QStringLiteral("b.clt"));
  Open();
  ASSERT_TRUE(QTest::qWaitFor([this] { return Rows() == 1; }, kWait));
  EXPECT_TRUE(FForm->ClientView().isColumnHidden(ccPendingCommand));
  FForm->ClientModel().SetChecked(0, true);
  Control<QCheckBox>("chkWhenIdle")->setChecked(true);
  Click("btnExecute");
  EXPECT_EQ(Cell(0, ccPendingCommand), QStringLiteral("待重启"));
  EXPECT_FALSE(FForm->ClientView().isColumnHidden(ccPendingCommand));
  ASSERT_TRUE(RecordLines().last().contains(QStringLiteral("\"when_idle\":true")))
      << RecordLines().join('\n').toStdString();

  // Waits until the console has taken the client's answer to the tick's request.
  const auto answered = [&] {
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Rows() == 1 && FForm->Roster().ClientState(0).LastAnswer == FNow; }, kWait));
  };
  // A busy answer keeps it waiting; so does a restart of the console.
  FNow += 1.0 / 86400;
  TickAndSettle({busy.get()});
  answered();
  FForm->TimerTick();
  EXPECT_EQ(busy->Count(umtCommand), 0);
  FForm->close();
  FForm.reset();
  FTester.reset();
  Open();
  ASSERT_TRUE(QTest::qWaitFor([this] { return Rows() == 1; }, kWait));
  EXPECT_EQ(Cell(0, ccPendingCommand), QStringLiteral("待重启"));
  FForm->ClientView().setFocus();
  ASSERT_TRUE(FForm->ClientView().SelectModelRow(0));
  QTest::keyClick(&FForm->ClientView(), Qt::Key_Return);
  ASSERT_NE(FForm->Details(), nullptr);
  const auto* shown = FForm->Details()->findChild<QLabel*>(QStringLiteral("lblClientPending"));
  EXPECT_EQ(shown->text(), QStringLiteral("待重启"));

  ChooseInRowMenu(*FForm, 0, "actCancelPending");
  EXPECT_EQ(Cell(0, ccPendingCommand), QString());
  EXPECT_EQ(shown->text(), QStringLiteral("无"));
  EXPECT_TRUE(RecordLines().last().contains(QStringLiteral("\"outcome\":\"cancelled\"")))
      << RecordLines().last().toStdString();

  // Given again, it goes out at the first tick after an answer that shows the client idle.
  FForm->ClientModel().SetChecked(0, true);
  Control<QComboBox>("cbCommand")->setCurrentIndex(1);
  Control<QCheckBox>("chkWhenIdle")->setChecked(true);
  Click("btnExecute");
  ASSERT_EQ(FAsked.size(), 1u);  // a Shut_Down is asked before it waits
  EXPECT_EQ(Cell(0, ccPendingCommand), QStringLiteral("待关掉"));
  busy->Info().SetCurrentJob(QString());
  busy->Info().SetJobQueueLength(0);
  FNow += 1.0 / 86400;
  TickAndSettle({busy.get()});
  answered();
  EXPECT_EQ(busy->Count(umtCommand), 0);  // its idle answer came after that tick
  FForm->TimerTick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return busy->Count(umtCommand) == 1; }, kWait));
  EXPECT_EQ(Cell(0, ccPendingCommand), QString());
  EXPECT_TRUE(LogText().contains(QStringLiteral("sent when idle"))) << LogText().toStdString();
}

TEST_F(ServerManagerTest, ARestartIsAskedOnlyAboveConfirmRestartAboveAndNeverWithZero) {
  {
    TRegistryKey key;
    ASSERT_TRUE(key.OpenKey(kLayoutKey, true));
    key.WriteInteger(QStringLiteral("ConfirmRestartAbove"), 2);
  }
  auto clients = ThreeListed({0, 1});
  ASSERT_TRUE(Drained());
  Click("btnExecute");  // two: not asked
  ASSERT_TRUE(QTest::qWaitFor([&] { return clients[1]->Count(umtCommand) == 1; }, kWait));
  EXPECT_TRUE(FAsked.empty());

  FForm->ClientModel().SetChecked(2, true);
  FConfirm = {false, false};
  Click("btnExecute");  // three: asked, with every target
  ASSERT_EQ(FAsked.size(), 1u);
  EXPECT_EQ(FAsked[0], (QStringList{"C0", "C1", "C2"}));
  ASSERT_TRUE(Drained());
  EXPECT_EQ(clients[2]->Count(umtCommand), 0);

  FForm->close();
  FForm.reset();
  FTester.reset();
  {
    TRegistryKey key;
    ASSERT_TRUE(key.OpenKey(kLayoutKey, true));
    key.WriteInteger(QStringLiteral("ConfirmRestartAbove"), 0);
  }
  Open();
  ASSERT_TRUE(QTest::qWaitFor([this] { return Rows() == 3; }, kWait));
  for (int row = 0; row < 3; ++row) FForm->ClientModel().SetChecked(row, true);
  Click("btnExecute");
  ASSERT_TRUE(QTest::qWaitFor([&] { return clients[2]->Count(umtCommand) == 1; }, kWait));
  EXPECT_EQ(FAsked.size(), 1u);
}

TEST(ConfirmDialogTest, ListsEveryTargetWithTheCountAndCancelIsTheDefault) {
  TConfirmQuestion question{protocol::kShutDown, {}, {}, false, true};
  for (int i = 0; i < 300; ++i) {
    question.Names << QStringLiteral("n%1").arg(i);
    question.Addresses.push_back({QStringLiteral("10.0.1.%1").arg(i % 250), 21000 + i});
  }
  question.Names[299] = QStringLiteral("evil\u202Eexe");
  QString shownText;
  int shownCount = 0;
  QString lastLine;
  bool offered = false;
  const auto inspect = [&](bool send) {
    QTimer::singleShot(0, [&, send] {
      QWidget* box = QApplication::activeModalWidget();
      ASSERT_NE(box, nullptr);
      auto* list = box->findChild<QListWidget*>(QStringLiteral("lstConfirmTargets"));
      ASSERT_NE(list, nullptr);
      shownCount = list->count();
      lastLine = list->item(list->count() - 1)->text();
      shownText = box->findChild<QLabel*>(QStringLiteral("lblConfirmQuestion"))->text();
      offered = box->findChild<QCheckBox*>(QStringLiteral("chkDontAsk")) != nullptr;
      if (send)
        box->findChild<QPushButton*>(QStringLiteral("btnConfirmSend"))->click();
      else
        QTest::keyClick(box, Qt::Key_Return);
    });
  };
  inspect(false);
  EXPECT_FALSE(AskConfirmTargets(nullptr, question).Send);
  EXPECT_EQ(shownCount, 300);
  EXPECT_TRUE(shownText.contains(QStringLiteral("300 个客户端"))) << shownText.toStdString();
  EXPECT_FALSE(lastLine.contains(QChar(0x202E))) << lastLine.toStdString();
  EXPECT_TRUE(lastLine.endsWith(QStringLiteral("(10.0.1.49:21299)"))) << lastLine.toStdString();
  EXPECT_TRUE(offered);

  question.Command = protocol::kRestart;
  question.OfferDontAsk = false;
  inspect(true);
  EXPECT_TRUE(AskConfirmTargets(nullptr, question).Send);
  EXPECT_FALSE(offered);
}

TEST_F(ServerManagerTest, ADropIsOneNoticeCountedOpensItsDetailsAndIsSilencedFromTheMenu) {
  TNotificationDesk desk;
  ASSERT_TRUE(desk.Attach(FOptions)) << "no session bus of the test's own";
  const std::vector<TNotifyCall>& notices = desk.Notifications.Calls;
  FOptions.Roster.DropAfterMissedTicks = 1;  // a tick drops a silent client
  auto clients = ThreeListed({});
  QLabel* indicator = Control<QLabel>("lblAlerts");
  EXPECT_TRUE(indicator->isHidden());

  // Another client that answers once and then falls silent: its drop is the alert.
  auto quiet = Client(QStringLiteral("Q"), 500);
  Present(*quiet, QStringLiteral("q.clt"));
  FForm->FindClients();
  ASSERT_TRUE(QTest::qWaitFor([this] { return Rows() == 4; }, kWait));
  const TClientAddress address{TFakeClient::kIP, quiet->Port()};
  quiet->SetAnswering(false);
  TickAndSettle({clients[0].get(), clients[1].get(), clients[2].get(), quiet.get()});
  ASSERT_TRUE(QTest::qWaitFor([this] { return FForm->MsgList().Count() == 1; }, kWait));
  FForm->TimerTick();
  ASSERT_EQ(Rows(), 3);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notices.empty(); }, kWait));
  EXPECT_EQ(notices[0].Body, QStringLiteral("1 个客户端已掉线: Q"));
  EXPECT_TRUE(indicator->isVisible());
  EXPECT_EQ(indicator->text(), QStringLiteral("1 个警报"));
  EXPECT_TRUE(LogText().contains(QStringLiteral("警报 dropped: 1 个客户端已掉线: Q")))
      << LogText().toStdString();

  // Back in the list, still dropped by the rule until the next tick resolves it: its details
  // open from the notification's action and name the alert.
  quiet->SetAnswering(true);
  FForm->FindClients();
  ASSERT_TRUE(QTest::qWaitFor([this] { return Rows() == 4; }, kWait));
  QDBusMessage action = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                   QStringLiteral("org.freedesktop.Notifications"),
                                                   QStringLiteral("ActionInvoked"));
  action << uint(41) << QStringLiteral("details");
  ASSERT_TRUE(desk.Service().send(action));
  ASSERT_TRUE(
      QTest::qWaitFor([this] { return FForm->Details() && FForm->Details()->isVisible(); }, kWait));
  EXPECT_EQ(FForm->Details()->Client(), address);
  EXPECT_TRUE(FForm->Details()
                  ->findChild<QLabel*>(QStringLiteral("lblClientAlerts"))
                  ->text()
                  .startsWith(QStringLiteral("dropped (自 ")));

  // Silenced from its row's menu: recorded, and no longer counted.
  ChooseInRowMenu(*FForm, RowOf(QStringLiteral("Q")), "actSilence");
  EXPECT_TRUE(RecordLines().last().contains(QStringLiteral("\"kind\":\"silence\"")))
      << RecordLines().last().toStdString();
  EXPECT_TRUE(RecordLines().last().contains(QStringLiteral("name==\\\"Q\\\"")))
      << RecordLines().last().toStdString();
  EXPECT_TRUE(indicator->isHidden());
  EXPECT_TRUE(Status().contains(QStringLiteral("Q 的警报已静默 2 小时"))) << Status().toStdString();
}

TEST_F(ServerManagerTest, AnAnswerSignedWithAnotherKeyIsOneKeyChangedNotice) {
  TNotificationDesk desk;
  ASSERT_TRUE(desk.Attach(FOptions)) << "no session bus of the test's own";
  const std::vector<TNotifyCall>& notices = desk.Notifications.Calls;
  auto signing = Client(QStringLiteral("K"), 3000);
  signing->SetSigningKey(TSecretKey::Generate());
  Present(*signing, QStringLiteral("k.clt"));
  Open();
  ASSERT_TRUE(
      QTest::qWaitFor([this] { return Rows() == 1 && FForm->Roster().Verified(0); }, kWait));
  TickAndSettle({signing.get()});

  signing->SetSigningKey(TSecretKey::Generate());
  for (int tick = 0; tick < 2; ++tick) {
    FNow += 1.0 / 86400;
    TickAndSettle({signing.get()});
  }
  FForm->TimerTick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notices.empty(); }, kWait));
  QTest::qWait(200);  // nothing more comes
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].Body, QStringLiteral("1 个客户端密钥已更换: K"));
  EXPECT_EQ(FForm->Alerts().ActiveFor({TFakeClient::kIP, signing->Port()}).size(), 1u);
}
