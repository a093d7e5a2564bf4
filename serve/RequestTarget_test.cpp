/*
 * Runs the target parser and two header functions over inputs with known outcomes, mostly as
 * tables whose failing row is printed with the message.
 */
#include "serve/RequestTarget.h"

#include <gtest/gtest.h>

#include "serve/Gzip.h"
#include "serve/HeaderValues.h"

using namespace tovrin;

TEST(RequestTarget, DecodesOrRefusesWithItsStatus) {
  struct TCase {
    std::string Target;
    int Status;
    std::string Path;
  };
  // The 414 row is 3 + 2048 = 2051 characters long, past the limit of 2048.
  const std::vector<TCase> cases = {
      {"/metrics", 200, "/metrics"},
      {"/api/v1/clients/192.0.2.7%3A21000", 200, "/api/v1/clients/192.0.2.7:21000"},
      {"/a+b", 200, "/a+b"},  // '+' is a space in queries only
      {"/", 200, "/"},
      {"/..", 400, ""},
      {"/api/../etc/passwd", 400, ""},
      {"/api/%2e%2e/x", 400, ""},
      {"/api/./x", 400, ""},
      {"/a%00b", 400, ""},
      {"/a%0ab", 400, ""},
      {"/a%zz", 400, ""},
      {"/a%4", 400, ""},
      {"/a%", 400, ""},
      {"metrics", 400, ""},
      {"", 400, ""},
      {"/x?" + std::string(kMaxTargetLength, 'a'), 414, ""},
      {"/x?a=%00", 400, ""},
  };
  for (const TCase& c : cases) {
    const TTargetResult result = ParseRequestTarget(c.Target);
    EXPECT_EQ(result.Status, c.Status) << c.Target;
    if (c.Status == 200) {
      EXPECT_EQ(result.Target.Path, c.Path) << c.Target;
    }
  }
}

TEST(RequestTarget, QueryParametersInOrderAndBounded) {
  // "%32" is an escaped "2", the empty pair in "&&" is skipped, and "%2B" stays a plus while the
  // bare '+' becomes a space.
  const TTargetResult result = ParseRequestTarget("/h?from=1&to=%32&&name=a+b%2Bc&flag");
  ASSERT_EQ(result.Status, 200);
  EXPECT_EQ(result.Target.Param("from"), "1");
  EXPECT_EQ(result.Target.Param("to"), "2");
  EXPECT_EQ(result.Target.Param("name"), "a b+c");
  // Param also gives an empty value for a missing name; the count of 4 below is what shows that
  // "flag" was stored.
  EXPECT_EQ(result.Target.Param("flag"), "");
  EXPECT_EQ(result.Target.Query.size(), 4u);
  std::string many = "/h?";
  // The <= makes 33 parameters, one too many. The target has only 3 + 33 * 4 = 135 characters, so
  // the 400 comes from the count and not from the length.
  for (size_t i = 0; i <= kMaxQueryParams; ++i) many += "a=1&";
  EXPECT_EQ(ParseRequestTarget(many).Status, 400);
}

TEST(HeaderValues, GzipAndLanguageFollowQualities) {
  for (const auto& [header, gzip] :
       std::vector<std::pair<std::string, bool>>{{"gzip, deflate, br", true},
                                                 {"deflate", false},
                                                 {"gzip;q=0", false},
                                                 {"gzip;q=0.5", true},
                                                 {"*", true},
                                                 {"gzip;q=bad", false},
                                                 {"", false}})
    EXPECT_EQ(AcceptsGzip(header), gzip) << header;
  // The higher quality wins whatever the order: zh-TW at 0.8 beats en at 0.5. With neither
  // language named, the answer is "zh".
  for (const auto& [header, language] : std::vector<std::pair<std::string, std::string>>{
           {"", "zh"},
           {"en-US,en;q=0.9", "en"},
           {"zh-CN,zh;q=0.9,en;q=0.8", "zh"},
           {"en;q=0.5,zh-TW;q=0.8", "zh"},
           {"fr-FR,en;q=0.3", "en"},
           {"de", "zh"},
           {"eng", "zh"},  // not English: another tag that begins alike
       })
    EXPECT_EQ(PreferredLanguage(header), language) << header;
}
