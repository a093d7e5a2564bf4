/*
 * Works on a document that is loaded afresh for each call and dropped at its end, so the object
 * itself holds just the file name. Readers look their key up in whatever Load produced; changes go
 * through Modify, which loads, runs a callback on the document and replaces the file if the
 * callback returns true. Integers and booleans are layers over ReadString and WriteString, so
 * ParseInteger and Writable serve them as well.
 */
#include "platform/IniFile.h"

// Text stays UTF-8 inside the document; the wide-character converters are not needed. The
// template bodies are compiled here, header-only.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <QFile>
#include <QSaveFile>
#include <utility>

#include "platform/Exceptions.h"

namespace tovrin {

namespace {

using TDocument = CSimpleIniA;  // compares sections and keys without regard to ASCII case

void Configure(TDocument& doc) {
  doc.SetUnicode(true);
  // One value per key: setting a key that is already there replaces its value.
  doc.SetMultiKey(false);
  doc.SetMultiLine(false);
  doc.SetSpaces(false);  // "Key=Value"
}

// Loads what the file holds; false when it exists but cannot be read or parsed.
bool Load(TDocument& doc, const QString& fileName) {
  Configure(doc);
  QFile file(fileName);
  // A missing file counts as a successful load of an empty document, which lets Modify create it.
  if (!file.exists()) return true;
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray data = file.readAll();
  if (file.error() != QFileDevice::NoError) return false;
  if (doc.LoadData(data.constData(), size_t(data.size())) < 0) {
    // Drops whatever was parsed before the failure, so that readers, which ignore the result, see
    // an empty document.
    doc.Reset();
    return false;
  }
  return true;
}

bool HasLineBreak(const QString& text) {
  return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// Names and values that would turn into other lines, or another key, when the file is read back.
bool Writable(const QString& section, const QString& ident, const QString& value) {
  if (HasLineBreak(section) || HasLineBreak(ident) || HasLineBreak(value)) return false;
  if (section.contains(QLatin1Char(']')) || ident.contains(QLatin1Char('='))) return false;
  // White space before a key is skipped on reading, so the first visible character decides: " ;K"
  // would come back as a comment and "[K" as a section line.
  const QString key = ident.trimmed();
  return key.isEmpty() || !QStringLiteral("[;#").contains(key[0]);
}

// Gives -1 for a character that is no digit of the base: 'F' is 15 in base 16 and -1 in base 10.
int DigitValue(QChar ch, int base) {
  const char16_t c = ch.unicode();
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (base == 16 && c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (base == 16 && c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Parses "[sign](digits | $hex | 0xhex)"; hexadecimal up to 8 digits is the 32-bit pattern.
bool ParseInteger(const QString& text, int32_t& result) {
  qsizetype i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
    negative = text[i++] == QLatin1Char('-');
  int base = 10;
  if (i < text.size() && text[i] == QLatin1Char('$')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == QLatin1Char('0') &&
             (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
    base = 16;
    i += 2;
  }
  // A sign or prefix with nothing after it ends here, as does empty text: "-", "$" and "0x" are no
  // numbers.
  if (i == text.size()) return false;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i], base);
    if (digit < 0) return false;
    magnitude = magnitude * uint64_t(base) + uint64_t(digit);
    // Checked after each digit, so the next multiplication cannot overflow 64 bits. "$100000000"
    // fails at its ninth digit.
    if (magnitude > 0xFFFFFFFFull) return false;
  }
  // Decimal text must fit the signed range, which reaches one further below zero: "-2147483648"
  // passes, "2147483648" does not. Hexadecimal skips this test, being a bit pattern.
  if (base == 10 && magnitude > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return false;
  const uint32_t pattern = uint32_t(magnitude);
  // Negation is done unsigned, where it wraps without overflow: "-$10" becomes 0xFFFFFFF0, which
  // is -16, and "$FFFFFFFF" without a sign is -1.
  result = int32_t(negative ? 0u - pattern : pattern);
  return true;
}

[[noreturn]] void WriteFailed(const QString& fileName) {
  throw EIniFileException(QStringLiteral("Unable to write to %1").arg(fileName));
}

// Loads the file, applies the change and saves the result when the change says so. A file that
// exists but cannot be read is never overwritten.
template <typename Change>
void Modify(const QString& fileName, const Change& change) {
  TDocument doc;
  if (!Load(doc, fileName)) WriteFailed(fileName);
  if (!change(doc)) return;
  // The whole text is built in memory first, so a failure to produce it leaves the file untouched.
  std::string text;
  if (doc.Save(text) < 0) WriteFailed(fileName);
  // QSaveFile normally writes a temporary file and renames it over the target in commit(), so a
  // failed write keeps the old contents.
  QSaveFile file(fileName);
  file.setDirectWriteFallback(true);  // a writable file in a folder that is not
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit())
    WriteFailed(fileName);
}

}  // namespace

TIniFile::TIniFile(QString fileName) : FFileName(std::move(fileName)) {}

bool TIniFile::SectionExists(const QString& section) const {
  TDocument doc;
  Load(doc, FFileName);
  // The size is -1 for a missing section and 0 for one without keys; neither counts as existing.
  return doc.GetSectionSize(section.toUtf8().constData()) > 0;
}

bool TIniFile::ValueExists(const QString& section, const QString& ident) const {
  TDocument doc;
  Load(doc, FFileName);
  // A key with an empty value still exists: only an absent one gives a null pointer.
  return doc.GetValue(section.toUtf8().constData(), ident.toUtf8().constData()) != nullptr;
}

QStringList TIniFile::ReadSection(const QString& section) const {
  TDocument doc;
  Load(doc, FFileName);
  TDocument::TNamesDepend keys;
  doc.GetAllKeys(section.toUtf8().constData(), keys);
  // The library hands the keys over in its own order; sorting by load order restores that of the
  // file.
  keys.sort(TDocument::Entry::LoadOrder());
  QStringList names;
  for (const auto& key : keys) names.append(QString::fromUtf8(key.pItem));
  return names;
}

QString TIniFile::ReadString(const QString& section, const QString& ident,
                             const QString& defaultValue) const {
  TDocument doc;
  Load(doc, FFileName);
  const char* value = doc.GetValue(section.toUtf8().constData(), ident.toUtf8().constData());
  // The pointer refers to memory of the local document, so the text is copied into a QString
  // before the document goes.
  return value ? QString::fromUtf8(value) : defaultValue;
}

int32_t TIniFile::ReadInteger(const QString& section, const QString& ident,
                              int32_t defaultValue) const {
  int32_t value = 0;
  // An absent key reads as empty text, which ParseInteger refuses, so it takes the same way to the
  // default as malformed text.
  return ParseInteger(ReadString(section, ident, QString()), value) ? value : defaultValue;
}

bool TIniFile::ReadBool(const QString& section, const QString& ident, bool defaultValue) const {
  return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString& section, const QString& ident, const QString& value) {
  // Refused before the file is even loaded, so a bad name or value changes nothing on disk.
  if (!Writable(section, ident, value)) WriteFailed(FFileName);
  Modify(FFileName, [&](TDocument& doc) {
    if (doc.SetValue(section.toUtf8().constData(), ident.toUtf8().constData(),
                     value.toUtf8().constData()) < 0)
      WriteFailed(FFileName);
    return true;
  });
}

void TIniFile::WriteInteger(const QString& section, const QString& ident, int32_t value) {
  WriteString(section, ident, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& ident, bool value) {
  WriteString(section, ident, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::EraseSection(const QString& section) {
  // A null key deletes the section with all its keys. Delete returns false when there is none, and
  // Modify then skips the save.
  Modify(FFileName,
         [&](TDocument& doc) { return doc.Delete(section.toUtf8().constData(), nullptr); });
}

void TIniFile::DeleteKey(const QString& section, const QString& ident) {
  Modify(FFileName, [&](TDocument& doc) {
    // The last argument removes the section too once its final key is gone.
    return doc.Delete(section.toUtf8().constData(), ident.toUtf8().constData(), true);
  });
}

void TIniFile::UpdateFile() {
  Modify(FFileName, [](TDocument&) { return true; });
}

}  // namespace tovrin
