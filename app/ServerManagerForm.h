#pragma once
// TfrmServerManager: the console's one window. Its roster finds the calculation clients through
// their presence files, asks each for its "Client_Info", lists them in lvClients by computing
// power and drops those that stop answering; its command panel sends "Restart" or "Shut_Down"
// to the checked clients. Everything runs on the window thread: timer ticks and datagrams are
// handed to it.

#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/ClientTableModel.h"
#include "app/Pickers.h"
#include "cluster/ClientList.h"
#include "cluster/ServerTimer.h"
#include "net/ServerUDP.h"
#include "net/ServerUDPMessage.h"
#include "net/UDPMessageList.h"
#include "platform/Environment.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QToolButton;

struct TServerManagerOptions {
  int32_t TickInterval = 10000;  // ms between two roster ticks
  // The current date-time in days (FLastFind and the rescan age).
  std::function<double()> Clock = Now;
  // Each asks the user and gives an empty text when cancelled.
  std::function<QString(QWidget* owner)> PickFolder = ShowFolderPicker;
  std::function<QString(QWidget* owner)> PickFile = ShowFilePicker;
  // Where the connection takes the local addresses from; empty: the socket layer's list.
  TLocalAddressSource LocalAddresses;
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

  // The roster.
  void FindClients();
  void RequestClientInfo();
  // Owns Msg. Works on the sender address, which the connection has checked against the
  // datagram's source.
  void ReceiveMessage(std::unique_ptr<TUDPMessage> Msg);
  void HostError(const QString& IP, int32_t Port);
  void TimerTick();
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

  const TClientList& ClientList() const { return *FClientList; }
  const TUDPMessageList& MsgList() const { return *FMsgList; }
  const TUDPConnection& Connection() const { return *FConnection; }
  TClientTableModel& ClientModel() { return *FModel; }

 protected:
  // Saves the layout and stops the timer, then the connection.
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  explicit TfrmServerManager(TServerManagerOptions options);

  void BuildControls();
  // False when the roster could not start; the window must then not be used.
  bool FormCreate();
  bool StartRoster();
  void LoadLayout();
  void SaveLayout();
  void FormDestroy();
  void StopRoster();
  bool RescanDue() const;
  int SelectedCommandIndex() const;
  void AppendParam(const QString& text);
  void TableChanged();
  void ApplyOuterSize();

  TServerManagerOptions FOptions;
  bool FCreated = false;
  bool FDestroyed = false;
  // WIDTH / HEIGHT as stored, applied again once the window frame is known.
  std::optional<int32_t> FStoredWidth;
  std::optional<int32_t> FStoredHeight;
  bool FShownOnce = false;
  QTimer FDumpTimer;

  std::unique_ptr<TClientList> FClientList;
  double FLastFind = 0;
  std::unique_ptr<TServerTimer> FTimer;
  std::unique_ptr<TUDPMessageList> FMsgList;
  std::unique_ptr<TUDPConnection> FConnection;
  std::unique_ptr<TClientTableModel> FModel;

  QGroupBox* GroupBox1 = nullptr;
  QLineEdit* edShareDir = nullptr;
  QToolButton* btnShareDir = nullptr;
  QTableView* lvClients = nullptr;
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
  QFrame* Panel2 = nullptr;
  QPushButton* btnClose = nullptr;
};
