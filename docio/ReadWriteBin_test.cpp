/*
 * Checks the binary writer and reader against bytes worked out by hand, against one another and
 * against damaged input. Written runs a lambda on a writer over a memory stream and returns the
 * bytes; Load puts bytes into a stream and rewinds it, after which a reader is built on it, since
 * the reader records the stream's size when constructed. Two tables hold the layout and error
 * cases. The fuzz part sends a generated corpus through one fixed read sequence, once in-process
 * and once in a child process with limited address space, where an allocation made from an
 * unchecked length would fail.
 */
#include "docio/ReadWriteBin.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "docio/ReadWriteExceptions.h"
#include "platform/Exceptions.h"
#include "platform/MemoryStream.h"

using namespace tovrin;

namespace {

// Passed where a test has no interest in the name; the binary back-end ignores the name arguments,
// so the bytes do not depend on it.
const QString kNoName;

// Takes the whole content whatever the current position is, and copies it, so the result outlives
// the stream.
QByteArray Bytes(TMemoryStream& stream) {
  return QByteArray(reinterpret_cast<const char*>(stream.Memory()), stream.Size());
}

// Call it before constructing the reader: TBinReader takes the stream's size as its outermost
// limit in the constructor and does not look again.
void Load(TMemoryStream& stream, const QByteArray& bytes) {
  stream.Clear();
  stream.Write(bytes.constData(), static_cast<int32_t>(bytes.size()));
  stream.SetPosition(0);
}

// The writer borrows the local stream and is destroyed before the bytes are taken. A section that
// the lambda leaves open therefore shows up with its placeholder size of 0.
QByteArray Written(const std::function<void(IWriter&)>& write) {
  TMemoryStream stream;
  {
    TBinWriter writer(&stream, false);
    write(writer);
  }
  return Bytes(stream);
}

// The golden bytes below are worked out from the layout by hand, not produced by the writer.
struct LayoutCase {
  const char* name;
  std::function<void(IWriter&)> write;
  const char* hex;
};

// The first entry is also read back by ReadsTheWorkedExampleBack through index 0, so a new case
// belongs after it. Its section size is 9: 4 bytes of integer, 1 of boolean and 4 for the zero
// length of the empty string.
const LayoutCase kLayoutCases[] = {
    {"HeaderAndFlatSection",
     [](IWriter& w) {
       w.WriteFileHeader("DOC");
       w.StartSection("HDR", "any name");
       w.WriteInteger(7, "x");
       w.WriteBoolean(true, "y");
       w.WriteString(QString(), "z");
       w.EndSection();
     },
     "03000000"
     "44004F004300"
     "03000000"
     "480044005200"
     "09000000"
     "07000000"
     "01"
     "00000000"},
    {"NestedSectionAndEveryOtherKind",
     [](IWriter& w) {
       w.StartSection("S", kNoName);
       w.WriteInt64(-2, kNoName);
       w.WriteDouble(1.0, kNoName);
       // An empty head and no content still take 8 bytes, a zero length and a zero size. They
       // count towards the outer size: 8 + 8 + 8 + 14 + 6 + 5 = 49.
       w.StartSection(QString(), kNoName);
       w.EndSection();
       w.WriteStringList({"a", ""}, kNoName);
       // The position stands at 2 after the write; WriteStream rewinds to 0 itself, which is why
       // both bytes reach the document.
       TMemoryStream content;
       content.Write("\x01\x02", 2);
       w.WriteStream(content, kNoName);
       const uint8_t blob = 0xFF;
       w.WriteBlob(&blob, 1, kNoName);
       w.EndSection();
     },
     "01000000"
     "5300"
     "31000000"  // 49 bytes of content
     "FEFFFFFFFFFFFFFF"
     "000000000000F03F"
     "00000000"
     "00000000"
     "02000000"
     "01000000"
     "6100"
     "00000000"
     "02000000"
     "0102"
     "01000000"
     "FF"},
    {"AnsiStrings",
     [](IWriter& w) {
       w.SetANSI(true);
       w.WriteFileHeader("DOC");
       // The first character fits in one byte, E9. The second has no one-byte form and comes out
       // as 3F, a question mark, so the stored length stays 2.
       w.WriteString(QString::fromUtf16(u"\u00E9\u4E2D"), kNoName);
       w.StartSection("H", kNoName);
       w.EndSection();
       // The mode holds from the next text on, so the final string is back to two bytes per unit
       // while the bytes before it stay as they were.
       w.SetANSI(false);
       w.WriteString("a", kNoName);
     },
     "03000000"
     "444F43"
     "02000000"
     "E93F"
     "01000000"
     "48"
     "00000000"
     "01000000"
     "6100"},
};

// Both sides are compared as hex text, so a mismatch prints readable digits.
TEST(BinWriter, WritesTheLayoutByteForByte) {
  for (const LayoutCase& c : kLayoutCases)
    EXPECT_EQ(Written(c.write).toHex(), QByteArray::fromHex(c.hex).toHex()) << c.name;
}

TEST(BinWriter, LeavesAnOpenSectionAtSizeZeroAndRefusesAnUnmatchedEnd) {
  // StartSection writes 0 as the size and EndSection alone replaces it, so the 4 bytes of the
  // integer are not counted.
  EXPECT_EQ(Written([](IWriter& w) {
              w.StartSection("H", kNoName);
              w.WriteInteger(1, kNoName);
            }).toHex(),
            QByteArray::fromHex("01000000 4800 00000000 01000000").toHex());
  TMemoryStream stream;
  TBinWriter writer(&stream, false);
  EXPECT_THROW(writer.EndSection(), EInvalidOp);
}

TEST(BinReader, ReadsTheWorkedExampleBack) {
  TMemoryStream stream;
  Load(stream, QByteArray::fromHex(kLayoutCases[0].hex));
  TBinReader reader(&stream, false);
  // The text starts out non-empty so that reading the stored empty string has to clear it.
  QString header, head, text = "x";
  int32_t number = 0;
  bool flag = false;
  reader.ReadFileHeader(header);
  reader.StartSection(head, "ignored");
  reader.ReadInteger(number, kNoName);
  reader.ReadBoolean(flag, kNoName);
  reader.ReadString(text, kNoName);
  EXPECT_TRUE(reader.ReachedEndOfSection());
  reader.EndSection();
  EXPECT_EQ(header, "DOC");
  EXPECT_EQ(head, "HDR");
  EXPECT_EQ(number, 7);
  EXPECT_TRUE(flag);
  EXPECT_EQ(text, QString());
  // With the section closed the limit is the stream's size again, so this now means that the
  // document has been read to its end.
  EXPECT_TRUE(reader.ReachedEndOfSection());
}

// A string read into one that already holds text, or into one shared with another, must come
// out as stored and leave the other copy alone; on a plain memory stream, text that is already
// there is kept rather than read again, and section heads are handed out again while they repeat.
TEST(BinReader, ReadsIntoStringsThatAlreadyHoldText) {
  // The empty text gets the head Other, which replaces the reader's remembered head and makes the
  // last Block a fresh read. The texts cover the same text again, another of equal length (gamma),
  // none, and one that is longer.
  const QByteArray document = Written([](IWriter& w) {
    for (const char* text : {"alpha", "alpha", "gamma", "", "alphabet"}) {
      w.StartSection(text[0] != 0 ? "Block" : "Other", kNoName);
      w.WriteString(text, kNoName);
      w.EndSection();
    }
  });
  struct Case {
    const char* name;
    std::function<std::unique_ptr<TStream>()> stream;
  };
  const Case cases[] = {{"memory", [] { return std::make_unique<TMemoryStream>(); }},
                        // Any other stream takes the dispatched path.
                        {"derived", [] {
                           struct TDerived : TMemoryStream {};
                           return std::unique_ptr<TStream>(new TDerived);
                         }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = c.stream();
    stream->Write(document.constData(), static_cast<int32_t>(document.size()));
    stream->SetPosition(0);
    TBinReader reader(stream.get(), false);
    QString value = "alpha", head;
    // Because the text is shared, the reader may keep it or replace it but must not write into it.
    // Reading gamma, also 5 units long, into the shared buffer would change this copy as well.
    const QString held = value;  // shares value's text
    QStringList values, heads;
    for (int i = 0; i < 5; ++i) {
      reader.StartSection(head, kNoName);
      reader.ReadString(value, kNoName);
      reader.EndSection();
      values << value;
      heads << head;
    }
    EXPECT_EQ(values, (QStringList{"alpha", "alpha", "gamma", "", "alphabet"}));
    EXPECT_EQ(heads, (QStringList{"Block", "Block", "Block", "Other", "Block"}));
    EXPECT_EQ(held, "alpha");
    // Text recognised as already present must still be stepped over in the stream; otherwise the
    // next section would start in the wrong place.
    EXPECT_EQ(stream->Position(), stream->Size());
  }
}

// Strings of every length, short ones sharing blocks and long ones on their own, read back as
// written in both modes, empty ones as null strings, and stay valid after the reader and its
// stream are gone. The document ends in a short string, with fewer bytes after it than the
// piece in which short strings are copied.
TEST(BinReader, ReadsStringsOfEveryLengthInBothModesAndTheyOutliveTheReader) {
  // The lengths sit on both sides of the limits in use: 16 units for the reader's one-piece copy,
  // 64 for the writer's one-piece write and 128 for texts that share a block.
  const int lengths[] = {0, 1, 7, 16, 17, 128, 129, 5000, 3, 0, 64, 5};
  for (const bool ansi : {false, true}) {
    SCOPED_TRACE(ansi ? "ANSI" : "UTF-16");
    QStringList written;
    for (const int length : lengths) {
      QString text;
      // ANSI units stay within 0x20 to 0xFF, so each fits in one byte and survives the round trip.
      // UTF-16 units run from 0x41 to at most 0x4E80, which is below the surrogates.
      for (int i = 0; i < length; ++i)
        text.append(
            QChar(char16_t(ansi ? 0x20 + (i * 7 + length) % 0xE0 : 0x41 + i * 37 % 0x4E40)));
      written << text;
    }
    QStringList read;
    {
      auto stream = std::make_unique<TMemoryStream>();
      Load(*stream, Written([&](IWriter& w) {
        w.SetANSI(ansi);
        w.StartSection("S", kNoName);
        for (int round = 0; round < 40; ++round)
          for (const QString& text : written) w.WriteString(text, kNoName);
        w.EndSection();
      }));
      // Ownership passes to the reader, which destroys the stream at the end of this scope. The
      // comparisons further down thus run on texts whose source is gone.
      TBinReader reader(stream.release(), true);
      // StartSection would read the head in UTF-16 mode and leave the mode alone; this call is
      // what turns ANSI mode on for the strings that follow.
      ASSERT_TRUE(reader.StartSectionANSISafe("S", kNoName));
      // Into a new string, into one shared with the list, and into a buffer of its own.
      QString shared = QStringLiteral("held before");
      for (int round = 0; round < 40; ++round) {
        for (qsizetype k = 0; k < written.size(); ++k) {
          QString fresh, own;
          // The reserve exceeds the longest text, 5000 units, so a UTF-16 read has room to reuse
          // this buffer.
          own.reserve(6000);
          const QChar* buffer = own.constData();
          QString& into = round % 3 == 0 ? fresh : round % 3 == 1 ? shared : own;
          reader.ReadString(into, kNoName);
          // ANSI texts are cut from the slab even when the target has room, and an empty one
          // clears the target, so the buffer is expected to stay only for non-empty UTF-16 texts.
          if (&into == &own && !ansi && !written[k].isEmpty()) {
            EXPECT_EQ(own.constData(), buffer);
          }
          // The list shares the text rather than copying it. This keeps the buffer of own alive
          // after the loop body, and it means that shared is not detached at its next read.
          read << into;
        }
      }
      reader.EndSection();
    }
    // The 12 texts were written 40 times over, so entry 13 of the result corresponds to text 1.
    for (qsizetype k = 0; k < read.size(); ++k) {
      const QString& expected = written[k % written.size()];
      ASSERT_EQ(read[k], expected) << k;
      ASSERT_EQ(read[k].isNull(), expected.isEmpty()) << k;
    }
  }
}

TEST(BinReader, TakesAnyNonZeroByteAsTrueAndANegativeLengthAsEmpty) {
  TMemoryStream stream;
  // One boolean byte 7F, a string length of -5 and the integer 1. The string takes up its 4 length
  // bytes and nothing more, so the integer starts at 5.
  Load(stream, QByteArray::fromHex("7F FBFFFFFF 01000000"));
  TBinReader reader(&stream, false);
  bool flag = false;
  QString text = "old";
  int32_t after = 0;
  reader.ReadBoolean(flag, kNoName);
  reader.ReadString(text, kNoName);
  EXPECT_EQ(stream.Position(), 5);  // only the length was consumed
  reader.ReadInteger(after, kNoName);
  EXPECT_TRUE(flag);
  EXPECT_EQ(text, QString());
  EXPECT_EQ(after, 1);
}

// Each case reads `bytes` with `read` and expects the given exception.
struct ErrorCase {
  const char* name;
  const char* hex;
  // Brings the reader to the point of failure. It runs outside any expectation, so it must not
  // raise itself.
  std::function<void(TBinReader&)> read;
  // Holds the failing call together with its EXPECT_THROW, because the macro needs the exception
  // type at compile time and a table field could not supply it.
  std::function<void(TBinReader&)> expectThrow;
};

// Outputs of the reads in the table.
QString headOut;
int32_t numberOut;

// Where a document opens with 01000000 4100, that is the head "A"; the section size follows and
// the content starts at offset 10. A read that starts at the limit is a block mismatch, even on an
// empty stream, while one that starts before it and runs out of bytes is a truncation. A size of
// -4 would put the section's end at 6, before its own content. The spaces in the hex are skipped
// by fromHex.
const ErrorCase kErrorCases[] = {
    {"IntegerAtTheSectionEnd", "01000000 4100 00000000",
     [](TBinReader& r) { r.StartSection(headOut, kNoName); },
     [](TBinReader& r) { EXPECT_THROW(r.ReadInteger(numberOut, kNoName), ERWBlockSizeMismatch); }},
    {"IntegerAtTheStreamEnd", "", [](TBinReader&) {},
     [](TBinReader& r) { EXPECT_THROW(r.ReadInteger(numberOut, kNoName), ERWBlockSizeMismatch); }},
    {"StringReachingPastTheSection", "01000000 4100 06000000 02000000 4100",
     [](TBinReader& r) { r.StartSection(headOut, kNoName); },
     [](TBinReader& r) {
       // The section ends at 16, but the string needs 10 + 4 + 2 * 2 = 18. The length is checked
       // before the target is touched, so the old text must survive.
       QString text = "kept";
       EXPECT_THROW(r.ReadString(text, kNoName), ERWBlockSizeMismatch);
       EXPECT_EQ(text, "kept");
     }},
    {"StreamReachingPastTheSection", "01000000 4100 05000000 02000000 01 02",
     [](TBinReader& r) { r.StartSection(headOut, kNoName); },
     [](TBinReader& r) {
       // The section ends at 15 and the data would end at 16. The stream does hold that last byte,
       // so it is the section and not the stream that refuses the read.
       TMemoryStream target;
       EXPECT_THROW(r.ReadStream(target, kNoName), ERWBlockSizeMismatch);
     }},
    {"EndSectionWithAByteUnread", "01000000 4100 01000000 00",
     [](TBinReader& r) { r.StartSection(headOut, kNoName); },
     [](TBinReader& r) { EXPECT_THROW(r.EndSection(), ERWBlockSizeMismatch); }},
    {"ValueRunningPastTheSectionEnd", "01000000 4100 02000000 07000000",
     [](TBinReader& r) {
       // The section covers offsets 10 to 12. The integer starts at 10 and takes the reader to 14,
       // so the overrun comes to light in EndSection, which demands the exact end.
       r.StartSection(headOut, kNoName);
       r.ReadInteger(numberOut, kNoName);  // starts inside, so it is read in full
       EXPECT_EQ(numberOut, 7);
     },
     [](TBinReader& r) { EXPECT_THROW(r.EndSection(), ERWBlockSizeMismatch); }},
    {"SectionPastTheStreamEnd", "01000000 4100 05000000 00000000", [](TBinReader&) {},
     [](TBinReader& r) { EXPECT_THROW(r.StartSection(headOut, kNoName), ERWFileTruncated); }},
    {"NegativeSectionSize", "01000000 4100 FCFFFFFF", [](TBinReader&) {},
     [](TBinReader& r) { EXPECT_THROW(r.StartSection(headOut, kNoName), ERWBlockSizeMismatch); }},
    {"StreamEndingInsideAValue", "0700", [](TBinReader&) {},
     [](TBinReader& r) { EXPECT_THROW(r.ReadInteger(numberOut, kNoName), ERWFileTruncated); }},
    {"BlobOfAnotherSize", "03000000 010203", [](TBinReader&) {},
     [](TBinReader& r) {
       // The sizes are compared before the fit is checked. Four bytes would not fit in this
       // document either, so the other order would raise ERWBlockSizeMismatch instead.
       uint8_t blob[4] = {};
       EXPECT_THROW(r.ReadBlob(blob, 4, kNoName), ERWBlobSizeMismatch);
     }},
    {"BlobReachingPastTheSection", "01000000 4100 05000000 02000000 01 02",
     [](TBinReader& r) { r.StartSection(headOut, kNoName); },
     [](TBinReader& r) {
       uint8_t blob[2] = {};
       EXPECT_THROW(r.ReadBlob(blob, 2, kNoName), ERWBlockSizeMismatch);
     }},
    {"EndOrSkipWithNoSectionOpen", "", [](TBinReader&) {},
     [](TBinReader& r) {
       // The section stack still has its bottom entry, the stream's size, which does not count as
       // an open section.
       EXPECT_THROW(r.EndSection(), EInvalidOp);
       EXPECT_THROW(r.SkipSection(), EInvalidOp);
     }},
};

TEST(BinReader, RaisesTheLibraryErrorsForBadDocuments) {
  for (const ErrorCase& c : kErrorCases) {
    SCOPED_TRACE(c.name);
    TMemoryStream stream;
    Load(stream, QByteArray::fromHex(c.hex));
    TBinReader reader(&stream, false);
    c.read(reader);
    c.expectThrow(reader);
  }
}

TEST(BinReader, KeepsTheSectionOpenAfterAFailedEnd) {
  TMemoryStream stream;
  Load(stream, QByteArray::fromHex("01000000 4100 01000000 01"));
  TBinReader reader(&stream, false);
  QString sectionHead;
  bool flag = false;
  reader.StartSection(sectionHead, kNoName);
  // EndSection pops the section after its check has passed, so the failure leaves it open and the
  // caller can read the remaining byte and close it.
  EXPECT_THROW(reader.EndSection(), ERWBlockSizeMismatch);
  EXPECT_FALSE(reader.ReachedEndOfSection());
  reader.ReadBoolean(flag, kNoName);
  EXPECT_NO_THROW(reader.EndSection());
  EXPECT_TRUE(flag);
}

TEST(BinReader, PeekSkipAndEndOfSection) {
  const QByteArray bytes = Written([](IWriter& w) {
    w.StartSection("Outer", "o");
    w.StartSection("Empty", "e");
    w.EndSection();
    w.WriteString("unread", kNoName);
    w.WriteInteger(5, kNoName);
    w.EndSection();
    w.WriteInteger(42, kNoName);
  });
  TMemoryStream stream;
  Load(stream, bytes);
  TBinReader reader(&stream, false);
  QString peekedHead, peekedName = "x", sectionHead;
  int32_t after = 0;

  // The layout stores no names, so the peek has to empty the old "x" as well as deliver the head.
  reader.PeekSection(peekedHead, peekedName);
  EXPECT_EQ(stream.Position(), 0);
  reader.StartSection(sectionHead, kNoName);
  EXPECT_EQ(peekedHead, "Outer");
  EXPECT_EQ(peekedName, QString());
  EXPECT_EQ(sectionHead, "Outer");

  reader.StartSection(sectionHead, kNoName);
  EXPECT_EQ(sectionHead, "Empty");
  EXPECT_TRUE(reader.ReachedEndOfSection());
  reader.EndSection();
  EXPECT_FALSE(reader.ReachedEndOfSection());

  // Moves from the start of the unread string straight to the recorded end of Outer and closes it,
  // without decoding what lies between.
  reader.SkipSection();
  reader.ReadInteger(after, kNoName);
  EXPECT_EQ(after, 42);
  EXPECT_TRUE(reader.ReachedEndOfSection());

  // A head whose length reaches past the end: the failed peek consumes nothing either.
  Load(stream, QByteArray::fromHex("05000000 4100"));
  // A new reader is needed because the first one still has the size of the previous document as
  // its limit.
  TBinReader damaged(&stream, false);
  EXPECT_THROW(damaged.PeekSection(peekedHead, peekedName), ERWBlockSizeMismatch);
  EXPECT_EQ(stream.Position(), 0);
}

TEST(BinReader, AnsiSafeStartRecognisesEitherModeAndSwitches) {
  const QString accented = QString::fromUtf16(u"caf\u00E9");
  for (const bool ansi : {false, true}) {
    SCOPED_TRACE(ansi ? "ANSI" : "UTF-16");
    TMemoryStream stream;
    Load(stream, Written([&](IWriter& w) {
           w.SetANSI(ansi);
           w.StartSection("HdrV2", kNoName);
           w.WriteString(accented, kNoName);
           w.EndSection();
         }));
    TBinReader reader(&stream, false);
    QString text;
    EXPECT_TRUE(reader.StartSectionANSISafe("hDRv2", kNoName));
    // This shows that the mode was switched: read as UTF-16, the 4 stored units would need 8 bytes
    // where the section has 4 left, and the read would raise.
    reader.ReadString(text, kNoName);
    EXPECT_EQ(text, accented);
    EXPECT_NO_THROW(reader.EndSection());
  }
}

TEST(BinReader, AnsiSafeStartWithAnotherHeadChangesNothing) {
  for (const bool ansi : {false, true}) {
    SCOPED_TRACE(ansi ? "ANSI" : "UTF-16");
    TMemoryStream stream;
    Load(stream, Written([&](IWriter& w) {
           // Puts the head at offset 4, so that a return to where the call started can be told
           // from a return to 0.
           w.WriteInteger(0, kNoName);
           w.SetANSI(ansi);
           w.StartSection("ABC", kNoName);
           w.EndSection();
         }));
    TBinReader reader(&stream, false);
    int32_t leading = 0;
    reader.ReadInteger(leading, kNoName);
    EXPECT_FALSE(reader.StartSectionANSISafe("ABD", kNoName));
    EXPECT_EQ(stream.Position(), 4);
    // Still in UTF-16 mode: an ANSI head would not read as "ABC" here.
    QString peeked, name;
    reader.PeekSection(peeked, name);
    // The ANSI bytes 41 42 43 followed by zeros from the size field read as the units 4241, 0043
    // and 0000. That fits inside the document, so the peek succeeds with another text.
    EXPECT_EQ(peeked == "ABC", !ansi);
    EXPECT_TRUE(reader.StartSectionANSISafe("abc", kNoName));
  }
}

TEST(BinReader, AnsiSafeStartRestoresThePositionWhenBothReadsFail) {
  TMemoryStream stream;
  // The head claims 2147483647 units with a single byte left. The UTF-16 attempt fails and is
  // swallowed, the ANSI retry fails too, and that second error leaves the call once the position
  // is back at 4.
  Load(stream, QByteArray::fromHex("00000000 FFFFFF7F 41"));
  TBinReader reader(&stream, false);
  int32_t leading = 0;
  reader.ReadInteger(leading, kNoName);
  EXPECT_THROW(reader.StartSectionANSISafe("A", kNoName), ERWBlockSizeMismatch);
  EXPECT_EQ(stream.Position(), 4);
}

// Destruction of an owned stream is checked with the factories (and by the leak checker).
TEST(BinReaderWriter, OwnedStreamsStartAtZeroBorrowedOnesWhereTheyStand) {
  auto* owned = new TMemoryStream;
  owned->Write("\x05\x00\x00\x00", 4);  // left at its end
  {
    TBinReader reader(owned, true);
    int32_t value = 0;
    reader.ReadInteger(value, kNoName);
    EXPECT_EQ(value, 5);
  }

  TMemoryStream borrowed;
  borrowed.Write("\x05\x00\x00\x00\x06\x00\x00\x00", 8);
  // The reader must begin at the second integer. It leaves the position at 8, which is where the
  // borrowed writer below then starts.
  borrowed.SetPosition(4);
  {
    TBinReader reader(&borrowed, false);
    int32_t value = 0;
    reader.ReadInteger(value, kNoName);
    EXPECT_EQ(value, 6);
  }
  {
    TBinWriter writer(&borrowed, false);
    writer.WriteBoolean(true, kNoName);
  }
  EXPECT_EQ(borrowed.Size(), 9);  // appended after the 8 bytes
  auto* ownedTarget = new TMemoryStream;
  ownedTarget->Write("\x01\x01", 2);
  {
    TBinWriter writer(ownedTarget, true);
    writer.WriteBoolean(false, kNoName);
    // Checked while the writer is alive, since it destroys the owned stream at the end of this
    // scope.
    EXPECT_EQ(ownedTarget->Position(), 1);  // overwrote the first byte
    EXPECT_EQ(ownedTarget->Memory()[0], 0);
  }
}

TEST(BinReader, ReadStreamReplacesTheTargetContent) {
  TMemoryStream stream;
  Load(stream, QByteArray::fromHex("02000000 ABCD"));
  TBinReader reader(&stream, false);
  TMemoryStream target;
  target.Write("0123456789", 10);
  // The target is cut to size 0 before the copy; without that, 8 of its 10 old bytes would remain
  // after the 2 new ones.
  reader.ReadStream(target, kNoName);
  EXPECT_EQ(Bytes(target), QByteArray::fromHex("ABCD"));
  EXPECT_EQ(target.Position(), 0);
}

// --- Fuzz: random and damaged documents through one fixed read sequence ---------------------

// The reader finds ANSI mode only at a section head, so the header stays UTF-16.
void WriteFuzzDocument(IWriter& w, bool ansi) {
  // The layout has no tags, so the order and kinds of these items must match ReadFuzzDocument call
  // for call. A change here needs the same change there.
  w.WriteFileHeader("FuzzDoc");
  w.SetANSI(ansi);
  w.StartSection("Doc", kNoName);
  w.WriteString("text \u00E9", kNoName);
  w.WriteInteger(-17, kNoName);
  w.WriteInt64(int64_t{1} << 40, kNoName);
  w.WriteDouble(2.5, kNoName);
  w.WriteBoolean(true, kNoName);
  w.WriteStringList({"one", "", "three"}, kNoName);
  TMemoryStream content;
  content.Write("stream", 6);
  w.WriteStream(content, kNoName);
  const uint8_t blob[4] = {1, 2, 3, 4};
  w.WriteBlob(blob, 4, kNoName);
  w.StartSection("Inner", kNoName);
  w.WriteInteger(3, kNoName);
  w.EndSection();
  w.EndSection();
}

// Reads what WriteFuzzDocument writes; checks that no result is larger than the input.
void ReadFuzzDocument(TMemoryStream& input) {
  TBinReader reader(&input, false);
  const int64_t inputSize = input.Size();
  QString text, name;
  int32_t number = 0;
  int64_t big = 0;
  double real = 0;
  bool flag = false;
  TStrings list;
  TMemoryStream content;
  uint8_t blob[4];

  reader.ReadFileHeader(text);
  ASSERT_LE(text.size(), inputSize);
  // A damaged head gives false with the position unchanged, so the plain start can read the same
  // bytes and accept whatever head is there. This lets such documents reach the reads further on.
  if (!reader.StartSectionANSISafe("doc", kNoName)) reader.StartSection(text, kNoName);
  reader.ReadString(text, kNoName);
  ASSERT_LE(text.size(), inputSize);
  reader.ReadInteger(number, kNoName);
  reader.ReadInt64(big, kNoName);
  reader.ReadDouble(real, kNoName);
  reader.ReadBoolean(flag, kNoName);
  reader.ReadStringList(list, kNoName);
  // A stored string takes 4 length bytes and at least one byte per unit, so units plus entries
  // cannot exceed the input. Counting the entries also catches a list of empty strings that
  // outgrows the document.
  ASSERT_LE(list.join(QString()).size() + list.size(), inputSize);
  reader.ReadStream(content, kNoName);
  ASSERT_LE(content.Size(), inputSize);
  // The buffer is filled only when the stored size is exactly 4; any other size raises before a
  // byte is copied.
  reader.ReadBlob(blob, 4, kNoName);
  reader.PeekSection(text, name);
  reader.StartSection(text, kNoName);
  reader.ReachedEndOfSection();
  // Leaves the integer in Inner unread, so that skipping gets its share of damaged sizes;
  // EndSection then requires Inner to end exactly where Doc does.
  reader.SkipSection();
  reader.EndSection();
}

std::vector<QByteArray> FuzzCorpus() {
  std::vector<QByteArray> corpus;
  for (const bool ansi : {false, true}) {
    const QByteArray valid = Written([&](IWriter& w) { WriteFuzzDocument(w, ansi); });
    // Cuts the document at every length from 0 to one byte short of the whole, so that it ends
    // inside each field in turn.
    for (qsizetype n = 0; n < valid.size(); ++n) corpus.push_back(valid.left(n));
    // Fixed seeds give the same corpus on each run, so a failing input can be found again.
    std::mt19937 random(ansi ? 7 : 11);
    // Read as signed 32-bit values, 0x80000000 and 0xFFFFFFFF are negative. 0x40000000 units make
    // 2147483648 bytes, one more than 32 signed bits can hold, and 0x00100000 is a believable size
    // that is still far larger than the document.
    const uint32_t lengths[] = {0x7FFFFFFF, 0x80000000, 0x40000000, 0xFFFFFFFF, 0x00100000};
    for (int i = 0; i < 1500; ++i) {
      QByteArray damaged = valid;
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int f = 0; f < flips; ++f)
        damaged[random() % damaged.size()] = static_cast<char>(random());
      if (i % 3 == 0) {  // a huge length or size field anywhere
        const uint32_t huge = lengths[random() % std::size(lengths)];
        // The highest offset is the size minus 4, so the four bytes written next stay inside the
        // array.
        const auto at = static_cast<qsizetype>(random() % (damaged.size() - 3));
        // Stored lowest byte first, as the layout has it: 0x00100000 becomes 00 00 10 00.
        for (int b = 0; b < 4; ++b) damaged[at + b] = static_cast<char>(huge >> (8 * b));
      }
      corpus.push_back(damaged);
    }
    for (int i = 0; i < 500; ++i) {
      QByteArray noise(static_cast<qsizetype>(random() % 200), Qt::Uninitialized);
      for (char& c : noise) c = static_cast<char>(random());
      corpus.push_back(noise);
    }
  }
  return corpus;
}

// Any escape other than the library's or the platform's exceptions fails the caller.
int RunFuzzCorpus() {
  int failures = 0;
  for (const QByteArray& bytes : FuzzCorpus()) {
    TMemoryStream input;
    Load(input, bytes);
    try {
      // The number of failures is the number of inputs that raised. A damaged document may also
      // read through, for example when only a digit of a value changed.
      ReadFuzzDocument(input);
    } catch (const Exception&) {
      ++failures;
    }
  }
  return failures;
}

// The memory that kept texts hold: each distinct block they point into, whole.
int64_t BytesHeld(const std::vector<QString>& texts) {
  std::set<const void*> blocks;
  int64_t bytes = 0;
  for (const QString& text : texts) {
    // Texts cut from one block share this header, so its address identifies the block. A text
    // without a header has no allocation to count.
    const QArrayData* block = const_cast<QString&>(text).data_ptr().d_ptr();
    if (block != nullptr && blocks.insert(block).second)
      bytes += int64_t(sizeof(QArrayData)) + 2 * block->constAllocatedCapacity();
  }
  return bytes;
}

// What the same texts take each in an allocation of its own.
int64_t OwnBytes(const std::vector<QString>& texts) {
  int64_t bytes = 0;
  // Header, units and the closing zero unit. With a header of 16 bytes, a label of 5 characters
  // counts 16 + 2 * 6 = 28.
  for (const QString& text : texts) bytes += int64_t(sizeof(QArrayData)) + 2 * (text.size() + 1);
  return bytes;
}

// Labels of 3 to 12 characters read from one document, then 1 in 100 kept after the reader and
// the rest are gone: a kept label pins the shared block it was cut from until squeezed, which
// copies it out (the reader's contract). Squeezed, the kept labels hold at most twice their own
// size.
TEST(BinReader, KeptShortTextsHoldTheirBlocksUntilSqueezed) {
  std::mt19937 random(27);
  std::uniform_int_distribution<int> length(3, 12);
  constexpr int kLabels = 20000;
  TMemoryStream input;
  // Label i repeats one letter, chosen by i modulo 26, so a kept label can later be checked from
  // its index alone.
  Load(input, Written([&](IWriter& w) {
         for (int i = 0; i < kLabels; ++i)
           w.WriteString(QString(length(random), QChar(char16_t(u'a' + i % 26))), kNoName);
       }));
  std::vector<QString> kept;
  {
    TBinReader reader(&input, false);
    // The targets are separate null strings with no buffer to reuse, so their texts are cut from
    // the shared blocks.
    std::vector<QString> labels(kLabels);
    for (QString& label : labels) reader.ReadString(label, kNoName);
    // Keeps 200 of the 20000 labels. The others and the reader go at the end of this scope, so
    // what BytesHeld then finds is held by the kept ones alone.
    for (int i = 0; i < kLabels; i += 100) kept.push_back(labels[size_t(i)]);
  }
  const int64_t own = OwnBytes(kept);
  const int64_t pinned = BytesHeld(kept);
  RecordProperty("held_per_own_size_kept_1_in_100", std::to_string(double(pinned) / double(own)));
  for (QString& text : kept) text.squeeze();
  const int64_t squeezed = BytesHeld(kept);
  RecordProperty("held_per_own_size_squeezed", std::to_string(double(squeezed) / double(own)));
  // The pinned size is reported but not limited; the bound applies to the state after squeezing.
  EXPECT_LE(squeezed, 2 * own) << "pinned " << pinned << " bytes for " << own;
  // Squeezing must not change the text. Entry 1 was label 100, and 100 % 26 = 22 gives the letter
  // w.
  for (size_t i = 0; i < kept.size(); ++i)
    EXPECT_EQ(kept[i][0], QChar(char16_t(u'a' + (i * 100) % 26)));
}

TEST(BinReaderFuzz, TheValidDocumentReadsInBothModes) {
  for (const bool ansi : {false, true}) {
    TMemoryStream input;
    Load(input, Written([&](IWriter& w) { WriteFuzzDocument(w, ansi); }));
    EXPECT_NO_THROW(ReadFuzzDocument(input));
    // Both sections close exactly at the end of the stream, so nothing may be left over.
    EXPECT_EQ(input.Position(), input.Size());
  }
}

// The count must be above 0 to show that the corpus does provoke errors; the empty prefix alone
// raises at the header.
TEST(BinReaderFuzz, DamagedInputOnlyRaisesDocumentOrStreamErrors) { EXPECT_GT(RunFuzzCorpus(), 0); }

#if !defined(__SANITIZE_ADDRESS__)
int64_t AddressSpaceInUse() {
  QFile statm("/proc/self/statm");
  if (!statm.open(QIODevice::ReadOnly)) return -1;
  // The first field of statm is the total program size in pages, so 7000 with pages of 4096 bytes
  // gives 28672000 bytes.
  return statm.readAll().split(' ').value(0).toLongLong() * sysconf(_SC_PAGESIZE);
}

// Runs the corpus with the address space limited to 256 MiB above what the process uses; the
// corpus holds length fields of up to 4 GiB, so a decoder that allocates before checking them
// against the input runs out of memory. Exits with 0 when every input was handled.
[[noreturn]] void RunFuzzCorpusUnderAddressLimit() {
  const int64_t inUse = AddressSpaceInUse();
  // The codes 2 and 3 tell a failed set-up from a failed run; the test accepts 0 alone, so neither
  // can pass for success.
  if (inUse < 0) std::_Exit(2);
  const auto cap = static_cast<rlim_t>(inUse + (int64_t{256} << 20));
  // Sets the soft and the hard limit together. The process stays confined from here on, so this
  // belongs in a child process.
  const rlimit limit{cap, cap};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
  // The count is not needed here: getting past this call within the limit is the result.
  RunFuzzCorpus();
  std::_Exit(0);
}
#endif

TEST(BinReaderFuzz, NoAllocationOutgrowsTheInput) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit leaves no room for the sanitizer's shadow memory";
#else
  // In this style the child runs the test program anew, so the address space is measured and
  // limited there and the other tests keep theirs.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunFuzzCorpusUnderAddressLimit(), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
