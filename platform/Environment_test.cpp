#include "platform/Environment.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

using namespace tovrin;

namespace {

// The local date-time as QDateTime has it, in days.
double LocalDays() {
  const QDateTime now = QDateTime::currentDateTime();
  return 25569.0 +
         double(now.toMSecsSinceEpoch() + qint64(now.offsetFromUtc()) * 1000) / 86400000.0;
}

// Sleeps into the next whole second.
void NextSecond() {
  const qint64 ms = QDateTime::currentMSecsSinceEpoch();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000 - ms % 1000 + 5));
}

TEST(EnvironmentTest, NowIsTheLocalDateTimeOfTheZoneInForceFromTheNextSecondOn) {
  const bool hadZone = qEnvironmentVariableIsSet("TZ");
  const QByteArray zone = qgetenv("TZ");
  // POSIX zone texts: no zone files needed.
  for (const char* tz : {"UTC0", "IST-5:30", "PST8"}) {
    qputenv("TZ", tz);
    ::tzset();
    NextSecond();
    EXPECT_NEAR(Now(), LocalDays(), kOneSecond / 10) << tz;
  }
  if (hadZone)
    qputenv("TZ", zone);
  else
    qunsetenv("TZ");
  ::tzset();
}

}  // namespace
