// Memory running out at a chosen point: while an AllocationFailure lives,
// the allocation that many allocations after its start fails (operator new
// throws std::bad_alloc, its nothrow form gives null); all others, before and
// after, succeed. Only for test programs that link AllocationFailure.cpp,
// which replaces the global operator new and delete; with none alive they
// behave as usual.
#ifndef ORV_TEST_ALLOCATION_FAILURE_H
#define ORV_TEST_ALLOCATION_FAILURE_H

#include <cstddef>

namespace orvtest {

class AllocationFailure {
 public:
  // The allocation with this index (0: the next one) fails.
  explicit AllocationFailure(std::size_t index);
  ~AllocationFailure();
  AllocationFailure(const AllocationFailure&) = delete;
  AllocationFailure& operator=(const AllocationFailure&) = delete;

  // Whether the chosen allocation was reached (and failed).
  bool fired() const;
};

}  // namespace orvtest

#endif
