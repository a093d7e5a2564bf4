#pragma once
// TfrmServerManager: the console's one window. Its roster finds the calculation clients through
// their presence files, asks each for its "Client_Info", lists them in lvClients by computing
// power and drops those that stop answering; its command panel sends "Restart" or "Shut_Down"
// to the checked clients. Everything runs on the window thread: timer ticks and datagrams are
// handed to it.

#include <QSize>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/AlertLink.h"
#include "app/ClientTableModel.h"
#include "app/ConfirmDialog.h"
#include "app/HistoryLink.h"
#include "app/LogFeed.h"
#include "app/PendingLink.h"
#include "app/Pickers.h"
#include "app/SentCommandLog.h"
#include "cluster/ClientList.h"
#include "net/ServerUDP.h"
#include "net/ServerUDPMessage.h"
#include "net/UDPMessageList.h"
#include "platform/Environment.h"
#include "platform/RegistryKey.h"
#include "roster/Roster.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace tovrin {

class TClientDetails;
class TClientFilterBar;
class TClientTableView;
class TElidedLabel;
class TLogPane;

struct TServerManagerOptions {
  // The tick interval, clock and local addresses of the roster; its auto refresh follows
  // chkAutoRefresh.
  TRosterOptions Roster;
  // Each asks the user and gives an empty text when cancelled.
  std::function<QString(QWidget* owner)> PickFolder = ShowFolderPicker;
  std::function<QString(QWidget* owner)> PickFile = ShowFilePicker;
  // Asked before a Shut_Down goes out, unless the user chose not to be asked again (the layout
  // value ConfirmShutDown 0), and before a Restart to more clients than the layout value
  // ConfirmRestartAbove (20; 0: never).
  std::function<TConfirmAnswer(QWidget* owner, const TConfirmQuestion& question)> ConfirmTargets =
      AskConfirmTargets;
  // The rules, silences and notification bus of the alerts.
  TAlertLinkOptions Alerts;
  // The clocks of the log pane.
  TLogFeedOptions Log;
  // The table is written to this file (see TableDump.h) 250 ms after the first change of what
  // it shows (rows, texts or check marks) that follows the last write, so at most four times a
  // second; empty: nowhere.
  QString TableDumpFile = EnvironmentVariable("TOVRIN_TABLE_DUMP");
};

class TfrmServerManager : public QWidget {
  Q_OBJECT

 public:
  // Builds the window and starts the roster: the connection on ServerSettings().DefaultPortNo(),
  // the timer and a first scan; then restores the layout. nullptr, with nothing shown, when no
  // UDP port can be bound. The errors of the settings and of the connection pass through.
  static std::unique_ptr<TfrmServerManager> Create(TServerManagerOptions options = {});
  // Stops the roster and saves the layout, unless closing the window did so already.
  ~TfrmServerManager() override;

  // The roster's routines, forwarded to it.
  void FindClients();
  void RequestClientInfo();
  // Owns Msg. Works on the sender address, which the connection has checked against the
  // datagram's source.
  void ReceiveMessage(std::unique_ptr<TUDPMessage> Msg);
  void HostError(const QString& IP, int32_t Port);
  void TimerTick();
  // The table follows the roster by itself; these refill it from the list.
  void UpdateClientView();
  // UpdateClientView after the client at Row alone was refreshed in place.
  void UpdateClientRow(int32_t Row);

  // The buttons.
  void btnExecuteClick();
  void btnSelDirClick();
  void btnSelFileClick();
  void btnSelectAllClick();
  void btnRefreshClick();
  void btnSelQueueClick();
  void btnCloseClick();

  const TRoster& Roster() const { return *FRoster; }
  TRoster& Roster() { return *FRoster; }
  const TClientList& ClientList() const { return FRoster->ClientList(); }
  const TUDPMessageList& MsgList() const { return FRoster->MsgList(); }
  const TUDPConnection& Connection() const { return FRoster->Connection(); }
  TClientTableModel& ClientModel() { return *FModel; }
  TLogPane& LogPane() { return *pnlLog; }
  TClientTableView& ClientView() { return *lvClients; }
  TClientFilterBar& FilterBar() { return *pnlFilter; }
  const TPendingLink& Pending() const { return *FPending; }
  TAlertLink& Alerts() { return *FAlerts; }
  // Null until details were first asked for.
  TClientDetails* Details() { return FDetails; }
  // Shows or hides the log pane; the window grows by its height while it is shown.
  void ShowLog(bool AShown);
  // The status line as it stands now (it is refreshed twice a second).
  QString StatusText();
  // The longest parameter edParam takes.
  int32_t ParamLimit() const { return FParamLimit; }

 protected:
  // Saves the layout and stops the timer, then the connection.
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  explicit TfrmServerManager(TServerManagerOptions options);

  void BuildControls();
  // False when the roster could not start; the window must then not be used.
  bool FormCreate();
  bool StartRoster();
  // Signs commands with the key of the CommandKeyFile setting; a key refused is reported.
  void LoadCommandKey();
  void RosterChanged(const TRosterChange& change);
  void LoadLayout();
  void SaveLayout();
  // The shown columns, the sort and the filter.
  void LoadViewLayout(const TRegistryKey& key);
  void SaveViewLayout(TRegistryKey& key);
  void FormDestroy();
  void StopRoster();
  int SelectedCommandIndex() const;
  void AppendParam(const QString& text);
  void TableChanged();
  void ApplyOuterSize();
  void RosterEvent(const TRosterEvent& event);
  // The status line's notice, also a line of the log when `logLine` is not empty.
  void Notify(const QString& notice, const QString& logLine = {});
  void UpdateStatus();
  void ParamEdited(const QString& text);
  // Sends the command with edParam's text to the clients (names: theirs, for the question
  // before it), or with whenIdle has each wait until it is idle, then asks every listed client
  // again; nothing to send is said so.
  void SendCommand(const QString& command, const std::vector<TClientAddress>& clients,
                   const QStringList& names, bool whenIdle = false);
  void ShowDetails(int modelRow);
  void ShowRowMenu(int modelRow, const QPoint& globalPos);
  // Whether the command may go to these clients: asks for a Shut_Down unless told not to, and
  // for a Restart to more than FConfirmRestartAbove.
  bool Confirmed(const TConfirmQuestion& question);
  // The rows of these clients show what waits for them.
  void PendingChanged(const TClientAddress& client);
  void RosterTicked();

  TServerManagerOptions FOptions;
  bool FCreated = false;
  bool FDestroyed = false;
  // WIDTH / HEIGHT as stored: the outer size, applied again once the window frame is known.
  std::optional<int32_t> FStoredWidth;
  std::optional<int32_t> FStoredHeight;
  bool FOuterSizePending = false;
  QSize FAppliedFrame;  // the frame taken off the outer size the last time
  QTimer FDumpTimer;
  QTimer FStatusTimer;
  QString FNotice;
  double FLastScan = 0;  // the last scan of the buttons, a date-time of the roster's clock
  int32_t FParamLimit = 32767;
  bool FConfirmShutDown = true;
  int32_t FConfirmRestartAbove = 20;
  int FLogGrowth = 0;
  int FParamRefusals = 0;  // keys the full parameter refused since it last changed  // what the
                           // window grew by when the log pane was shown

  // FClientList, FMsgList, FConnection, FTimer and FLastFind live in the roster. The model, a
  // view on its list, is destroyed before it.
  std::unique_ptr<TRoster> FRoster;
  std::unique_ptr<TClientTableModel> FModel;
  // Follow the roster from its start; gone before it.
  std::unique_ptr<THistoryLink> FHistory;
  std::unique_ptr<TPendingLink> FPending;
  std::unique_ptr<TAlertLink> FAlerts;

  QGroupBox* GroupBox1 = nullptr;
  QLineEdit* edShareDir = nullptr;
  QToolButton* btnShareDir = nullptr;
  TClientTableView* lvClients = nullptr;
  QFrame* Panel1 = nullptr;
  QPushButton* btnSelectAll = nullptr;
  QCheckBox* chkAutoRefresh = nullptr;
  QPushButton* btnRefresh = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QComboBox* cbCommand = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* edParam = nullptr;
  QPushButton* btnSelDir = nullptr;
  QPushButton* btnSelFile = nullptr;
  QPushButton* btnExecute = nullptr;
  QCheckBox* chkWhenIdle = nullptr;
  QFrame* Panel2 = nullptr;
  QPushButton* btnClose = nullptr;
  QToolButton* btnLog = nullptr;
  TElidedLabel* lblStatus = nullptr;
  QLabel* lblAlerts = nullptr;  // the count of alerts where no tray exists
  TLogPane* pnlLog = nullptr;
  TClientFilterBar* pnlFilter = nullptr;
  TClientDetails* FDetails = nullptr;  // made when first asked for
  TSentCommandLog FSentCommands;
};

}  // namespace tovrin
