#include "cluster/ServerTimer.h"

#include <chrono>

namespace tovrin {

TServerTimer::TServerTimer(TOnTimerProc onTimer, int32_t interval)
    : FOnTimer(std::move(onTimer)), FInterval(interval) {
  FThread.reset(QThread::create([this] { Execute(); }));
  FThread->start();
}

TServerTimer::~TServerTimer() {
  Terminate();
  FThread->wait();
}

void TServerTimer::Terminate() {
  {
    // Setting the flag under the sleep lock keeps the notification from falling between the
    // sleeper's check and its wait, which would cost a whole interval.
    std::lock_guard guard(FSleepLock);
    FTerminated = true;
  }
  FWake.notify_all();
  FHandOff.Cancel();
}

void TServerTimer::Execute() {
  while (!FTerminated) {
    {
      std::unique_lock guard(FSleepLock);
      FWake.wait_for(guard, std::chrono::milliseconds(FInterval), [this] { return FTerminated.load(); });
    }
    if (FTerminated) break;
    if (FSkipNext.exchange(false)) continue;
    if (FActive) FHandOff.Run([this] { Tick(); });
  }
}

void TServerTimer::Tick() {
  if (FTerminated) return;
  if (FOnTimer)
    FOnTimer();
  else
    Terminate();
}

}  // namespace tovrin
