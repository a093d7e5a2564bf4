#pragma once
// Number formatting with the process-wide regional separators (platform/FormatSettings.h).
// Values are handled in 80-bit extended precision; a double converts to long double exactly.

#include <QChar>
#include <QString>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tovrin {

// Digits 0..17: fixed notation with exactly Digits decimals, magnitudes of 1E18 and above in
// scientific form. Any other Digits: general notation with at most 15 significant digits.
// Both round half away from zero on the 18-digit decimal form of Value. Infinities give "INF"
// or "-INF", a not-a-number "NAN". Never throws.
QString FloatToStrDigits(int32_t Digits, long double Value);
// FloatToStrDigits with Separator as decimal separator for this call; the process-wide one is
// restored afterwards.
QString FloatToStrSep(QChar Separator, int32_t Digits, long double Value);
// Parses spaces, sign, digits with at most one Separator, an optional exponent, spaces; nothing
// else. Any other text, and a value beyond the extended range, gives Default. A value beyond the
// largest double is narrowed by ExtendedToDouble. Never throws.
double StrToFloatSep(const QString& Text, QChar Separator, double Default);

// The general notation of FloatToStrSep with the fewest significant digits (at most 17) that
// read back as exactly Value: 0.1 gives "0.1", 0.1 + 0.2 "0.30000000000000004". Negative zero
// keeps its sign ("-0"); infinities give "INF" or "-INF", a not-a-number "NAN". Never throws.
QString FloatToStrShortest(QChar Separator, double Value);
// The longest text of FloatToStrShortest ("-2.2250738585072014E-308").
constexpr int32_t kShortestFloatChars = 24;
// The text of FloatToStrShortest written to Buffer, which holds at least kShortestFloatChars
// characters; returns the number written. Allocates nothing; never throws.
int32_t FloatToCharsShortest(char16_t* Buffer, QChar Separator, double Value);
// The grammar of StrToFloatSep, converted straight to the nearest double, plus the words "INF"
// and "NAN" after the optional sign. A magnitude too small for a double gives a zero of its
// sign; one too large is narrowed by ExtendedToDouble, and gives Default beyond the extended
// range as any text outside the grammar does. Never throws.
double StrToDoubleSep(const QString& Text, QChar Separator, double Default);
// StrToDoubleSep on 8-bit text (ASCII, Latin-1 or UTF-8: a byte outside ASCII never belongs to a
// number) with an ASCII Separator, for readers that hold their text as bytes; nullopt where
// StrToDoubleSep gives Default.
std::optional<double> CharsToDoubleSep(std::string_view Text, char Separator);
// The same with StrToDoubleSep's default, for UTF-8 text: the verdict and value are those of the
// text converted to UTF-16.
double StrToDoubleSep(std::string_view Utf8Text, char Separator, double Default);
// An extended-precision value as a double. Beyond the largest double a magnitude that the
// 15-digit general notation writes as the largest double ("1.79769313486232E308") reads as it,
// so that a stored largest double survives; a larger one gives infinity. Signs are kept.
double ExtendedToDouble(long double Value);

// Value in groups of three digits joined by the process-wide thousands separator; a negative
// value gets a leading minus.
QString FormatThousands(int64_t Value);
// Value rounded to the nearest whole number (ties to the even neighbour) in FormatThousands'
// groups; beyond the 64-bit range, or not a number, as FloatToStrDigits(0, Value) writes it.
QString FormatWhole(double Value);
// The text left-padded with "0" to at least three characters.
QString ZeroPad3(const QString& Text);
// The text from its first digit 1..9 on; unchanged when it has none.
QString StripLeadingZeros(const QString& Text);

}  // namespace tovrin
