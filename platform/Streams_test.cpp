#include <gtest/gtest.h>

#include <QFile>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/MemoryStream.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

// The terminating zero is not written, and a text with a zero inside would end there.
void WriteText(TStream& stream, const char* text) {
  stream.WriteBuffer(text, static_cast<int32_t>(std::strlen(text)));
}

// Returns the whole content wherever the position was, and leaves the position at the end.
std::string ReadAll(TStream& stream) {
  std::string text(static_cast<size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  stream.ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
  return text;
}

TEST(MemoryStream, ReadsReportWhatIsLeftAndSeekWorksFromEveryOrigin) {
  TMemoryStream stream;
  WriteText(stream, "abcdef");
  EXPECT_EQ(stream.Position(), 6);
  // 6 - 2 = 4 leaves two bytes, so the read of 8 below delivers "ef" and reports 2.
  EXPECT_EQ(stream.Seek(-2, TSeekOrigin::soEnd), 4);
  char buffer[8] = {};
  EXPECT_EQ(stream.Read(buffer, 8), 2);
  EXPECT_STREQ(buffer, "ef");
  EXPECT_EQ(stream.Read(buffer, 8), 0);
  // From 6 back to 1 leaves five bytes, one too few for the exact read of 6.
  EXPECT_EQ(stream.Seek(-5, TSeekOrigin::soCurrent), 1);
  EXPECT_THROW(stream.ReadBuffer(buffer, 6), EReadError);
  // A position before the first byte may be set; nothing is read or written there.
  EXPECT_EQ(stream.Seek(-3, TSeekOrigin::soBeginning), -3);
  EXPECT_EQ(stream.Read(buffer, 2), 0);
  EXPECT_EQ(stream.Write("xy", 2), 0);
  EXPECT_EQ(stream.Size(), 6);
}

TEST(MemoryStream, SetSizeTruncatesAndExtendsWithZeros) {
  TMemoryStream stream;
  WriteText(stream, "abcdef");
  stream.SetSize(3);
  // The position was 6 and is pulled back to the new end.
  EXPECT_EQ(stream.Position(), 3);
  stream.SetSize(5);
  // The explicit length keeps the zeros in the expected string; they also show that the cut-off
  // "de" does not reappear.
  EXPECT_EQ(ReadAll(stream), std::string("abc\0\0", 5));
}

TEST(Stream, CopyFromCountZeroCopiesTheWholeSourceFromItsStart) {
  TMemoryStream source, target;
  WriteText(source, "0123456789");
  source.SetPosition(7);
  // From position 7 only three bytes would be left; a result of 10 shows the rewind.
  EXPECT_EQ(target.CopyFrom(source, 0), 10);
  EXPECT_EQ(ReadAll(target), "0123456789");
}

TEST(Stream, CopyFromTakesTheCountFromTheCurrentPositionAndFailsWhenShort) {
  TMemoryStream source, target;
  WriteText(source, "0123456789");
  source.SetPosition(4);
  EXPECT_EQ(target.CopyFrom(source, 3), 3);
  EXPECT_EQ(ReadAll(target), "456");
  // The first copy left the source at 7, with three bytes to go.
  EXPECT_THROW(target.CopyFrom(source, 4), EReadError);
}

TEST(FileStream, CreateModeMakesOrEmptiesAndMissingFilesFailToOpen) {
  TestSandbox sandbox;
  const QString name = sandbox.Path("f.bin");
  EXPECT_THROW(TFileStream(name, fmOpenRead), EFOpenError);
  {
    TFileStream file(name, fmCreate);
    WriteText(file, "hello");
  }
  {
    TFileStream file(name, fmOpenReadWrite);
    EXPECT_EQ(ReadAll(file), "hello");
    file.SetSize(2);
  }
  TFileStream again(name, fmCreate);
  // The file held two bytes after the resize, so a size of 0 shows that create mode empties an
  // existing file.
  EXPECT_EQ(again.Size(), 0);
  EXPECT_THROW(TFileStream(sandbox.Path("no/such/dir/x"), fmCreate), EFCreateError);
}

TEST(FileStream, ShareModesAreKeptAsAdvisoryLocks) {
  TestSandbox sandbox;
  const QString name = sandbox.Path("locked.bin");
  { TFileStream file(name, fmCreate); }
  {
    TFileStream exclusive(name, fmOpenReadWrite | fmShareExclusive);
    // The lock works between two openers in one process, so no second process is needed.
    EXPECT_THROW(TFileStream(name, fmOpenRead | fmShareDenyWrite), EFOpenError);
    TFileStream unlocked(name, fmOpenRead | fmShareDenyNone);  // deny-none takes no lock
  }
  // Readers that deny writing can share the file, but while they are open they keep an exclusive
  // opener out.
  TFileStream reader1(name, fmOpenRead | fmShareDenyWrite);
  TFileStream reader2(name, fmOpenRead | fmShareDenyWrite);
  EXPECT_THROW(TFileStream(name, fmOpenReadWrite | fmShareExclusive), EFOpenError);
}

TEST(FileStream, ACreateNeverEmptiesAFileThatAnotherOpenerHoldsExclusively) {
  TestSandbox sandbox;
  const QString name = sandbox.Path("held.bin");
  TFileStream holder(name, fmCreate | fmShareExclusive);
  WriteText(holder, "kept");
  EXPECT_THROW(TFileStream(name, fmCreate | fmShareExclusive), EFCreateError);
  EXPECT_THROW(TFileStream(name, fmOpenRead | fmShareDenyWrite), EFOpenError);
  // The refused create must not have touched the content, so the lock has to be obtained before
  // the file is emptied.
  EXPECT_EQ(holder.Size(), 4);
}

}  // namespace
