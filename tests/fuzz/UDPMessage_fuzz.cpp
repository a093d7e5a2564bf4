// A datagram into TUDPMessage::ReadFromStream; a message that reads must read back the same
// after it has been written.

#include <cstddef>
#include <cstdint>

#include "net/ServerUDPMessage.h"
#include "platform/Exceptions.h"
#include "tests/fuzz/AllocationWatch.h"
#include "tests/fuzz/FuzzSandbox.h"
#include "tests/fuzz/FuzzStreams.h"

using namespace tovrin;

namespace {

bool SameMessage(TUDPMessage& a, TUDPMessage& b) {
  return a.SenderIP() == b.SenderIP() && a.SenderPort() == b.SenderPort() &&
         a.SenderName() == b.SenderName() && a.MsgType() == b.MsgType() &&
         a.MessageID() == b.MessageID() && a.MsgParam() == b.MsgParam() &&
         a.ReplyID() == b.ReplyID() && SameContents(a.MsgContents(), b.MsgContents());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Makes the sandbox before the first input, so its set-up falls outside the TAllocationWatch of
  // a run.
  FuzzSandboxRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TAllocationWatch watch(size);
  auto stream = StreamOf(data, size);
  TUDPMessage message;
  try {
    if (!message.ReadFromStream(*stream)) return 0;
  } catch (const EReadError&) {
    return 0;  // contents shorter than announced
  }
  // Only a completely read message gets here. The values are compared afterwards, not the bytes,
  // so an input may encode them differently from the writer.
  TMemoryStream written;
  message.WriteToStream(written);
  // Writing leaves the position at the end; without the rewind the read-back would find no bytes.
  written.SetPosition(0);
  TUDPMessage again;
  FuzzCheck(again.ReadFromStream(written), "a written message reads back");
  // Bytes left over would mean that writer and reader disagree about the length.
  FuzzCheck(written.Position() == written.Size(), "the read-back consumes the whole datagram");
  FuzzCheck(SameMessage(message, again), "a message reads back equal");
  return 0;
}
