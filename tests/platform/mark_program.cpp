// A stand-in for a started program: it takes no arguments and leaves a mark
// in the file named by ORV_MARK_FILE: its process id, the files it inherited
// above the standard streams, and "end". On Windows the only inherited file
// it looks for is the handle named by ORV_HELD_HANDLE.
#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

#ifdef _WIN32
// The handle the test made inheritable, when it is open here as a file of
// the size the test gave it.
std::string inherited_files() {
  const char* held = std::getenv("ORV_HELD_HANDLE");
  if (held == nullptr) return std::string();
  const HANDLE handle = reinterpret_cast<HANDLE>(std::strtoull(held, nullptr, 10));
  DWORD flags = 0;
  LARGE_INTEGER size{};
  if (GetHandleInformation(handle, &flags) && GetFileType(handle) == FILE_TYPE_DISK &&
      GetFileSizeEx(handle, &size) && size.QuadPart == 1234) {
    return std::string(held) + " ";
  }
  return std::string();
}

long process_id() { return static_cast<long>(GetCurrentProcessId()); }
#else
std::string inherited_files() {
  std::string inherited;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(fds)) {
      const int fd = std::atoi(entry->d_name);
      if (entry->d_name[0] != '.' && fd > 2 && fd != dirfd(fds)) {
        inherited += std::to_string(fd) + " ";
      }
    }
    closedir(fds);
  }
  return inherited;
}

long process_id() { return static_cast<long>(getpid()); }
#endif

}  // namespace

int main(int argc, char**) {
  const char* mark = std::getenv("ORV_MARK_FILE");
  if (mark == nullptr) return 2;
  const std::string inherited = inherited_files();
  // Written to a side file and renamed, so a reader never sees half a mark.
  const std::string part = std::string(mark) + ".part";
  std::FILE* out = std::fopen(part.c_str(), "wb");
  if (out == nullptr) return 3;
  std::fprintf(out, "pid %ld\nargc %d\nfds %s\nend\n", process_id(), argc, inherited.c_str());
  std::fclose(out);
  return std::rename(part.c_str(), mark) == 0 ? 0 : 4;
}
