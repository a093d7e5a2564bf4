#include "support/L_NumberFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/FormatSettings.h"

namespace {

// Runs every case with "." as decimal and "," as thousands separator, whatever the machine's.
class NumberFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDecimalSeparator(QLatin1Char('.'));
    SetThousandSeparator(QLatin1Char(','));
  }
  void TearDown() override {
    SetDecimalSeparator(FDecimal);
    SetThousandSeparator(FThousand);
  }

 private:
  QChar FDecimal = DecimalSeparator();
  QChar FThousand = ThousandSeparator();
};

struct FormatCase {
  int32_t digits;
  long double value;
  const char* text;
};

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
  EXPECT_EQ(DecimalSeparator(), QLatin1Char(','));
  EXPECT_EQ(StrToFloatSep("1.5", QLatin1Char('.'), -1), 1.5);
  EXPECT_EQ(DecimalSeparator(), QLatin1Char(','));
}

TEST_F(NumberFormatTest, ParsingFollowsTheStrictGrammarAndFallsBackToTheDefault) {
  constexpr double kDefault = -777;
  const struct {
    const char* text;
    char separator;
    double value;
  } cases[] = {
      {"1.5", '.', 1.5},          {"1,5", '.', kDefault},    {"1,5", ',', 1.5},
      {"1.5", ',', kDefault},     {"", '.', kDefault},       {"   ", '.', kDefault},
      {"  2E3  ", '.', 2000},     {"-2.5e-3", '.', -0.0025}, {"+4", '.', 4},
      {"7e+2", '.', 700},         {".5", '.', 0.5},          {"5.", '.', 5},
      {".", '.', kDefault},       {"-", '.', kDefault},      {"e5", '.', kDefault},
      {"1e", '.', kDefault},      {"1e+", '.', kDefault},    {"1.2.3", '.', kDefault},
      {"1,000.5", '.', kDefault}, {"1 000", '.', kDefault},  {"12abc", '.', kDefault},
      {"\t1", '.', kDefault},     {"INF", '.', kDefault},    {"nan", '.', kDefault},
      {"0x10", '.', kDefault},    {"--1", '.', kDefault},    {"1e5000", '.', kDefault},
      {"1e-5000", '.', kDefault}, {"1e400", '.', kDefault},  // beyond what the caller's double can
                                                             // hold
      {"1e-320", '.', 1e-320},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(StrToFloatSep(QString::fromLatin1(c.text), QLatin1Char(c.separator), kDefault),
                     c.value)
        << '"' << c.text << "\" with " << c.separator;
}

TEST_F(NumberFormatTest, FormattedValuesParseBack) {
  for (double value : {0.1, -2394.56, 1.0 / 3, 1.5E-7, 1E20, 6.02214076E23})
    EXPECT_NEAR(StrToFloatSep(FloatToStrSep(QLatin1Char('.'), -1, value), QLatin1Char('.'), 0),
                value, std::fabs(value) * 1E-14);
}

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
