/*
 * Builds the console's window around a roster of clients. Create makes the controls, then
 * FormCreate starts the roster, loads the stored layout and sets FCreated, which other methods
 * check before they rely on it. The roster reports back through callbacks: changes refresh the
 * model, events go to the log, the history and the alerts, and ticks drive the links. Commands
 * from the panel and from the row menu meet in SendCommand, which asks where needed and then sends
 * or leaves the command waiting. FormDestroy ends all this once, on closing or on destruction.
 */
#include "app/ServerManagerForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "app/ClientColumns.h"
#include "app/ClientDetails.h"
#include "app/ClientFilterBar.h"
#include "app/ClientRowMenu.h"
#include "app/ClientTableView.h"
#include "app/ElidedLabel.h"
#include "app/LogPane.h"
#include "app/StatusText.h"
#include "app/TableDump.h"
#include "audit/CommandRecord.h"
#include "cluster/ServerSettings.h"
#include "net/CommandLimit.h"
#include "net/Protocol.h"
#include "net/SigningKeys.h"
#include "platform/Environment.h"
#include "platform/Exceptions.h"
#include "platform/PathUtils.h"
#include "platform/RegistryKey.h"
#include "support/PrintableText.h"

namespace tovrin {

namespace {

const QString kLayoutKey = QStringLiteral("\\Software\\quelb\\Halvex\\Settings\\TovrinForm");
constexpr int kMinColumnWidth = 30;
// A stored column width beyond this is taken as this.
constexpr int kMaxColumnWidth = 2000;
constexpr int kDumpDelayMs = 250;
constexpr int kStatusIntervalMs = 500;
constexpr int kLogPaneHeight = 180;
// Names a notice of the status line lists.
constexpr int kNoticeNames = 3;
// 0 here turns off the question before a shut-down; the value below is the number of clients up to
// which a restart goes out unasked, with 0 for no question at all.
const QString kConfirmValue = QStringLiteral("ConfirmShutDown");
const QString kConfirmRestartValue = QStringLiteral("ConfirmRestartAbove");
// The order and the filter of the table, kept with the layout.
const QString kSortColumnValue = QStringLiteral("SortColumn");
const QString kSortOrderValue = QStringLiteral("SortOrder");
const QString kQuietFirstValue = QStringLiteral("NotRespondingFirst");
const QString kFilterStateValue = QStringLiteral("FilterState");
const QString kFilterTextValue = QStringLiteral("FilterText");

// Five names give the first three and 等; three or fewer are listed in full.
QString NoticeNames(const QStringList& names) {
  QString text = names.mid(0, kNoticeNames).join(QStringLiteral("、"));
  if (names.size() > kNoticeNames) text += QStringLiteral(" 等");
  return text;
}

QFont ConsoleFont() {
  QFont font = QApplication::font();
  const QString family = QStringLiteral("WenQuanYi Micro Hei");
  // Set only where the family is installed; otherwise the application's own family stays.
  if (QFontDatabase::families().contains(family)) font.setFamily(family);
  font.setPointSize(8);
  return font;
}

// A layout with the given margins around one widget.
QBoxLayout* WithMargins(QWidget* widget, int left, int top, int right, int bottom) {
  auto* box = new QVBoxLayout;
  box->setContentsMargins(left, top, right, bottom);
  box->addWidget(widget);
  return box;
}

QPushButton* MakeButton(const QString& name, const QString& text, QSize size, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setFixedSize(size);
  return button;
}

// The stored value, or nothing when it is absent or not a number.
std::optional<int32_t> StoredInteger(const TRegistryKey& key, const QString& name) {
  if (!key.ValueExists(name)) return std::nullopt;
  // A value stored with another type makes the read throw; it then counts as absent and the
  // caller's default applies.
  try {
    return key.ReadInteger(name);
  } catch (const ERegistryException&) {
    return std::nullopt;
  }
}

// Sets the minimum width of every column to 30 for what the user does from now on; widths set
// before stay as they are, also narrower ones.
void SetMinColumnWidths(QTableView* view) {
  QHeaderView* header = view->horizontalHeader();
  QObject::connect(header, &QHeaderView::sectionResized, header,
                   [header](int logical, int, int newSize) {
                     // This resize emits sectionResized once more, with 30, which is not below the
                     // minimum, so it ends there.
                     if (newSize < kMinColumnWidth) header->resizeSection(logical, kMinColumnWidth);
                   });
}

}  // namespace

namespace {

// Every command of the window goes to the user's record of commands before it is sent. Where the
// state folder cannot be made the record's appends fail, and then no command is sent.
TServerManagerOptions Recorded(TServerManagerOptions AOptions) {
  // A record that the caller supplies is used as it is.
  if (AOptions.Roster.CommandRecord) return AOptions;
  QString path;
  try {
    path = DefaultAuditPath();
  } catch (const Exception&) {
    // Left empty: each append then fails with the reason.
  }
  AOptions.Roster.CommandRecord = std::make_shared<TCommandRecord>(
      path, TAuditOrigin::CurrentProcess(QStringLiteral("Tovrin")));
  return AOptions;
}

}  // namespace

// Null when the roster cannot start. The half-made window is destroyed on the way out, and as
// FCreated is still false its layout is not saved.
std::unique_ptr<TfrmServerManager> TfrmServerManager::Create(TServerManagerOptions options) {
  std::unique_ptr<TfrmServerManager> form(new TfrmServerManager(std::move(options)));
  if (!form->FormCreate()) return nullptr;
  return form;
}

// The roster is given options that already hold a command record, and the model works on the
// roster's own client list. The sources set below are asked whenever the model needs a value, so
// they show the roster's present state; the pending source answers null until StartRoster has made
// FPending.
TfrmServerManager::TfrmServerManager(TServerManagerOptions options)
    : FOptions(Recorded(std::move(options))),
      FRoster(std::make_unique<TRoster>(FOptions.Roster)),
      FModel(std::make_unique<TClientTableModel>(FRoster->ClientList())) {
  FModel->SetStateSource([this](int row) { return &FRoster->ClientState(row); });
  FModel->SetVerifiedSource([this](int row) { return FRoster->Verified(row); });
  FModel->SetClock([this] { return FRoster->CurrentTime(); });
  FModel->SetPendingSource([this](const TClientAddress& client) {
    return FPending ? FPending->PendingFor(client) : nullptr;
  });
  // Started by the first change and not restarted by later ones, so steady changes cannot put off
  // the writing: it comes 250 ms after the first.
  FDumpTimer.setSingleShot(true);
  FDumpTimer.setInterval(kDumpDelayMs);
  connect(&FDumpTimer, &QTimer::timeout, this,
          [this] { WriteTableDump(FOptions.TableDumpFile, *FModel); });
  // Whatever changes what the table shows, check marks included, is written; the model tells.
  const TClientTableModel* model = FModel.get();
  connect(model, &QAbstractItemModel::dataChanged, this, &TfrmServerManager::TableChanged);
  connect(model, &QAbstractItemModel::rowsInserted, this, &TfrmServerManager::TableChanged);
  connect(model, &QAbstractItemModel::rowsRemoved, this, &TfrmServerManager::TableChanged);
  connect(model, &QAbstractItemModel::modelReset, this, &TfrmServerManager::TableChanged);
  connect(model, &QAbstractItemModel::layoutChanged, this, &TfrmServerManager::TableChanged);
  // A mark the operator sets is counted in the status line at once, not at the next refresh of
  // it; answers change other roles and leave it to the timer.
  connect(model, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
            if (roles.contains(Qt::CheckStateRole)) UpdateStatus();
          });
  BuildControls();
  // Only set up here; FormCreate starts it once the roster runs.
  FStatusTimer.setInterval(kStatusIntervalMs);
  connect(&FStatusTimer, &QTimer::timeout, this, [this] { UpdateStatus(); });
}

TfrmServerManager::~TfrmServerManager() {
  // Does nothing when closeEvent has been through it already.
  FormDestroy();
  // The view is a child widget and is deleted by the base class, after the members of this class;
  // without this it would still point to a deleted model.
  lvClients->setModel(nullptr);
}

// Creates the controls from top to bottom and connects them at the end, after their first values
// are set, so that checking 自动刷新 here does not call the roster yet. StartRoster passes that state
// on itself.
void TfrmServerManager::BuildControls() {
  setObjectName(QStringLiteral("frmServerManager"));
  setWindowTitle(QStringLiteral("服务器管理"));
  setFont(ConsoleFont());
  setMinimumSize(300, 300);
  resize(679, 395);
  move(305, 219);

  auto* form = new QVBoxLayout(this);
  form->setContentsMargins(0, 0, 0, 0);
  form->setSpacing(0);

  GroupBox1 = new QGroupBox(QStringLiteral("共享的目录"), this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->setFixedHeight(54);
  edShareDir = new QLineEdit(GroupBox1);
  edShareDir->setObjectName(QStringLiteral("edShareDir"));
  edShareDir->setReadOnly(true);
  QPalette readOnly = edShareDir->palette();
  // A read-only field gets the colour of a button face, so that it does not look like one to type
  // into.
  readOnly.setColor(QPalette::Base, readOnly.color(QPalette::Button));
  edShareDir->setPalette(readOnly);
  btnShareDir = new QToolButton(GroupBox1);
  btnShareDir->setObjectName(QStringLiteral("btnShareDir"));
  btnShareDir->setAccessibleName(QStringLiteral("选择共享的目录"));
  btnShareDir->setToolTip(QStringLiteral("选择共享的目录"));
  btnShareDir->setIcon(style()->standardIcon(QStyle::SP_DirIcon));
  btnShareDir->setFixedSize(36, 21);
  auto* shareRow = new QHBoxLayout(GroupBox1);
  shareRow->setContentsMargins(8, 2, 8, 4);
  shareRow->addWidget(edShareDir, 1);
  shareRow->addWidget(btnShareDir);
  form->addLayout(WithMargins(GroupBox1, 8, 8, 8, 0));

  lvClients = new TClientTableView(this);
  lvClients->setObjectName(QStringLiteral("lvClients"));
  lvClients->setAccessibleName(QStringLiteral("客户端"));
  lvClients->SetClientModel(FModel.get());
  lvClients->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvClients->setShowGrid(false);
  lvClients->setWordWrap(false);
  lvClients->verticalHeader()->hide();
  // Fixed row heights keep a roster of thousands cheap to lay out.
  lvClients->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  lvClients->verticalHeader()->setDefaultSectionSize(lvClients->fontMetrics().height() + 6);
  QHeaderView* header = lvClients->horizontalHeader();
  header->setHighlightSections(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setStretchLastSection(false);
  // Widths are exact when set; SetMinColumnWidths guards what the user does.
  header->setMinimumSectionSize(0);
  // The designed widths; LoadLayout replaces those for which a width is stored.
  for (int i = 0; i < ccCount; ++i) header->resizeSection(i, kClientColumns[i].Width);
  // Made after the table, whose proxy it works on, but laid out above it.
  pnlFilter = new TClientFilterBar(lvClients->Proxy(), this);
  form->addLayout(WithMargins(pnlFilter, 8, 6, 8, 0));
  form->addLayout(WithMargins(lvClients, 8, 4, 8, 0), 1);

  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFixedHeight(30);
  btnSelectAll = MakeButton(QStringLiteral("btnSelectAll"), QStringLiteral("选择全部"),
                            QSize(100, 22), Panel1);
  chkAutoRefresh = new QCheckBox(QStringLiteral("自动刷新"), Panel1);
  chkAutoRefresh->setObjectName(QStringLiteral("chkAutoRefresh"));
  chkAutoRefresh->setChecked(true);
  btnRefresh =
      MakeButton(QStringLiteral("btnRefresh"), QStringLiteral("现在刷新"), QSize(100, 22), Panel1);
  auto* bar1 = new QHBoxLayout(Panel1);
  bar1->setContentsMargins(8, 4, 8, 4);
  bar1->addWidget(btnSelectAll);
  bar1->addStretch(1);
  bar1->addWidget(chkAutoRefresh);
  bar1->addSpacing(8);
  bar1->addWidget(btnRefresh);
  form->addWidget(Panel1);

  GroupBox2 = new QGroupBox(QStringLiteral("行动"), this);
  GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
  GroupBox2->setFixedHeight(78);
  cbCommand = new QComboBox(GroupBox2);
  cbCommand->setObjectName(QStringLiteral("cbCommand"));
  // Its own name for screen readers, apart from the state filter's choice above the table.
  cbCommand->setAccessibleName(QStringLiteral("行动"));
  cbCommand->setEditable(true);
  // Typed text must not become an item: btnExecuteClick takes item 0 as restart and item 1 as
  // shut-down, so number and order of the items are fixed.
  cbCommand->setInsertPolicy(QComboBox::NoInsert);
  cbCommand->addItems({QStringLiteral("重启"), QStringLiteral("关掉")});
  cbCommand->setFixedWidth(152);
  Label2 = new QLabel(QStringLiteral("指令的参数:"), GroupBox2);
  Label2->setObjectName(QStringLiteral("Label2"));
  edParam = new QLineEdit(GroupBox2);
  edParam->setObjectName(QStringLiteral("edParam"));
  // Names the field for screen readers.
  Label2->setBuddy(edParam);
  btnSelDir =
      MakeButton(QStringLiteral("btnSelDir"), QStringLiteral("选择 Dir"), QSize(75, 22), GroupBox2);
  btnSelFile = MakeButton(QStringLiteral("btnSelFile"), QStringLiteral("选择挡案"), QSize(75, 22),
                          GroupBox2);
  btnExecute = MakeButton(QStringLiteral("btnExecute"), QStringLiteral("执行指令"), QSize(152, 22),
                          GroupBox2);
  chkWhenIdle = new QCheckBox(tr("空闲时"), GroupBox2);
  chkWhenIdle->setObjectName(QStringLiteral("chkWhenIdle"));
  chkWhenIdle->setToolTip(tr("每个选中的客户端在空闲时 (没有激活的工作，工作队列为 0) 收到指令"));
  auto* actions = new QGridLayout(GroupBox2);
  actions->setContentsMargins(12, 4, 8, 6);
  actions->setHorizontalSpacing(8);
  actions->setVerticalSpacing(4);
  actions->addWidget(cbCommand, 0, 0);
  actions->addWidget(Label2, 0, 1);
  actions->addWidget(edParam, 0, 2, 1, 3);
  actions->addWidget(btnExecute, 1, 0);
  actions->addWidget(chkWhenIdle, 1, 1, 1, 2);
  actions->addWidget(btnSelDir, 1, 3);
  actions->addWidget(btnSelFile, 1, 4);
  actions->setColumnStretch(2, 1);
  form->addLayout(WithMargins(GroupBox2, 8, 0, 8, 0));

  Panel2 = new QFrame(this);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  Panel2->setFixedHeight(30);
  btnClose = MakeButton(QStringLiteral("btnClose"), QStringLiteral("关闭"), QSize(70, 22), Panel2);
  // The log's toggle and the status line use the room left of btnClose.
  btnLog = new QToolButton(Panel2);
  btnLog->setObjectName(QStringLiteral("btnLog"));
  btnLog->setText(QStringLiteral("日志"));
  btnLog->setToolTip(QStringLiteral("显示或隐藏日志 (查找: Ctrl+F)"));
  btnLog->setCheckable(true);
  btnLog->setFixedSize(40, 22);
  lblStatus = new TElidedLabel(Panel2);
  lblStatus->setObjectName(QStringLiteral("lblStatus"));
  // The width of the text is ignored by the layout, so a long status cannot widen the window.
  lblStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lblStatus->setTextFormat(Qt::PlainText);
  auto* bar2 = new QHBoxLayout(Panel2);
  bar2->setContentsMargins(4, 4, 8, 4);
  bar2->setSpacing(6);
  bar2->addWidget(btnLog);
  bar2->addWidget(lblStatus, 1);
  lblAlerts = new QLabel(Panel2);
  lblAlerts->setObjectName(QStringLiteral("lblAlerts"));
  lblAlerts->setTextFormat(Qt::PlainText);
  lblAlerts->setStyleSheet(QStringLiteral("QLabel { color: #c62828; font-weight: bold; }"));
  lblAlerts->hide();
  bar2->addWidget(lblAlerts);
  bar2->addWidget(btnClose);
  form->addWidget(Panel2);

  pnlLog = new TLogPane(this, FOptions.Log);
  // ShowLog computes the growth of the window from this same height.
  pnlLog->setFixedHeight(kLogPaneHeight);
  pnlLog->hide();
  form->addWidget(pnlLog);

  connect(btnShareDir, &QToolButton::clicked, this, [this] { btnSelQueueClick(); });
  connect(btnSelectAll, &QPushButton::clicked, this, [this] { btnSelectAllClick(); });
  connect(btnRefresh, &QPushButton::clicked, this, [this] { btnRefreshClick(); });
  connect(btnSelDir, &QPushButton::clicked, this, [this] { btnSelDirClick(); });
  connect(btnSelFile, &QPushButton::clicked, this, [this] { btnSelFileClick(); });
  connect(btnExecute, &QPushButton::clicked, this, [this] { btnExecuteClick(); });
  connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
  connect(chkAutoRefresh, &QCheckBox::toggled, this,
          [this](bool checked) { FRoster->SetAutoRefresh(checked); });
  connect(btnLog, &QToolButton::toggled, this, [this](bool checked) { ShowLog(checked); });
  // Typed, pasted or set through the accessibility layer: a text cut at the limit is told.
  connect(edParam, &QLineEdit::textChanged, this,
          [this](const QString& text) { ParamEdited(text); });
  // The filter sees the keys before the field does, which is needed to notice input that the field
  // will refuse.
  edParam->installEventFilter(this);
  // The least size is what the controls need side by side, and never below the designed
  // 300 x 300.
  setMinimumSize(layout()->minimumSize().expandedTo(QSize(300, 300)));
  // A filter changes how many clients are shown, a figure of the status line.
  connect(pnlFilter, &TClientFilterBar::Changed, this, [this] { UpdateStatus(); });
  connect(lvClients, &TClientTableView::FindRequested, pnlFilter, &TClientFilterBar::FocusText);
  connect(lvClients, &TClientTableView::DetailsRequested, this,
          [this](int row) { ShowDetails(row); });
  connect(lvClients, &TClientTableView::RowMenuRequested, this,
          [this](int row, const QPoint& pos) { ShowRowMenu(row, pos); });
  auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
  connect(refresh, &QShortcut::activated, this, [this] { btnRefreshClick(); });
  // The keyboard walks the controls as the eye does: the table first, the log before 关闭.
  const QList<QWidget*> order = {btnShareDir,    &pnlFilter->TextField(),
                                 lvClients,      btnSelectAll,
                                 chkAutoRefresh, btnRefresh,
                                 cbCommand,      edParam,
                                 btnExecute,     chkWhenIdle,
                                 btnSelDir,      btnSelFile,
                                 btnLog,         btnClose};
  // Links each control to the one before it, so the list as a whole is the tab order; all controls
  // must exist by now.
  for (int i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
  lvClients->setFocus();
}

// The order counts. The roster starts first, as the parameter's limit depends on the address of
// its connection; the limit is set before FCreated, because ParamEdited and eventFilter use it as
// soon as that flag is true.
bool TfrmServerManager::FormCreate() {
  if (!StartRoster()) return false;
  LoadLayout();
  FRoster->StampLastFind();
  cbCommand->setCurrentIndex(0);
  edParam->clear();
  // What one datagram holds besides the parameter, as this console sends it.
  FParamLimit = MaxCommandParamLength(FRoster->Connection().ConnectionIP(), LocalSenderName());
  edParam->setMaxLength(FParamLimit);
  edParam->setToolTip(
      QStringLiteral("指令的参数，最多 %1 个字符 (一个数据报能容纳的长度)").arg(FParamLimit));
  FCreated = true;
  UpdateStatus();
  FStatusTimer.start();
  return true;
}

// Callbacks and links are in place before Start, so that nothing the roster reports from then on
// is missed. The event callback is set before the links exist, which is why RosterEvent checks
// FHistory and FAlerts for null.
bool TfrmServerManager::StartRoster() {
  FRoster->SetAutoRefresh(chkAutoRefresh->isChecked());
  FRoster->SetOnChange([this](const TRosterChange& change) { RosterChanged(change); });
  FRoster->SetOnEvent([this](const TRosterEvent& event) { RosterEvent(event); });
  FHistory = std::make_unique<THistoryLink>(*FRoster, ServerSettings().ShareDir(),
                                            [this](const QString& line) { pnlLog->AddNote(line); });
  FPending = std::make_unique<TPendingLink>(*FRoster, ServerSettings().ShareDir(),
                                            [this](const QString& line) { pnlLog->AddNote(line); });
  connect(FPending.get(), &TPendingLink::Changed, this,
          [this](const TClientAddress& client) { PendingChanged(client); });
  FAlerts = std::make_unique<TAlertLink>(
      *FRoster, FOptions.Roster.CommandRecord.get(), lblAlerts, FOptions.Alerts,
      [this](const QString& line) { pnlLog->AddNote(line); },
      [this](const TClientAddress& client) {
        // The row is looked up at the moment of the call; a client that has left the list gives a
        // negative row and nothing is shown.
        if (const int row = FModel->RowOf(client); row >= 0) ShowDetails(row);
      });
  // Set after the three links are made: RosterTicked uses them without a check.
  FRoster->SetOnTick([this] { RosterTicked(); });
  LoadCommandKey();
  return FRoster->Start(ServerSettings().DefaultPortNo());
}

void TfrmServerManager::LoadCommandKey() {
  const QString file = ServerSettings().CommandKeyFile();
  // Nothing to do without a configured key file, or when the roster signs already, for instance
  // with a key from its options.
  if (file.isEmpty() || FRoster->SignsCommands()) return;
  try {
    FRoster->SetCommandKey(LoadSecretKey(file));
    pnlLog->AddNote(QStringLiteral("Commands are signed with the key in %1").arg(file));
  } catch (const EKeyFileError& e) {
    // Commands then go out unsigned; clients that trust the key refuse them, and say so.
    std::fprintf(stderr, "Tovrin: %s; commands go out unsigned\n",
                 e.Message().toLocal8Bit().constData());
    pnlLog->AddNote(QStringLiteral("WARNING: %1; commands go out unsigned").arg(e.Message()));
  }
}

// No tick or message reaches the window once it is gone.
void TfrmServerManager::StopRoster() { FRoster->Stop(); }

// Every event goes to the log, the history and the alerts; only a sent command goes on to the list
// of sent commands and a notice in the status line.
void TfrmServerManager::RosterEvent(const TRosterEvent& event) {
  pnlLog->Add(event);
  if (FHistory) FHistory->Event(event);
  if (FAlerts) FAlerts->Event(event);
  if (event.Kind != TRosterEvent::reCommandSent) return;
  const TSentCommand& sent = *event.Command;
  FSentCommands.Add(sent, QDateTime::currentDateTime());
  QStringList names;
  int refused = 0;
  for (size_t i = 0; i < sent.Targets.size(); ++i) {
    // Queued and Names run parallel to Targets but may be shorter. A target without a Queued entry
    // counts as sent, and one without a name is listed by its IP. Of five targets with one
    // refused, the notice counts four, names three of them followed by 等, and adds the one that
    // could not be sent.
    if (i < sent.Queued.size() && !sent.Queued[i]) {
      ++refused;
      continue;
    }
    names << (i < sent.Names.size() && !sent.Names[i].isEmpty()
                  ? PrintableText(sent.Names[i])
                  : PrintableText(sent.Targets[i].IP));
  }
  QString notice = QStringLiteral("指令 %1 已发送至 %2 个客户端")
                       .arg(PrintableText(sent.Command), QString::number(names.size()));
  if (!names.isEmpty()) notice += QStringLiteral(": ") + NoticeNames(names);
  if (refused > 0) notice += QStringLiteral("；%1 个无法发送 (见日志)").arg(refused);
  Notify(notice);
}

void TfrmServerManager::Notify(const QString& notice, const QString& logLine) {
  // The notice stays in the status line until the next one replaces it; the log line, if there is
  // one, keeps a lasting trace.
  FNotice = notice;
  if (!logLine.isEmpty()) pnlLog->AddNote(logLine);
  UpdateStatus();
}

// Collects the figures afresh on each call, so it can be called from the timer and after any
// change alike.
void TfrmServerManager::UpdateStatus() {
  const TClientList& clients = FRoster->ClientList();
  TStatusFigures figures;
  figures.Listed = clients.Count();
  figures.Cores = clients.GetNrOfCores(clients.Count());
  figures.Checked = FModel->CheckedCount();
  figures.NotResponding = FRoster->NotRespondingCount();
  figures.Verified = FRoster->VerifiedCount();
  figures.Signing = FRoster->SignsCommands();
  // The later of the roster's own search and the one from the refresh button or a change of
  // folder; 0 means none yet, and the time is then left out.
  const double lastScan = std::max(FRoster->LastFind(), FLastScan);
  if (lastScan > 0) figures.LastScan = TimeOfDay(lastScan);
  if (FRoster->LastAnswer() > 0) figures.LastAnswer = TimeOfDay(FRoster->LastAnswer());
  // Set only under a filter, so that the text can tell a filtered table from a full one.
  if (lvClients->Proxy().Filtering()) figures.Shown = lvClients->Proxy().rowCount();
  QString text = StatusFiguresText(figures);
  if (!FNotice.isEmpty()) text += QStringLiteral("  |  ") + FNotice;
  // The timer comes here twice a second; an unchanged text is not set again, which spares a
  // repaint.
  if (lblStatus->text() == text) return;
  lblStatus->setText(text);
  lblStatus->setToolTip(text);
}

QString TfrmServerManager::StatusText() {
  UpdateStatus();
  return lblStatus->text();
}

void TfrmServerManager::ShowLog(bool AShown) {
  // Hidden and not wanted, or visible and wanted: the pane is already as asked. Going on would
  // change the window's height a second time.
  if (pnlLog->isHidden() != AShown) return;
  {
    // Checking the button would otherwise emit toggled and call ShowLog again before the pane has
    // changed.
    const QSignalBlocker quiet(btnLog);
    btnLog->setChecked(AShown);
  }
  // The specified controls keep their size: the window grows or shrinks by the pane. Where the
  // screen has no room below, the window moves up; what is still missing the table gives.
  if (!AShown) {
    pnlLog->hide();
    // Takes back exactly what showing the pane added, which may be less than the pane's height.
    resize(width(), height() - FLogGrowth);
    FLogGrowth = 0;
    return;
  }
  const QRect available = screen()->availableGeometry();
  const QRect frame = frameGeometry();
  const int below = std::max(0, available.bottom() - frame.bottom());
  const int above = std::max(0, frame.top() - available.top());
  // With 100 pixels free below and 50 above, 80 are missing, so the window rises by 50 and grows
  // by 150; the table gives up the last 30. With 300 free below it does not rise and grows by the
  // full 180.
  const int rise = std::clamp(kLogPaneHeight - below, 0, above);
  FLogGrowth = std::min(kLogPaneHeight, below + rise);
  pnlLog->show();
  // One request for both: a window manager may act on a move and a resize apart.
  QRect inner = geometry();
  inner.translate(0, -rise);
  inner.setHeight(inner.height() + FLogGrowth);
  setGeometry(inner);
}

void TfrmServerManager::ShowDetails(int row) {
  // Made at the first request and then kept; later calls only change the client shown. FPending
  // and FAlerts must exist by then, which StartRoster sees to.
  if (!FDetails) {
    TClientDetailsSources sources;
    sources.LogLines = [this](const QString& text) { return pnlLog->LinesWith(text); };
    sources.Commands = &FSentCommands;
    FDetails = new TClientDetails(*FModel, std::move(sources), this);
    FDetails->setFont(font());
    FPending->AddDetailsSection(*FDetails);
    FAlerts->AddDetailsSection(*FDetails);
  }
  FDetails->ShowClient(row);
}

// The actions keep the client's address and name, not its row, because rows can shift while the
// menu or a question is open.
void TfrmServerManager::ShowRowMenu(int row, const QPoint& pos) {
  const std::optional<TClientAddress> client = FModel->ClientAt(row);
  if (!client) return;
  const QString name = FRoster->ClientList().GetClientInfo(row).Name();
  TClientRowActions actions;
  // Goes to this one client whatever is checked in the table, with the text of the parameter field
  // as parameter.
  actions.Restart = [this, client, name] { SendCommand(protocol::kRestart, {*client}, {name}); };
  // Asked as 执行指令 asks.
  actions.ShutDown = [this, client, name] { SendCommand(protocol::kShutDown, {*client}, {name}); };
  actions.Address = QStringLiteral("%1:%2").arg(client->IP).arg(client->Port);
  actions.Name = name;
  actions.Details = [this, client] {
    // Looks the row up again; a client that has gone in the meantime is passed over.
    if (const int at = FModel->RowOf(*client); at >= 0) ShowDetails(at);
  };
  // Set only when a command is waiting, so the menu can tell by it whether there is something to
  // cancel.
  if (FPending->PendingFor(*client))
    actions.CancelPending = [this, client] {
      try {
        FPending->Cancel(*client);
        Notify(tr("已取消待执行的指令"));
      } catch (const EAuditError& e) {
        Notify(tr("未取消: 指令记录无法写入"),
               QStringLiteral("Pending command not cancelled: %1").arg(e.Message()));
      }
    };
  actions.Silence = [this, name] {
    const QString failure = FAlerts->SilenceClient(name);
    Notify(failure.isEmpty() ? tr("%1 的警报已静默 2 小时").arg(PrintableText(name))
                             : tr("未静默: %1").arg(failure));
  };
  ShowClientRowMenu(this, pos, actions);
}

bool TfrmServerManager::eventFilter(QObject* watched, QEvent* event) {
  // A full field takes no more; it says so at every key it refuses.
  if (watched == edParam && event->type() == QEvent::KeyPress && FCreated) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Paste, or a printable character typed without Ctrl. Arrows, Backspace and other shortcuts do
    // not count.
    const bool adds = key->matches(QKeySequence::Paste) ||
                      (!key->text().isEmpty() && key->text().front().isPrint() &&
                       !(key->modifiers() & Qt::ControlModifier));
    // A selection would be replaced by the input, so there may be room even in a full field.
    // Otherwise the text does not change and textChanged is not emitted, which is why the refusal
    // is told from here. Three refused keys in a row end with a count of 3.
    if (adds && !edParam->hasSelectedText() && edParam->text().size() >= FParamLimit) {
      ++FParamRefusals;
      Notify(QStringLiteral("参数已达上限: 最多 %1 个字符 (一个数据报)；输入未被接受 (%2 次)")
                 .arg(FParamLimit)
                 .arg(FParamRefusals));
    }
  }
  // The key is only watched: the field still gets it and refuses it itself.
  return QWidget::eventFilter(watched, event);
}

void TfrmServerManager::ParamEdited(const QString& text) {
  // Any change of the text starts the count of refused keys anew.
  FParamRefusals = 0;
  // The field cuts at its maximum length, so a text that reaches the limit may have been cut.
  // Before FCreated the limit is not known yet.
  if (text.size() < FParamLimit || !FCreated) return;
  Notify(QStringLiteral("参数已达上限: 最多 %1 个字符 (一个数据报)").arg(FParamLimit));
}

void TfrmServerManager::RosterChanged(const TRosterChange& change) {
  switch (change.Kind) {
    case TRosterChange::rcRowChanged:
      UpdateClientRow(change.First);
      return;
    case TRosterChange::rcReset:
      UpdateClientView();
      return;
    case TRosterChange::rcRowsInserted:
    case TRosterChange::rcRowsRemoved:
      // Passes inserted and removed rows on one by one instead of refilling the model. Model rows
      // must stay equal to positions in the roster's list, since btnExecuteClick uses one number
      // for both.
      FModel->Follow(change);
      return;
  }
}

void TfrmServerManager::LoadLayout() {
  TRegistryKey key;
  if (key.OpenKey(kLayoutKey, true)) {
    QHeaderView* header = lvClients->horizontalHeader();
    for (int i = 0; i < FModel->columnCount(); ++i)
      if (const auto width = StoredInteger(key, ColumnLayoutValue(i)))
        header->resizeSection(i, std::clamp(*width, 0, kMaxColumnWidth));
    FStoredWidth = StoredInteger(key, QStringLiteral("WIDTH"));
    FStoredHeight = StoredInteger(key, QStringLiteral("HEIGHT"));
    // Asks showEvent and moveEvent to apply the size again, as the window's frame may not be known
    // before it is shown.
    FOuterSizePending = FStoredWidth || FStoredHeight;
    ApplyOuterSize();
    // Without a stored value shut-downs are confirmed, and restarts of more than 20 clients; a
    // negative threshold becomes 0, which asks nothing.
    FConfirmShutDown = StoredInteger(key, kConfirmValue).value_or(1) != 0;
    FConfirmRestartAbove = std::max(StoredInteger(key, kConfirmRestartValue).value_or(20), 0);
    LoadViewLayout(key);
  }
  // Must follow the stored widths: connected earlier, the guard would widen every stored width
  // below 30.
  SetMinColumnWidths(lvClients);
  edShareDir->setText(ServerSettings().ShareDir());
}

void TfrmServerManager::LoadViewLayout(const TRegistryKey& key) {
  // Starts at kDesignedColumns: the columns before it have no stored visibility. A column without
  // a stored value stays as it is.
  for (int column = kDesignedColumns; column < ccCount; ++column)
    if (const auto shown = StoredInteger(key, ColumnShownValue(column)))
      lvClients->setColumnHidden(column, *shown == 0);
  // An unreadable text counts as empty, like one that is absent, so one bad value does not stop
  // the rest from loading.
  const auto text = [&key](const QString& name) {
    try {
      return key.ValueExists(name) ? key.ReadString(name) : QString();
    } catch (const ERegistryException&) {
      return QString();
    }
  };
  // Any stored order other than descending sorts ascending.
  lvClients->SetSort(ColumnOfKey(text(kSortColumnValue)),
                     text(kSortOrderValue) == QLatin1String("descending") ? Qt::DescendingOrder
                                                                          : Qt::AscendingOrder);
  pnlFilter->SetNotRespondingFirst(StoredInteger(key, kQuietFirstValue).value_or(0) != 0);
  pnlFilter->SetState(StateFilterOfName(text(kFilterStateValue)));
  pnlFilter->SetText(text(kFilterTextValue));
}

// Writes the values LoadViewLayout reads, in the same forms. A failing write throws, and
// SaveLayout catches it.
void TfrmServerManager::SaveViewLayout(TRegistryKey& key) {
  for (int column = kDesignedColumns; column < ccCount; ++column)
    key.WriteInteger(ColumnShownValue(column), lvClients->isColumnHidden(column) ? 0 : 1);
  const TClientSortFilterProxy& proxy = lvClients->Proxy();
  // The column is stored by its key, not its number, and as an empty text when the table is not
  // sorted by a column.
  key.WriteString(kSortColumnValue,
                  proxy.SortColumn() >= 0 ? ColumnKey(proxy.SortColumn()) : QString());
  key.WriteString(kSortOrderValue, proxy.Order() == Qt::DescendingOrder
                                       ? QStringLiteral("descending")
                                       : QStringLiteral("ascending"));
  key.WriteInteger(kQuietFirstValue, pnlFilter->NotRespondingFirst() ? 1 : 0);
  key.WriteString(kFilterStateValue, StateFilterName(pnlFilter->State()));
  key.WriteString(kFilterTextValue, pnlFilter->Text());
}

void TfrmServerManager::ApplyOuterSize() {
  // A stored size beyond the screen would cost an image of that size, or more than memory.
  const QSize available = screen()->availableGeometry().size();
  const QSize outer(
      std::clamp(FStoredWidth.value_or(frameGeometry().width()), 0, available.width()),
      std::clamp(FStoredHeight.value_or(frameGeometry().height()), 0, available.height()));
  // What the frame adds to the inner size, kept for moveEvent to compare with. An outer size of
  // 700 x 500 with a frame of 2 x 27 gives an inner one of 698 x 473.
  FAppliedFrame = frameGeometry().size() - size();
  resize(outer - FAppliedFrame);
  // A stored size that fits the screen but not where the window stands moves it, so that no
  // control lies beyond the screen's edge.
  const QRect area = screen()->availableGeometry();
  // QRect's right and bottom lie one pixel inside the edge, hence the + 1. The inner max keeps the
  // upper bound from falling below the lower one, which std::clamp does not allow.
  const QPoint at(
      std::clamp(x(), area.left(), std::max(area.left(), area.right() + 1 - outer.width())),
      std::clamp(y(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height())));
  if (at != pos()) move(at);
}

void TfrmServerManager::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (FOuterSizePending) ApplyOuterSize();
}

void TfrmServerManager::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // A window manager frames the window only after it is shown, and says so with a move: the
  // stored size is the outer one, so it is applied again once the frame is known.
  if (!FOuterSizePending || !isVisible()) return;
  const QSize frame = frameGeometry().size() - size();
  // The frame is the one already allowed for, so the size is right. This also ends the call that
  // the move inside ApplyOuterSize can cause.
  if (frame == FAppliedFrame) return;
  ApplyOuterSize();
  // Applied with the real frame, the stored size has done its work; from now on the window keeps
  // what the user gives it.
  FOuterSizePending = false;
}

void TfrmServerManager::SaveLayout() {
  TRegistryKey key;
  if (!key.OpenKey(kLayoutKey, true)) return;
  try {
    const QHeaderView* header = lvClients->horizontalHeader();
    for (int i = 0; i < FModel->columnCount(); ++i)
      key.WriteInteger(ColumnLayoutValue(i), header->sectionSize(i));
    SaveViewLayout(key);
    // The outer size, because ApplyOuterSize takes the stored values as outer ones.
    key.WriteInteger(QStringLiteral("WIDTH"), frameGeometry().width());
    // The size of the window as designed, without the log pane.
    key.WriteInteger(QStringLiteral("HEIGHT"),
                     frameGeometry().height() - (pnlLog->isHidden() ? 0 : FLogGrowth));
  } catch (const ERegistryException&) {
    // A layout that cannot be stored is not worth more than the designed one.
  }
}

// Reached from closeEvent and from the destructor, and does its work the first time. The layout is
// saved while the controls still stand as the user left them, and the roster stops before the last
// dump, so no more of its changes come in.
void TfrmServerManager::FormDestroy() {
  if (FDestroyed) return;
  FDestroyed = true;
  // A window whose creation failed has no layout worth keeping.
  if (FCreated) SaveLayout();
  StopRoster();
  // The last change is not lost to the write delay.
  if (FDumpTimer.isActive()) {
    FDumpTimer.stop();
    WriteTableDump(FOptions.TableDumpFile, *FModel);
  }
}

void TfrmServerManager::closeEvent(QCloseEvent* event) {
  FormDestroy();
  event->accept();
}

void TfrmServerManager::btnCloseClick() { close(); }

void TfrmServerManager::TableChanged() {
  // A burst of answers refills the table once per answer; it is written once.
  if (!FOptions.TableDumpFile.isEmpty() && !FDumpTimer.isActive()) FDumpTimer.start();
}

void TfrmServerManager::UpdateClientView() { FModel->Refill(); }

void TfrmServerManager::UpdateClientRow(int32_t Row) { FModel->RefillRow(Row); }

void TfrmServerManager::FindClients() { FRoster->FindClients(); }

void TfrmServerManager::RequestClientInfo() { FRoster->RequestClientInfo(); }

void TfrmServerManager::ReceiveMessage(std::unique_ptr<TUDPMessage> Msg) {
  FRoster->ReceiveMessage(std::move(Msg));
}

void TfrmServerManager::HostError(const QString& IP, int32_t Port) { FRoster->HostError(IP, Port); }

void TfrmServerManager::TimerTick() { FRoster->TimerTick(); }

int TfrmServerManager::SelectedCommandIndex() const {
  // Typed text counts as an item only when it is one.
  return cbCommand->findText(cbCommand->currentText());
}

// Item 0 is a restart and item 1 a shut-down; any other text leaves protocol::kEmpty as the
// command.
void TfrmServerManager::btnExecuteClick() {
  QString command = protocol::kEmpty;
  switch (SelectedCommandIndex()) {
    case 0:
      command = protocol::kRestart;
      break;
    case 1:
      command = protocol::kShutDown;
      break;
    default:
      break;
  }
  std::vector<TClientAddress> checked;
  QStringList names;
  const TClientList& clients = FRoster->ClientList();
  // Walks the model and not the filtered view, so checked clients that the filter hides are
  // included. Both counts bound the loop, because the row number is used in the model and in the
  // roster's list.
  for (int32_t i = 0; i < FModel->rowCount() && i < clients.Count(); ++i) {
    if (!FModel->IsChecked(i)) continue;
    checked.push_back(clients.GetClientInfo(i).Address());
    names << clients.GetClientInfo(i).Name();
  }
  SendCommand(command, checked, names, chkWhenIdle->isChecked());
}

void TfrmServerManager::SendCommand(const QString& command,
                                    const std::vector<TClientAddress>& checked,
                                    const QStringList& names, bool whenIdle) {
  // Only a restart or a shut-down waits: a typed command goes out at once.
  whenIdle = whenIdle && (command == protocol::kRestart || command == protocol::kShutDown);
  // Without a target nothing is sent, but the method still runs to its end and asks the clients
  // for their state.
  if (checked.empty()) {
    Notify(QStringLiteral("没有选中的客户端: 未发送任何指令"),
           QStringLiteral("Command %1 not sent: no client is checked").arg(command));
  } else if (!Confirmed({command, names, checked, whenIdle, false})) {
    Notify(QStringLiteral("已取消: 未发送 %1").arg(command),
           QStringLiteral("Command %1 cancelled, nothing sent").arg(command));
    return;
  } else if (whenIdle) {
    try {
      // An EAuditError means that nothing waits, so the method returns; after an EWriteError the
      // commands do wait, and it goes on.
      FPending->Add(command, edParam->text(), checked);
      // What waits is shown, even where the operator has not chosen the column yet.
      lvClients->setColumnHidden(ccPendingCommand, false);
      Notify(tr("%1 将在 %2 个客户端空闲时发送").arg(command).arg(checked.size()));
    } catch (const EAuditError& e) {
      Notify(QStringLiteral("未发送 %1: 指令记录无法写入").arg(command),
             QStringLiteral("Command %1 not sent: %2").arg(command, e.Message()));
      return;
    } catch (const EWriteError& e) {
      // They wait all the same, but not past a restart of the console.
      Notify(tr("%1 将在空闲时发送，但不能保存").arg(command),
             QStringLiteral("Command %1 waits for idle clients, not kept: %2")
                 .arg(command, e.Message()));
    }
  } else {
    try {
      FRoster->SendCommand(command, edParam->text(), checked);
    } catch (const EAuditError& e) {
      Notify(QStringLiteral("未发送 %1: 指令记录无法写入").arg(command),
             QStringLiteral("Command %1 not sent: %2").arg(command, e.Message()));
      return;
    }
  }
  // Reached after sending, after leaving commands to wait and when nothing was checked; a
  // cancelled question and a failed record have returned before.
  FRoster->RequestClientInfo();
}

// A shut-down is asked about unless that was switched off. A restart is asked about above the
// threshold: with 20, twenty clients go unasked and twenty-one are asked about. Any other command
// goes without a question.
bool TfrmServerManager::Confirmed(const TConfirmQuestion& question) {
  const bool shutDown = question.Command == protocol::kShutDown;
  if (shutDown ? !FConfirmShutDown
               : question.Command != protocol::kRestart || FConfirmRestartAbove == 0 ||
                     question.Names.size() <= FConfirmRestartAbove)
    return true;
  TConfirmQuestion asked = question;
  // Only the question about a shut-down can be switched off from the dialog.
  asked.OfferDontAsk = shutDown;
  const TConfirmAnswer answer = FOptions.ConfirmTargets(this, asked);
  // The choice counts only together with a yes: ticking it and then cancelling leaves the question
  // on. It holds for this window at once, even when it cannot be stored.
  if (shutDown && answer.Send && answer.DontAskAgain) {
    FConfirmShutDown = false;
    TRegistryKey key;
    if (key.OpenKey(kLayoutKey, true)) {
      try {
        key.WriteInteger(kConfirmValue, 0);
      } catch (const ERegistryException&) {
        // Asked again at the next start: no harm.
      }
    }
  }
  return answer.Send;
}

void TfrmServerManager::PendingChanged(const TClientAddress& client) {
  // The client may have left the list while its command waited; there is no row to refresh then.
  if (const int row = FModel->RowOf(client); row >= 0) FModel->RefillRow(row);
  if (FDetails && FDetails->Client() == client) FDetails->Refresh();
}

void TfrmServerManager::RosterTicked() {
  FHistory->Tick();
  FPending->Tick();
  FAlerts->Tick();
}

void TfrmServerManager::AppendParam(const QString& text) {
  const QString current = edParam->text();
  // The blank that joins the two counts towards the limit: 60 characters and a path of 45 make
  // 106. With a limit of 100 that is refused and the field keeps its 60.
  const QString joined = current.isEmpty() ? text : current + QLatin1Char(' ') + text;
  // Cut, the path would name another file or folder: refused instead.
  if (joined.size() > FParamLimit) {
    Notify(QStringLiteral("未添加: 参数将有 %1 个字符，超过上限 %2")
               .arg(joined.size())
               .arg(FParamLimit),
           QStringLiteral("Not added to the parameter: \"%1\" would make it %2 characters, more "
                          "than the %3 one datagram holds")
               .arg(PrintableText(text))
               .arg(joined.size())
               .arg(FParamLimit));
    return;
  }
  edParam->setText(joined);
}

void TfrmServerManager::btnSelDirClick() {
  // An empty text means that the dialog was cancelled, and the parameter stays as it is.
  const QString folder = FOptions.PickFolder(this);
  if (!folder.isEmpty()) AppendParam(IncludeTrailingPathDelimiter(folder));
}

void TfrmServerManager::btnSelFileClick() {
  const QString file = FOptions.PickFile(this);
  if (!file.isEmpty()) AppendParam(file);
}

void TfrmServerManager::btnSelectAllClick() {
  if (!lvClients->Proxy().Filtering()) {
    FModel->ToggleAll();
    return;
  }
  // Under a filter only the rows shown: unchecked when all of them are checked, else checked.
  const std::vector<int> shown = lvClients->Proxy().ShownModelRows();
  const bool allChecked =
      std::all_of(shown.begin(), shown.end(), [this](int row) { return FModel->IsChecked(row); });
  // With two of three shown rows checked this checks all three; the next click finds them all
  // checked and clears them. Marks on rows the filter hides are not touched.
  FModel->SetCheckedRows(shown, !allChecked);
  Notify(QStringLiteral("%1 %2 个显示的客户端 (筛选中)")
             .arg(allChecked ? QStringLiteral("已取消选择") : QStringLiteral("已选择"))
             .arg(shown.size()));
}

void TfrmServerManager::btnRefreshClick() {
  FindClients();
  // The time of the search the user asked for; UpdateStatus shows it unless the roster reports a
  // later one.
  FLastScan = FOptions.Roster.Clock();
  RequestClientInfo();
}

// The roster changes over first, and the links then take the directory from the server settings,
// read anew after that change. Cancelling the dialog leaves everything as it was.
void TfrmServerManager::btnSelQueueClick() {
  const QString folder = FOptions.PickFolder(this);
  if (folder.isEmpty()) return;
  FRoster->SwitchShareDir(folder);
  if (FHistory) FHistory->SwitchShareDir(ServerSettings().ShareDir());
  FPending->SwitchShareDir(ServerSettings().ShareDir());
  // Another cluster: the marks of the clients that went with the old folder are not given back.
  FModel->ForgetDroppedMarks();
  FLastScan = FOptions.Roster.Clock();
  edShareDir->setText(folder);
}

}  // namespace tovrin
