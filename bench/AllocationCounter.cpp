// The counting malloc linked into the bench programs only. The C library's own entry points do
// the work, so the allocator measured is the ordinary one.
#include "AllocationCounter.h"

#include <atomic>
#include <cstddef>

extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *block, std::size_t size);
void __libc_free(void *block);
}

namespace {

std::atomic<std::uint64_t> allocations{0};

void counted() { allocations.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

std::uint64_t ostrel::bench::allocationsSoFar() { return allocations.load(std::memory_order_relaxed); }

extern "C" {

void *malloc(std::size_t size) {
  counted();
  return __libc_malloc(size);
}

void *calloc(std::size_t count, std::size_t size) {
  counted();
  return __libc_calloc(count, size);
}

void *realloc(void *block, std::size_t size) {
  counted();
  return __libc_realloc(block, size);
}

void free(void *block) { __libc_free(block); }

}  // extern "C"
