/*
 * Exercises the pin file from outside: each case writes or lets the class write a file in a
 * temporary directory, then checks the results, the problem texts and the bytes left on disk.
 * Building a second TKnownClients on the same path stands for a later run, since nothing but the
 * file connects the two.
 */
#include "roster/KnownClients.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFileInfo>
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
    // The scope ends this first run before the file is read again. The two addresses share an IP
    // and differ in port, so a pin must belong to the pair.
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
  // One line for each of the two pins: neither the matching nor the changed key added another.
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

TEST(KnownClients, NeitherFollowsNorTrustsALinkAndTakesNoSplitLine) {
  QTemporaryDir dir;
  const TClientAddress a{QStringLiteral("10.0.0.5"), 21000};
  const TClientAddress b{QStringLiteral("10.0.0.6"), 21000};
  // A pin written through a link would land in the link's target.
  const QString target = dir.filePath(QStringLiteral("target"));
  WriteFile(target, "");
  const QString linked = dir.filePath(QStringLiteral("linked"));
  QFile::link(target, linked);
  TKnownClients throughLink(linked);
  // The key is still pinned in memory, though the refused file keeps the pin from being written.
  EXPECT_EQ(throughLink.Check(a, Key(1)), TPinResult::FirstSight);
  EXPECT_EQ(ReadFile(target), "");
  EXPECT_EQ(throughLink.Problems(),
            QStringList{linked + ": is a symbolic link; no pin is read or written"});

  // The tail of an over-long line must not read as a pin of its own.
  const QString path = dir.filePath(QStringLiteral("known"));
  const QByteArray tail = "10.0.0.6:21000 " + Key(2).ToText().toUtf8();
  // The comment start and its filler make 2 + 4094 = 4096 bytes, so a reader that cut lines at
  // that length would find the tail looking like a whole pin line.
  WriteFile(path, "# " + QByteArray(4096 - 2, 'x') + tail + "\n");
  ::chmod(QFile::encodeName(path).constData(), 0644);
  TKnownClients known(path);
  EXPECT_EQ(known.Pinned(b), std::nullopt);
  EXPECT_EQ(known.Problems(),
            QStringList{path + QStringLiteral(":1: a line of %1 bytes (more than 4095), skipped")
                                   .arg(4096 + tail.size())});
  // A new pin keeps what the operator wrote, and the file stays this user's alone.
  EXPECT_EQ(known.Check(a, Key(1)), TPinResult::FirstSight);
  EXPECT_TRUE(ReadFile(path).startsWith("# xx"));
  // The file was made with mode 0644; the rewrite must have replaced that with 0600.
  EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
  // Read from the file again, which shows that the new pin stands on a line of its own after the
  // long one.
  EXPECT_EQ(TKnownClients(path).Pinned(a), Key(1));
}

}  // namespace
