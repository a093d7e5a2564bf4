#include "net/Protocol.h"

#include "encoding/L_BinStreamer.h"

namespace tovrin {

namespace protocol {

void WriteCommandParam(TStream& AContents, const QString& AParam) {
  TBinaryStreamer(&AContents).SetStreamString(AParam);
}

std::optional<QString> ReadCommandParam(TStream& AContents) {
  TBinaryStreamer streamer(&AContents);
  QString param = streamer.StreamString();
  // The error shows only after the read, and it tells a cut field from a parameter that is really
  // empty.
  if (streamer.ErrorEncountered()) return std::nullopt;
  return param;
}

int32_t StringFieldSize(const QString& AText) {
  // Integer L, and for L != 0 Integer 2 and the code units.
  return AText.isEmpty() ? 4 : 8 + 2 * static_cast<int32_t>(AText.size());
}

int32_t CommandParamFieldSize(const QString& AParam) { return StringFieldSize(AParam); }

}  // namespace protocol

}  // namespace tovrin
