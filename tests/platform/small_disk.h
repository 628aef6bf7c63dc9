// A small file system of a test's own, for a disk that fills: 64 KiB of
// memory mounted on a folder (root only). On POSIX it is mounted in a mount
// namespace of the test's process, so nobody else sees it and it goes with
// the process at the latest; under Wine the system's own mount, which Wine
// starts for the test, mounts it where Wine sees it, and unmounts it when it
// goes. made() is false, with why(), where none can be made.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "system_test.h"

#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#endif

namespace system_test {

// Mounts made from here on are this process's alone (POSIX). False, with
// why, where the process may not have its own.
#ifndef _WIN32
inline bool mounts_of_our_own(std::string& why) {
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why = std::string("no mounts of the test's own: ") + std::strerror(errno);
    return false;
  }
  return true;
}
#endif

class SmallDisk {
 public:
  static constexpr std::uint64_t kBytes = 64 * 1024;

  explicit SmallDisk(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directory(folder_);
#ifdef _WIN32
    using UnixName = char*(CDECL*)(const wchar_t*);
    const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unix_name == nullptr) {
      why_ = "no system below Wine to mount a file system";
      return;
    }
    char* name = unix_name(folder_.wstring().c_str());
    if (name == nullptr) {
      why_ = "the folder has no name below Wine";
      return;
    }
    unix_ = name;
    HeapFree(GetProcessHeap(), 0, name);
    made_ = start_below_wine("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", unix_}) &&
            wait_for_size(true);
    if (!made_) why_ = "mount made no small file system here (root only)";
#else
    if (!mounts_of_our_own(why_)) return;
    if (mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
      why_ = std::string("cannot mount a small file system: ") + std::strerror(errno);
      return;
    }
    made_ = true;
#endif
  }

  ~SmallDisk() {
    if (!made_) return;
#ifdef _WIN32
    start_below_wine("umount", {"-l", unix_});
    wait_for_size(false);
#else
    umount2(folder_.c_str(), MNT_DETACH);
#endif
  }

  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool made() const { return made_; }
  const std::string& why() const { return why_; }

 private:
#ifdef _WIN32
  // Waits up to five seconds for the folder to be the small file system, or
  // no longer to be it; whether it came to be so.
  bool wait_for_size(bool small) const {
    const std::wstring root = folder_.wstring() + L"\\";
    for (int i = 0; i < 500; ++i) {
      ULARGE_INTEGER free{}, total{}, all{};
      const bool known = GetDiskFreeSpaceExW(root.c_str(), &free, &total, &all) != 0;
      if (known && (total.QuadPart == kBytes) == small) return true;
      Sleep(10);
    }
    return false;
  }

  std::string unix_;
#endif
  std::filesystem::path folder_;
  bool made_ = false;
  std::string why_;
};

}  // namespace system_test
