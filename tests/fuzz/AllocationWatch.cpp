#include "tests/fuzz/AllocationWatch.h"

#include <sanitizer/allocator_interface.h>
#include <sanitizer/common_interface_defs.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tovrin {

namespace {

constexpr size_t kUnwatched = std::numeric_limits<size_t>::max();
std::atomic<size_t> Allowance{kUnwatched};

// Stops at the allocation itself, so that the report shows who asked for it.
void OnMalloc(const volatile void*, size_t size) {
  const size_t allowance = Allowance.load(std::memory_order_relaxed);
  if (size <= allowance) return;
  // Lifted before reporting, since an allocation made by the report itself would otherwise enter
  // this branch again.
  Allowance.store(kUnwatched, std::memory_order_relaxed);
  std::fprintf(stderr, "allocation of %zu bytes for an input that justifies at most %zu\n", size,
               allowance);
  __sanitizer_print_stack_trace();
  std::abort();
}

void OnFree(const volatile void*) {}

const bool Installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;

}  // namespace

TAllocationWatch::TAllocationWatch(size_t InputSize) {
  if (!Installed) {
    std::fprintf(stderr, "allocation hooks could not be installed\n");
    std::abort();
  }
  // An input of 1000 bytes allows 1048576 + 64000 = 1112576 bytes.
  Allowance.store((size_t{1} << 20) + 64 * InputSize, std::memory_order_relaxed);
}

TAllocationWatch::~TAllocationWatch() { Allowance.store(kUnwatched, std::memory_order_relaxed); }

}  // namespace tovrin
