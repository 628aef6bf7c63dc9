/*
 * Replaces the global operator new and delete so that a test can make one allocation fail.
 * fail_allocation arms a countdown, each new counts it down in allocate, and the allocation that
 * reaches zero throws std::bad_alloc and sets the flag that allocation_failed reports.
 */
#include "AllocationFailure.h"

#include <cstdlib>
#include <new>

namespace {

// Tests run their allocations on one thread; the counter needs no lock.
long countdown = 0;
bool failed = false;

void* allocate(std::size_t size) {
  // With nth 2, the first call goes from 2 to 1 and allocates, the second goes from 1 to 0 and
  // throws, and later calls see 0 and pass.
  if (countdown > 0 && --countdown == 0) {
    failed = true;
    throw std::bad_alloc();
  }
  // A zero size still asks malloc for one byte, so new gets a non-null pointer.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace orvtest {

void fail_allocation(long nth) {
  countdown = nth;
  failed = false;
}

bool allocation_failed() { return failed; }

}  // namespace orvtest

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow forms turn the armed failure into nullptr instead of an exception.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
// Every delete frees with std::free, matching the malloc in allocate.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
