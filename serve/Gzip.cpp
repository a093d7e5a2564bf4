/*
 * Compresses a whole buffer in one zlib call and decides from a request header whether the client
 * takes the result.
 */
#include "serve/Gzip.h"

#include <zlib.h>

#include <stdexcept>

#include "serve/HeaderValues.h"

namespace tovrin {

std::string Gzip(std::string_view AData) {
  z_stream stream{};
  // 15 window bits and 16 for the gzip wrapper instead of zlib's.
  if (deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound gives the largest size the output can need, so a single deflate call with
  // Z_FINISH can complete.
  std::string out(deflateBound(&stream, uLong(AData.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data()));
  stream.avail_in = uInt(AData.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = uInt(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // The stream is released before the result is checked, so the throw below leaks nothing.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

bool AcceptsGzip(std::string_view AAcceptEncoding) {
  for (const THeaderItem& item : HeaderItems(AAcceptEncoding))
    if ((item.Value == "gzip" || item.Value == "*") && item.Quality > 0) return true;
  return false;
}

}  // namespace tovrin
