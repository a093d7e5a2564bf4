// A field sequence into TBinaryStreamer: the program picks the reads (every kind, in both string
// forms) and the data is the stream they read from.

#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "encoding/L_BinStreamer.h"
#include "tests/fuzz/AllocationWatch.h"
#include "tests/fuzz/BinStreamerOps.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzStreams.h"

using namespace tovrin;

// The first program byte sets the string form; after that each round takes one byte for the
// operation, plus its arguments if it has some, until the program is used up. Operations share one
// streamer and one stream, so each starts where the last one left off, and the loop goes on after
// a failed read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Declared first, so that it also covers the allocations made while the input, stream and
  // streamer are set up.
  TAllocationWatch watch(size);
  TFuzzInput input(data, size);
  auto stream = StreamOf(input.Data(), input.DataSize());
  TBinaryStreamer streamer(stream.get());
  streamer.SetANSI(input.Byte() & 1);
  while (input.ProgramLeft()) {
    const int64_t before = stream->Position();
    // The modulo makes every byte a valid operation: with 17 operations, 25 gives 8, which is
    // Header.
    switch (static_cast<TStreamerOp>(input.Byte() % kStreamerOpCount)) {
      case TStreamerOp::String:
        streamer.StreamString();
        break;
      case TStreamerOp::Integer:
        streamer.StreamInteger();
        break;
      case TStreamerOp::Int64:
        streamer.StreamInt64();
        break;
      case TStreamerOp::Single:
        streamer.StreamSingle();
        break;
      case TStreamerOp::Double:
        streamer.StreamDouble();
        break;
      case TStreamerOp::DateTime:
        streamer.StreamDateTime();
        break;
      case TStreamerOp::Boolean:
        streamer.StreamBoolean();
        break;
      case TStreamerOp::ANSIString:
        streamer.ReadANSIString();
        break;
      case TStreamerOp::Header: {
        // Starts at 0, so a failure that leaves it untouched passes the check only with the stream
        // at its end.
        int32_t version = 0;
        const QString id = input.Name();
        // False: either no such header (-1, stream put back) or a version cut off at the end.
        if (!streamer.ReadHeader(id, version))
          FuzzCheck(version == -1 ? stream->Position() == before
                                  : version == 0 && stream->Position() == stream->Size(),
                    "a failed header read");
        break;
      }
      case TStreamerOp::EndMarker:
        streamer.ReadEndMarker();
        break;
      case TStreamerOp::Strings: {
        QStringList strings;
        streamer.ReadStrings(strings);
        break;
      }
      case TStreamerOp::Blob: {
        // Taken before the call, because ReadBlob may itself raise the error; only an error that
        // stood earlier demands an empty blob.
        const bool failedBefore = streamer.ErrorEncountered();
        auto blob = streamer.ReadBlob();
        FuzzCheck(blob != nullptr, "ReadBlob hands out a stream");
        FuzzCheck(blob->Position() == blob->Size(), "a blob stands at its end");
        if (failedBefore) FuzzCheck(blob->Size() == 0, "no blob is read while an error stands");
        break;
      }
      case TStreamerOp::StorePos:
        streamer.StorePos();
        break;
      case TStreamerOp::RestorePos:
        streamer.RestorePos();
        break;
      case TStreamerOp::SetANSI:
        streamer.SetANSI(input.Byte() & 1);
        break;
      case TStreamerOp::ErrorMessage:
        streamer.ErrorMessage();
        break;
      case TStreamerOp::Rebind:
        // Binds the same stream again at its current position, without rewinding it here.
        streamer.StartStreaming(*stream);
        break;
    }
    // Checked after each operation, including RestorePos. A position equal to the size is allowed,
    // as it means all data was read.
    FuzzCheck(stream->Position() >= 0 && stream->Position() <= stream->Size(),
              "reads stay inside the stream");
  }
  return 0;
}
