#include "encoding/L_StringSlab.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace tovrin;

namespace {

// `length` code units counting up from `first`, some beyond Latin-1.
QString Expected(qsizetype length, int first) {
  QString text;
  for (qsizetype i = 0; i < length; ++i) text.append(QChar(char16_t(0x41 + (first + i) % 0x500)));
  return text;
}

QString Make(TStringSlab& slab, qsizetype length, int first) {
  return slab.Make(length, [&](char16_t* units, qsizetype) {
    for (qsizetype i = 0; i < length; ++i) units[i] = char16_t(0x41 + (first + i) % 0x500);
  });
}

// Each text is as filled, ends in a 0 and is null only when it is empty.
TEST(StringSlab, HandsOutTextsOfEveryLength) {
  TStringSlab slab;
  constexpr qsizetype kSlice = TStringSlab::kMaxSliceUnits;
  const qsizetype lengths[] = {0, 1, 2, 7, kSlice, kSlice + 1, TStringSlab::kBlockUnits + 5, -3};
  for (const qsizetype length : lengths) {
    SCOPED_TRACE(length);
    bool filled = false;
    const QString text = slab.Make(length, [&](char16_t* units, qsizetype) {
      filled = true;
      for (qsizetype i = 0; i < length; ++i) units[i] = char16_t(0x41 + i % 0x500);
    });
    EXPECT_EQ(filled, length > 0);
    EXPECT_EQ(text.isNull(), length <= 0);
    EXPECT_EQ(text, Expected(std::max<qsizetype>(length, 0), 0));
    if (length > 0) {
      EXPECT_EQ(text.utf16()[length], 0);
    }
  }
}

// Short texts lie one after the other in a block; together they survive the slab.
TEST(StringSlab, ShortTextsShareBlocksAndOutliveTheSlab) {
  QStringList texts;
  auto slab = std::make_unique<TStringSlab>();
  for (int i = 0; i < 3000; ++i) texts.append(Make(*slab, 1 + i % 40, i));
  EXPECT_EQ(texts[1].constData(), texts[0].constData() + texts[0].size() + 1);
  EXPECT_FALSE(texts[0].isDetached());
  slab.reset();
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(texts[i], Expected(1 + i % 40, i)) << i;
}

// A text that shares its block copies itself before any change and leaves its neighbours and
// the slab's next texts as they were.
TEST(StringSlab, TextsSharingABlockDetachOnWrite) {
  TStringSlab slab;
  QString first = Make(slab, 5, 0);
  QString middle = Make(slab, 5, 100);
  QString last = Make(slab, 5, 200);
  const QChar* before = middle.constData();
  middle[0] = u'#';
  middle.append(QString(300, u'x'));
  EXPECT_NE(middle.constData(), before);
  first.replace(1, 2, QChar(u'?'));
  last.append(u"tail");
  const QString next = Make(slab, 6, 300);
  EXPECT_EQ(first, Expected(5, 0).replace(1, 2, QChar(u'?')));
  EXPECT_EQ(middle, u'#' + Expected(5, 100).mid(1) + QString(300, u'x'));
  EXPECT_EQ(last, Expected(5, 200) + QStringLiteral("tail"));
  EXPECT_EQ(next, Expected(6, 300));
}

// Once a text alone holds its block, it grows into the room after it (where its neighbours
// were) and, past the block's end, beyond; shrinking and reserving keep it intact.
TEST(StringSlab, ATextAloneInItsBlockGrowsInPlace) {
  for (const int keep : {0, 1, 2}) {
    SCOPED_TRACE(keep);
    QString text;
    {
      TStringSlab slab;
      QString texts[3] = {Make(slab, 4, 0), Make(slab, 4, 10), Make(slab, 4, 20)};
      text = texts[keep];
    }
    EXPECT_TRUE(text.isDetached());
    const QChar* before = text.constData();
    text.append(u"++");
    EXPECT_EQ(text.constData(), before);
    text.append(QString(3 * TStringSlab::kBlockUnits, u'z'));
    text.chop(1);
    text.reserve(text.size() + 100);
    text.squeeze();
    EXPECT_EQ(text, Expected(4, 10 * keep) + QStringLiteral("++") +
                        QString(3 * TStringSlab::kBlockUnits - 1, u'z'));
  }
}

// The room a fill is given past its text is nobody's: scribbling over all of it spoils no text
// handed out before or after (the sanitizer build checks that it stays inside the allocation).
TEST(StringSlab, AFillMayOverwriteTheRoomItIsGiven) {
  TStringSlab slab;
  QStringList texts;
  const qsizetype lengths[] = {5, 16, 1, TStringSlab::kMaxSliceUnits, 300, 9};
  for (int i = 0; i < 600; ++i) {
    const qsizetype length = lengths[i % 6];
    texts.append(slab.Make(length, [&](char16_t* units, qsizetype room) {
      ASSERT_GE(room, length);
      for (qsizetype k = 0; k < room; ++k) units[k] = u'#';
      for (qsizetype k = 0; k < length; ++k) units[k] = char16_t(0x41 + (i + k) % 0x500);
    }));
  }
  for (int i = 0; i < 600; ++i) {
    const QString& text = texts[i];
    ASSERT_EQ(text, Expected(lengths[i % 6], i)) << i;
    ASSERT_EQ(text.utf16()[text.size()], 0) << i;
  }
}

// A fill that throws hands out nothing: the next text takes its room.
TEST(StringSlab, AFailedFillLeavesItsRoomToTheNextText) {
  TStringSlab slab;
  const QString before = Make(slab, 3, 0);
  char16_t* room = nullptr;
  EXPECT_THROW(slab.Make(4,
                         [&](char16_t* units, qsizetype) {
                           room = units;
                           throw std::runtime_error("short read");
                         }),
               std::runtime_error);
  const QString after = Make(slab, 4, 50);
  EXPECT_EQ(reinterpret_cast<const char16_t*>(after.utf16()), room);
  EXPECT_EQ(before, Expected(3, 0));
  EXPECT_EQ(after, Expected(4, 50));
}

// Texts dropped as soon as they are read let the slab cut their block again; texts kept among
// them stay as they were, and the texts cut over old ones end in a 0 all the same.
TEST(StringSlab, BlocksAreCutAgainOnlyWhenNoTextHoldsThem) {
  TStringSlab slab;
  std::vector<QString> kept;
  for (int i = 0; i < 20000; ++i) {
    QString text = Make(slab, 1 + i % 90, i);
    if (i % 997 == 0) kept.push_back(std::move(text));
  }
  for (size_t k = 0; k < kept.size(); ++k) {
    const int i = int(k) * 997;
    EXPECT_EQ(kept[k], Expected(1 + i % 90, i)) << i;
    EXPECT_EQ(kept[k].utf16()[kept[k].size()], 0) << i;
  }
}

// Texts of one block copied, changed and freed on several threads while the slab goes on
// cutting: the counts stay right (the sanitizer build reports any early or missing free).
TEST(StringSlab, TextsMayBeUsedAndFreedOnOtherThreads) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 5000;
  auto slab = std::make_unique<TStringSlab>();
  std::vector<std::vector<QString>> batches(kThreads);
  for (int i = 0; i < kThreads * kPerThread; ++i)
    batches[i % kThreads].push_back(Make(*slab, 1 + i % 30, i));
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<QString> batch = std::move(batches[t]);
      for (int k = 0; k < kPerThread; ++k) {
        const int i = k * kThreads + t;
        QString copy = batch[k];
        if (k % 2 == 0) copy.append(u'!');
        const QString expected = Expected(1 + i % 30, i) + QString(k % 2 == 0 ? 1 : 0, u'!');
        if (copy != expected || batch[k] != Expected(1 + i % 30, i)) ++wrong[t];
        batch[k] = QString();
      }
    });
  }
  for (int i = 0; i < 10000; ++i) Make(*slab, 1 + i % 60, i);
  slab.reset();
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << t;
}

}  // namespace
