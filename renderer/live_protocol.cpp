#include "live_protocol.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace orvlive {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  return addr;
}

void set_timeouts(int fd, int timeout_ms) {
  timeval tv;
  tv.tv_sec = timeout_ms / 1000;
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string registry_file() {
  const char* env = std::getenv("ORV_REGISTRY_FILE");
  if (env && *env) return env;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/orvane/registry.reg";
}

std::string announcement_folder() { return registry_file() + ".instances"; }

std::string announcement_path(const std::string& folder, std::int64_t process_id) {
  return folder + "/" + std::to_string(process_id) + ".instance";
}

bool write_announcement(const std::string& folder, const Announcement& a) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  const std::string path = announcement_path(folder, a.process_id);
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << "version_major " << a.version_major << "\nprocess_id " << a.process_id
        << "\nlivelink_port " << a.livelink_port << "\nquery_port " << a.query_port << "\n";
    if (!out.flush()) {
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

bool read_announcement(const std::string& path, Announcement& a) {
  // Only a small regular file is an announcement; opened without blocking,
  // so that a FIFO in the folder cannot hold a search.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat info {};
  char text[1024];
  ssize_t got = -1;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size < 1024) {
    while ((got = read(fd, text, sizeof text - 1)) < 0 && errno == EINTR) {
    }
  }
  close(fd);
  if (got < 0) return false;
  std::istringstream in(std::string(text, static_cast<std::size_t>(got)));
  Announcement r;
  int seen = 0;
  std::string key;
  long long value = 0;
  for (int i = 0; i < 16 && (in >> key >> value); ++i) {
    if (key == "version_major") r.version_major = static_cast<int>(value), seen |= 1;
    if (key == "process_id") r.process_id = value, seen |= 2;
    if (key == "livelink_port") r.livelink_port = static_cast<int>(value), seen |= 4;
    if (key == "query_port") r.query_port = static_cast<int>(value), seen |= 8;
  }
  if (seen != 15) return false;
  a = r;
  return true;
}

bool process_alive(std::int64_t process_id) {
  if (process_id <= 0 || process_id != static_cast<pid_t>(process_id)) return false;
  if (kill(static_cast<pid_t>(process_id), 0) != 0 && errno != EPERM) return false;
  // A renderer that ended but was not reaped yet no longer serves anyone.
  std::ifstream stat("/proc/" + std::to_string(process_id) + "/stat");
  std::string line;
  if (std::getline(stat, line)) {
    const auto paren = line.rfind(')');
    if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z') {
      return false;
    }
  }
  return true;
}

std::vector<Announcement> read_announcements(const std::string& folder) {
  std::vector<Announcement> result;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return result;
  // A folder holds a handful of renderers; the bound only guards against junk.
  for (int i = 0; i < 4096; ++i) {
    dirent* entry = readdir(dir);
    if (!entry) break;
    const std::string name = entry->d_name;
    if (!ends_with(name, ".instance")) continue;
    Announcement a;
    const std::string path = folder + "/" + name;
    if (!read_announcement(path, a)) continue;
    if (process_alive(a.process_id)) {
      result.push_back(a);
    } else if (a.process_id > 0 && path == announcement_path(folder, a.process_id)) {
      // A renderer that ended without removing its announcement (killed,
      // crashed): its announcement goes, so no search looks at it again.
      std::remove(path.c_str());
    }
  }
  closedir(dir);
  std::sort(result.begin(), result.end(), [](const Announcement& x, const Announcement& y) {
    return x.process_id < y.process_id;
  });
  return result;
}

int listen_loopback(int first, int last, int& bound_port) {
  if (first <= 0 || first > last || last > 65535) first = last = 0;
  for (int port = first; port <= last; ++port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = loopback(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 16) == 0) {
      socklen_t len = sizeof addr;
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
      bound_port = ntohs(addr.sin_port);
      return fd;
    }
    close(fd);
  }
  return -1;
}

int connect_loopback(int port, int timeout_ms) {
  if (port <= 0 || port > 65535) return -1;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Non-blocking, so a full backlog cannot hold the caller longer than the
  // timeout; a port where nothing listens is refused at once.
  const int fl = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  sockaddr_in addr = loopback(port);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, timeout_ms) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      rc = err == 0 ? 0 : -1;
    }
  }
  if (rc != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fl);
  set_timeouts(fd, timeout_ms);
  return fd;
}

bool loopback_listening(int port) {
  // On loopback a refusal comes at once; a listener whose queue stays full
  // for the whole query time answers no one either.
  const int fd = connect_loopback(port, query_timeout_ms);
  close_socket(fd);
  return fd >= 0;
}

bool send_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  // Each piece must go out within the timeout: a peer that stops reading
  // holds the sender once, not once per partial send.
  constexpr std::size_t piece = 1u << 20;
  while (size > 0) {
    std::size_t left = std::min(size, piece);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(io_timeout_ms);
    while (left > 0) {
      const ssize_t n = send(fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        p += n;
        left -= static_cast<std::size_t>(n);
        size -= static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;  // peer gone
      const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 deadline - std::chrono::steady_clock::now())
                                 .count();
      if (remaining <= 0) return false;  // stalled
      pollfd pfd{fd, POLLOUT, 0};
      const int ready = poll(&pfd, 1, static_cast<int>(remaining));
      if (ready == 0) return false;  // no room for the whole wait: stalled
    }
  }
  return true;
}

bool recv_line(int fd, std::string& line, int within_ms) {
  line.clear();
  if (fd < 0) return false;
  // The whole line within one timeout: a peer that trickles bytes, each
  // within the receive timeout, may not hold the caller once per byte.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(within_ms);
  while (line.size() <= max_line) {
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
                               deadline - std::chrono::steady_clock::now())
                               .count();
    if (remaining <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(remaining));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char c;
    const ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    line.push_back(c);
  }
  return false;
}

bool recv_all(int fd, std::string& out, std::size_t limit, int wait_ms, int within_ms) {
  out.clear();
  char buf[65536];
  // A peer that trickles bytes may not hold the caller for ever either.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(within_ms);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(wait_ms, remaining)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;  // nothing came in time
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (out.size() + static_cast<std::size_t>(n) > limit) return false;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

void close_socket(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace orvlive
