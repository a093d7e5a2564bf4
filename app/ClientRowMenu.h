#pragma once
// The context menu of one row of the client table: Restart or Shut_Down this client alone,
// cancel the command waiting for it to be idle, silence its alerts for two hours, copy its
// address or name, its details.

#include <QPoint>
#include <QString>
#include <functional>

class QWidget;

namespace tovrin {

struct TClientRowActions {
  std::function<void()> Restart;
  std::function<void()> ShutDown;
  std::function<void()> Details;
  std::function<void()> CancelPending;  // empty: nothing waits for it, not offered
  std::function<void()> Silence;        // empty: not offered
  QString Address;                      // "IP:port", copied as it stands
  QString Name;
};

// Shows the menu at a global position and runs what is chosen; returns when it is closed.
void ShowClientRowMenu(QWidget* owner, const QPoint& globalPos, const TClientRowActions& actions);

}  // namespace tovrin
