/*
 * Converts between the bytes of a settings file and the flat map of keys and values that QSettings
 * works with. Reading goes line by line: a section line sets the prefix for the names after it,
 * DecodeName restores each name, and DecodeValue yields a text or nothing, in which case the raw
 * bytes are stored. Writing groups the keys by section and passes them through EncodeName and
 * EncodeValue, which must stay the inverse of the decoders. The stored type tells the writer what
 * to do: a QByteArray is copied, anything else is encoded as text.
 */
#include "platform/SettingsFormat.h"

#include <QStringDecoder>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace tovrin {

namespace {

const QString kTopSection = QStringLiteral("General");

std::optional<QString> Utf8(QByteArrayView bytes) {
  // A value's leading U+FEFF is its text, not a byte order mark (the file's own is removed).
  QStringDecoder decoder(QStringDecoder::Utf8,
                         QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = decoder(bytes);
  // The conversion to QString above is what runs the decoder, so hasError has an answer only after
  // it.
  if (decoder.hasError()) return std::nullopt;
  return text;
}

// Returns -1 for a character that is no hexadecimal digit, which ends the digit loops of the
// callers.
int HexValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  return -1;
}

// The escape that starts at the backslash text[i], appended to `out`; returns the index after it.
qsizetype Unescape(QStringView text, qsizetype i, QString& out) {
  const qsizetype n = text.size();
  if (i + 1 >= n) {
    out += QLatin1Char('\\');
    return i + 1;
  }
  switch (text[i + 1].unicode()) {
    case u'\\':
      out += QLatin1Char('\\');
      return i + 2;
    case u'"':
      out += QLatin1Char('"');
      return i + 2;
    case u'a':
      out += QLatin1Char('\a');
      return i + 2;
    case u'b':
      out += QLatin1Char('\b');
      return i + 2;
    case u'f':
      out += QLatin1Char('\f');
      return i + 2;
    case u'n':
      out += QLatin1Char('\n');
      return i + 2;
    case u'r':
      out += QLatin1Char('\r');
      return i + 2;
    case u't':
      out += QLatin1Char('\t');
      return i + 2;
    case u'v':
      out += QLatin1Char('\v');
      return i + 2;
    // At most two octal digits follow the 0: "\012" gives 1 * 8 + 2 = 10, a line feed, and in
    // "\0123" the 3 is ordinary text again. "\0" alone gives U+0000.
    case u'0': {
      int value = 0;
      qsizetype j = i + 2;
      for (; j < n && j < i + 4 && text[j] >= u'0' && text[j] <= u'7'; ++j)
        value = value * 8 + (text[j].unicode() - u'0');
      out += QChar(char16_t(value));
      return j;
    }
    case u'x': {
      int value = 0;
      qsizetype j = i + 2;
      // Stops after four digits or at the first other character: "\x41" gives 4 * 16 + 1 = 65, the
      // letter A.
      for (; j < n && j < i + 6 && HexValue(text[j]) >= 0; ++j)
        value = value * 16 + HexValue(text[j]);
      if (j == i + 2) break;  // "\x" without digits stands for itself
      out += QChar(char16_t(value));
      return j;
    }
    default:
      break;
  }
  // No known escape: only the backslash is consumed, and the caller reads the next character as
  // ordinary text, so "\Q" stays "\Q".
  out += QLatin1Char('\\');
  return i + 1;
}

QString Unescaped(QStringView text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size();) {
    if (text[i] == u'\\') {
      i = Unescape(text, i, out);
    } else {
      out += text[i];
      ++i;
    }
  }
  return out;
}

// "@Type(" as QSettings writes values of types other than text.
bool IsTypedValue(QStringView text) {
  // Starts behind the "@", which the caller has checked. "@Variant(x)" is a typed value; "@home"
  // has no parenthesis after its letters and "@(" has no letters, so both are text.
  qsizetype i = 1;
  while (i < text.size() && text[i].isLetter()) ++i;
  return i > 1 && i < text.size() && text[i] == u'(';
}

// The text of a value as it stands after "=" without the blanks around it.
std::optional<QString> DecodeValue(QByteArrayView raw) {
  const std::optional<QString> decoded = Utf8(raw);
  if (!decoded) return std::nullopt;
  const QStringView text = *decoded;
  // Quotes are tested before "@", because the writer puts a text such as "@at" in quotes to keep
  // it from being read as a typed value.
  if (text.startsWith(u'"')) {
    QString out;
    for (qsizetype i = 1; i < text.size();) {
      if (text[i] == u'"') {
        if (i + 1 != text.size()) return std::nullopt;  // something after the closing quote
        return out;
      }
      // An escaped quote is consumed here and so never reaches the test for the closing quote.
      if (text[i] == u'\\') {
        i = Unescape(text, i, out);
      } else {
        out += text[i];
        ++i;
      }
    }
    return std::nullopt;  // no closing quote
  }
  if (text.startsWith(u"@@")) return QLatin1Char('@') + Unescaped(text.sliced(2));
  if (text.startsWith(u'@') && IsTypedValue(text)) return std::nullopt;
  return Unescaped(text);
}

// A section or key name: %XX and %UXXXX stand for the character, "\" for the group delimiter.
QString DecodeName(QByteArrayView raw) {
  const QString text = QString::fromUtf8(raw);
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'\\') {
      out += QLatin1Char('/');
      continue;
    }
    if (c == u'%') {
      // "%20" takes two digits and gives a blank; "%U4E2D" takes four and gives U+4E2D.
      const bool wide = i + 1 < text.size() && text[i + 1] == u'U';
      const qsizetype first = i + (wide ? 2 : 1), digits = wide ? 4 : 2;
      int value = 0;
      qsizetype j = first;
      for (; j < text.size() && j < first + digits && HexValue(text[j]) >= 0; ++j)
        value = value * 16 + HexValue(text[j]);
      // With too few digits nothing is decoded: the "%" is copied as it is and the characters
      // after it are read normally.
      if (j == first + digits) {
        out += QChar(char16_t(value));
        // One less than the next index, since the loop adds 1.
        i = j - 1;
        continue;
      }
    }
    out += c;
  }
  return out;
}

// Works on UTF-16 code units, so a character beyond U+FFFF becomes two %U escapes, which
// DecodeName joins again. A backslash inside a name becomes %5C and cannot be mistaken for the
// group delimiter, and "=" becomes %3D, so the first "=" of a line ends the name.
QByteArray EncodeName(QStringView name) {
  QByteArray out;
  for (const QChar c : name) {
    const char16_t u = c.unicode();
    if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
        u == u'_' || u == u'-' || u == u'.')
      out += char(u);
    else if (u == u'/')
      out += '\\';
    else if (u < 0x100)
      out += '%' + QByteArray::number(u, 16).toUpper().rightJustified(2, '0');
    else
      out += "%U" + QByteArray::number(u, 16).toUpper().rightJustified(4, '0');
  }
  return out;
}

// Padded to four digits, the most that Unescape takes; a shorter escape would swallow a following
// character that happens to be a hexadecimal digit.
void AppendCodeUnitEscape(QByteArray& out, char16_t u) {
  out += "\\x" + QByteArray::number(u, 16).rightJustified(4, '0');
}

QByteArray EncodeValue(const QString& text) {
  // The reader trims blanks around a value, hence the quotes for them. Tabs and line ends at
  // either end need none, as they are written as escapes.
  const bool quoted = text.startsWith(u' ') || text.endsWith(u' ') || text.startsWith(u'"') ||
                      text.startsWith(u'@');
  QByteArray out;
  out.reserve(text.size() + 2);
  if (quoted) out += '"';
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t u = text[i].unicode();
    // Doubled even where no escape would follow, so that a text like C:\new is not read back with
    // a line feed in it.
    if (u == u'\\') {
      out += "\\\\";
    } else if (u == u'"' && quoted) {
      out += "\\\"";
    } else if (u == u'\n') {
      out += "\\n";
    } else if (u == u'\r') {
      out += "\\r";
    } else if (u == u'\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7F || u == 0xFEFF) {
      // U+FEFF at the start of a value would be taken for a byte order mark by a decoder.
      AppendCodeUnitEscape(out, u);
    } else if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      // Both halves are converted together, because neither has a UTF-8 form alone; the extra step
      // of i skips the second.
      out += QStringView(text).sliced(i, 2).toUtf8();
      ++i;
    } else if (QChar::isSurrogate(u)) {
      AppendCodeUnitEscape(out, u);  // UTF-8 cannot hold it
    } else {
      out += QStringView(text).sliced(i, 1).toUtf8();
    }
  }
  if (quoted) out += '"';
  return out;
}

}  // namespace

QSettings::Format TovrinSettingsFormat() {
  // Kept in a static because each registration takes another of the limited custom formats of
  // QSettings.
  static const QSettings::Format format = QSettings::registerFormat(
      QStringLiteral("conf"), ReadSettingsFile, WriteSettingsFile, Qt::CaseSensitive);
  return format;
}

bool ReadSettingsFile(QIODevice& ADevice, QSettings::SettingsMap& AMap) {
  QByteArray data = ADevice.readAll();
  // Left in place, the mark would hide a "[" or a comment sign at the start of the first line.
  if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);
  QString prefix;
  for (qsizetype pos = 0; pos < data.size();) {
    qsizetype end = data.indexOf('\n', pos);
    // The last line may lack its line feed; pos then moves past the end and the loop stops.
    if (end < 0) end = data.size();
    QByteArray line = data.sliced(pos, end - pos);
    pos = end + 1;
    if (line.endsWith('\r')) line.chop(1);
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(';') || trimmed.startsWith('#')) continue;
    if (trimmed.startsWith('[')) {
      const qsizetype close = trimmed.lastIndexOf(']');
      // A missing "]" is tolerated: "[S" gives the name S just as "[S]" does.
      const QByteArray name = trimmed.sliced(1, (close > 0 ? close : trimmed.size()) - 1);
      // "[General]" means no group at all, so a real group of that name needs the second form to
      // get the prefix "General/".
      prefix = name == "General"    ? QString()
               : name == "%General" ? kTopSection + QLatin1Char('/')
                                    : DecodeName(name) + QLatin1Char('/');
      continue;
    }
    // A line without "=" holds no value; like a comment it is not kept.
    const qsizetype equals = trimmed.indexOf('=');
    if (equals < 0) continue;
    const QString key = prefix + DecodeName(trimmed.first(equals).trimmed());
    const QByteArray raw = trimmed.sliced(equals + 1).trimmed();
    // A key that occurs twice keeps its last value, since insert replaces the earlier one.
    if (const std::optional<QString> value = DecodeValue(raw))
      AMap.insert(key, *value);
    else
      AMap.insert(key, raw);  // never empty: an empty value is an empty text
  }
  return true;
}

bool WriteSettingsFile(QIODevice& ADevice, const QSettings::SettingsMap& AMap) {
  // Keys by section: {true, first group}, or {false, ""} for keys outside every group.
  std::map<std::pair<bool, QString>, std::vector<std::pair<QString, const QVariant*>>> sections;
  // "Settings/TovrinForm/COL0" goes to section Settings as "TovrinForm/COL0". The entries point
  // into AMap, which must not change until they are written. As false sorts before true, the keys
  // without a group come first in the file.
  for (auto it = AMap.cbegin(); it != AMap.cend(); ++it) {
    const qsizetype slash = it.key().indexOf(QLatin1Char('/'));
    if (slash < 0)
      sections[{false, QString()}].emplace_back(it.key(), &it.value());
    else
      sections[{true, it.key().first(slash)}].emplace_back(it.key().sliced(slash + 1), &it.value());
  }
  QByteArray out;
  for (const auto& [section, entries] : sections) {
    if (!out.isEmpty()) out += '\n';
    out += '[';
    // EncodeName turns "%" into "%25", so no other group can end up with the header "[%General]".
    out += !section.first                  ? kTopSection.toLatin1()
           : section.second == kTopSection ? QByteArray("%General")
                                           : EncodeName(section.second);
    out += "]\n";
    for (const auto& [name, value] : entries) {
      out += EncodeName(name);
      out += '=';
      // What could not be read goes back as it stood.
      out += value->typeId() == QMetaType::QByteArray ? value->toByteArray()
                                                      : EncodeValue(value->toString());
      out += '\n';
    }
  }
  // A short write counts as a failure too.
  return ADevice.write(out) == out.size();
}

}  // namespace tovrin
