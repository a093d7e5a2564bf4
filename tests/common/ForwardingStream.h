#pragma once
// TForwardingStream: hands a stream that the caller keeps to code that insists on owning the
// stream it works on. Every call goes to the target, which must outlive it.

#include "platform/Stream.h"

namespace tovrin {

class TForwardingStream : public TStream {
 public:
  explicit TForwardingStream(TStream& target) : FTarget(target) {}
  int32_t Read(void* buffer, int32_t count) override { return FTarget.Read(buffer, count); }
  int32_t Write(const void* buffer, int32_t count) override { return FTarget.Write(buffer, count); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return FTarget.Seek(offset, origin); }
  int64_t GetSize() override { return FTarget.Size(); }
  void SetSize(int64_t newSize) override { FTarget.SetSize(newSize); }

 private:
  TStream& FTarget;
};

}  // namespace tovrin
