// Things at a path that are not regular files, made by the tests that must
// refuse them.
#ifndef ORV_TESTS_SUPPORT_SOCKET_FILE_H
#define ORV_TESTS_SUPPORT_SOCKET_FILE_H

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace orvtest {

// A Unix socket bound at the path and closed again, which leaves the socket
// file; whether it was made.
inline bool make_socket_file(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return bound;
}

}  // namespace orvtest

#endif
