#pragma once
// Responses compressed for clients that accept gzip (zlib's gzip wrapper).

#include <string>
#include <string_view>

namespace tovrin {

// AData in the gzip format, at a level fast enough for every scrape.
std::string Gzip(std::string_view AData);
// Whether an Accept-Encoding header value accepts gzip (named, and not with q=0).
bool AcceptsGzip(std::string_view AAcceptEncoding);

}  // namespace tovrin
