// Runs the part of a test that needs a user without rights (POSIX): as the
// user running the tests when that is not root; as root, in a child process
// of the test that drops to nobody (uid and gid 65534), in a folder of its
// own that nobody owns. The test reads:
//
//   orvtest::PlainUser user(prepare);
//   if (user.skipped()) GTEST_SKIP() << user.why();
//   if (!user.here()) return;  // done in the child
//   ... the work, as a plain user, in user.folder() ...
//
// SystemProtection turns on, while a test needs it, a protection that the
// system keeps against what other users leave in shared folders.
#ifndef ORV_TESTS_SUPPORT_PLAIN_USER_H
#define ORV_TESTS_SUPPORT_PLAIN_USER_H

#ifndef _WIN32

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace orvtest {

constexpr unsigned kNobody = 65534;

class PlainUser {
 public:
  // prepare(folder) runs first, in the process that made the folder, with
  // the rights the tests have (as root: to leave files of other users
  // there); it works inside the folder, which nobody owns afterwards.
  // nobody gets the groups extraGroups besides its own.
  explicit PlainUser(const std::function<void(const std::filesystem::path&)>& prepare = {},
                     std::vector<gid_t> extraGroups = {}) {
    const std::string child = child_folder();
    if (!child.empty()) {
      folder_ = child;
      if (geteuid() == 0) drop(extraGroups);
      here_ = !skipped_;
      return;
    }
    temp_ = std::make_unique<TempDir>("plain_user");
    folder_ = temp_->path();
    if (prepare) prepare(folder_);
    if (geteuid() != 0) {
      here_ = true;
      return;
    }
    if (chown(folder_.c_str(), kNobody, kNobody) != 0) {
      skip(std::string("cannot give the test's folder to nobody: ") + std::strerror(errno));
      return;
    }
    const int code = run_test_in_child(folder_);
    const std::string out = read_file(folder_ / "child.out");
    const std::size_t skip_line = out.find("Skipped\n");
    if (code == 0 && skip_line != std::string::npos) {
      skip(out.substr(skip_line + 8, out.find('\n', skip_line + 8) - skip_line - 8));
      return;
    }
    EXPECT_EQ(code, 0) << "as nobody:\n" << out << read_file(folder_ / "child.err");
  }

  // True where the test's work runs in this process, as a plain user.
  bool here() const { return here_; }
  bool skipped() const { return skipped_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  void skip(const std::string& why) {
    skipped_ = true;
    why_ = why;
  }

  void drop(std::vector<gid_t> groups) {
    groups.push_back(kNobody);
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(kNobody) != 0 ||
        setuid(kNobody) != 0) {
      skip(std::string("cannot run as nobody: ") + std::strerror(errno));
      return;
    }
    // The leak check at exit looks at the process from a thread of its own,
    // which a process that changed its user may no longer do.
    prctl(PR_SET_DUMPABLE, 1);
  }

  std::unique_ptr<TempDir> temp_;
  std::filesystem::path folder_;
  bool here_ = false;
  bool skipped_ = false;
  std::string why_;
};

// Turns on one of the system's protections of shared sticky folders
// (fs.protected_symlinks, fs.protected_regular) while it lives, and gives
// back what was there: the kernel is shared with everything else on the
// machine. on() is false, with why(), where it is off and cannot be turned
// on.
class SystemProtection {
 public:
  explicit SystemProtection(const std::string& name) : setting_("/proc/sys/fs/" + name) {
    before_ = read_file(setting_);
    // A higher level protects more: it stays.
    if (!before_.empty() && before_[0] >= '1' && before_[0] <= '9') {
      on_ = true;
    } else if (set("1")) {
      on_ = changed_ = true;
    } else {
      why_ = "fs." + name + " is off and cannot be set: " + std::strerror(errno);
    }
  }
  ~SystemProtection() {
    if (changed_) set(before_);
  }
  SystemProtection(const SystemProtection&) = delete;
  SystemProtection& operator=(const SystemProtection&) = delete;
  bool on() const { return on_; }
  const std::string& why() const { return why_; }

 private:
  bool set(const std::string& value) const {
    const int fd = ::open(setting_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written =
        write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    close(fd);
    return written;
  }
  std::string setting_, before_, why_;
  bool on_ = false, changed_ = false;
};

}  // namespace orvtest

#endif

#endif
