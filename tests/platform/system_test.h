// Helpers of the system-service tests on every platform.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform.h"
#include "test_support.h"

namespace system_test {

inline std::wstring wide(const std::string& path) { return platform::utf8_to_wide(path); }

// The file system's path of a wide path: UTF-8 bytes on POSIX, whatever
// the C++ locale says.
inline std::filesystem::path fs_path(const std::wstring& path) {
#ifdef _WIN32
  return std::filesystem::path(path);
#else
  return std::filesystem::path(platform::wide_to_utf8(path));
#endif
}

// Writes text through a replacement of target and commits it.
inline bool replace_with(const std::wstring& target, const std::string& text,
                         std::string* reason = nullptr) {
  platform::FileReplacement file;
  bool done = file.open(target);
  if (done) {
    std::fputs(text.c_str(), file.stream());
    done = file.commit();
  }
  if (reason != nullptr) *reason = file.reason();
  return done;
}

inline bool replace_with(const std::string& target, const std::string& text,
                         std::string* reason = nullptr) {
  return replace_with(wide(target), text, reason);
}

}  // namespace system_test
