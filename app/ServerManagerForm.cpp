#include "app/ServerManagerForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/TableDump.h"
#include "cluster/ServerFile.h"
#include "cluster/ServerSettings.h"
#include "net/Protocol.h"
#include "platform/Exceptions.h"
#include "platform/PathUtils.h"
#include "platform/RegistryKey.h"
#include "support/L_DirReader.h"

namespace {

const QString kLayoutKey = QStringLiteral("\\Software\\quelb\\Halvex\\Settings\\TovrinForm");
constexpr int kDesignedWidths[TClientTableModel::kColumnCount] = {100, 75, 120, 100, 75, 150};
constexpr int kMinColumnWidth = 30;
constexpr int64_t kRescanAgeMs = 60000;
constexpr int kDumpDelayMs = 250;

QFont ConsoleFont() {
  QFont font = QApplication::font();
  const QString family = QStringLiteral("WenQuanYi Micro Hei");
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
                     if (newSize < kMinColumnWidth) header->resizeSection(logical, kMinColumnWidth);
                   });
}

}  // namespace

std::unique_ptr<TfrmServerManager> TfrmServerManager::Create(TServerManagerOptions options) {
  std::unique_ptr<TfrmServerManager> form(new TfrmServerManager(std::move(options)));
  if (!form->FormCreate()) return nullptr;
  return form;
}

TfrmServerManager::TfrmServerManager(TServerManagerOptions options)
    : FOptions(std::move(options)),
      FClientList(std::make_unique<TClientList>()),
      FModel(std::make_unique<TClientTableModel>(*FClientList)) {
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
  BuildControls();
}

TfrmServerManager::~TfrmServerManager() {
  FormDestroy();
  lvClients->setModel(nullptr);
}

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
  readOnly.setColor(QPalette::Base, readOnly.color(QPalette::Button));
  edShareDir->setPalette(readOnly);
  btnShareDir = new QToolButton(GroupBox1);
  btnShareDir->setObjectName(QStringLiteral("btnShareDir"));
  btnShareDir->setIcon(style()->standardIcon(QStyle::SP_DirIcon));
  btnShareDir->setFixedSize(36, 21);
  auto* shareRow = new QHBoxLayout(GroupBox1);
  shareRow->setContentsMargins(8, 2, 8, 4);
  shareRow->addWidget(edShareDir, 1);
  shareRow->addWidget(btnShareDir);
  form->addLayout(WithMargins(GroupBox1, 8, 8, 8, 0));

  lvClients = new QTableView(this);
  lvClients->setObjectName(QStringLiteral("lvClients"));
  lvClients->setModel(FModel.get());
  lvClients->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvClients->setSelectionMode(QAbstractItemView::SingleSelection);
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
  for (int i = 0; i < TClientTableModel::kColumnCount; ++i)
    header->resizeSection(i, kDesignedWidths[i]);
  form->addLayout(WithMargins(lvClients, 8, 8, 8, 0), 1);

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
  cbCommand->setEditable(true);
  cbCommand->setInsertPolicy(QComboBox::NoInsert);
  cbCommand->addItems({QStringLiteral("重启"), QStringLiteral("关掉")});
  cbCommand->setFixedWidth(152);
  Label2 = new QLabel(QStringLiteral("指令的参数:"), GroupBox2);
  Label2->setObjectName(QStringLiteral("Label2"));
  edParam = new QLineEdit(GroupBox2);
  edParam->setObjectName(QStringLiteral("edParam"));
  btnSelDir =
      MakeButton(QStringLiteral("btnSelDir"), QStringLiteral("选择 Dir"), QSize(75, 22), GroupBox2);
  btnSelFile = MakeButton(QStringLiteral("btnSelFile"), QStringLiteral("选择挡案"), QSize(75, 22),
                          GroupBox2);
  btnExecute = MakeButton(QStringLiteral("btnExecute"), QStringLiteral("执行指令"), QSize(152, 22),
                          GroupBox2);
  auto* actions = new QGridLayout(GroupBox2);
  actions->setContentsMargins(12, 4, 8, 6);
  actions->setHorizontalSpacing(8);
  actions->setVerticalSpacing(4);
  actions->addWidget(cbCommand, 0, 0);
  actions->addWidget(Label2, 0, 1);
  actions->addWidget(edParam, 0, 2, 1, 3);
  actions->addWidget(btnExecute, 1, 0);
  actions->addWidget(btnSelDir, 1, 3);
  actions->addWidget(btnSelFile, 1, 4);
  actions->setColumnStretch(2, 1);
  form->addLayout(WithMargins(GroupBox2, 8, 0, 8, 0));

  Panel2 = new QFrame(this);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  Panel2->setFixedHeight(30);
  btnClose = MakeButton(QStringLiteral("btnClose"), QStringLiteral("关闭"), QSize(70, 22), Panel2);
  auto* bar2 = new QHBoxLayout(Panel2);
  bar2->setContentsMargins(4, 4, 8, 4);
  bar2->addStretch(1);
  bar2->addWidget(btnClose);
  form->addWidget(Panel2);

  connect(btnShareDir, &QToolButton::clicked, this, [this] { btnSelQueueClick(); });
  connect(btnSelectAll, &QPushButton::clicked, this, [this] { btnSelectAllClick(); });
  connect(btnRefresh, &QPushButton::clicked, this, [this] { btnRefreshClick(); });
  connect(btnSelDir, &QPushButton::clicked, this, [this] { btnSelDirClick(); });
  connect(btnSelFile, &QPushButton::clicked, this, [this] { btnSelFileClick(); });
  connect(btnExecute, &QPushButton::clicked, this, [this] { btnExecuteClick(); });
  connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
}

bool TfrmServerManager::FormCreate() {
  if (!StartRoster()) return false;
  LoadLayout();
  FLastFind = FOptions.Clock();
  cbCommand->setCurrentIndex(0);
  edParam->clear();
  FCreated = true;
  return true;
}

bool TfrmServerManager::StartRoster() {
  FMsgList = std::make_unique<TUDPMessageList>();
  FConnection = std::make_unique<TUDPConnection>(ServerSettings().DefaultPortNo());
  FConnection->SetOnHostError([this](const QString& ip, int32_t port) { HostError(ip, port); });
  FConnection->SetOnReceiveMethod(
      [this](std::unique_ptr<TUDPMessage> msg) { ReceiveMessage(std::move(msg)); });
  if (FOptions.LocalAddresses) FConnection->SetLocalAddressSource(FOptions.LocalAddresses);
  if (!FConnection->SetupConnection()) return false;
  FTimer = std::make_unique<TServerTimer>([this] { TimerTick(); }, FOptions.TickInterval);
  FindClients();
  return true;
}

void TfrmServerManager::StopRoster() {
  // The timer first, so that no tick finds the connection closed or the window gone.
  FTimer.reset();
  if (FConnection) FConnection->CloseConnection();
}

void TfrmServerManager::LoadLayout() {
  TRegistryKey key;
  if (key.OpenKey(kLayoutKey, true)) {
    QHeaderView* header = lvClients->horizontalHeader();
    for (int i = 0; i < FModel->columnCount(); ++i)
      if (const auto width = StoredInteger(key, QStringLiteral("COL%1").arg(i)))
        header->resizeSection(i, *width);
    FStoredWidth = StoredInteger(key, QStringLiteral("WIDTH"));
    FStoredHeight = StoredInteger(key, QStringLiteral("HEIGHT"));
    ApplyOuterSize();
  }
  SetMinColumnWidths(lvClients);
  edShareDir->setText(ServerSettings().ShareDir());
}

void TfrmServerManager::ApplyOuterSize() {
  const QSize frame = frameGeometry().size() - size();
  resize(FStoredWidth ? *FStoredWidth - frame.width() : width(),
         FStoredHeight ? *FStoredHeight - frame.height() : height());
}

void TfrmServerManager::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The frame is known only now; the stored size is the outer one.
  if (!FShownOnce && (FStoredWidth || FStoredHeight)) ApplyOuterSize();
  FShownOnce = true;
}

void TfrmServerManager::SaveLayout() {
  TRegistryKey key;
  if (!key.OpenKey(kLayoutKey, true)) return;
  try {
    const QHeaderView* header = lvClients->horizontalHeader();
    for (int i = 0; i < FModel->columnCount(); ++i)
      key.WriteInteger(QStringLiteral("COL%1").arg(i), header->sectionSize(i));
    key.WriteInteger(QStringLiteral("WIDTH"), frameGeometry().width());
    key.WriteInteger(QStringLiteral("HEIGHT"), frameGeometry().height());
  } catch (const ERegistryException&) {
    // A layout that cannot be stored is not worth more than the designed one.
  }
}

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

void TfrmServerManager::FindClients() {
  TDirectoryReader reader;
  reader.SetDirectory(ServerSettings().ClientDir());
  const QStringList files = reader.FilesByExtension(QStringLiteral(".clt"));
  TClientFile clientFile(QString(), -1);
  for (const QString& fileName : files) {
    // Anyone may drop entries into the shared folder: anything but a small regular file, or
    // what does not read as a presence file, is skipped.
    if (ReadPresenceFile(fileName, clientFile) &&
        FClientList->ClientIndex(clientFile.OwnerIP(), clientFile.OwnerPort()) < 0) {
      const auto request = CreateUDPMessage(umtRequest, protocol::kClientInfo);
      FConnection->SendMessage(*request, clientFile.OwnerIP(), clientFile.OwnerPort());
    }
  }
}

void TfrmServerManager::RequestClientInfo() {
  for (int32_t i = 0; i < FClientList->Count(); ++i) {
    const TClientInfo& client = FClientList->GetClientInfo(i);
    auto request = CreateUDPMessage(umtRequest, protocol::kClientInfo);
    TUDPMessage& pending = *request;
    FMsgList->AddMessage(std::move(request), client.IPAddress(), client.IPPort());
    FConnection->SendMessage(pending, client.IPAddress(), client.IPPort());
  }
}

void TfrmServerManager::ReceiveMessage(std::unique_ptr<TUDPMessage> Msg) {
  if (Msg->MsgType() != umtInfo) return;
  FMsgList->DeleteMessagesTo(Msg->SenderIP(), Msg->SenderPort());
  if (Msg->MsgParam() != protocol::kClientInfo) return;
  // A damaged answer must not leave a listed client half overwritten.
  auto answer = std::make_unique<TClientInfo>();
  if (!answer->ReadFromStream(Msg->MsgContents())) {
    UpdateClientView();
    return;
  }
  const int32_t k = FClientList->ClientIndex(Msg->SenderIP(), Msg->SenderPort());
  if (k >= 0) {
    FClientList->ReplaceClient(k, std::move(answer));
    UpdateClientRow(k);
    return;
  }
  FClientList->AddClient(std::move(answer));
  UpdateClientView();
}

void TfrmServerManager::HostError(const QString& IP, int32_t Port) {
  const int32_t k = FClientList->ClientIndex(IP, Port);
  // An error for an address that is not listed changes no row; refilling the whole table for
  // each one would let a stream of junk datagrams keep the window thread painting.
  if (k < 0) return;
  FClientList->DeleteClient(k);
  UpdateClientView();
}

bool TfrmServerManager::RescanDue() const {
  // Compared in whole milliseconds, the clock's resolution: date-time doubles near today's date
  // cannot tell exactly 60 s from a hair more.
  return std::llround((FOptions.Clock() - FLastFind) * 86400000.0) > kRescanAgeMs;
}

void TfrmServerManager::TimerTick() {
  const int32_t pending = FMsgList->Count();
  for (int32_t i = 0; i < pending; ++i) {
    const TUDPMessageInfo& entry = FMsgList->GetMessage(i);
    const int32_t k = FClientList->ClientIndex(entry.DestIP(), entry.DestPort());
    if (k >= 0) FClientList->DeleteClient(k);
  }
  // One refill for all entries: nothing is drawn between them.
  if (pending > 0) UpdateClientView();
  FMsgList->Clear();
  if (chkAutoRefresh->isChecked()) RequestClientInfo();
  if (RescanDue()) {
    FindClients();
    FLastFind = FOptions.Clock();
  }
}

int TfrmServerManager::SelectedCommandIndex() const {
  // Typed text counts as an item only when it is one.
  return cbCommand->findText(cbCommand->currentText());
}

void TfrmServerManager::btnExecuteClick() {
  auto command = std::make_unique<TUDPMessage>();
  command->SetMsgType(umtCommand);
  switch (SelectedCommandIndex()) {
    case 0:
      command->SetMsgParam(protocol::kRestart);
      break;
    case 1:
      command->SetMsgParam(protocol::kShutDown);
      break;
    default:
      break;
  }
  protocol::WriteCommandParam(command->MsgContents(), edParam->text());
  for (int32_t i = 0; i < FModel->rowCount() && i < FClientList->Count(); ++i) {
    if (!FModel->IsChecked(i)) continue;
    const TClientInfo& client = FClientList->GetClientInfo(i);
    FConnection->SendMessage(*command, client.IPAddress(), client.IPPort());
  }
  command.reset();
  RequestClientInfo();
}

void TfrmServerManager::AppendParam(const QString& text) {
  const QString current = edParam->text();
  edParam->setText(current.isEmpty() ? text : current + QLatin1Char(' ') + text);
}

void TfrmServerManager::btnSelDirClick() {
  const QString folder = FOptions.PickFolder(this);
  if (!folder.isEmpty()) AppendParam(IncludeTrailingPathDelimiter(folder));
}

void TfrmServerManager::btnSelFileClick() {
  const QString file = FOptions.PickFile(this);
  if (!file.isEmpty()) AppendParam(file);
}

void TfrmServerManager::btnSelectAllClick() { FModel->ToggleAll(); }

void TfrmServerManager::btnRefreshClick() {
  FindClients();
  RequestClientInfo();
}

void TfrmServerManager::btnSelQueueClick() {
  const QString folder = FOptions.PickFolder(this);
  if (folder.isEmpty()) return;
  FClientList->Clear();
  FModel->Clear();
  ServerSettings().SetShareDir(folder);
  edShareDir->setText(folder);
  FindClients();
}
