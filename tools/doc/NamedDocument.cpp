/*
 * Turns the bytes of a text or XML document into one kind of tree, and such a tree into a schema.
 * The text parser splits the input into name and value lines and nests them with an explicit stack
 * of open sections; the XML parser lets pugixml build a DOM and copies it recursively. Both count
 * nodes against the same sort of limit before storing them. Guessing then goes through each list
 * of siblings from left to right, trying patterns that span several nodes before it judges a
 * single value.
 */
#include "tools/doc/NamedDocument.h"

#include <QStringView>
#include <cstring>
#include <pugixml.hpp>

#include "support/L_NumberFormat.h"

namespace tovrin {

namespace {

const QString kStartSection = QStringLiteral("StartSection");
const QString kSectionId = QStringLiteral("SectionId");
const QString kEndSectionLine = QStringLiteral("EndSectionLine");
const QString kEndSection = QStringLiteral("EndSection");
const QString kFileId = QStringLiteral("FileId");

// Name is trimmed, while Value keeps its blanks, since they belong to the data.
struct TTextLine {
  QString Name;
  QString Value;
};

// Cuts everything up to U+0020 at both ends, so tabs and control characters go too; blanks inside
// the name stay. A name of blanks only becomes empty.
QString TrimName(QStringView Name) {
  qsizetype begin = 0;
  qsizetype end = Name.size();
  while (begin < end && Name[begin].unicode() <= 0x20) ++begin;
  while (end > begin && Name[end - 1].unicode() <= 0x20) --end;
  return Name.mid(begin, end - begin).toString();
}

// Every node takes at least one line, and a section three before its content.
std::vector<TTextLine> SplitTextLines(const QByteArray& Bytes, size_t MaxNodes) {
  if (Bytes.size() % 2 != 0)
    throw EDocumentShape(
        QStringLiteral("the text ends in half a character (%1 bytes; the text form is UTF-16)")
            .arg(Bytes.size()));
  // The code units are copied as they stand, which fits UTF-16LE on a little-endian host. An empty
  // document gives no lines and no error.
  QString text(Bytes.size() / 2, Qt::Uninitialized);
  std::memcpy(text.data(), Bytes.constData(), size_t(Bytes.size()));
  std::vector<TTextLine> lines;
  qsizetype start = 0;
  while (start < text.size()) {
    const qsizetype end = text.indexOf(QStringLiteral("\r\n"), start);
    if (end < 0)
      throw EDocumentShape(
          QStringLiteral("line %1: the last line has no CR LF at its end").arg(lines.size() + 1));
    const QStringView line = QStringView(text).mid(start, end - start);
    // Only the first equals sign separates: "Rule=a=b" gives the name Rule and the value "a=b".
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals < 0)
      throw EDocumentShape(
          QStringLiteral("line %1: no \"=\" between a name and a value").arg(lines.size() + 1));
    // A section costs four lines with its EndSection and an item one, so a document within
    // MaxNodes cannot reach this error: ten nodes take at most 40 lines. Checking before the push
    // bounds the vector as well.
    if (lines.size() >= MaxNodes * 4)
      throw EDocumentShape(
          QStringLiteral("more than %1 lines (--max-entries raises the limit)").arg(MaxNodes * 4));
    lines.push_back({TrimName(line.left(equals)), line.mid(equals + 1).toString()});
    start = end + 2;
  }
  return lines;
}

// pugixml gives an empty string, not null, for a missing name or value, so strlen has text to
// measure.
QString FromUtf8(const char* Text) { return QString::fromUtf8(Text, qsizetype(std::strlen(Text))); }

// Exactly MaxNodes nodes pass; the next one throws before it is stored.
void CountNode(size_t& Nodes, size_t MaxNodes) {
  if (++Nodes > MaxNodes)
    throw EDocumentShape(
        QStringLiteral("more than %1 items and sections (--max-entries raises the limit)")
            .arg(MaxNodes));
}

// Passed by reference through the recursion, so the limit holds for the whole tree and not for
// each level.
struct TNodeCount {
  size_t Nodes = 0;
  size_t Max = 0;
};

void ParseXMLChildren(pugi::xml_node Element, std::vector<TNamedNode>& Out, int Depth,
                      TNodeCount& Count) {
  for (pugi::xml_node child = Element.first_child(); child; child = child.next_sibling()) {
    // Skips comments, processing instructions and the text between elements, such as indentation.
    if (child.type() != pugi::node_element) continue;
    CountNode(Count.Nodes, Count.Max);
    TNamedNode node;
    const pugi::xml_attribute description = child.attribute("Description");
    // The presence of the attribute counts, not its text, so an empty section with an empty
    // description is still a section.
    node.IsSection =
        bool(description) ||
        bool(child.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; }));
    if (node.IsSection) {
      // The element name carries the head and the attribute the section name; without the
      // attribute the name is empty.
      node.Head = FromUtf8(child.name());
      node.Name = FromUtf8(description.value());
      // Deep trees are parsed fine by the DOM; the guess stops where a stack would suffer.
      if (Depth >= 1000)
        throw EDocumentShape(QStringLiteral("sections nest deeper than 1000 levels"));
      ParseXMLChildren(child, node.Children, Depth + 1, Count);
    } else {
      node.Name = FromUtf8(child.name());
      std::string value;
      // Text may come in several nodes, for example around a CDATA part, and the value is all of
      // them joined in order.
      for (pugi::xml_node text = child.first_child(); text; text = text.next_sibling())
        if (text.type() == pugi::node_pcdata || text.type() == pugi::node_cdata)
          value += text.value();
      node.Value = QString::fromStdString(value);
    }
    Out.push_back(std::move(node));
  }
}

// --- guessing ---

bool IsCanonicalInteger(const QString& Text, int64_t Min, int64_t Max) {
  // Printing the number back rejects spellings that would be lost in a conversion: "007" would
  // return as "7" and "-0" as "0". Text beyond 64 bits fails through ok.
  bool ok = false;
  const qlonglong value = Text.toLongLong(&ok, 10);
  return ok && value >= Min && value <= Max && QString::number(value) == Text;
}

// What the conversion yields for text that is no number does not matter, as only a value that
// prints as the very same text is accepted.
bool IsCanonicalDouble(const QString& Text) {
  const double value = StrToDoubleSep(Text, QLatin1Char('.'), 0);
  return FloatToStrShortest(QLatin1Char('.'), value) == Text;
}

// Lower-case digits are refused, as they would not come back unchanged. Empty text passes, which a
// stream of size 0 needs.
bool IsUpperHex(const QString& Text) {
  for (QChar c : Text)
    if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
          (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
      return false;
  return true;
}

// The order goes from narrow to wide: 2147483647 is an Integer, 2147483648 an Int64. Integers are
// tried before Double because a whole number may print back unchanged there too. "True" is a
// string, as the case has to match.
TSchemaKind GuessScalar(const QString& Value) {
  if (Value == QLatin1String("TRUE") || Value == QLatin1String("FALSE"))
    return TSchemaKind::Boolean;
  if (IsCanonicalInteger(Value, INT32_MIN, INT32_MAX)) return TSchemaKind::Integer;
  if (IsCanonicalInteger(Value, INT64_MIN, INT64_MAX)) return TSchemaKind::Int64;
  if (IsCanonicalDouble(Value)) return TSchemaKind::Double;
  return TSchemaKind::String;
}

// The number of nodes from Nodes[At] on that a string list named Stem takes, or 0.
size_t StringListLength(const std::vector<TNamedNode>& Nodes, size_t At, const QString& Stem) {
  const QString& count = Nodes[At].Value;
  if (!IsCanonicalInteger(count, 0, INT32_MAX)) return 0;
  const qlonglong n = count.toLongLong();
  // Compared with the nodes left before the loop, which keeps its indexes in range.
  if (qlonglong(Nodes.size() - At - 1) < n) return 0;
  for (qlonglong i = 0; i < n; ++i) {
    const TNamedNode& item = Nodes[At + 1 + size_t(i)];
    // The items have to follow in order without gaps. Names_Count of 2 with Names_0 and Names_1
    // gives 3 nodes, and a count of 0 gives 1; a break in the row makes the count an ordinary
    // item.
    if (item.IsSection || item.Name != Stem + QLatin1Char('_') + QString::number(i)) return 0;
  }
  return size_t(n) + 1;
}

bool IsStream(const std::vector<TNamedNode>& Nodes, size_t At, const QString& Stem) {
  if (At + 1 >= Nodes.size()) return false;
  const TNamedNode& data = Nodes[At + 1];
  if (data.IsSection || data.Name != Stem + QStringLiteral("_Data")) return false;
  // A size of 3 needs six hexadecimal digits. The number is checked first, so the product cannot
  // overflow.
  return IsCanonicalInteger(Nodes[At].Value, 0, INT32_MAX) &&
         data.Value.size() == 2 * Nodes[At].Value.toLongLong() && IsUpperHex(data.Value);
}

TSchema GuessEntries(const std::vector<TNamedNode>& Nodes, bool TopLevel) {
  TSchema schema;
  for (size_t i = 0; i < Nodes.size();) {
    const TNamedNode& node = Nodes[i];
    TSchemaEntry entry;
    entry.Name = node.Name;
    size_t taken = 1;
    if (node.IsSection) {
      entry.Kind = TSchemaKind::Section;
      // A FileId item inside a section is an ordinary item, hence false. The head is not put in
      // the entry, as a plain section read returns the head it finds.
      entry.Children = GuessEntries(node.Children, false);
    } else if (TopLevel && i == 0 && node.Name == kFileId) {
      entry.Kind = TSchemaKind::Header;
      entry.Name.clear();
    } else if (node.Name.endsWith(QStringLiteral("_Count")) &&
               (taken = StringListLength(Nodes, i, node.Name.chopped(6))) > 0) {
      entry.Kind = TSchemaKind::Strings;
      entry.Name = node.Name.chopped(6);
    } else if (node.Name.endsWith(QStringLiteral("_Size")) &&
               IsStream(Nodes, i, node.Name.chopped(5))) {
      entry.Kind = TSchemaKind::Stream;
      entry.Name = node.Name.chopped(5);
      taken = 2;
    } else {
      entry.Kind = GuessScalar(node.Value);
      // A failed string list test has left taken at 0; without this reset the loop would stay on
      // the same node.
      taken = 1;
    }
    schema.push_back(std::move(entry));
    i += taken;
  }
  return schema;
}

}  // namespace

std::vector<TNamedNode> ParseTextDocument(const QByteArray& Bytes, size_t MaxNodes) {
  const std::vector<TTextLine> lines = SplitTextLines(Bytes, MaxNodes);
  std::vector<TNamedNode> top;
  // The open sections, innermost last, each with the line on which it started.
  std::vector<std::pair<TNamedNode, size_t>> open;
  size_t nodes = 0;
  // Call it anew for each use: the list it refers to changes when a section opens or closes, and
  // growth of the stack may move it.
  auto children = [&]() -> std::vector<TNamedNode>& {
    return open.empty() ? top : open.back().first.Children;
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const TTextLine& line = lines[i];
    if (line.Name == kStartSection) {
      // The range test comes first, so the two lookups after it stay inside the lines.
      if (i + 2 >= lines.size() || lines[i + 1].Name != kSectionId ||
          lines[i + 2].Name != kEndSectionLine)
        throw EDocumentShape(QStringLiteral("line %1: a StartSection line is not followed by its "
                                            "SectionId and EndSectionLine lines")
                                 .arg(i + 1));
      CountNode(nodes, MaxNodes);
      TNamedNode section;
      section.IsSection = true;
      section.Name = line.Value;
      section.Head = lines[i + 1].Value;
      open.emplace_back(std::move(section), i + 1);
      // Skips the two other frame lines; the loop adds the last step. A frame at index 4 goes on
      // at index 7.
      i += 2;
    } else if (line.Name == kEndSection) {
      if (open.empty())
        throw EDocumentShape(
            QStringLiteral("line %1: an EndSection line outside any section").arg(i + 1));
      TNamedNode section = std::move(open.back().first);
      // Popped before the push, so that children() is then the parent's list or the top level.
      open.pop_back();
      children().push_back(std::move(section));
    } else if (line.Name == kSectionId || line.Name == kEndSectionLine) {
      throw EDocumentShape(
          QStringLiteral("line %1: a %2 line outside a section's frame").arg(i + 1).arg(line.Name));
    } else {
      CountNode(nodes, MaxNodes);
      TNamedNode item;
      item.Name = line.Name;
      item.Value = line.Value;
      children().push_back(std::move(item));
    }
  }
  if (!open.empty())
    throw EDocumentShape(QStringLiteral("line %1: the section \"%2\" has no EndSection line")
                             .arg(open.back().second)
                             .arg(open.back().first.Name));
  return top;
}

std::vector<TNamedNode> ParseXMLDocument(QByteArray Bytes, size_t MaxNodes) {
  pugi::xml_document document;
  // The DOM points into Bytes, which as a parameter outlives the document declared above.
  // Whitespace-only text is kept so that an item whose value is just blanks does not lose it.
  const pugi::xml_parse_result result = document.load_buffer_inplace(
      Bytes.data(), size_t(Bytes.size()), pugi::parse_default | pugi::parse_ws_pcdata);
  if (!result)
    throw EDocumentShape(QStringLiteral("not a readable XML document: %1 at byte %2")
                             .arg(QLatin1String(result.description()))
                             .arg(qint64(result.offset)));
  const pugi::xml_node root = document.document_element();
  if (!root) throw EDocumentShape(QStringLiteral("the XML document has no root element"));
  std::vector<TNamedNode> top;
  TNodeCount count{0, MaxNodes};
  ParseXMLChildren(root, top, 0, count);
  return top;
}

TSchema GuessSchema(const std::vector<TNamedNode>& Nodes) { return GuessEntries(Nodes, true); }

}  // namespace tovrin
