#pragma once
// TStringBinConverter: the hexadecimal text form of binary data. Each byte becomes two
// upper-case digits, high nibble first, without separators. Decoding never fails: a character
// that is not a hexadecimal digit counts as 0 and a trailing odd character is ignored.

#include <QString>
#include <cstdint>

#include "platform/Export.h"
#include "platform/Stream.h"

namespace tovrin {

class TOVRIN_API TStringBinConverter {
 public:
  TStringBinConverter() = delete;

  // Writes the decoded bytes into Value from position 0 without truncating it, and leaves it at
  // position 0. Stream errors pass through.
  static void StringToStream(TStream& Value, const QString& Data);
  // Writes Data.size() / 2 decoded bytes at Value; the caller provides the room.
  static void StringToBlob(void* Value, const QString& Data);
  // The whole content of Value from position 0; Value is left at position 0.
  static QString StreamToString(TStream& Value);
  // Size bytes at Value; Size of 0 or less gives "".
  static QString BlobToString(const void* Value, int32_t Size);
};

}  // namespace tovrin
