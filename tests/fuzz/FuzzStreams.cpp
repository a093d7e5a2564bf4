/*
 * Copies input bytes into a rewound stream, and turns a failed check into a line on stderr
 * followed by an abort.
 */
#include "tests/fuzz/FuzzStreams.h"

#include <cstdio>
#include <cstdlib>

namespace tovrin {

std::unique_ptr<TMemoryStream> StreamOf(const uint8_t* data, size_t size) {
  auto stream = std::make_unique<TMemoryStream>();
  stream->WriteBuffer(data, static_cast<int32_t>(size));
  stream->SetPosition(0);
  return stream;
}

void FuzzCheckFailed(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace tovrin
