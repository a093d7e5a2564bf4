#pragma once
// Waiting in tests: serve the window thread's events until a condition holds, within a bound.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace tovrin {

// Processes window events until `done` holds, at most `timeoutMs`; returns done(). `done` is
// asked again at least every `pollMs`, also when no event comes.
inline bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs = 10000,
                               int pollMs = 5) {
  QElapsedTimer clock;
  clock.start();
  QTimer wake;  // keeps the wait below from blocking past the next poll
  wake.start(pollMs);
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace tovrin
