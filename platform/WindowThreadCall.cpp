#include "platform/WindowThreadCall.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <condition_variable>

namespace tovrin {

struct TWindowThreadCall::State {
  std::mutex lock;
  std::condition_variable changed;
  bool cancelled = false;
  unsigned long long handedOver = 0;  // number of the last call handed over
  unsigned long long finished = 0;    // number of the last call that returned or was skipped
};

TWindowThreadCall::TWindowThreadCall() : FState(std::make_shared<State>()) {}

TWindowThreadCall::~TWindowThreadCall() { Cancel(); }

bool TWindowThreadCall::Run(std::function<void()> call) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  if (QThread::currentThread() == app->thread()) {
    if (Cancelled()) return false;
    call();
    return true;
  }
  const std::shared_ptr<State> state = FState;
  unsigned long long ticket;
  {
    std::lock_guard guard(state->lock);
    if (state->cancelled) return false;
    ticket = ++state->handedOver;
  }
  auto ran = std::make_shared<bool>(false);
  // The queued functor holds the state and the call by value: it stays valid if the waiter has
  // been released and has gone away before the window thread gets to it.
  const bool posted = QMetaObject::invokeMethod(
      app,
      [state, ticket, ran, call = std::move(call)] {
        {
          std::lock_guard guard(state->lock);
          if (state->cancelled) return;
        }
        call();
        {
          std::lock_guard guard(state->lock);
          *ran = true;
          state->finished = ticket;
        }
        state->changed.notify_all();
      },
      Qt::QueuedConnection);
  if (!posted) return false;
  std::unique_lock guard(state->lock);
  state->changed.wait(guard, [&] { return state->cancelled || state->finished >= ticket; });
  return *ran;
}

void TWindowThreadCall::Cancel() {
  {
    std::lock_guard guard(FState->lock);
    FState->cancelled = true;
  }
  FState->changed.notify_all();
}

bool TWindowThreadCall::Cancelled() const {
  std::lock_guard guard(FState->lock);
  return FState->cancelled;
}

}  // namespace tovrin
