#pragma once
// The target of a request ("/path?query"), checked and decoded. Percent escapes are decoded once,
// in the path and in each query name and value ('+' is a space in the query only). Refused, with
// the status to answer: a target longer than kMaxTargetLength (414), one that does not begin
// with '/', a bad or NUL escape, a NUL or control byte, a path segment "." or "..", more than
// kMaxQueryParams parameters (400).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrin {

struct TRequestTarget {
  std::string Path;                                        // decoded
  std::vector<std::pair<std::string, std::string>> Query;  // decoded, in order

  // The first value of AName; empty when there is none.
  std::string_view Param(std::string_view AName) const;
};

struct TTargetResult {
  int Status = 200;  // 200: Target is set; else 400 or 414
  TRequestTarget Target;
};

inline constexpr size_t kMaxTargetLength = 2048;
inline constexpr size_t kMaxQueryParams = 32;

TTargetResult ParseRequestTarget(std::string_view ATarget);

}  // namespace tovrin
