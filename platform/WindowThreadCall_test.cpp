/*
 * Runs hand-offs from a real worker thread while the test's thread plays the window thread, once
 * serving events and once only cancelling.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <thread>

#include "platform/WindowThreadCall.h"
#include "tests/common/EventWait.h"

using namespace tovrin;

namespace {

TEST(WindowThreadCall, RunsTheCallOnTheWindowThreadAndWaitsForIt) {
  TWindowThreadCall handOff;
  std::atomic<bool> returned{false};
  QThread* ranOn = nullptr;
  std::thread worker([&] {
    EXPECT_TRUE(handOff.Run([&] { ranOn = QThread::currentThread(); }));
    returned = true;
  });
  ASSERT_TRUE(ProcessEventsUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
}

TEST(WindowThreadCall, CancelReleasesAWaitingWorkerAndTheCallNeverRuns) {
  TWindowThreadCall handOff;
  std::atomic<bool> ran{false}, returned{false}, result{true};
  std::thread worker([&] {
    result = handOff.Run([&] { ran = true; });
    returned = true;
  });
  // Cancel may come before Run or during its wait; both must give false.
  while (!returned) {
    handOff.Cancel();  // the window thread does not serve events here, yet the worker is freed
    std::this_thread::yield();
  }
  worker.join();
  // Lets a functor that was already queued run now; it must see the cancellation and skip the
  // call.
  QCoreApplication::processEvents();
  EXPECT_FALSE(result);
  EXPECT_FALSE(ran);
  // On the window thread too, a cancelled hand-off runs nothing.
  EXPECT_FALSE(handOff.Run([&] { ran = true; }));
}

}  // namespace
