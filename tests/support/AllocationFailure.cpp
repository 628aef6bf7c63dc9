#include "AllocationFailure.h"

#include <cstdlib>
#include <new>

namespace {

// One test thread arms it at a time; the counters are plain.
bool armed = false;
bool hit = false;
std::size_t remaining = 0;

// False for the one allocation chosen to fail.
bool allowed() {
  if (!armed || hit) return true;
  if (remaining == 0) {
    hit = true;
    return false;
  }
  --remaining;
  return true;
}

void* take(std::size_t size) {
  if (!allowed()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void* take_or_throw(std::size_t size) {
  void* p = take(size);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace orvtest {

AllocationFailure::AllocationFailure(std::size_t index) {
  remaining = index;
  hit = false;
  armed = true;
}

AllocationFailure::~AllocationFailure() { armed = false; }

bool AllocationFailure::fired() const { return hit; }

}  // namespace orvtest

// Every form of new and delete that the program uses, so that each pair
// meets the same allocator.
void* operator new(std::size_t size) { return take_or_throw(size); }
void* operator new[](std::size_t size) { return take_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return take(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return take(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
