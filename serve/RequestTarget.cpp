/*
 * Turns the raw target of a request into a decoded path and an ordered list of query pairs, or
 * into a refusal status. ParseRequestTarget splits at the first '?' and only then passes the path
 * and each name and value through Decoded, so an escaped '?', '&' or '=' stays data.
 */
#include "serve/RequestTarget.h"

#include <optional>

namespace tovrin {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Nothing when an escape is bad or anything decodes to a control byte (NUL included).
std::optional<std::string> Decoded(std::string_view AText, bool APlusIsSpace) {
  std::string out;
  out.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    char c = AText[i];
    if (c == '%') {
      // Both digits must lie inside the text: in "/a%4" the '%' is at 2 and the size is 4, so 2 +
      // 2 >= 4 refuses it.
      if (i + 2 >= AText.size()) return std::nullopt;
      const int high = HexDigit(AText[i + 1]);
      const int low = HexDigit(AText[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // "%3A" gives 3 * 16 + 10 = 58, a ':'. The result is not scanned again, so "%2541" ends as
      // "%41".
      c = char(high * 16 + low);
      i += 2;
    } else if (c == '+' && APlusIsSpace) {
      c = ' ';
    }
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text
    // would be refused.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    out += c;
  }
  return out;
}

}  // namespace

std::string_view TRequestTarget::Param(std::string_view AName) const {
  for (const auto& [name, value] : Query)
    if (name == AName) return value;
  return {};
}

TTargetResult ParseRequestTarget(std::string_view ATarget) {
  TTargetResult result;
  if (ATarget.size() > kMaxTargetLength) return {414, {}};
  if (ATarget.empty() || ATarget.front() != '/') return {400, {}};
  const size_t mark = ATarget.find('?');
  const std::optional<std::string> path = Decoded(ATarget.substr(0, mark), false);
  if (!path) return {400, {}};
  // Segments are judged after decoding, so that "%2e%2e" is refused like "..".
  size_t start = 1;
  // With <=, "/a/" gets a last round on an empty segment, which passes.
  while (start <= path->size()) {
    size_t end = path->find('/', start);
    if (end == std::string::npos) end = path->size();
    const std::string_view segment(path->data() + start, end - start);
    if (segment == "." || segment == "..") return {400, {}};
    start = end + 1;
  }
  result.Target.Path = *path;
  if (mark == std::string_view::npos) return result;
  std::string_view query = ATarget.substr(mark + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Moves on before the empty check, or the continue below would loop for ever on "&&".
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    if (result.Target.Query.size() == kMaxQueryParams) return {400, {}};
    const size_t equals = pair.find('=');
    const std::optional<std::string> name = Decoded(pair.substr(0, equals), true);
    const std::optional<std::string> value = Decoded(
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), true);
    if (!name || !value) return {400, {}};
    result.Target.Query.emplace_back(*name, *value);
  }
  return result;
}

}  // namespace tovrin
