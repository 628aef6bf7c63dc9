// Memory running out for the writer's element arrays: while it lives, a
// request for storage of more than `words` words for an array collected
// element by element is refused, and every request is counted. Only the
// writer's word buffers are affected, not the rest of the process.
#ifndef ORV_TEST_WORD_STORAGE_LIMIT_H
#define ORV_TEST_WORD_STORAGE_LIMIT_H

#include <cstddef>
#include <cstdint>
#include <new>

#include "orvScene_api_file.h"

namespace orvtest {

class WordStorageLimit {
 public:
  explicit WordStorageLimit(std::size_t words) : saved_(WordBuffer::allocate) {
    limit() = words;
    requests() = 0;
    WordBuffer::allocate = allocate;
  }
  ~WordStorageLimit() { WordBuffer::allocate = saved_; }
  WordStorageLimit(const WordStorageLimit&) = delete;
  WordStorageLimit& operator=(const WordStorageLimit&) = delete;

  // Requests for storage since the limit was set, those refused included.
  static int& requests() {
    static int count = 0;
    return count;
  }

 private:
  static std::size_t& limit() {
    static std::size_t words = 0;
    return words;
  }
  static std::uint32_t* allocate(std::size_t words) {
    ++requests();
    return words <= limit() ? new (std::nothrow) std::uint32_t[words] : nullptr;
  }

  WordBuffer::Allocate saved_;
};

}  // namespace orvtest

#endif
