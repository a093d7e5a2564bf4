/*
 * Raises three signals in the test's own process and checks that the callback gets their numbers
 * in order, but not before events are processed.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <csignal>
#include <vector>

#include "platform/QuitOnSignal.h"

using namespace tovrin;

namespace {

TEST(QuitOnSignal, ASignalArrivesAsACallOnTheWindowThread) {
  std::vector<int> received;
  TQuitOnSignal quitOnSignal([&](int number) { received.push_back(number); });
  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_EQ(::raise(SIGINT), 0);
  ASSERT_EQ(::raise(SIGHUP), 0);
  EXPECT_TRUE(received.empty()) << "the handler itself must not call back";
  QElapsedTimer clock;
  clock.start();
  // The limit of 10 seconds turns a lost signal into a failure instead of a hang.
  while (received.size() < 3 && clock.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
}

}  // namespace
