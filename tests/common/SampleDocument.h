#pragma once
// The small document that the document tests and the fuzz seeds share: explicit and automatic
// names, a section and a compound item.

#include "docio/ReadWriteInterfaces.h"

namespace tovrin {

inline void WriteSampleDocument(IWriter& w) {
  w.WriteFileHeader(QStringLiteral("SAMPLE"));
  w.StartSection(QStringLiteral("OPTS"), QStringLiteral("Settings"));
  w.WriteString(QStringLiteral("blue"), QStringLiteral("Colour"));
  w.WriteInteger(5, QString());
  w.WriteStringList({QStringLiteral("x"), QStringLiteral("y")}, QStringLiteral("Tags"));
  w.WriteBoolean(true, QString());
  w.EndSection();
  w.WriteDouble(2.5, QStringLiteral("Scale"));
}

}  // namespace tovrin
