// A single allocation made to fail on purpose. A test program that links
// AllocationFailure.cpp has its operator new replaced by one that, when
// armed, throws std::bad_alloc at the n-th allocation from then on, once.
#ifndef ORV_TESTS_SUPPORT_ALLOCATION_FAILURE_H
#define ORV_TESTS_SUPPORT_ALLOCATION_FAILURE_H

namespace orvtest {

// The nth allocation from now (1: the next one) fails; 0 disarms.
void fail_allocation(long nth);
// True once the armed allocation has failed (it is then disarmed).
bool allocation_failed();

// Arms on construction, disarms when it goes.
class FailingAllocation {
 public:
  explicit FailingAllocation(long nth) { fail_allocation(nth); }
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
  ~FailingAllocation() { fail_allocation(0); }
};

}  // namespace orvtest

#endif
