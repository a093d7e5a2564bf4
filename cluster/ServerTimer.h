#pragma once
// TServerTimer: a thread of its own that sleeps Interval milliseconds and then runs its callback
// on the window thread, waiting until the callback has returned. Ticks never overlap and never
// queue up; the time between two ticks is the interval plus the time the tick takes.
//
// The timer belongs to its creator. Terminate() (or destruction) ends the thread: a pending
// sleep is cut short and a tick handed over but not yet run is withdrawn, so stopping a timer
// from the window thread never waits for the window thread. The destructor joins the thread.

#include <QThread>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "cluster/ServerTypes.h"
#include "platform/WindowThreadCall.h"

namespace tovrin {

class TServerTimer {
 public:
  // Starts the thread at once; the first tick comes one interval later.
  TServerTimer(TOnTimerProc onTimer, int32_t interval);
  ~TServerTimer();
  TServerTimer(const TServerTimer&) = delete;
  TServerTimer& operator=(const TServerTimer&) = delete;

  // The next tick is swallowed.
  void SkipNextCall() { FSkipNext = true; }
  // Ticks run only while active; a change takes effect at the next wake-up.
  bool Active() const { return FActive; }
  void SetActive(bool active) { FActive = active; }
  // Asks the thread to end; from any thread, also from within the tick.
  void Terminate();
  bool Terminated() const { return FTerminated; }
  // True once the thread body has ended (asked to, or after a tick without a callback).
  bool Finished() const { return FThread->isFinished(); }

 private:
  void Execute();
  void Tick();

  TOnTimerProc FOnTimer;
  const int32_t FInterval;
  std::atomic<bool> FActive{true};
  std::atomic<bool> FSkipNext{false};
  std::atomic<bool> FTerminated{false};
  std::mutex FSleepLock;
  std::condition_variable FWake;
  TWindowThreadCall FHandOff;
  std::unique_ptr<QThread> FThread;
};

}  // namespace tovrin
