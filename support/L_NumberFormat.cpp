#include "support/L_NumberFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/FormatSettings.h"

namespace tovrin {

namespace {

constexpr int kReducedDigits = 18;
constexpr int kGeneralDigits = 15;

// |value| = 0.d1 d2 ... dk × 10^exponent; no digits means zero.
struct TDecimal {
  std::string digits;
  int exponent = 0;
};

// The magnitude reduced to 18 significant decimal digits.
TDecimal Reduce(long double value) {
  TDecimal d;
  if (value == 0) return d;
  char text[64];
  std::snprintf(text, sizeof text, "%.*Le", kReducedDigits - 1, std::fabs(value));
  // "d.ddddddddddddddddde±x"
  const char* e = std::strchr(text, 'e');
  d.digits.assign(1, text[0]);
  d.digits.append(text + 2, size_t(e - (text + 2)));
  d.exponent = int(std::strtol(e + 1, nullptr, 10)) + 1;
  return d;
}

void DropTrailingZeros(TDecimal& d) {
  const size_t last = d.digits.find_last_not_of('0');
  d.digits.resize(last == std::string::npos ? 0 : last + 1);
}

// Keeps `count` leading digits, rounding half away from zero on the digits as they stand.
void RoundTo(TDecimal& d, int count) {
  if (count >= int(d.digits.size())) return;
  if (count < 0) {
    d.digits.clear();
    return;
  }
  const bool up = d.digits[size_t(count)] >= '5';
  d.digits.resize(size_t(count));
  if (up) {
    int i = count - 1;
    for (; i >= 0 && d.digits[size_t(i)] == '9'; --i) d.digits[size_t(i)] = '0';
    if (i >= 0) {
      ++d.digits[size_t(i)];
    } else {
      d.digits.insert(d.digits.begin(), '1');
      ++d.exponent;
    }
  }
  DropTrailingZeros(d);
}

QString Slice(const std::string& digits, size_t from, size_t count) {
  return QString::fromLatin1(digits.substr(from, count));
}

QString Scientific(const TDecimal& d, QChar separator) {
  QString text = Slice(d.digits, 0, 1);
  if (d.digits.size() > 1) text += separator + Slice(d.digits, 1, std::string::npos);
  return text + QLatin1Char('E') + QString::number(d.exponent - 1);
}

// The general notation of digits that are not all zero.
QString GeneralLayout(const TDecimal& d, const QString& sign, QChar separator) {
  if (d.exponent < -3 || d.exponent > 15) return sign + Scientific(d, separator);
  if (d.exponent <= 0)
    return sign + QLatin1Char('0') + separator + QString(-d.exponent, QLatin1Char('0')) +
           Slice(d.digits, 0, std::string::npos);
  const size_t whole = size_t(d.exponent);
  if (d.digits.size() > whole)
    return sign + Slice(d.digits, 0, whole) + separator + Slice(d.digits, whole, std::string::npos);
  return sign + Slice(d.digits, 0, whole) +
         QString(qsizetype(whole - d.digits.size()), QLatin1Char('0'));
}

// Both notations get `sign` in front unless the value rounded to zero.
QString General(TDecimal d, const QString& sign, QChar separator) {
  RoundTo(d, kGeneralDigits);
  if (d.digits.empty()) return QStringLiteral("0");
  return GeneralLayout(d, sign, separator);
}

QString Fixed(TDecimal d, int decimals, const QString& sign, QChar separator) {
  RoundTo(d, d.exponent + decimals);
  DropTrailingZeros(d);
  if (d.exponent > kReducedDigits) return sign + Scientific(d, separator);
  const auto digitAt = [&](int index) {
    return index >= 0 && index < int(d.digits.size()) ? QLatin1Char(d.digits[size_t(index)])
                                                      : QLatin1Char('0');
  };
  QString text = d.digits.empty() ? QString() : sign;
  if (d.exponent <= 0) text += QLatin1Char('0');
  for (int i = 0; i < d.exponent; ++i) text += digitAt(i);
  if (decimals > 0) {
    text += separator;
    for (int i = 0; i < decimals; ++i) text += digitAt(d.exponent + i);
  }
  return text;
}

QString Format(QChar separator, int32_t digits, long double value) {
  if (std::isnan(value)) return QStringLiteral("NAN");
  const QString sign = std::signbit(value) ? QStringLiteral("-") : QString();
  if (std::isinf(value)) return sign + QStringLiteral("INF");
  if (digits >= 0 && digits < kReducedDigits) return Fixed(Reduce(value), digits, sign, separator);
  return General(Reduce(value), sign, separator);
}

// The grammar of StrToFloatSep, rewritten with "." as separator for the locale-free parser;
// false when the text does not follow it. Char is char16_t (QString) or char (8-bit text).
template <class Char>
bool Normalize(const Char* text, qsizetype n, char16_t separator, std::string& number) {
  qsizetype i = 0;
  const auto is = [&](char16_t c) { return i < n && char16_t(text[i]) == c; };
  const auto isDigit = [&] { return i < n && text[i] >= Char('0') && text[i] <= Char('9'); };
  const auto takeDigits = [&] {
    const qsizetype first = i;
    for (; isDigit(); ++i) number += char(text[i]);
    return i - first;
  };
  while (is(u' ')) ++i;
  if (is(u'+') || is(u'-')) number += char(text[i++]);
  qsizetype mantissa = takeDigits();
  if (is(separator)) {
    number += '.';
    ++i;
    mantissa += takeDigits();
  }
  if (mantissa == 0) return false;
  if (is(u'E') || is(u'e')) {
    number += 'e';
    ++i;
    if (is(u'+') || is(u'-')) number += char(text[i++]);
    if (takeDigits() == 0) return false;
  }
  while (is(u' ')) ++i;
  return i == n;
}

// 8-bit text with "." as separator, read where it stands. After the sign and a digit or "."
// from_chars reads the grammar's form less blanks exactly ("E" as "e"; its words "inf" and "nan"
// start with a letter), so a text it takes whole is one the grammar takes, with the same value.
// False where the copying path must decide: blanks, out-of-range values, faults.
bool ReadInPlace(const char* text, qsizetype n, double& value) {
  const char* const last = text + n;
  const bool negative = n > 0 && text[0] == '-';
  const char* const first = text + (n > 0 && (negative || text[0] == '+') ? 1 : 0);
  if (first == last || !((*first >= '0' && *first <= '9') || *first == '.')) return false;
  double magnitude = 0;
  const auto [end, error] = std::from_chars(first, last, magnitude);
  if (error != std::errc() || end != last) return false;
  value = negative ? -magnitude : magnitude;
  return true;
}

// "INF" or "NAN" after optional spaces and sign, with optional spaces after it.
template <class Char>
std::optional<double> SpecialValue(const Char* text, qsizetype n) {
  qsizetype first = 0, last = n;
  while (first < last && text[first] == Char(' ')) ++first;
  while (last > first && text[last - 1] == Char(' ')) --last;
  const bool negative = first < last && text[first] == Char('-');
  if (first < last && (negative || text[first] == Char('+'))) ++first;
  const auto is = [&](const char* word) {
    if (last - first != 3) return false;
    for (int k = 0; k < 3; ++k)
      if (text[first + k] != Char(word[k])) return false;
    return true;
  };
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  if (is("INF")) return negative ? -kInf : kInf;
  if (is("NAN")) return negative ? -kNaN : kNaN;
  return std::nullopt;
}

// Whether the unsigned text "ddd.ddde±ddd" of a non-zero magnitude stands for less than 1;
// tells underflow from overflow when the conversion is out of range.
bool IsBelowOne(const char* text) {
  int64_t position = 0;  // P of 0.d1d2... × 10^P, d1 the first non-zero digit
  const char* c = text;
  while (*c == '0') ++c;
  for (; *c >= '0' && *c <= '9'; ++c) ++position;
  if (position == 0 && *c == '.')
    for (++c; *c == '0'; ++c) --position;
  if (const char* e = std::strchr(c, 'e')) {
    const bool minus = e[1] == '-';
    int64_t exponent = 0;
    for (c = e + (e[1] == '-' || e[1] == '+' ? 2 : 1); *c >= '0' && *c <= '9'; ++c)
      exponent = std::min<int64_t>(exponent * 10 + (*c - '0'), int64_t{1} << 40);
    position += minus ? -exponent : exponent;
  }
  return position <= 0;
}

// StrToDoubleSep on `n` characters of `text`; nullopt where it gives its Default.
template <class Char>
std::optional<double> TextToDouble(const Char* text, qsizetype n, char16_t separator) {
  if constexpr (std::is_same_v<Char, char>)
    if (double value = 0; separator == u'.' && ReadInPlace(text, n, value)) return value;
  if (const std::optional<double> word = SpecialValue(text, n)) return word;
  std::string number;
  if (!Normalize(text, n, separator, number)) return std::nullopt;
  const bool negative = number[0] == '-';
  const char* first = number.data() + (number[0] == '+' || negative ? 1 : 0);
  const char* last = number.data() + number.size();
  double value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error == std::errc::result_out_of_range) {
    if (IsBelowOne(first)) {
      value = 0;
    } else {
      // Too large for a double: the extended range decides between the largest double and
      // infinity, as for StrToFloatSep.
      long double extended = 0;
      if (std::from_chars(first, last, extended).ec != std::errc()) return std::nullopt;
      value = ExtendedToDouble(extended);
    }
  } else if (error != std::errc() || end != last) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace

QString FloatToStrDigits(int32_t Digits, long double Value) {
  return Format(DecimalSeparator(), Digits, Value);
}

// The separator is passed down rather than swapped in, so the process-wide one never changes.
QString FloatToStrSep(QChar Separator, int32_t Digits, long double Value) {
  return Format(Separator, Digits, Value);
}

QString FloatToStrShortest(QChar Separator, double Value) {
  char16_t text[kShortestFloatChars];
  return QString(reinterpret_cast<const QChar*>(text),
                 FloatToCharsShortest(text, Separator, Value));
}

// The layout of GeneralLayout, written straight from the digits of the shortest round-trip form.
int32_t FloatToCharsShortest(char16_t* Buffer, QChar Separator, double Value) {
  char16_t* out = Buffer;
  const auto put = [&out](std::string_view text) {
    for (const char c : text) *out++ = char16_t(c);
  };
  const auto zeros = [&out](int count) {
    for (; count > 0; --count) *out++ = u'0';
  };
  if (std::isnan(Value)) {
    put("NAN");
    return int32_t(out - Buffer);
  }
  if (std::signbit(Value)) *out++ = u'-';
  if (std::isinf(Value)) {
    put("INF");
  } else if (Value == 0) {
    *out++ = u'0';
  } else {
    char text[32];
    // Without a precision, scientific to_chars gives the shortest round-trip form: "d[.ddd]e±x".
    const char* const end =
        std::to_chars(text, text + sizeof text, std::fabs(Value), std::chars_format::scientific)
            .ptr;
    const char* const e = std::find(static_cast<const char*>(text), end, 'e');
    char digits[20];
    char* last = digits;
    *last++ = text[0];
    for (const char* c = text + 2; c < e; ++c) *last++ = *c;
    const int count = int(last - digits);
    int exponent = 0;
    std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
    ++exponent;  // digits are 0.d1 d2 ... × 10^exponent
    const char16_t separator = Separator.unicode();
    if (exponent < -3 || exponent > 15) {
      *out++ = char16_t(digits[0]);
      if (count > 1) {
        *out++ = separator;
        put({digits + 1, last});
      }
      *out++ = u'E';
      char power[8];
      put({power, std::to_chars(power, power + sizeof power, exponent - 1).ptr});
    } else if (exponent <= 0) {
      *out++ = u'0';
      *out++ = separator;
      zeros(-exponent);
      put({digits, last});
    } else if (count > exponent) {
      put({digits, digits + exponent});
      *out++ = separator;
      put({digits + exponent, last});
    } else {
      put({digits, last});
      zeros(exponent - count);
    }
  }
  return int32_t(out - Buffer);
}

double StrToFloatSep(const QString& Text, QChar Separator, double Default) {
  std::string number;
  if (!Normalize(Text.utf16(), Text.size(), Separator.unicode(), number)) return Default;
  // from_chars takes no "+".
  const char* first = number.data() + (number[0] == '+' ? 1 : 0);
  long double value = 0;
  const auto [end, error] = std::from_chars(first, number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return Default;
  return ExtendedToDouble(value);
}

double StrToDoubleSep(const QString& Text, QChar Separator, double Default) {
  return TextToDouble(Text.utf16(), Text.size(), Separator.unicode()).value_or(Default);
}

std::optional<double> CharsToDoubleSep(std::string_view Text, char Separator) {
  return TextToDouble(Text.data(), qsizetype(Text.size()), char16_t(uchar(Separator)));
}

double StrToDoubleSep(std::string_view Utf8Text, char Separator, double Default) {
  // The common form skips the optional, whose copies through memory cost as much as the check.
  if (double value = 0;
      Separator == '.' && ReadInPlace(Utf8Text.data(), qsizetype(Utf8Text.size()), value))
    return value;
  return CharsToDoubleSep(Utf8Text, Separator).value_or(Default);
}

double ExtendedToDouble(long double Value) {
  constexpr long double kMax = std::numeric_limits<double>::max();
  if (std::fabs(Value) <= kMax || std::isnan(Value)) return double(Value);
  // Everything that the 15-digit general notation writes as the largest double
  // ("1.79769313486232E308") lies below this bound.
  constexpr long double kMaxIn15Digits = 1.797693134862325E308L;
  const double magnitude =
      std::fabs(Value) < kMaxIn15Digits ? double(kMax) : std::numeric_limits<double>::infinity();
  return std::signbit(Value) ? -magnitude : magnitude;
}

QString FormatThousands(int64_t Value) {
  if (Value == 0) return QStringLiteral("0");
  uint64_t magnitude = Value < 0 ? 0 - uint64_t(Value) : uint64_t(Value);
  QString text = ZeroPad3(QString::number(magnitude % 1000));
  while (magnitude / 1000 != 0) {
    magnitude /= 1000;
    text = ZeroPad3(QString::number(magnitude % 1000)) + ThousandSeparator() + text;
  }
  text = StripLeadingZeros(text);
  return Value < 0 ? QLatin1Char('-') + text : text;
}

QString FormatWhole(double Value) {
  const double whole = std::nearbyint(Value);
  // Outside this range the conversion to int64_t is undefined.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  return (whole > -kLimit && whole < kLimit) ? FormatThousands(static_cast<int64_t>(whole))
                                             : FloatToStrDigits(0, Value);
}

QString ZeroPad3(const QString& Text) {
  return Text.size() >= 3 ? Text : QString(3 - Text.size(), QLatin1Char('0')) + Text;
}

QString StripLeadingZeros(const QString& Text) {
  for (qsizetype i = 0; i < Text.size(); ++i)
    if (Text[i] >= QLatin1Char('1') && Text[i] <= QLatin1Char('9')) return Text.mid(i);
  return Text;
}

}  // namespace tovrin
