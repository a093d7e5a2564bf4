#include "roster/WhereExpression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "roster/ClientWhere.h"

using namespace tovrin;

namespace {

const std::vector<TWhereField> kFields = {
    {"name", TWhereType::Text},        {"os_version", TWhereType::Text},
    {"cores", TWhereType::Number},     {"cpu_mhz", TWhereType::Number},
    {"verified", TWhereType::Boolean}, {"state", TWhereType::Text},
    {"job", TWhereType::Text},
};

using TClient = std::map<QString, TWhereValue>;

bool Matches(const QString& AExpression, const TClient& AClient) {
  const TWhereExpression expression = TWhereExpression::Parse(AExpression, kFields);
  return expression.Matches([&](int32_t AField) {
    const auto found = AClient.find(kFields[size_t(AField)].Name);
    return found == AClient.end() ? TWhereValue() : found->second;
  });
}

const TClient kDebian8 = {{"name", QString("vm:gpu-3")},
                          {"os_version", QString("Debian 12")},
                          {"cores", 8.0},
                          {"cpu_mhz", 2596.122},
                          {"verified", true},
                          {"state", QString("responding")}};

TEST(WhereExpression, SelectsByEveryKindOfComparison) {
  struct TCase {
    const char* Expression;
    bool Expected;
  } cases[] = {
      {R"(cores>=8 && os_version~"Debian*" && state=="responding")", true},
      {"cores > 8", false},
      {"cores == 8", true},
      {"cores != 8", false},
      {"cpu_mhz < 2596.2 && cpu_mhz > 2596", true},
      {"cores >= 1e1", false},
      {"verified", true},
      {"!verified", false},
      {"verified == false", false},
      {R"(!verified || name ~ "vm:gpu-?")", true},
      {R"(name !~ "*gpu*")", false},
      {R"(name ~ "vm:GPU-*")", false},  // globs are case-sensitive, like --name
      {R"(name == "vm:gpu")", false},
      {R"((cores < 4 || cores > 6) && !(state == "not responding"))", true},
      {"cores > 4 && cores < 6 || verified", true},  // && binds tighter
      // Unknown values: only == null and != a value hold.
      {"job == null", true},
      {"job != null", false},
      {R"(job != "x")", true},
      {R"(job == "x")", false},
      {R"(job ~ "*")", false},
      {"name != null", true},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Matches(c.Expression, kDebian8), c.Expected) << c.Expression;

  TClient unknownPower = kDebian8;
  unknownPower["cpu_mhz"] = std::nan("");
  EXPECT_FALSE(Matches("cpu_mhz > 0", unknownPower));
  EXPECT_FALSE(Matches("cpu_mhz <= 0", unknownPower));
  EXPECT_TRUE(Matches("cpu_mhz == null", unknownPower));
}

TEST(WhereExpression, ErrorsNameTheirPosition) {
  struct TCase {
    QString Expression;
    int32_t Position;
    const char* Says;
  } cases[] = {
      {"cores >= ", 10, "expected a value"},
      {"corez > 1", 1, "unknown field 'corez'"},
      {"cores > \"8\"", 9, "is a number, not a text"},
      {"name > \"a\"", 6, "only == and !="},
      {"cores ~ 8", 7, "~ matches texts only"},
      {"name", 5, "expected a comparison after 'name'"},
      {"(cores > 1", 1, "'(' is not closed"},
      {"cores > 1)", 10, "')' without '('"},
      {"cores > 1 verified", 11, "expected && or ||"},
      {"name == \"open", 9, "unclosed text"},
      {"cores > 1.2.3", 9, "not a number"},
      {"cores # 1", 7, "unexpected character '#'"},
      {"&& cores > 1", 1, "expected a field"},
      {"cores < null", 7, "null takes only == and !="},
      {QString(70, '(') + "verified" + QString(70, ')'), 65, "nested too deeply"},
      {QString(80, '!') + "verified", 65, "nested too deeply"},
      {QString(5000, ' '), 4097, "longer than 4096"},
  };
  for (const TCase& c : cases) {
    try {
      TWhereExpression::Parse(c.Expression, kFields);
      ADD_FAILURE() << "accepted: " << c.Expression.toStdString();
    } catch (const EWhereSyntax& e) {
      EXPECT_EQ(e.Position(), c.Position)
          << c.Expression.toStdString() << ": " << e.Message().toStdString();
      EXPECT_TRUE(e.Message().contains(QLatin1String(c.Says)))
          << c.Expression.toStdString() << ": " << e.Message().toStdString();
    }
  }
}

TEST(WhereExpression, TextsCarryEscapedQuotes) {
  TClient quoted = kDebian8;
  quoted["name"] = QString(R"(a "b" \c)");
  EXPECT_TRUE(Matches(R"(name == "a \"b\" \\c")", quoted));
}

}  // namespace

namespace {

TEST(ClientWhere, SelectsByTheFieldsOfTheTable) {
  auto info = std::make_shared<TClientInfo>();
  info->SetName(QStringLiteral("vm:gpu-1"));
  info->SetNrCores(16);
  info->SetOSVersion(QStringLiteral("Debian GNU/Linux 12"));
  TClientRecord record;
  record.Address = {QStringLiteral("10.0.0.7"), 21000};
  record.State = TClientStatus::csNotResponding;
  record.Info = info;
  struct TCase {
    const char* Expression;
    bool Expected;
  } cases[] = {
      {R"(cores>=8 && os_version~"Debian*" && state=="not_responding")", true},
      {R"(state == "responding")", false},
      {"!verified && port == 21000", true},
      {R"(ip ~ "10.0.*" && address == "10.0.0.7:21000")", true},
      {"last_answer == null", true},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ClientMatches(ParseClientWhere(c.Expression), record.View()), c.Expected)
        << c.Expression;
  EXPECT_THROW(ParseClientWhere("nosuchfield == 1"), EWhereSyntax);
}

}  // namespace
