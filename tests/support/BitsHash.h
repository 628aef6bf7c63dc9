// One number for the bits of many results (FNV-1a over their bytes): it
// differs as soon as one bit of one result does, so that a test can ask a
// build for exactly the values another build computes.
#ifndef ORV_TESTS_SUPPORT_BITS_HASH_H
#define ORV_TESTS_SUPPORT_BITS_HASH_H

#include <cstdint>
#include <cstring>

namespace orvtest {

class BitsHash {
 public:
  void add(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i) {
      hash_ ^= (bits >> (8 * i)) & 0xffu;
      hash_ *= 1099511628211ull;
    }
  }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 14695981039346656037ull;
};

}  // namespace orvtest

#endif
