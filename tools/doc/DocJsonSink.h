#pragma once
// The dump as one JSON document, for scripts (tovrin-doc dump --json):
//   {"items": [ENTRY...]}, ENTRY one of
//   {"kind": "header", "value": TEXT}
//   {"kind": "section" or "ansi", "name": NAME, "head": HEAD, "items": [ENTRY...]}
//   {"kind": KIND, "name": NAME, "value": VALUE}   KIND as the schema names it
// VALUE: a number for integer, int64 and double (an int64 beyond 2^53, and a double that is not
// finite, as the text the plain dump shows), true or false, a string, an array of strings,
// and the bytes of a stream or blob as hexadecimal text.

#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>
#include <vector>

#include "tools/doc/DocWalk.h"

namespace tovrin {

class TJsonDumpSink : public TDocSink {
 public:
  void StartSection(const TSchemaEntry& Entry, const QString& Head) override;
  void EndSection() override;
  void Item(const TSchemaEntry& Entry, const QString& DisplayName, const TDocValue& Value) override;
  // The document, once read to its end.
  void Print(QTextStream& Out) const;

 private:
  struct TOpen {
    QJsonObject Section;
    QJsonArray Items;
  };
  std::vector<TOpen> FOpen{TOpen{}};
};

}  // namespace tovrin
