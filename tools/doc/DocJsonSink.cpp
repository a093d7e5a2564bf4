/*
 * Builds the whole dump as one JSON tree in memory and writes it only when asked at the end. FOpen
 * is a stack of unfinished sections whose bottom element stands for the document. StartSection
 * pushes, Item appends to the top, and EndSection folds the top into its parent, so Print needs
 * each section to have been ended first.
 */
#include "tools/doc/DocJsonSink.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

#include "tools/doc/DocSchema.h"
#include "tools/doc/DocSinks.h"

namespace tovrin {

namespace {

// Integers a JSON reader holds exactly in a double.
constexpr int64_t kExactInJson = int64_t(1) << 53;

QJsonValue JsonValue(const TDocValue& Value) {
  struct TJson {
    // FormatValue takes the variant, not the bare number, so the visitor keeps it.
    const TDocValue& Whole;
    QJsonValue operator()(int32_t v) const { return v; }
    QJsonValue operator()(int64_t v) const {
      // 9007199254740992 stays a number; 9007199254740993 would round to it as a double and goes
      // out as text.
      return v >= -kExactInJson && v <= kExactInJson ? QJsonValue(double(v))
                                                     : QJsonValue(FormatValue(Whole));
    }
    QJsonValue operator()(double v) const {
      return std::isfinite(v) ? QJsonValue(v) : QJsonValue(FormatValue(Whole));
    }
    QJsonValue operator()(bool v) const { return v; }
    QJsonValue operator()(const QString& v) const { return v; }
    QJsonValue operator()(const QStringList& v) const { return QJsonArray::fromStringList(v); }
    QJsonValue operator()(const QByteArray& v) const { return QString::fromLatin1(v.toHex()); }
  };
  return std::visit(TJson{Value}, Value);
}

}  // namespace

void TJsonDumpSink::StartSection(const TSchemaEntry& Entry, const QString& Head) {
  QJsonObject section{{QStringLiteral("kind"), SchemaKeyword(Entry.Kind)},
                      {QStringLiteral("name"), Entry.Name},
                      {QStringLiteral("head"), Head}};
  FOpen.push_back(TOpen{section, {}});
}

void TJsonDumpSink::EndSection() {
  TOpen done = std::move(FOpen.back());
  FOpen.pop_back();
  // The items go in last: a QJsonArray is copied on insertion, so later appends would not reach
  // the section.
  done.Section.insert(QStringLiteral("items"), done.Items);
  FOpen.back().Items.append(done.Section);
}

void TJsonDumpSink::Item(const TSchemaEntry& Entry, const QString& DisplayName,
                         const TDocValue& Value) {
  QJsonObject item{{QStringLiteral("kind"), SchemaKeyword(Entry.Kind)},
                   {QStringLiteral("value"), JsonValue(Value)}};
  if (Entry.Kind != TSchemaKind::Header) item.insert(QStringLiteral("name"), DisplayName);
  FOpen.back().Items.append(item);
}

void TJsonDumpSink::Print(QTextStream& Out) const {
  const QJsonObject document{{QStringLiteral("items"), FOpen.front().Items}};
  Out << QJsonDocument(document).toJson(QJsonDocument::Indented);
}

}  // namespace tovrin
