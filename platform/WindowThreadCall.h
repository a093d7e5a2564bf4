#pragma once
// TWindowThreadCall: runs a call on the window thread (the thread of the QCoreApplication) and
// waits until it has run: the synchronous hand-off of worker threads.
//
// Cancel() releases a waiting Run at once and makes every later Run return false without
// handing anything over, so that a worker blocked in a hand-off can always be stopped from the
// window thread without deadlock. A call that has not started when Cancel() comes never runs.

#include <functional>
#include <memory>
#include <mutex>

namespace tovrin {

class TWindowThreadCall {
 public:
  TWindowThreadCall();
  ~TWindowThreadCall();
  TWindowThreadCall(const TWindowThreadCall&) = delete;
  TWindowThreadCall& operator=(const TWindowThreadCall&) = delete;

  // Runs `call` on the window thread and returns true once it has returned; false when the
  // hand-off was cancelled before the call ran, or there is no application object. Called on
  // the window thread itself, it runs the call directly.
  bool Run(std::function<void()> call);
  // From any thread.
  void Cancel();
  bool Cancelled() const;

 private:
  struct State;
  std::shared_ptr<State> FState;
};

}  // namespace tovrin
