#pragma once
// A finding when one heap allocation made during an input is larger than the input can justify:
// the decoders promise never to allocate more than their stream can still deliver, and a length
// they trusted would show here long before it reached the process's memory limits.

#include <cstddef>

namespace tovrin {

class TAllocationWatch {
 public:
  // Until destruction, an allocation (in any thread) over 1 MiB + 64 bytes per input byte
  // prints its stack and aborts the process. One watch at a time.
  explicit TAllocationWatch(size_t InputSize);
  ~TAllocationWatch();
  TAllocationWatch(const TAllocationWatch&) = delete;
  TAllocationWatch& operator=(const TAllocationWatch&) = delete;
};

}  // namespace tovrin
