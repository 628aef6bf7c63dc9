// Memory running out for one use of the scene-file writer's storage (its
// element arrays, stacks, captured texts and their records, or format
// buffers): while it lives, the first `granted` requests for that use are
// served and every later one is refused; the requests for that use are
// counted. Other uses, and the rest of the process, are not affected.
#ifndef ORV_TEST_WRITER_STORAGE_LIMIT_H
#define ORV_TEST_WRITER_STORAGE_LIMIT_H

#include <cstddef>
#include <cstdlib>

#include "orvScene_api_file.h"

namespace orvtest {

class WriterStorageLimit {
 public:
  WriterStorageLimit(WriterStorage::Use use, int granted) : saved_(WriterStorage::allocate) {
    limited() = use;
    granted_count() = granted;
    requests() = 0;
    WriterStorage::allocate = allocate;
  }
  ~WriterStorageLimit() { WriterStorage::allocate = saved_; }
  WriterStorageLimit(const WriterStorageLimit&) = delete;
  WriterStorageLimit& operator=(const WriterStorageLimit&) = delete;

  // Requests for storage of the limited use since the limit was set, those
  // refused included.
  static int& requests() {
    static int count = 0;
    return count;
  }

 private:
  static WriterStorage::Use& limited() {
    static WriterStorage::Use use = WriterStorage::words;
    return use;
  }
  static int& granted_count() {
    static int count = 0;
    return count;
  }
  static void* allocate(WriterStorage::Use use, std::size_t bytes) {
    if (use != limited()) return std::malloc(bytes);
    return ++requests() <= granted_count() ? std::malloc(bytes) : nullptr;
  }

  WriterStorage::Allocate saved_;
};

}  // namespace orvtest

#endif
