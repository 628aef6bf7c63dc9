// A full disk for regular files: while it lives, no file of the process
// may grow beyond a few bytes (writes beyond fail with EFBIG instead of
// raising SIGXFSZ).
#ifndef ORV_TEST_FILE_SIZE_LIMIT_H
#define ORV_TEST_FILE_SIZE_LIMIT_H

#include <signal.h>
#include <sys/resource.h>

namespace orvtest {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

}  // namespace orvtest

#endif
