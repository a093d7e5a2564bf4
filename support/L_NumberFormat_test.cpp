/*
 * Pins down the text forms that number formatting and parsing must give, row by row in tables and
 * then by comparing functions with each other on random input. The fixture fixes the process-wide
 * separators before each of its tests and puts the old ones back afterwards, so a test may change
 * them midway. Writers are checked against literal texts, readers against values, and a default
 * that no valid row expects shows when a reader has refused its text. Where the sign of zero or a
 * NaN matters, comparisons use signbit, isnan or the raw bits, because == cannot tell them apart.
 */
#include "support/L_NumberFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "platform/FormatSettings.h"

using namespace tovrin;

namespace {

// Runs every case with "." as decimal and "," as thousands separator, whatever the machine's.
class NumberFormatTest : public ::testing::Test {
 protected:
  // The old separators are already saved here: the member initializers ran when the fixture object
  // was built, before SetUp.
  void SetUp() override {
    SetDecimalSeparator(QLatin1Char('.'));
    SetThousandSeparator(QLatin1Char(','));
  }
  // Runs after a failed ASSERT too, so a test that changed a separator and stopped early still
  // leaves the process-wide settings as it found them.
  void TearDown() override {
    SetDecimalSeparator(FDecimal);
    SetThousandSeparator(FThousand);
  }

 private:
  // GoogleTest builds a new fixture object for each test, so this reads the setting in force just
  // before that test.
  QChar FDecimal = DecimalSeparator();
  QChar FThousand = ThousandSeparator();
};

// One row for FloatToStrDigits. Most values are written as double literals, so widening them to
// long double keeps the double's own error: 2394.56 shows up as 2394.55999999999995 when 17
// decimals are asked for.
struct FormatCase {
  int32_t digits;
  long double value;
  const char* text;
};

// Digits outside 0..17 select the general notation, hence the rows with 18, -7 and 1000. With the
// value as 0.d1d2... × 10^exponent, exponents -3 to 15 stay plain: 0.0005 has exponent -3 and
// gives "0.0005", while 0.00005 has -4 and gives "5E-5". At the upper end 123456789012345 has 15
// and stays plain, 1E15 has 16 and does not. Negative zero loses its sign because no digits are
// left.
TEST_F(NumberFormatTest, GeneralNotationKeepsFifteenDigitsAndSwitchesToExponents) {
  const FormatCase cases[] = {
      {-1, 0.1, "0.1"},
      {-1, 2394, "2394"},
      {-1, 0.0005, "0.0005"},
      {-1, 0.00005, "5E-5"},
      {-1, 1E20, "1E20"},
      {-1, 1.5E-7, "1.5E-7"},
      {-1, 1.0 / 3, "0.333333333333333"},
      {-1, 1.23456789012345678E17, "1.23456789012346E17"},
      {-1, 0, "0"},
      {-1, -0.0, "0"},
      {-1, 100, "100"},
      {-1, -2394.5, "-2394.5"},
      {-1, 0.001, "0.001"},
      {-1, 123456789012345.0, "123456789012345"},
      {-1, 1E15, "1E15"},
      {-1, 999999999999999.9, "1E15"},  // the rounding carries into a new digit
      {-1, 2.5E-300, "2.5E-300"},
      {-1, -4E-5, "-4E-5"},
      {18, 2394.56, "2394.56"},
      {-7, 2394.56, "2394.56"},
      {1000, 0.125, "0.125"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FloatToStrDigits(c.digits, c.value), QString::fromLatin1(c.text))
        << c.digits << " " << double(c.value);
}

// Rounding works on the decimal digits, not on the binary value. 0.005 becomes the digit 5 with
// exponent -2, so two decimals keep 0 digits; the dropped 5 rounds up and carries into a new
// digit, giving "0.01". For -0.004 the dropped digit is 4, nothing remains, and the minus goes
// with it. 1E18 has exponent 19, above the 18 available digits, and so turns scientific.
TEST_F(NumberFormatTest, FixedNotationRoundsHalfAwayFromZeroOnEighteenDigits) {
  const FormatCase cases[] = {
      {0, 2394.56, "2395"},
      {1, 2394.56, "2394.6"},
      {2, 2394, "2394.00"},
      {2, 0.125, "0.13"},
      {2, -0.004, "0.00"},
      {2, -0.125, "-0.13"},
      {0, 0.5, "1"},
      {0, -0.5, "-1"},
      {0, 0.49, "0"},
      {2, 0.005, "0.01"},
      {2, 1E-20, "0.00"},
      {3, 0, "0.000"},
      {1, 99.96, "100.0"},
      // 1/3 is 0.333333333333333315 to 18 digits: the 18th digit decides the 17th decimal.
      {17, 1.0 / 3, "0.33333333333333332"},
      // Beyond the 18 significant digits the decimals are zeros.
      {17, 2394.56, "2394.55999999999995000"},
      {0, 999999999999999872.0, "999999999999999872"},
      {2, 1E18, "1E18"},
      {2, -1.5E20, "-1.5E20"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FloatToStrDigits(c.digits, c.value), QString::fromLatin1(c.text))
        << c.digits << " " << double(c.value);
}

// Both special values are settled before the notation is chosen, so -1 (general) and 2 (fixed)
// must agree. NaN is tested before the sign is read, which is why -nan has no minus.
TEST_F(NumberFormatTest, InfinitiesAndNotANumberInBothNotations) {
  const long double inf = std::numeric_limits<long double>::infinity();
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  for (int32_t digits : {-1, 2}) {
    EXPECT_EQ(FloatToStrDigits(digits, inf), "INF");
    EXPECT_EQ(FloatToStrDigits(digits, -inf), "-INF");
    EXPECT_EQ(FloatToStrDigits(digits, nan), "NAN");
    EXPECT_EQ(FloatToStrDigits(digits, -nan), "NAN");
  }
}

TEST_F(NumberFormatTest, SeparatorFollowsTheRegionalSettingUnlessGivenForTheCall) {
  SetDecimalSeparator(QLatin1Char(','));
  EXPECT_EQ(FloatToStrDigits(-1, 1.5), "1,5");
  EXPECT_EQ(FloatToStrDigits(2, 2394), "2394,00");
  EXPECT_EQ(FloatToStrDigits(-1, 1.5E-7), "1,5E-7");
  EXPECT_EQ(FloatToStrSep(QLatin1Char('.'), -1, 1.5), "1.5");
  EXPECT_EQ(FloatToStrSep(QLatin1Char('.'), 2, 0.125), "0.13");
  // The calls with an explicit separator must leave the process-wide one alone; the same check
  // follows the parsing call.
  EXPECT_EQ(DecimalSeparator(), QLatin1Char(','));
  EXPECT_EQ(StrToFloatSep("1.5", QLatin1Char('.'), -1), 1.5);
  EXPECT_EQ(DecimalSeparator(), QLatin1Char(','));
}

// The whole text must fit the grammar: "0x10" fails because "x10" is left over after the 0, and
// "INF" because it has no digit. "1e-5000" gives the default here, whereas StrToDoubleSep turns a
// magnitude that is too small into zero.
TEST_F(NumberFormatTest, ParsingFollowsTheStrictGrammarAndFallsBackToTheDefault) {
  constexpr double kDefault = -777;
  const struct {
    const char* text;
    char separator;
    double value;
  } cases[] = {
      {"1.5", '.', 1.5},
      {"1,5", '.', kDefault},
      {"1,5", ',', 1.5},
      {"1.5", ',', kDefault},
      {"", '.', kDefault},
      {"   ", '.', kDefault},
      {"  2E3  ", '.', 2000},
      {"-2.5e-3", '.', -0.0025},
      {"+4", '.', 4},
      {"7e+2", '.', 700},
      {".5", '.', 0.5},
      {"5.", '.', 5},
      {".", '.', kDefault},
      {"-", '.', kDefault},
      {"e5", '.', kDefault},
      {"1e", '.', kDefault},
      {"1e+", '.', kDefault},
      {"1.2.3", '.', kDefault},
      {"1,000.5", '.', kDefault},
      {"1 000", '.', kDefault},
      {"12abc", '.', kDefault},
      {"\t1", '.', kDefault},
      {"INF", '.', kDefault},
      {"nan", '.', kDefault},
      {"0x10", '.', kDefault},
      {"--1", '.', kDefault},
      {"1e5000", '.', kDefault},  // beyond the extended range
      {"1e-5000", '.', kDefault},
      {"1e-320", '.', 1e-320},
  };
  // The value is parsed as long double and then narrowed, so it can be rounded twice.
  // EXPECT_DOUBLE_EQ allows for that with its tolerance of 4 ULPs.
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(StrToFloatSep(QString::fromLatin1(c.text), QLatin1Char(c.separator), kDefault),
                     c.value)
        << '"' << c.text << "\" with " << c.separator;
}

// The 15-digit writer rounds the largest double up to a text beyond it; that text, and any other
// within the same rounding, must read back as the largest double, and larger ones as infinity.
TEST_F(NumberFormatTest, TextsBeyondTheLargestDoubleReadAsItOrAsInfinity) {
  constexpr double kDefault = -777;
  constexpr double kMax = std::numeric_limits<double>::max();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The largest double is 1.7976931348623157...E308; its 16th digit is 5, so 15 digits round up to
  // ...232, which is more than a double can hold.
  const QString written = FloatToStrSep(QLatin1Char('.'), -1, kMax);
  // An ASSERT, since the first two rows below are built from this text.
  ASSERT_EQ(written, "1.79769313486232E308");
  const struct {
    QString text;
    double value;
  } cases[] = {
      {written, kMax},
      {"-" + written, -kMax},
      {"1.7976931348623157E308", kMax},
      {"1.797693134862324999E308", kMax},
      {"1.797693134862325E308", kInf},  // rounds to ...233 in 15 digits
      {"-1.8E308", -kInf},
      {"1E400", kInf},
      {"-1e4000", -kInf},
      {"1e5000", kDefault},  // beyond the extended range as well
  };
  for (const auto& c : cases) {
    // This reader goes through long double for every text. StrToDoubleSep gets there only when the
    // direct conversion to double is out of range, yet both must end at the same limit.
    EXPECT_EQ(StrToFloatSep(c.text, QLatin1Char('.'), kDefault), c.value) << c.text.toStdString();
    EXPECT_EQ(StrToDoubleSep(c.text, QLatin1Char('.'), kDefault), c.value) << c.text.toStdString();
    // The named array keeps the bytes alive for the string_view, which does not own them.
    const QByteArray bytes = c.text.toLatin1();
    EXPECT_EQ(CharsToDoubleSep({bytes.constData(), size_t(bytes.size())}, '.').value_or(kDefault),
              c.value)
        << c.text.toStdString();
  }
}

// The 8-bit form follows the same grammar; bytes outside ASCII are never part of a number.
TEST_F(NumberFormatTest, CharsFormReadsLikeTheStringForm) {
  for (const char* text : {" 2.5 ", "-0.1e-3", "1,5", "INF", "-NAN", "abc", "", "1.5\xc2\xa0", "5E-324"}) {
    const std::optional<double> bytes = CharsToDoubleSep(text, '.');
    const double string = StrToDoubleSep(QString::fromUtf8(text), QLatin1Char('.'), -777);
    // NaN is unequal to itself, so the value comparison in the other branch would fail for "-NAN".
    if (std::isnan(string)) {
      // Must stop the test on an empty optional, because the next line dereferences it.
      ASSERT_TRUE(bytes) << text;
      EXPECT_TRUE(std::isnan(*bytes)) << text;
    } else {
      EXPECT_EQ(bytes.value_or(-777), string) << text;
    }
  }
  // A separator other than "." bypasses ReadInPlace, so these two calls exercise the copying path.
  // Only the given separator counts: with "," the "." in "1.5" is a leftover character.
  EXPECT_EQ(CharsToDoubleSep("1,5", ','), 1.5);
  EXPECT_EQ(CharsToDoubleSep("1.5", ','), std::nullopt);
}

TEST_F(NumberFormatTest, FormattedValuesParseBack) {
  // Fifteen digits do not identify every double, so equality would be too strict: 1.0 / 3 comes
  // back as 0.333333333333333. Rounding to 15 digits costs at most 5E-15 of the value, which fits
  // the tolerance of 1E-14.
  for (double value : {0.1, -2394.56, 1.0 / 3, 1.5E-7, 1E20, 6.02214076E23})
    EXPECT_NEAR(StrToFloatSep(FloatToStrSep(QLatin1Char('.'), -1, value), QLatin1Char('.'), 0),
                value, std::fabs(value) * 1E-14);
}

// The limits for plain notation are those of the general notation, but up to 17 digits are kept:
// 999999999999999 has exponent 15 and stays plain, 1234567890123456 has 16 and turns scientific.
// Unlike FloatToStrDigits, negative zero keeps its minus.
TEST_F(NumberFormatTest, ShortestTextKeepsTheGeneralNotationWithTheFewestDigits) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},
      {2.5, "2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3, "0.3333333333333333"},
      {2394, "2394"},
      {0.0005, "0.0005"},
      {0.00005, "5E-5"},
      {1.5E-7, "1.5E-7"},
      {1E20, "1E20"},
      {1E15, "1E15"},
      {999999999999999, "999999999999999"},
      {1234567890123456, "1.234567890123456E15"},
      {1.23456789012345678E17, "1.2345678901234568E17"},
      {-2394.56, "-2394.56"},
      {std::numeric_limits<double>::max(), "1.7976931348623157E308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014E-308"},
      {std::numeric_limits<double>::denorm_min(), "5E-324"},
      {0.0, "0"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FloatToStrShortest(QLatin1Char('.'), c.value), QString::fromLatin1(c.text)) << c.text;
  // The setting is "." while the calls below pass ",", so a comma in the text can only come from
  // the argument.
  SetDecimalSeparator(QLatin1Char('.'));
  EXPECT_EQ(FloatToStrShortest(QLatin1Char(','), 0.1 + 0.2), "0,30000000000000004");
  EXPECT_EQ(FloatToStrShortest(QLatin1Char(','), 1.5E-7), "1,5E-7");
}

// Values outside the double range are split by magnitude. "1e-400" lies below 1 and becomes zero;
// "123e99999999999999999999" lies above, fails in the extended range too and gives the default.
// IsBelowOne caps the exponent it reads, so such long exponents cannot overflow. The special words
// match in upper case only.
TEST_F(NumberFormatTest, DoubleParsingGivesTheNearestDoubleAndTheSpecialWords) {
  constexpr double kDefault = -777;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"0.1", 0.1},
      {"0.30000000000000004", 0.1 + 0.2},
      {"0.333333333333333", 0.333333333333333},  // as written with 15 digits
      // Just above the midpoint of 1 and the next double: a detour through extended precision
      // rounds twice and lands on 1.
      {"1.00000000000000011102230246251565404236316680908203126", 1 + 0x1p-52},
      {"1.00000000000000011102230246251565404236316680908203125", 1},  // the tie, to even
      {" -2.5e-3 ", -0.0025},
      {"5E-324", std::numeric_limits<double>::denorm_min()},
      {"1e-400", 0},
      {"0.000001e-99999999999999999999", 0},
      {"123e99999999999999999999", kDefault},
      {"INF", kInf},
      {" +INF ", kInf},
      {"-INF", -kInf},
      {"inf", kDefault},
      {"INFINITY", kDefault},
      {"1,5", kDefault},
      {"", kDefault},
      {"abc", kDefault},
  };
  for (const auto& c : cases) {
    const double value = StrToDoubleSep(QString::fromLatin1(c.text), QLatin1Char('.'), kDefault);
    EXPECT_EQ(value, c.value) << c.text;
    // 0 == -0 holds, so the sign needs its own check.
    EXPECT_EQ(std::signbit(value), std::signbit(c.value)) << c.text;
  }
  // The sign is taken off before the conversion and put back on the result, so it survives even
  // when the magnitude becomes zero.
  EXPECT_TRUE(std::signbit(StrToDoubleSep("-1e-400", QLatin1Char('.'), kDefault)));
  EXPECT_TRUE(std::signbit(StrToDoubleSep("-0", QLatin1Char('.'), kDefault)));
  EXPECT_TRUE(std::isnan(StrToDoubleSep("NAN", QLatin1Char('.'), kDefault)));
  EXPECT_TRUE(std::isnan(StrToDoubleSep(" -NAN", QLatin1Char('.'), kDefault)));
  EXPECT_EQ(StrToDoubleSep("1,5", QLatin1Char(','), kDefault), 1.5);
}

// The UTF-8 form must give the verdict and value of the UTF-16 form for every text, non-ASCII
// characters (which neither accepts) and invalid UTF-8 included.
TEST_F(NumberFormatTest, Utf8TextParsesAsItsUtf16Form) {
  // The literal "\xc2\xa0" "1" is split because a hex escape takes in every hex digit that follows
  // and would swallow the 1.
  const char* const texts[] = {"0.1",       " -2.5e-3 ", "+7",       "-0",    "1e-400",
                               "1e400",     "5E-324",    " +INF ",   "-NAN",  "inf",
                               "1,5",       "",          " ",        ".",     "1.",
                               ".5",        "1e",        "1e+",      "--1",   "1 2",
                               "\xc2\xa0" "1", "1\xc2\xa0", "\xd9\xa3", "1\xff", "\xef\xbc\x91",
                               "-007.50E+3", "+.5e-2",  "-1e-400",  "-1.8E308", "1.5 ",
                               "1.5e3.",    "0.1e",      "1.7976931348623157E308"};
  for (const char* text : texts) {
    // With "." the 8-bit form tries ReadInPlace first; with "," it goes straight to the copying
    // path.
    for (const char separator : {'.', ','}) {
      const double utf16 = StrToDoubleSep(QString::fromUtf8(text), QLatin1Char(separator), -7);
      const double utf8 = StrToDoubleSep(std::string_view(text), separator, -7);
      // Comparing bits tells 0 from -0 and lets a NaN match a NaN, sign included.
      EXPECT_EQ(std::bit_cast<uint64_t>(utf8), std::bit_cast<uint64_t>(utf16))
          << text << " " << separator;
    }
  }
  // Short texts from the grammar's characters and the library parser's words, which the 8-bit
  // form may read where they stand.
  std::mt19937 random(0xD0C);
  // Characters listed twice are drawn twice as often. The letters can form "inf" and "nan", which
  // from_chars would accept but the grammar refuses.
  const std::string_view alphabet = "0019..eE+-- inIfNa";
  for (int round = 0; round < 20000; ++round) {
    // Lengths run from 1 to 8.
    std::string text(1 + random() % 8, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    const double utf16 = StrToDoubleSep(QString::fromLatin1(text), QLatin1Char('.'), -7);
    const double utf8 = StrToDoubleSep(std::string_view(text), '.', -7);
    ASSERT_EQ(std::bit_cast<uint64_t>(utf8), std::bit_cast<uint64_t>(utf16)) << text;
  }
}

// Random bit patterns cover every exponent, subnormals included; the oracle for "fewest" is the
// smallest precision whose correctly rounded text reads back.
TEST_F(NumberFormatTest, ShortestTextReadsBackBitForBitAndNoShorterTextWould) {
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 random(0x5EED);
  for (int i = 0; i < 20000; ++i) {
    const double value = std::bit_cast<double>(random());
    // Needed for more than the comparison: parsed == value is never true for a NaN, so the search
    // below would not end.
    if (std::isnan(value)) continue;
    const QString text = FloatToStrShortest(QLatin1Char('.'), value);
    const double back = StrToDoubleSep(text, QLatin1Char('.'), 0);
    ASSERT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(value)) << text.toStdString();

    // Counts up to the first precision that reads back. The precision of to_chars counts the
    // digits after the first one, hence digits - 1. The loop ends by 17, since 17 correctly
    // rounded digits identify any finite double.
    int digits = 1;
    for (;; ++digits) {
      char buffer[64];
      const auto end = std::to_chars(buffer, buffer + sizeof buffer, value,
                                     std::chars_format::scientific, digits - 1)
                           .ptr;
      // Near the largest double a short text can round up out of range, as 2e+308 does. from_chars
      // then leaves this 0 in place, and the search moves on to the next precision.
      double parsed = 0;
      std::from_chars(buffer, end, parsed);
      if (parsed == value) break;
    }
    // The significant digits: plain notation adds only the zeros that place the point.
    QString significant = text.section(QLatin1Char('E'), 0, 0);
    // Sign and point go first, so that the zeros of "0.0005" all stand in front: "00005" is then
    // cut to "5".
    significant.remove(QLatin1Char('-')).remove(QLatin1Char('.'));
    while (significant.startsWith(QLatin1Char('0'))) significant.remove(0, 1);
    while (significant.endsWith(QLatin1Char('0'))) significant.chop(1);
    // At most, not equal: next to a power of two the doubles below lie closer than those above, so
    // a text that is not the correctly rounded one may read back and be shorter.
    ASSERT_LE(significant.size(), digits) << text.toStdString();
    ASSERT_LE(significant.size(), 17) << text.toStdString();
  }
}

// Each group is padded to three digits and the leading zeros are cut at the end: 1001 is built as
// "001,001" and becomes "1,001". Zero returns early, as the cut would leave "000" unchanged. The
// smallest int64_t has no positive counterpart in its type, so its magnitude is taken in uint64_t.
TEST_F(NumberFormatTest, ThousandsAreGroupedWithTheRegionalSeparator) {
  const struct {
    int64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {5, "5"},
      {100, "100"},
      {999, "999"},
      {1000, "1,000"},
      {1001, "1,001"},
      {2394, "2,394"},
      {20480, "20,480"},
      {1000000, "1,000,000"},
      {-2394, "-2,394"},
      {-5, "-5"},
      {std::numeric_limits<int64_t>::max(), "9,223,372,036,854,775,807"},
      {std::numeric_limits<int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatThousands(c.value), QString::fromLatin1(c.text)) << c.value;
  SetThousandSeparator(QLatin1Char('.'));
  EXPECT_EQ(FormatThousands(1002003), "1.002.003");
}

// A plain TEST is enough, as neither function reads the regional settings. Stripping skips
// everything before the first digit 1 to 9, not just zeros, so "0a1" gives "1"; a text without
// such a digit, like "000", stays whole.
TEST(NumberFormatText, PaddingAndStrippingOfZeros) {
  const struct {
    const char* text;
    const char* padded;
    const char* stripped;
  } cases[] = {
      {"", "000", ""},       {"5", "005", "5"},        {"07", "007", "7"},
      {"000", "000", "000"}, {"1234", "1234", "1234"}, {"001,000", "001,000", "1,000"},
      {"0a1", "0a1", "1"},   {"abc", "abc", "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZeroPad3(QString::fromLatin1(c.text)), QString::fromLatin1(c.padded)) << c.text;
    EXPECT_EQ(StripLeadingZeros(QString::fromLatin1(c.text)), QString::fromLatin1(c.stripped))
        << c.text;
  }
}

}  // namespace

// The negative values add the sign to the longest digit strings. The smallest normal double needs
// a sign, 17 digits, a point and "E-308", which makes exactly 24 characters;
// -1.2345678901234567E-4 is still plain and needs 23.
TEST_F(NumberFormatTest, CharsFormWritesTheStringFormWithinItsBound) {
  // The longest texts of each layout, and a few short ones; nothing is written past the bound.
  const double values[] = {-std::numeric_limits<double>::min(),
                           -1.2345678901234567E-4,
                           -0.0012345678901234567,
                           -123456789012345.67,
                           -std::numeric_limits<double>::infinity(),
                           0.1,
                           -0.0};
  for (const double value : values) {
    // One element more than the bound; its "#", which occurs in no number text, must survive the
    // call.
    char16_t buffer[kShortestFloatChars + 1];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    const int32_t length = FloatToCharsShortest(buffer, QLatin1Char(','), value);
    ASSERT_LE(length, kShortestFloatChars);
    EXPECT_EQ(buffer[kShortestFloatChars], u'#');
    // The length has to be passed, because no terminator is written.
    EXPECT_EQ(QStringView(buffer, length), FloatToStrShortest(QLatin1Char(','), value)) << value;
  }
  // Exactly the promised size, filled to the last element: the bound is reached and cannot be
  // lowered.
  char16_t longest[kShortestFloatChars];
  EXPECT_EQ(FloatToCharsShortest(longest, QLatin1Char('.'), -std::numeric_limits<double>::min()),
            kShortestFloatChars);
}
