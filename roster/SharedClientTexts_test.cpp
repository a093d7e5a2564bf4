#include "roster/SharedClientTexts.h"

#include <gtest/gtest.h>

using namespace tovrin;

namespace {

TClientInfo Answer(const QString& AIP, const QString& AOS, const QString& AJob) {
  TClientInfo info;
  info.SetIPAddress(AIP);
  info.SetOSVersion(AOS);
  info.SetCurrentJob(AJob);
  info.SetExeLocation(QStringLiteral("/opt/calc/client"));
  return info;
}

// Texts built apart, as a decoder builds them, end up in one place where they are equal and
// keep their own values where they are not.
TEST(SharedClientTexts, EqualTextsAreHeldOnceAndOthersKeepTheirValues) {
  TSharedClientTexts texts;
  TClientInfo first =
      Answer(QStringLiteral("127.0.0.2"), QStringLiteral("Debian 12"), QStringLiteral("job 1"));
  TClientInfo second = Answer(QString::fromLatin1("127.0.0.2"), QString::fromLatin1("Debian 12"),
                              QString::fromLatin1("job 2"));
  TClientInfo third = Answer(QString::fromLatin1("127.0.0.3"), QString::fromLatin1("Debian 12"),
                             QString::fromLatin1("job 2"));
  ASSERT_NE(first.OSVersion().constData(), second.OSVersion().constData());
  texts.Share(first);
  texts.Share(second);
  texts.Share(third);

  EXPECT_EQ(second.IPAddress().constData(), first.IPAddress().constData());
  EXPECT_EQ(second.OSVersion().constData(), first.OSVersion().constData());
  EXPECT_EQ(third.OSVersion().constData(), first.OSVersion().constData());
  EXPECT_EQ(second.ExeLocation().constData(), first.ExeLocation().constData());
  EXPECT_EQ(third.CurrentJob().constData(), second.CurrentJob().constData());
  EXPECT_NE(second.CurrentJob().constData(), first.CurrentJob().constData());
  EXPECT_EQ(second.CurrentJob(), QStringLiteral("job 2"));
  EXPECT_EQ(third.IPAddress(), QStringLiteral("127.0.0.3"));
  EXPECT_NE(third.IPAddress().constData(), first.IPAddress().constData());

  // A presence file's address shares the last address too.
  const QString scanned = QString::fromLatin1("127.0.0.3");
  EXPECT_EQ(texts.ShareIP(scanned).constData(), third.IPAddress().constData());
}

}  // namespace
