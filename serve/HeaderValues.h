#pragma once
// The comma-separated lists of request headers that choose a response (Accept-Encoding,
// Accept-Language): each item with its quality. The header's fields come from the HTTP
// library's parser; this only splits one field's value.

#include <string_view>
#include <vector>

namespace tovrin {

struct THeaderItem {
  std::string_view Value;  // lower-case is not enforced: compare case-insensitively if needed
  double Quality = 1;      // q=, from 0 to 1; 1 when absent, 0 when it does not read
};

// At most kMaxHeaderItems items; the rest are ignored.
inline constexpr size_t kMaxHeaderItems = 32;
std::vector<THeaderItem> HeaderItems(std::string_view AValue);

// "zh" or "en": the one of the two that AAcceptLanguage prefers, Chinese when it names neither
// or both equally.
std::string_view PreferredLanguage(std::string_view AAcceptLanguage);

}  // namespace tovrin
