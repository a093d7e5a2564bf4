#pragma once
// The likely sections of a binary document read without a schema. The binary form stores no
// names and no kinds, so nothing in it says where a section begins; a section is recognised by
// its shape alone: a head of 1 to 256 printable UTF-16 characters, then a size that fits in the
// enclosing section. Where such shapes overlap, the set worth most is taken, a section being
// worth its bytes and the worth of the sections it holds. The result is a guess, shown as one.

#include <QByteArray>
#include <QString>
#include <QTextStream>
#include <cstdint>
#include <vector>

namespace tovrin {

struct TBinRegion {
  int64_t Offset = 0;  // first byte: the head's length for a section
  int64_t Size = 0;    // bytes of the whole region, a section's head and size field included
  bool IsSection = false;
  QString Head;                      // sections
  int64_t ContentOffset = 0;         // sections: first byte after the size field
  std::vector<TBinRegion> Children;  // sections: their content, covering it without gaps
};

// Regions that cover Bytes from the first byte to the last without gaps or overlaps. Sections
// are shown 64 levels deep at most; deeper content is left as bytes, and so is the whole
// document when the guess would take more than some 50 million steps.
std::vector<TBinRegion> GuessBinaryLayout(const QByteArray& Bytes);

// The layout as the dump prints it: sections with head and size, the bytes between them in
// lines of 16, each line with the offset of its first byte.
void PrintBinaryLayout(const QByteArray& Bytes, const std::vector<TBinRegion>& Regions,
                       QTextStream& Out, int Depth = 0);

}  // namespace tovrin
