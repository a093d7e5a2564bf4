/*
 * Drives a document reader with calls chosen by the program part of a fuzz input. RunReaderProgram
 * repeats RunCall, which takes an operation byte and then that call's arguments from the same
 * cursor. The values read are dropped: what counts is that the reader survives any order of calls,
 * including those after a failure.
 */
#include "tests/fuzz/ReaderProgram.h"

#include <QString>
#include <QStringList>
#include <memory>

#include "platform/Exceptions.h"
#include "platform/MemoryStream.h"

namespace tovrin {

namespace {

// The remainder maps every byte to a call: 17 % 15 is 2, StartSectionANSISafe. When the reader
// throws, the program bytes already taken stay consumed, so the next call starts after them.
void RunCall(IReader& Reader, TFuzzInput& Input) {
  QString text, name;
  switch (static_cast<TReaderOp>(Input.Byte() % kReaderOpCount)) {
    case TReaderOp::ReadFileHeader:
      Reader.ReadFileHeader(text);
      break;
    case TReaderOp::StartSection:
      Reader.StartSection(text, Input.Name());
      break;
    case TReaderOp::StartSectionANSISafe: {
      // Taken before the call, as the evaluation order of two Name() arguments would be open and
      // could swap head and name.
      const QString head = Input.Name();
      Reader.StartSectionANSISafe(head, Input.Name());
      break;
    }
    case TReaderOp::EndSection:
      Reader.EndSection();
      break;
    case TReaderOp::SkipSection:
      Reader.SkipSection();
      break;
    case TReaderOp::PeekSection:
      Reader.PeekSection(text, name);
      break;
    case TReaderOp::ReachedEndOfSection:
      Reader.ReachedEndOfSection();
      break;
    case TReaderOp::ReadString:
      Reader.ReadString(text, Input.Name());
      break;
    case TReaderOp::ReadInteger: {
      int32_t value = 0;
      Reader.ReadInteger(value, Input.Name());
      break;
    }
    case TReaderOp::ReadInt64: {
      int64_t value = 0;
      Reader.ReadInt64(value, Input.Name());
      break;
    }
    case TReaderOp::ReadDouble: {
      double value = 0;
      Reader.ReadDouble(value, Input.Name());
      break;
    }
    case TReaderOp::ReadBoolean: {
      bool value = false;
      Reader.ReadBoolean(value, Input.Name());
      break;
    }
    case TReaderOp::ReadStringList: {
      QStringList value;
      Reader.ReadStringList(value, Input.Name());
      break;
    }
    case TReaderOp::ReadStream: {
      TMemoryStream value;
      Reader.ReadStream(value, Input.Name());
      break;
    }
    case TReaderOp::ReadBlob: {
      // Exactly Size bytes of heap, so that any write past them is caught.
      const auto size = static_cast<int32_t>(Input.Number(2));
      // Size is 0 to 65535; for 0 the pointer is still not null, but nothing may be written
      // through it. The buffer is freed even if ReadBlob throws.
      auto value = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
      Reader.ReadBlob(value.get(), size, Input.Name());
      break;
    }
  }
}

}  // namespace

void RunReaderProgram(IReader& Reader, TFuzzInput& Input) {
  // Throwing dominates the cost of a call; a long run of refusals rarely reaches anything new.
  constexpr int kMaxFailuresInARow = 16;
  int failures = 0;
  while (Input.ProgramLeft() && failures < kMaxFailuresInARow) {
    // Only the library's Exception counts as a refusal; an exception of another type leaves this
    // function.
    try {
      RunCall(Reader, Input);
      // Only an unbroken run counts: 15 failures, one success and 15 more failures do not stop the
      // program.
      failures = 0;
    } catch (const Exception&) {
      // A refusal of the document; the reader must stay usable.
      ++failures;
    }
  }
}

}  // namespace tovrin
