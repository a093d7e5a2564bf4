#include "docio/ReadWriteXML.h"

#include <QByteArray>
#include <QSaveFile>
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "docio/ReadWriteExceptions.h"
#include "docio/StringBinConverter.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "support/L_NumberFormat.h"

namespace tovrin {

namespace {

const char* const kDescription = "Description";
const QString kFileId = QStringLiteral("FileId");
const char* const kTrue = "TRUE";
constexpr char kFloatSeparator = '.';
// Whitespace-only text is kept so that such values read back; between elements it is skipped.
// The parse makes elements, text and CDATA nodes only (no comments, processing instructions,
// declarations or document types), so in a loaded tree only elements have a name and only text
// nodes a value; the reader's walk leans on that to ask pugixml less.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata;

QString AutomaticName(int64_t counter) { return QStringLiteral("Item") + QString::number(counter); }

QString FromUtf8(const char* text) { return QString::fromUtf8(text); }

// The code point at index i of text (a lone surrogate stands for itself); i moves past it.
char32_t NextCodePoint(const QString& text, qsizetype& i) {
  const char16_t unit = text[i++].unicode();
  if (QChar::isHighSurrogate(unit) && i < text.size() && QChar::isLowSurrogate(text[i].unicode()))
    return QChar::surrogateToUcs4(unit, text[i++].unicode());
  return unit;
}

bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool IsNameStartChar(char32_t c) {
  return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || c == 0x200C || c == 0x200D ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
         (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || c == 0x203F || c == 0x2040;
}

bool IsXmlName(const QString& name) {
  for (qsizetype i = 0; i < name.size();) {
    const bool first = i == 0;
    const char32_t c = NextCodePoint(name, i);
    if (first ? !IsNameStartChar(c) : !IsNameChar(c)) return false;
  }
  return !name.isEmpty();
}

void CheckName(const char* operation, const QString& name) {
  if (!IsXmlName(name))
    throw EConvertError(QStringLiteral("TXMLWriter.%1 - \"%2\" is not a valid XML name")
                            .arg(QLatin1String(operation), name));
}

// XML 1.0 has no form, not even a character reference, for most control characters, for lone
// surrogates and for U+FFFE/U+FFFF.
void CheckText(const char* operation, const QString& text) {
  for (qsizetype i = 0; i < text.size();) {
    const char32_t c = NextCodePoint(text, i);
    if (!IsXmlChar(c))
      throw EConvertError(
          QStringLiteral(
              "TXMLWriter.%1 - the text holds the character U+%2, which XML cannot store")
              .arg(QLatin1String(operation))
              .arg(static_cast<uint32_t>(c), 4, 16, QLatin1Char('0')));
  }
}

// The text of an element that holds a single non-empty text node, as pugixml keeps it (UTF-8);
// null for any other content, whose text TextContent gathers. Every call into pugixml counts
// here, once for each item read: a first child with a value is a text node (kParseOptions), and
// an empty handle's value is "".
const char* PlainText(pugi::xml_node element) {
  const pugi::xml_node node = element.first_child();
  const char* const value = node.value();
  return *value != 0 && !node.next_sibling() ? value : nullptr;
}

// The concatenated text of all descendants, as a DOM's text content; walked without recursion
// because a loaded document may nest arbitrarily deep.
QString TextContent(pugi::xml_node element) {
  // The common case, one text child, goes without the intermediate copy.
  if (const char* plain = PlainText(element)) return FromUtf8(plain);
  pugi::xml_node node = element.first_child();
  std::string text;
  while (node) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) text += node.value();
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != element && !node.next_sibling()) node = node.parent();
    if (node == element) break;
    node = node.next_sibling();
  }
  return QString::fromStdString(text);
}

// A sign and at most 18 decimal digits, nothing else: a value that cannot overflow and that
// QString::toLongLong reads the same; every other text is left to it.
bool ParsePlainDecimal(const char* text, int64_t& value) {
  const bool negative = *text == '-';
  if (negative || *text == '+') ++text;
  int64_t magnitude = 0;
  int digits = 0;
  for (; *text >= '0' && *text <= '9'; ++text, ++digits) {
    if (digits == 18) return false;
    magnitude = magnitude * 10 + (*text - '0');
  }
  if (digits == 0 || *text != 0) return false;
  value = negative ? -magnitude : magnitude;
  return true;
}

// Whether the UTF-8 element name is name; ASCII names are compared without converting.
bool SameName(const char* utf8, const QString& name) {
  qsizetype i = 0;
  for (; utf8[i] != 0; ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte >= 0x80) return FromUtf8(utf8) == name;
    if (i >= name.size() || name[i].unicode() != byte) return false;
  }
  return i == name.size();
}

// Text as UTF-8 in out, reusing its memory; ASCII, the common case, skips Qt's converter.
void ToUtf8(QStringView text, std::string& out) {
  out.resize(size_t(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c >= 0x80) {
      const QByteArray utf8 = text.toUtf8();
      out.assign(utf8.constData(), size_t(utf8.size()));
      return;
    }
    out[size_t(i)] = char(c);
  }
}

// A value set from UTF-16. pugixml copies the UTF-8 it is given, so a value converted first is
// held twice while it is set, and one as large as the document would double the writer's memory.
// An ASCII text (the usual one, and every number and hexadecimal dump) is spared that: pugixml is
// given any bytes of its length to make room, and the text is narrowed straight into that room,
// which pugixml owns and only hands out as const.
void SetRoom(pugi::xml_attribute target, const char* bytes, size_t size) {
  target.set_value(bytes, size);
}
void SetRoom(pugi::xml_text target, const char* bytes, size_t size) { target.set(bytes, size); }
const char* Room(pugi::xml_attribute target) { return target.value(); }
const char* Room(pugi::xml_text target) { return target.get(); }

template <typename TTarget>
void SetText(TTarget target, QStringView text, std::string& scratch) {
  const char16_t* const units = text.utf16();
  const size_t size = size_t(text.size());
  if (std::any_of(units, units + size, [](char16_t c) { return c >= 0x80; })) {
    ToUtf8(text, scratch);
    SetRoom(target, scratch.data(), scratch.size());
    return;
  }
  // The UTF-16 units hold twice the bytes needed; what they are does not matter.
  SetRoom(target, reinterpret_cast<const char*>(units), size);
  std::transform(units, units + size, const_cast<char*>(Room(target)),
                 [](char16_t c) { return char(c); });
}

// The decimal text of value, as QString::number gives it.
template <typename T>
std::string_view Decimal(T value, std::array<char, 24>& digits) {
  const char* const end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  return std::string_view(digits.data(), size_t(end - digits.data()));
}

// The whole file, read straight into room for all of it.
QByteArray ReadWholeFile(const QString& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  QByteArray content;
  content.resize(qsizetype(std::max<int64_t>(file.Size(), 0)));
  qsizetype done = 0;
  while (done < content.size()) {
    const int32_t got = file.Read(content.data() + done,
                                  int32_t(std::min<qsizetype>(content.size() - done, INT32_MAX)));
    if (got <= 0) break;
    done += got;
  }
  content.resize(done);
  // A file that grew since its size was taken is read on to its end.
  std::array<char, 64 * 1024> chunk;
  for (int32_t got; (got = file.Read(chunk.data(), int32_t(chunk.size()))) > 0;)
    content.append(chunk.data(), got);
  return content;
}

// Whether pugixml's encoding detection takes text for UTF-8 however long the buffer: it looks
// for byte-order marks and "<" in UTF-16 or UTF-32 in the first four bytes, reads a Latin-1
// name from an "<?xm" declaration, and does not look at all into fewer than four bytes.
bool SurelyUtf8(const QByteArray& text) {
  if (text.size() < 4) return false;
  const auto first = uchar(text[0]);
  return first != 0 && first != 0xFE && first != 0xFF && text[1] != 0 && !text.startsWith("<?xm");
}

// Hands the saved document to the file in large pieces, every CR as a character reference: a
// raw CR in text would come back as LF (end-of-line handling). Outside text a CR cannot occur:
// names are checked and the attribute writer already escapes it.
class TFileWriter : public pugi::xml_writer {
 public:
  explicit TFileWriter(QSaveFile& file) : FFile(file) { FPending.reserve(kPiece); }

  void write(const void* data, size_t size) override {
    const std::string_view text(static_cast<const char*>(data), size);
    for (size_t from = 0;;) {
      const size_t cr = text.find('\r', from);
      FPending.append(text.substr(from, cr == std::string_view::npos ? cr : cr - from));
      if (cr == std::string_view::npos) break;
      FPending.append("&#13;");
      from = cr + 1;
    }
    if (FPending.size() >= kPiece) Pass();
  }

  // False when the file took fewer bytes than it was given.
  bool Finish() {
    Pass();
    return FGood;
  }

 private:
  static constexpr size_t kPiece = size_t(1) << 20;

  void Pass() {
    if (FGood && !FPending.empty())
      FGood = FFile.write(FPending.data(), qint64(FPending.size())) == qint64(FPending.size());
    FPending.clear();
  }

  QSaveFile& FFile;
  std::string FPending;
  bool FGood = true;
};

}  // namespace

TXMLReader::TXMLReader(const QString& AFilename) {
  FText = ReadWholeFile(AFilename);
  // UTF-8 is parsed in place, terminator included: the parser takes the last byte of its buffer
  // for the end, so without it the offsets of errors at the end would differ from those of the
  // copying load, which adds a terminator. Other encodings are converted into a copy anyway.
  const pugi::xml_parse_result result =
      SurelyUtf8(FText)
          ? FDocument.load_buffer_inplace(FText.data(), size_t(FText.size()) + 1, kParseOptions)
          : FDocument.load_buffer(FText.constData(), size_t(FText.size()), kParseOptions);
  if (!result)
    throw EReadError(QStringLiteral("TXMLReader.Create - \"%1\" is not a readable XML document: "
                                    "%2 at offset %3")
                         .arg(AFilename, QLatin1String(result.description()))
                         .arg(qint64(result.offset)));
  FCurrentElement = FDocument.document_element();
  FCurrentSubelement = FCurrentElement.first_child();
}

const QString& TXMLReader::ResolveName(const QString& Name) {
  if (!Name.isEmpty()) return Name;
  FAutomaticName = AutomaticName(++FItemNameCounter);
  return FAutomaticName;
}

pugi::xml_node TXMLReader::NextElement() {
  // One call into pugixml for each node: an empty handle's type is node_null.
  for (;; FCurrentSubelement = FCurrentSubelement.next_sibling()) {
    const pugi::xml_node_type type = FCurrentSubelement.type();
    if (type == pugi::node_element || type == pugi::node_null) return FCurrentSubelement;
  }
}

pugi::xml_node TXMLReader::TakeItem(const QString& Name) {
  // Only elements have names (kParseOptions), never empty ones: a nameless node is text to pass
  // over or the end. An empty handle's name is "", which no item name is.
  pugi::xml_node element = FCurrentSubelement;
  const char* name = element.name();
  if (*name == 0) {
    element = NextElement();
    name = element.name();
  }
  if (!SameName(name, Name)) {
    if (!element) throw ERWToMuchElements();
    throw ERWWrongItem(Name);
  }
  FCurrentSubelement = element.next_sibling();
  return element;
}

QString TXMLReader::ReadItem(const QString& Name) {
  const pugi::xml_node element = TakeItem(Name);
  if (const char* plain = PlainText(element)) return PlainString(plain);
  return TextContent(element);
}

QString TXMLReader::PlainString(const char* AUtf8) {
  // Most texts of a document are short and ASCII: one allocation for many, no converter.
  qsizetype length = 0;
  for (; AUtf8[length] != 0; ++length)
    if (length == TStringSlab::kMaxSliceUnits || uchar(AUtf8[length]) >= 0x80)
      return FromUtf8(AUtf8);
  return FTexts.Make(length, [AUtf8, length](char16_t* AUnits, qsizetype) {
    for (qsizetype i = 0; i < length; ++i) AUnits[i] = uchar(AUtf8[i]);
  });
}

int64_t TXMLReader::ReadInteger64(const QString& Name, int64_t Min, int64_t Max) {
  const pugi::xml_node element = TakeItem(Name);
  int64_t plain = 0;
  if (const char* utf8 = PlainText(element);
      utf8 != nullptr && ParsePlainDecimal(utf8, plain) && plain >= Min && plain <= Max)
    return plain;
  // Blanks, long digit runs and refusals (whose message quotes the text) take Qt's parse.
  const QString text = TextContent(element);
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok, 10);
  if (!ok || value < Min || value > Max)
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
  return value;
}

void TXMLReader::ReadFileHeader(QString& Header) { Header = ReadItem(kFileId); }

void TXMLReader::StartSection(QString& SectionHead, const QString& SectionName) {
  const pugi::xml_node element = NextElement();
  if (!element) throw ERWToMuchElements();
  FSectionStack.push_back(FItemNameCounter);
  FSubElementStack.push_back(element.next_sibling());
  FCurrentElement = element;
  FItemNameCounter = 0;
  FCurrentSubelement = element.first_child();
  SectionHead = FromUtf8(element.name());
  if (!SameName(element.attribute(kDescription).value(), SectionName))
    throw ERWWrongSection(SectionName);
}

bool TXMLReader::StartSectionANSISafe(const QString& ExpectedHeader, const QString& SectionName) {
  QString head;
  StartSection(head, SectionName);
  return head == ExpectedHeader;
}

void TXMLReader::LeaveSection(const char* Operation) {
  if (FSectionStack.empty())
    throw EInvalidOp(
        QStringLiteral("TXMLReader.%1 - no section is open").arg(QLatin1String(Operation)));
  FItemNameCounter = FSectionStack.back();
  FSectionStack.pop_back();
  FCurrentSubelement = FSubElementStack.back();
  FSubElementStack.pop_back();
  FCurrentElement = FCurrentElement.parent();
}

void TXMLReader::EndSection() { LeaveSection("EndSection"); }

void TXMLReader::SkipSection() { LeaveSection("SkipSection"); }

void TXMLReader::PeekSection(QString& SectionHead, QString& SectionName) {
  const pugi::xml_node element = NextElement();
  if (!element) throw ERWToMuchElements();
  SectionHead = FromUtf8(element.name());
  SectionName = FromUtf8(element.attribute(kDescription).value());
}

bool TXMLReader::ReachedEndOfSection() { return !NextElement(); }

void TXMLReader::ReadString(QString& Value, const QString& Name) {
  Value = ReadItem(ResolveName(Name));
}

void TXMLReader::ReadInteger(int32_t& Value, const QString& Name) {
  Value = int32_t(ReadInteger64(ResolveName(Name), INT32_MIN, INT32_MAX));
}

void TXMLReader::ReadInt64(int64_t& Value, const QString& Name) {
  Value = ReadInteger64(ResolveName(Name), INT64_MIN, INT64_MAX);
}

void TXMLReader::ReadDouble(double& Value, const QString& Name) {
  const pugi::xml_node element = TakeItem(ResolveName(Name));
  if (const char* utf8 = PlainText(element))
    Value = StrToDoubleSep(std::string_view(utf8), kFloatSeparator, 0);
  else
    Value = StrToDoubleSep(TextContent(element), QLatin1Char(kFloatSeparator), 0);
}

void TXMLReader::ReadBoolean(bool& Value, const QString& Name) {
  const pugi::xml_node element = TakeItem(ResolveName(Name));
  const char* utf8 = PlainText(element);
  Value = utf8 != nullptr ? std::strcmp(utf8, kTrue) == 0
                          : TextContent(element) == QLatin1String(kTrue);
}

void TXMLReader::ReadStringList(TStrings& Value, const QString& Name) {
  const QString stem = ResolveName(Name);
  const int64_t count = ReadInteger64(stem + QStringLiteral("_Count"), INT32_MIN, INT32_MAX);
  // Grows one read element at a time: a stored count promises nothing.
  TStrings strings;
  for (int64_t i = 0; i < count; ++i)
    strings.append(ReadItem(stem + QLatin1Char('_') + QString::number(i)));
  Value = std::move(strings);
}

void TXMLReader::ReadStream(TStream& Value, const QString& Name) {
  const QString stem = ResolveName(Name);
  ReadInteger64(stem + QStringLiteral("_Size"), INT64_MIN, INT64_MAX);
  TStringBinConverter::StringToStream(Value, ReadItem(stem + QStringLiteral("_Data")));
}

void TXMLReader::ReadBlob(void* Value, int32_t Size, const QString& Name) {
  const QString stem = ResolveName(Name);
  if (ReadInteger64(stem + QStringLiteral("_Size"), INT32_MIN, INT32_MAX) != Size)
    throw ERWBlobSizeMismatch();
  const QString data = ReadItem(stem + QStringLiteral("_Data"));
  // The caller's block holds Size bytes: other data lengths would write past it or leave it
  // partly unset.
  if (data.size() != 2 * qsizetype(Size > 0 ? Size : 0)) throw ERWBlobSizeMismatch();
  TStringBinConverter::StringToBlob(Value, data);
}

TXMLWriter::TXMLWriter(const QString& AFilename) : FFilename(AFilename) {
  FCurrentNode = FDocument.append_child("Model");
}

TXMLWriter::~TXMLWriter() {
  if (FSaved) return;
  try {
    Flush();
  } catch (const Exception&) {
    // Best-effort: a caller that must know calls Flush first.
  }
}

QString TXMLWriter::ResolveName(const QString& Name) {
  return Name.isEmpty() ? AutomaticName(++FItemNameCounter) : Name;
}

void TXMLWriter::AppendItem(const QString& Name, const QString& Value) {
  ToUtf8(Name, FName);
  SetText(FCurrentNode.append_child(FName.c_str()).text(), Value, FText);
  FSaved = false;
}

void TXMLWriter::AppendItemUtf8(const QString& Name, std::string_view Value) {
  ToUtf8(Name, FName);
  FCurrentNode.append_child(FName.c_str()).text().set(Value.data(), Value.size());
  FSaved = false;
}

void TXMLWriter::WriteFileHeader(const QString& Header) {
  CheckText("WriteFileHeader", Header);
  AppendItem(kFileId, Header);
}

void TXMLWriter::StartSection(const QString& SectionHead, const QString& SectionName) {
  CheckName("StartSection", SectionHead);
  CheckText("StartSection", SectionName);
  pugi::xml_node element = FCurrentNode.append_child(SectionHead.toUtf8().constData());
  SetText(element.append_attribute(kDescription), SectionName, FText);
  FSectionStack.push_back(FItemNameCounter);
  FItemNameCounter = 0;
  FCurrentNode = element;
  FSaved = false;
}

void TXMLWriter::EndSection() {
  // The root's parent is the document itself: elements appended there would make a second root.
  if (FSectionStack.empty())
    throw EInvalidOp(QStringLiteral("TXMLWriter.EndSection - no section is open"));
  FItemNameCounter = FSectionStack.back();
  FSectionStack.pop_back();
  FCurrentNode = FCurrentNode.parent();
}

void TXMLWriter::WriteValue(const char* Operation, const QString& Text, const QString& Name) {
  CheckText(Operation, Text);
  const QString name = ResolveName(Name);
  CheckName(Operation, name);
  AppendItem(name, Text);
}

void TXMLWriter::WriteString(const QString& Value, const QString& Name) {
  WriteValue("WriteString", Value, Name);
}

void TXMLWriter::WriteASCII(const char* Operation, std::string_view Text, const QString& Name) {
  const QString name = ResolveName(Name);
  CheckName(Operation, name);
  AppendItemUtf8(name, Text);
}

void TXMLWriter::WriteInteger(int32_t Value, const QString& Name) {
  std::array<char, 24> digits;
  WriteASCII("WriteInteger", Decimal(Value, digits), Name);
}

void TXMLWriter::WriteInt64(int64_t Value, const QString& Name) {
  std::array<char, 24> digits;
  WriteASCII("WriteInt64", Decimal(Value, digits), Name);
}

void TXMLWriter::WriteDouble(double Value, const QString& Name) {
  WriteValue("WriteDouble", FloatToStrShortest(QLatin1Char(kFloatSeparator), Value), Name);
}

void TXMLWriter::WriteBoolean(bool Value, const QString& Name) {
  WriteASCII("WriteBoolean", Value ? "TRUE" : "FALSE", Name);
}

void TXMLWriter::WriteStringList(const TStrings& Value, const QString& Name) {
  for (const QString& text : Value) CheckText("WriteStringList", text);
  const QString stem = ResolveName(Name);
  CheckName("WriteStringList", stem);
  AppendItem(stem + QStringLiteral("_Count"), QString::number(Value.size()));
  for (qsizetype i = 0; i < Value.size(); ++i)
    AppendItem(stem + QLatin1Char('_') + QString::number(i), Value[i]);
}

void TXMLWriter::WriteStream(TStream& Value, const QString& Name) {
  const QString data = TStringBinConverter::StreamToString(Value);
  const QString stem = ResolveName(Name);
  CheckName("WriteStream", stem);
  AppendItem(stem + QStringLiteral("_Size"), QString::number(Value.Size()));
  AppendItem(stem + QStringLiteral("_Data"), data);
}

void TXMLWriter::WriteBlob(const void* Value, int32_t Size, const QString& Name) {
  const QString stem = ResolveName(Name);
  CheckName("WriteBlob", stem);
  AppendItem(stem + QStringLiteral("_Size"), QString::number(Size));
  AppendItem(stem + QStringLiteral("_Data"), TStringBinConverter::BlobToString(Value, Size));
}

void TXMLWriter::SetANSI(bool) {
  throw EInvalidOp(QStringLiteral("TXMLWriter.SetANSI - ot supported"));
}

void TXMLWriter::Flush() {
  QSaveFile file(FFilename);
  // Unbuffered, so that a short write (disk full, size limit) shows in write()'s count; a
  // buffered flush would lose it and commit a truncated file.
  bool saved = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
  if (saved) {
    TFileWriter writer(file);
    FDocument.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    saved = writer.Finish() && file.commit();
  }
  if (!saved)
    throw EFCreateError(
        QStringLiteral("Cannot create file \"%1\". %2").arg(FFilename, file.errorString()));
  FSaved = true;
}

}  // namespace tovrin
