#pragma once
// TBinStreamableObject: the base of records that stream themselves through the field encoding
// of encoding/L_BinStreamer.h, apart from it so that a record's header needs only the stream.

#include <memory>

#include "platform/Export.h"
#include "platform/Stream.h"

namespace tovrin {

class TBinaryStreamer;

// Base of records that stream themselves. It owns one streamer, unbound and in the UTF-16 form
// at first, and binds it to the stream of every ReadFromStream / WriteToStream. A copy gets a
// streamer of its own.
class TOVRIN_API TBinStreamableObject {
 public:
  TBinStreamableObject();
  TBinStreamableObject(const TBinStreamableObject&);
  TBinStreamableObject& operator=(const TBinStreamableObject&);
  virtual ~TBinStreamableObject();

  // Binds the streamer and returns true; overrides bind the same way, read their fields and
  // return their own verdict (false for bad data, never a throw for it).
  virtual bool ReadFromStream(TStream& AStream);
  // Binds the streamer; overrides bind the same way and write their fields.
  virtual void WriteToStream(TStream& AStream);

 protected:
  TBinaryStreamer& Streamer() { return *FStreamer; }

 private:
  std::unique_ptr<TBinaryStreamer> FStreamer;
};

}  // namespace tovrin
