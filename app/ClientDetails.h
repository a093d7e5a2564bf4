#pragma once
// TClientDetails: "详情", the details of one client in a window of their own beside the console:
// every field of its description, its address, presence file and owner, state, missed ticks,
// first and last answer, answer time, verification with the key's ID, the clock skew its signed
// answers show, the log lines that name it and the commands sent to it. The values are read-only
// text fields: selectable, and read-only to a screen reader. It shows the client it was
// opened for until it is opened for another; a client that left the list is said to be gone.
//
// Further sections (a client's history, its pending commands) are added with AddSection; each
// is told which client is shown through ClientShown and refreshes itself.

#include <QDialog>
#include <QStringList>
#include <functional>
#include <optional>

#include "app/ClientTableModel.h"
#include "app/SentCommandLog.h"
#include "cluster/ClientAddress.h"

class QFormLayout;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace tovrin {

class THistorySparklines;

struct TClientDetailsSources {
  // The log's lines that hold the text given (a name or "IP:port").
  std::function<QStringList(const QString& text)> LogLines;
  const TSentCommandLog* Commands = nullptr;
  // The history file to draw the client's last 24 hours from; unset: no history section.
  std::function<QString()> HistoryFile;
};

class TClientDetails : public QDialog {
  Q_OBJECT

 public:
  // The model and the sources must outlive the window.
  TClientDetails(const TClientTableModel& model, TClientDetailsSources sources,
                 QWidget* parent = nullptr);

  // Shows the client at that row of the model, raised; nothing outside the list.
  void ShowClient(int modelRow);
  // Takes the shown client's fields again (its row is looked up by address).
  void Refresh();
  std::optional<TClientAddress> Client() const { return FClient; }
  // The fields as "caption: value" lines, as shown.
  QStringList FieldLines() const;
  // Places `section` below the fields, titled; the window owns it.
  void AddSection(const QString& title, QWidget* section);

 signals:
  void ClientShown(const TClientAddress& client);

 private:
  void SetField(int index, const QString& value);
  // First seen, answer time, key and clock, from the roster's state of the client.
  void SetAnswerFields(const TClientState* state);

  const TClientTableModel& FModel;
  TClientDetailsSources FSources;
  std::optional<TClientAddress> FClient;
  QFormLayout* FFields = nullptr;
  std::vector<QLineEdit*> FValues;
  QPlainTextEdit* FLog = nullptr;
  QVBoxLayout* FSections = nullptr;
  THistorySparklines* FHistory = nullptr;
};

}  // namespace tovrin
