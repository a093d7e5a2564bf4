#pragma once
// TQuitOnSignal: SIGHUP, SIGINT and SIGTERM as events of the window thread's event loop. The handler
// only writes the signal's number into a pipe; a notifier on the window thread reads it and
// runs the callback there, where it is safe to clean up and quit.

#include <functional>
#include <memory>

class QSocketNotifier;

namespace tovrin {

class TQuitOnSignal {
 public:
  // Installs the handlers (one instance per process). Throws Exception when the pipe cannot be
  // made. A signal that comes before the event loop runs waits in the pipe.
  explicit TQuitOnSignal(std::function<void(int)> AOnSignal);
  // Restores the default handlers and closes the pipe.
  ~TQuitOnSignal();
  TQuitOnSignal(const TQuitOnSignal&) = delete;
  TQuitOnSignal& operator=(const TQuitOnSignal&) = delete;

 private:
  void ReadSignals();

  std::function<void(int)> FOnSignal;
  int FPipe[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> FNotifier;
};

}  // namespace tovrin
