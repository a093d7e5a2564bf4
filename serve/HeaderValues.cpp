/*
 * Splits comma-separated header values into items with their q weights, and picks the page
 * language from such a list. HeaderItems cuts and trims the items and Quality reads each one's
 * parameters.
 */
#include "serve/HeaderValues.h"

#include <charconv>

namespace tovrin {

namespace {

std::string_view Trimmed(std::string_view AText) {
  while (!AText.empty() && (AText.front() == ' ' || AText.front() == '\t')) AText.remove_prefix(1);
  while (!AText.empty() && (AText.back() == ' ' || AText.back() == '\t')) AText.remove_suffix(1);
  return AText;
}

// Setting bit 0x20 folds the case of ASCII letters, which is all the prefixes here hold.
bool StartsWithNoCase(std::string_view AText, std::string_view APrefix) {
  if (AText.size() < APrefix.size()) return false;
  for (size_t i = 0; i < APrefix.size(); ++i)
    if ((AText[i] | 0x20) != (APrefix[i] | 0x20)) return false;
  return true;
}

double Quality(std::string_view AParams) {
  // Parameters after the value: only q counts.
  while (!AParams.empty()) {
    const size_t semi = AParams.find(';');
    const std::string_view param = Trimmed(AParams.substr(0, semi));
    AParams = semi == std::string_view::npos ? std::string_view() : AParams.substr(semi + 1);
    if (param.size() < 2 || (param[0] | 0x20) != 'q' || param[1] != '=') continue;
    double q = 0;
    const std::string_view number = param.substr(2);
    const auto result = std::from_chars(number.data(), number.data() + number.size(), q);
    // A q that is malformed or outside 0 to 1 counts as 0, which callers treat as not accepted.
    if (result.ec != std::errc() || result.ptr != number.data() + number.size() || q < 0 || q > 1)
      return 0;
    return q;
  }
  // No q parameter means full weight.
  return 1;
}

}  // namespace

std::vector<THeaderItem> HeaderItems(std::string_view AValue) {
  std::vector<THeaderItem> items;
  while (!AValue.empty() && items.size() < kMaxHeaderItems) {
    const size_t comma = AValue.find(',');
    const std::string_view item = AValue.substr(0, comma);
    AValue = comma == std::string_view::npos ? std::string_view() : AValue.substr(comma + 1);
    const size_t semi = item.find(';');
    const std::string_view value = Trimmed(item.substr(0, semi));
    // Empty items, as in "a,,b", are skipped and do not count towards the limit.
    if (value.empty()) continue;
    items.push_back(
        THeaderItem{value, semi == std::string_view::npos ? 1.0 : Quality(item.substr(semi + 1))});
  }
  return items;
}

std::string_view PreferredLanguage(std::string_view AAcceptLanguage) {
  // -1 marks a language not named at all, below even q=0.
  double chinese = -1;
  double english = -1;
  for (const THeaderItem& item : HeaderItems(AAcceptLanguage)) {
    // The length or hyphen test takes "zh" and "zh-CN" but not a longer word such as "zho".
    const bool zh =
        StartsWithNoCase(item.Value, "zh") && (item.Value.size() == 2 || item.Value[2] == '-');
    const bool en =
        StartsWithNoCase(item.Value, "en") && (item.Value.size() == 2 || item.Value[2] == '-');
    if (zh && item.Quality > chinese) chinese = item.Quality;
    if (en && item.Quality > english) english = item.Quality;
  }
  // English must win outright: "en-US,zh;q=0.8" gives "en", while equal weights, an empty header
  // or other languages alone give "zh".
  return english > 0 && english > chinese ? "en" : "zh";
}

}  // namespace tovrin
