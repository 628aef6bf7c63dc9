// Helpers of the system-service tests on every platform.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform.h"
#include "test_support.h"

#ifdef _WIN32
#include "ChildProcess.h"
#endif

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

#ifdef _WIN32
// Whether this runs under Wine.
inline bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Starts a program of the system below Wine (/bin/<program>) in folder
// (empty: this process's); false where it cannot be started. Wine cannot
// wait for such a program: the caller looks for what it does.
inline bool start_below_wine(const std::string& program, const std::vector<std::string>& args,
                             const std::filesystem::path& folder = {}) {
  const std::wstring path = L"Z:\\bin\\" + orvtest::widened(program);
  std::wstring command = path;
  for (const std::string& arg : args) {
    command += L" " + orvtest::command_line_argument(orvtest::widened(arg));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const std::wstring where = folder.wstring();
  if (!under_wine() ||
      !CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      where.empty() ? nullptr : where.c_str(), &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}
#endif

}  // namespace system_test
