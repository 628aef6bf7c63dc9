// The number of names (hard links) a file has, as the system counts them:
// the C runtime's status on Windows always says one.
#ifndef ORV_TESTS_SUPPORT_FILE_LINKS_H
#define ORV_TESTS_SUPPORT_FILE_LINKS_H

#include <filesystem>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace orvtest {

// 0 when the file cannot be looked at.
inline unsigned long hard_links(const std::filesystem::path& path) {
#ifdef _WIN32
  const HANDLE file =
      CreateFileW(path.wstring().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  return known ? info.nNumberOfLinks : 0;
#else
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<unsigned long>(info.st_nlink) : 0;
#endif
}

}  // namespace orvtest

#endif
