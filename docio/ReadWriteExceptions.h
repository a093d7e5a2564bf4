#pragma once
// The six exceptions of the structured document library, each carrying its fixed message.

#include <QString>

#include "platform/Exceptions.h"
#include "platform/Export.h"

namespace tovrin {

// "Block size mismatch": a binary read past the section's end, or EndSection away from it.
class TOVRIN_API ERWBlockSizeMismatch : public Exception {
 public:
  ERWBlockSizeMismatch();
};

// "Blob size mismatch": the stored blob size is not the one asked for.
class TOVRIN_API ERWBlobSizeMismatch : public Exception {
 public:
  ERWBlobSizeMismatch();
};

// "Wrong section: " followed by SectionName.
class TOVRIN_API ERWWrongSection : public Exception {
 public:
  explicit ERWWrongSection(const QString& SectionName);
};

// "Trying to read to much elements": an item read when the section has none left.
class TOVRIN_API ERWToMuchElements : public Exception {
 public:
  ERWToMuchElements();
};

// "Wrong item read " followed by ItemName.
class TOVRIN_API ERWWrongItem : public Exception {
 public:
  explicit ERWWrongItem(const QString& ItemName);
};

// "File truncated": a section's recorded size reaches past the end of the stream.
class TOVRIN_API ERWFileTruncated : public Exception {
 public:
  ERWFileTruncated();
};

}  // namespace tovrin
