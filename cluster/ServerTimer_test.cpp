/*
 * Runs TServerTimer against a live event loop. A callback runs only while the test serves the
 * window thread's events, so ticks are counted in plain locals, and a wait is a ProcessEventsUntil
 * on such a counter or on Finished(). HoldWindowThread does the opposite and leaves ticks pending,
 * the state that the destruction tests need.
 */
#include "cluster/ServerTimer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <functional>
#include <thread>
#include <vector>

#include "tests/common/EventWait.h"

using namespace tovrin;

namespace {


// Keeps the window thread busy without serving events, so that ticks stay pending.
void HoldWindowThread(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) std::this_thread::yield();
}

// Linux shows each thread of a process as one folder under /proc/self/task, so counting folders
// counts threads, whoever started them.
int ThreadCount() {
  return int(
      QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

TEST(ServerTimerTest, TicksRunOnTheWindowThread) {
  int ticks = 0;
  bool onWindowThread = true;
  // Declared after the locals its callback captures by reference, so that it is destroyed, and its
  // thread joined, before they go.
  TServerTimer timer(
      [&] {
        ++ticks;
        onWindowThread = onWindowThread && QThread::currentThread() == qApp->thread();
      },
      20);
  EXPECT_TRUE(timer.Active());
  ASSERT_TRUE(ProcessEventsUntil([&] { return ticks >= 3; }));
  EXPECT_TRUE(onWindowThread);
  EXPECT_FALSE(timer.Finished());
}

TEST(ServerTimerTest, SkipNextCallRightAfterCreateSwallowsTheFirstTick) {
  constexpr int kInterval = 50;
  QElapsedTimer clock;
  clock.start();
  qint64 firstTickAt = -1;
  TServerTimer timer(
      [&] {
        if (firstTickAt < 0) firstTickAt = clock.elapsed();
      },
      kInterval);
  timer.SkipNextCall();
  ASSERT_TRUE(ProcessEventsUntil([&] { return firstTickAt >= 0; }));
  // The swallowed wake-up costs one interval and the first real tick another: 2 * 50 ms, less 1
  // for the whole milliseconds of elapsed(), gives at least 99.
  EXPECT_GE(firstTickAt, 2 * kInterval - 1);
}

TEST(ServerTimerTest, InactiveTimerKeepsRunningWithoutTicks) {
  int ticks = 0;
  int witnessTicks = 0;
  TServerTimer timer([&] { ++ticks; }, 20);
  ASSERT_TRUE(ProcessEventsUntil([&] { return ticks >= 1; }));

  timer.SetActive(false);
  EXPECT_FALSE(timer.Active());
  const int atStop = ticks;
  {
    // Another timer of the same interval measures the time passing.
    TServerTimer witness([&] { ++witnessTicks; }, 20);
    // Six ticks at 20 ms take at least 120 ms, enough for a timer that was still active to exceed
    // the one tick allowed below.
    ASSERT_TRUE(ProcessEventsUntil([&] { return witnessTicks >= 6; }));
  }
  // A tick handed over before the change may still run; no later one does.
  EXPECT_LE(ticks, atStop + 1);
  EXPECT_FALSE(timer.Finished());

  const int atResume = ticks;
  timer.SetActive(true);
  ASSERT_TRUE(ProcessEventsUntil([&] { return ticks >= atResume + 2; }));
}

TEST(ServerTimerTest, TimerWithoutCallbackEndsItself) {
  TServerTimer timer(TOnTimerProc(), 20);
  ASSERT_TRUE(ProcessEventsUntil([&] { return timer.Finished(); }));
  EXPECT_TRUE(timer.Terminated());
}

TEST(ServerTimerTest, TerminateFromWithinTheTick) {
  int ticks = 0;
  // Declared before the timer exists so that the callback can name it; the callback runs on this
  // thread, hence only after the assignment is complete.
  std::unique_ptr<TServerTimer> timer;
  timer = std::make_unique<TServerTimer>(
      [&] {
        ++ticks;
        timer->Terminate();
      },
      20);
  ASSERT_TRUE(ProcessEventsUntil([&] { return timer->Finished(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(ticks, 1);
  EXPECT_TRUE(timer->Terminated());
}

TEST(ServerTimerTest, CreateAndDestroyManyLeavesNoThreadAndNoLateTick) {
  const int threadsBefore = ThreadCount();
  int lateTicks = 0;
  int ticks = 0;
  for (int i = 0; i < 200; ++i) {
    // Lives outside the inner block, so a tick arriving after the destruction still finds a valid
    // flag and is counted as late.
    bool alive = true;
    {
      TServerTimer timer(
          [&] {
            ++ticks;
            if (!alive) ++lateTicks;
          },
          1 + i % 3);
      if (i % 4 == 1) HoldWindowThread(5);  // a tick is pending, the window thread busy
      if (i % 4 == 2) ProcessEventsUntil([&] { return ticks > 0; }, 50);
      if (i % 4 == 3) timer.Terminate();
      alive = false;
    }
    // Withdrawn ticks still queued must not reach a destroyed timer.
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(lateTicks, 0);
  EXPECT_GT(ticks, 0);
  // A joined thread may take a moment to leave the task list.
  EXPECT_TRUE(ProcessEventsUntil([&] { return ThreadCount() == threadsBefore; })) << ThreadCount();
}

TEST(ServerTimerTest, DestroyWhileTheWindowThreadRunsAnotherTick) {
  int ticks = 0;
  // Its thread is waiting for the window thread when the outer tick destroys it there. The
  // destructor has to withdraw that tick before joining; otherwise each thread would wait for the
  // other.
  auto pending = std::make_unique<TServerTimer>([&] { ++ticks; }, 1);
  bool destroyed = false;
  TServerTimer outer(
      [&] {
        if (destroyed) return;
        HoldWindowThread(10);  // `pending` hands its tick over meanwhile
        pending.reset();
        destroyed = true;
      },
      5);
  ASSERT_TRUE(ProcessEventsUntil([&] { return destroyed; }));
  const int atDestroy = ticks;
  QCoreApplication::processEvents();
  EXPECT_EQ(ticks, atDestroy);
}

}  // namespace
