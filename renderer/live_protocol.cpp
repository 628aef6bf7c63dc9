#include "live_protocol.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "live_system.h"

namespace orvlive {

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

#ifdef _WIN32
// The registry is the system's: renderers that read the same part of it
// (the scratch root named by $ORV_REGISTRY_ROOT, else the real hives) share
// a folder in the user's temporary folder.
std::string announcement_folder() {
  const char* root = std::getenv("ORV_REGISTRY_ROOT");
  std::string name = root && *root ? root : "registry";
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.';
    if (!plain) c = '_';
  }
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  return (temp / "orvane-renderers" / name).u8string();
}
#else
// Beside the registry file named by $ORV_REGISTRY_FILE, else the per-user
// default.
std::string announcement_folder() {
  const char* env = std::getenv("ORV_REGISTRY_FILE");
  if (env && *env) return std::string(env) + ".instances";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/orvane/registry.reg.instances";
}
#endif

std::string announcement_path(const std::string& folder, std::int64_t process_id) {
  return folder + "/" + std::to_string(process_id) + ".instance";
}

bool write_announcement(const std::string& folder, const Announcement& a) {
  if (!sys::make_private_folder(folder)) return false;
  const std::string path = announcement_path(folder, a.process_id);
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(sys::path_of(temp), std::ios::trunc);
    out << "version_major " << a.version_major << "\nprocess_id " << a.process_id
        << "\nlivelink_port " << a.livelink_port << "\nquery_port " << a.query_port << "\n";
    if (!out.flush()) {
      out.close();
      sys::remove_file(temp);
      return false;
    }
  }
  if (!sys::replace_file(temp, path)) {
    sys::remove_file(temp);
    return false;
  }
  return true;
}

bool read_announcement(const std::string& path, Announcement& a) {
  // Only a small regular file is an announcement.
  std::string text;
  if (!sys::read_small_file(path, 1024, text)) return false;
  std::istringstream in(text);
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

bool process_alive(std::int64_t process_id) { return sys::process_alive(process_id); }

std::vector<Announcement> read_announcements(const std::string& folder) {
  std::vector<Announcement> result;
  std::error_code ec;
  std::filesystem::directory_iterator it(sys::path_of(folder), ec);
  // A folder holds a handful of renderers; the bound only guards against junk.
  for (int i = 0; i < 4096 && !ec && it != std::filesystem::directory_iterator(); ++i) {
    const std::string name = it->path().filename().u8string();
    it.increment(ec);
    if (!ends_with(name, ".instance")) continue;
    Announcement a;
    const std::string path = folder + "/" + name;
    if (!read_announcement(path, a)) continue;
    if (process_alive(a.process_id)) {
      result.push_back(a);
    } else if (a.process_id > 0 && path == announcement_path(folder, a.process_id)) {
      // A renderer that ended without removing its announcement (killed,
      // crashed): its announcement goes, so no search looks at it again.
      sys::remove_file(path);
    }
  }
  std::sort(result.begin(), result.end(), [](const Announcement& x, const Announcement& y) {
    return x.process_id < y.process_id;
  });
  return result;
}

int listen_loopback(int first, int last, int& bound_port) {
  if (first <= 0 || first > last || last > 65535) first = last = 0;
  for (int port = first; port <= last; ++port) {
    const int fd = sys::new_socket();
    if (fd < 0) return -1;
    sys::allow_quick_rebind(fd);
    if (sys::bind_and_listen(fd, port, 16)) {
      bound_port = sys::local_port(fd);
      return fd;
    }
    sys::close_socket(fd);
  }
  return -1;
}

int connect_loopback(int port, int timeout_ms) {
  if (port <= 0 || port > 65535) return -1;
  const int fd = sys::new_socket();
  if (fd < 0) return -1;
  // Non-blocking, so a full backlog cannot hold the caller longer than the
  // timeout; a port where nothing listens is refused at once.
  sys::set_blocking(fd, false);
  if (!sys::connect_within(fd, port, timeout_ms)) {
    sys::close_socket(fd);
    return -1;
  }
#ifndef _WIN32
  // Windows cannot send without waiting on a blocking socket: there the
  // link's socket stays non-blocking and every wait is the link's own.
  sys::set_blocking(fd, true);
#endif
  sys::set_timeouts(fd, timeout_ms);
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
      const auto n = sys::send_some(fd, p, left);
      if (n > 0) {
        p += n;
        left -= static_cast<std::size_t>(n);
        size -= static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && sys::interrupted()) continue;
      if (n == 0 || !sys::would_block()) return false;  // peer gone
      const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 deadline - std::chrono::steady_clock::now())
                                 .count();
      if (remaining <= 0) return false;  // stalled
      pollfd pfd = sys::watch(fd, POLLOUT);
      const int ready = sys::wait_for(&pfd, 1, static_cast<int>(remaining));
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
    pollfd p = sys::watch(fd, POLLIN);
    const int ready = sys::wait_for(&p, 1, static_cast<int>(remaining));
    if (ready < 0 && sys::interrupted()) continue;
    if (ready <= 0) return false;
    char c;
    const auto n = sys::recv_some(fd, &c, 1);
    if (n < 0 && (sys::interrupted() || sys::would_block())) continue;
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
    pollfd p = sys::watch(fd, POLLIN);
    const int ready =
        sys::wait_for(&p, 1, static_cast<int>(std::min<long long>(wait_ms, remaining)));
    if (ready < 0 && sys::interrupted()) continue;
    if (ready <= 0) return false;  // nothing came in time
    const auto n = sys::recv_some(fd, buf, sizeof buf);
    if (n < 0 && (sys::interrupted() || sys::would_block())) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (out.size() + static_cast<std::size_t>(n) > limit) return false;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

void close_socket(int fd) { sys::close_socket(fd); }

void end_sending(int fd) { sys::end_sending(fd); }

}  // namespace orvlive
