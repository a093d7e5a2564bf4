/*
 * Gives each document exception its message text, passed to the Exception base on construction.
 * The section and item errors append the name supplied by the thrower; the other four carry a
 * fixed text and no detail.
 */
#include "docio/ReadWriteExceptions.h"

namespace tovrin {

ERWBlockSizeMismatch::ERWBlockSizeMismatch() : Exception(QStringLiteral("Block size mismatch")) {}

ERWBlobSizeMismatch::ERWBlobSizeMismatch() : Exception(QStringLiteral("Blob size mismatch")) {}

ERWWrongSection::ERWWrongSection(const QString& SectionName)
    : Exception(QStringLiteral("Wrong section: ") + SectionName) {}

ERWToMuchElements::ERWToMuchElements()
    : Exception(QStringLiteral("Trying to read to much elements")) {}

ERWWrongItem::ERWWrongItem(const QString& ItemName)
    : Exception(QStringLiteral("Wrong item read ") + ItemName) {}

ERWFileTruncated::ERWFileTruncated() : Exception(QStringLiteral("File truncated")) {}

}  // namespace tovrin
