// The parsers of tovrin-doc: the first byte picks the schema text, the text form's or the XML
// form's tree (and the schema guessed from it); the rest is the input. A small statement limit
// keeps every input's tree small, so an allocation beyond the watch's bound is a finding.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/AllocationWatch.h"
#include "tools/doc/DocSchema.h"
#include "tools/doc/NamedDocument.h"

using namespace tovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TAllocationWatch watch(size);
  constexpr size_t kMaxEntries = 1000;
  const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
  try {
    switch (data[0] % 3) {
      case 0:
        // What is read back from the printed form is the same schema.
        if (FormatSchema(
                ParseSchema(FormatSchema(ParseSchema(QString::fromUtf8(bytes), kMaxEntries)))) !=
            FormatSchema(ParseSchema(QString::fromUtf8(bytes), kMaxEntries)))
          __builtin_trap();
        break;
      case 1:
        FormatSchema(GuessSchema(ParseTextDocument(bytes, kMaxEntries)));
        break;
      default:
        FormatSchema(GuessSchema(ParseXMLDocument(bytes, kMaxEntries)));
        break;
    }
  } catch (const Exception&) {
  }
  return 0;
}
