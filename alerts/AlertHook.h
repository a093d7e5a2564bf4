#pragma once
// TAlertHook: runs a rule's hook program for a notice, directly (program and no arguments, never
// through a shell, so that names reach it as data), with the alert in its environment
//   TOVRIN_ALERT_RULE       the rule's name
//   TOVRIN_ALERT_CONDITION  "dropped", "not_responding", ...
//   TOVRIN_ALERT_STATE      "firing" or "resolved"
//   TOVRIN_ALERT_COUNT      the number of clients
//   TOVRIN_ALERT_CLIENTS    their names, one a line
//   TOVRIN_ALERT_ADDRESSES  their IP:PORT, one a line
//   TOVRIN_ALERT_TEXT       the notice's text
// and the same as one JSON object on its standard input:
//   {"rule":"dropped","condition":"dropped","state":"firing","text":"...",
//    "clients":[{"name":"lab-1","address":"10.0.0.5:21000","since":"2027-...Z"}]}
// A hook still running after HookTimeoutSeconds is killed; its exit status (or the kill) and its
// first lines of output are logged. At most HookRate hooks start in any minute; the others are
// skipped with a log line. Asynchronous (QProcess on the owner's event loop): Run returns at once.

#include <QObject>
#include <QString>
#include <deque>
#include <functional>

#include "alerts/AlertEngine.h"

namespace tovrin {

class TAlertHook : public QObject {
 public:
  static constexpr int kLoggedLines = 5;

  TAlertHook(int32_t ATimeoutSeconds, int32_t ARatePerMinute);

  // Starts AProgram for ANotice; false when the rate skipped it.
  bool Run(const QString& AProgram, const TAlertNotice& ANotice, int64_t ANowMs);
  // Hooks still running.
  int32_t Running() const { return FRunning; }

  std::function<void(const QString&)> OnLog;

 private:
  void Log(const QString& AText) const;

  int32_t FTimeoutMs;
  int32_t FRate;
  std::deque<int64_t> FStarts;  // of the last minute
  int32_t FRunning = 0;
};

// The JSON object a hook reads on its standard input.
QByteArray HookInput(const TAlertNotice& ANotice);

}  // namespace tovrin
