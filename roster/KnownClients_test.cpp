#include "roster/KnownClients.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "net/Signing_testutil.h"
#include "tests/common/TestFiles.h"

using namespace tovrin;

namespace {

TPublicKey Key(uint8_t fill) { return TestKey(fill)->PublicKey(); }

TEST(KnownClients, PinsOnFirstSightAndKeepsThePinAcrossRuns) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("quelb/known"));
  const TClientAddress a{QStringLiteral("10.0.0.5"), 21000};
  const TClientAddress b{QStringLiteral("10.0.0.5"), 21001};
  {
    TKnownClients known(path);
    EXPECT_EQ(known.Check(a, Key(1)), TPinResult::FirstSight);
    EXPECT_EQ(known.Check(a, Key(1)), TPinResult::Match);
    EXPECT_EQ(known.Check(b, Key(2)), TPinResult::FirstSight);
    EXPECT_TRUE(known.Problems().isEmpty());
  }
  TKnownClients again(path);
  EXPECT_EQ(again.Pinned(a), Key(1));
  EXPECT_EQ(again.Check(a, Key(2)), TPinResult::Changed);
  // A changed key does not replace the pin, neither now nor in the file.
  EXPECT_EQ(again.Check(a, Key(1)), TPinResult::Match);
  EXPECT_EQ(TKnownClients(path).Pinned(a), Key(1));
  EXPECT_EQ(ReadFile(path).count('\n'), 2);
}

TEST(KnownClients, SkipsLinesItCannotReadAndNamesThem) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("known"));
  const QString good = QStringLiteral("10.0.0.9:21000 ") + Key(3).ToText();
  WriteFile(path, ("# pinned keys\n\nnonsense\n10.0.0.9:0 " + Key(3).ToText() + "\n" + good +
                   "\n10.0.0.8:21000 ed25519 AAAA\n")
                      .toUtf8());
  TKnownClients known(path);
  EXPECT_EQ(known.Pinned({QStringLiteral("10.0.0.9"), 21000}), Key(3));
  EXPECT_EQ(known.Problems(), (QStringList{path + ":3: not a known-client line, skipped",
                                           path + ":4: not a known-client line, skipped",
                                           path + ":6: not a known-client line, skipped"}));
}

}  // namespace
