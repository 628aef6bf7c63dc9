// A stand-in for a started program: it takes no arguments and leaves a mark
// in the file named by ORV_MARK_FILE: its process id, the descriptors it
// inherited above the standard streams, and "end".
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char**) {
  const char* mark = std::getenv("ORV_MARK_FILE");
  if (mark == nullptr) return 2;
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
  // Written to a side file and renamed, so a reader never sees half a mark.
  const std::string part = std::string(mark) + ".part";
  std::FILE* out = std::fopen(part.c_str(), "w");
  if (out == nullptr) return 3;
  std::fprintf(out, "pid %ld\nargc %d\nfds %s\nend\n", static_cast<long>(getpid()), argc,
               inherited.c_str());
  std::fclose(out);
  return std::rename(part.c_str(), mark) == 0 ? 0 : 4;
}
