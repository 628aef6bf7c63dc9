// What the live link needs of the operating system, for POSIX and Windows
// alike: loopback sockets, process ids and the announcement files. Used by
// the renderer stand-in, its live-link library and their tests.
//
// A socket is an int on both systems: on Windows a SOCKET is a kernel handle,
// and handles are 32-bit values on 64-bit Windows too.
#ifndef ORV_LIVE_SYSTEM_H
#define ORV_LIVE_SYSTEM_H

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace orvlive::sys {

#ifdef _WIN32
using ssize_type = int;
constexpr int shut_send = SD_SEND;
#else
using ssize_type = ssize_t;
constexpr int shut_send = SHUT_WR;
#endif

// Winsock wants to be started once per process before its first socket;
// nothing to do elsewhere.
inline bool start_sockets() {
#ifdef _WIN32
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
#else
  return true;
#endif
}

// A TCP socket that programs started later do not inherit; -1 on failure.
inline int new_socket() {
#ifdef _WIN32
  if (!start_sockets()) return -1;
  const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
#else
  return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
}

#ifdef _WIN32
inline SOCKET handle(int fd) { return static_cast<SOCKET>(fd); }
#else
inline int handle(int fd) { return fd; }
#endif

inline void set_blocking(int fd, bool blocking) {
#ifdef _WIN32
  u_long mode = blocking ? 0 : 1;
  ioctlsocket(handle(fd), FIONBIO, &mode);
#else
  const int fl = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK));
#endif
}

// A connection waiting on a listening socket, non-blocking and not inherited;
// -1 when none waits.
inline int accept_socket(int listen_fd) {
#ifdef _WIN32
  const SOCKET s = accept(handle(listen_fd), nullptr, nullptr);
  if (s == INVALID_SOCKET) return -1;
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  const int fd = static_cast<int>(s);
  set_blocking(fd, false);
  return fd;
#else
  return accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
#endif
}

inline void set_option(int fd, int level, int name, int value) {
  setsockopt(handle(fd), level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

// A listener may bind a port whose earlier connections still linger. Not on
// Windows: there the option lets a second listener take a port in use.
inline void allow_quick_rebind(int fd) {
#ifdef _WIN32
  (void)fd;
#else
  set_option(fd, SOL_SOCKET, SO_REUSEADDR, 1);
#endif
}

// Send and receive timeouts of a blocking socket.
inline void set_timeouts(int fd, int timeout_ms) {
#ifdef _WIN32
  const DWORD ms = static_cast<DWORD>(timeout_ms);
  setsockopt(handle(fd), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  setsockopt(handle(fd), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
  timeval tv;
  tv.tv_sec = timeout_ms / 1000;
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#endif
}

inline sockaddr_in loopback(int port) {
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  return addr;
}

inline bool bind_and_listen(int fd, int port, int backlog) {
  sockaddr_in addr = loopback(port);
  return bind(handle(fd), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
         listen(handle(fd), backlog) == 0;
}

inline int local_port(int fd) {
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  socklen_t len = sizeof addr;
  if (getsockname(handle(fd), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

// The last socket call was interrupted by a signal, or would have waited.
inline bool interrupted() {
#ifdef _WIN32
  return WSAGetLastError() == WSAEINTR;
#else
  return errno == EINTR;
#endif
}
inline bool would_block() {
#ifdef _WIN32
  return WSAGetLastError() == WSAEWOULDBLOCK;
#else
  return errno == EAGAIN || errno == EWOULDBLOCK;
#endif
}

// Sends what fits now, never raising SIGPIPE. On POSIX it never waits; on
// Windows a blocking socket may wait for room up to its send timeout (the
// link's own sockets are non-blocking there).
inline ssize_type send_some(int fd, const void* data, std::size_t size) {
#ifdef _WIN32
  const int n = size > 0x40000000u ? 0x40000000 : static_cast<int>(size);
  return send(handle(fd), static_cast<const char*>(data), n, 0);
#else
  return send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
#endif
}

// Receives what is there; call it once the socket is readable.
inline ssize_type recv_some(int fd, void* data, std::size_t size) {
#ifdef _WIN32
  const int n = size > 0x40000000u ? 0x40000000 : static_cast<int>(size);
  return recv(handle(fd), static_cast<char*>(data), n, 0);
#else
  return recv(fd, data, size, MSG_DONTWAIT);
#endif
}

inline pollfd watch(int fd, short events) {
  pollfd p;
  p.fd = handle(fd);
  p.events = events;
  p.revents = 0;
  return p;
}

// poll on POSIX, WSAPoll on Windows: the number of ready sockets, 0 on
// timeout, negative on error.
inline int wait_for(pollfd* fds, std::size_t count, int timeout_ms) {
#ifdef _WIN32
  return WSAPoll(fds, static_cast<ULONG>(count), timeout_ms);
#else
  return poll(fds, count, timeout_ms);
#endif
}

// Connects a non-blocking socket to 127.0.0.1:port within timeout_ms; a
// refusal ends the wait at once.
inline bool connect_within(int fd, int port, int timeout_ms) {
  sockaddr_in addr = loopback(port);
  if (connect(handle(fd), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
#ifdef _WIN32
  if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
  // select, not WSAPoll: Windows reports a refused connection to select's
  // exception set, where some versions of WSAPoll never report it.
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(handle(fd), &writable);
  FD_SET(handle(fd), &failed);
  timeval tv;
  tv.tv_sec = timeout_ms / 1000;
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  if (select(0, nullptr, &writable, &failed, &tv) != 1 || !FD_ISSET(handle(fd), &writable)) {
    return false;
  }
#else
  if (errno != EINPROGRESS) return false;
  pollfd p{fd, POLLOUT, 0};
  if (poll(&p, 1, timeout_ms) != 1) return false;
#endif
  int err = 0;
  socklen_t len = sizeof err;
  getsockopt(handle(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
  return err == 0;
}

// Tells the peer that nothing more comes; it may still send.
inline void end_sending(int fd) {
  if (fd >= 0) shutdown(handle(fd), shut_send);
}

inline void close_socket(int fd) {
  if (fd < 0) return;
#ifdef _WIN32
  closesocket(handle(fd));
#else
  close(fd);
#endif
}

inline std::int64_t current_process_id() {
#ifdef _WIN32
  return static_cast<std::int64_t>(GetCurrentProcessId());
#else
  return getpid();
#endif
}

// Whether a process of that id runs (and, on POSIX, was not left unreaped).
inline bool process_alive(std::int64_t process_id) {
#ifdef _WIN32
  if (process_id <= 0 || process_id > 0xffffffffLL) return false;
  const HANDLE p =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process_id));
  if (!p) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(p, &code) && code == STILL_ACTIVE &&
                       WaitForSingleObject(p, 0) == WAIT_TIMEOUT;
  CloseHandle(p);
  return running;
#else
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
#endif
}

// Paths are UTF-8 text on both systems.
inline std::filesystem::path path_of(const std::string& utf8) {
  return std::filesystem::u8path(utf8);
}

// Reads a regular file smaller than max_bytes; anything else at the path
// (a FIFO, a device) is neither waited on nor read.
inline bool read_small_file(const std::string& path, std::size_t max_bytes, std::string& text) {
  text.clear();
#ifdef _WIN32
  // A name such as "CON.instance" opens a device: only what the folder lists
  // as a regular file is read.
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path_of(path), ec);
  if (ec || status.type() != std::filesystem::file_type::regular) return false;
  std::FILE* f = _wfopen(path_of(path).c_str(), L"rb");
  if (!f) return false;
  char buf[1024];
  const std::size_t got = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  if (got >= max_bytes || got >= sizeof buf) return false;
  text.assign(buf, got);
  return true;
#else
  // Opened without blocking, so that a FIFO cannot hold the reader.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat info {};
  char buf[1024];
  ssize_t got = -1;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::size_t>(info.st_size) < max_bytes) {
    const std::size_t room = max_bytes < sizeof buf ? max_bytes : sizeof buf;
    while ((got = read(fd, buf, room - 1)) < 0 && errno == EINTR) {
    }
  }
  close(fd);
  if (got < 0) return false;
  text.assign(buf, static_cast<std::size_t>(got));
  return true;
#endif
}

// A folder only this user may enter; true when it is there.
inline bool make_private_folder(const std::string& path) {
#ifdef _WIN32
  std::error_code ec;
  std::filesystem::create_directories(path_of(path), ec);
  return std::filesystem::is_directory(path_of(path), ec);
#else
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
#endif
}

// Puts from in to's place, replacing what is there.
inline bool replace_file(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return MoveFileExW(path_of(from).c_str(), path_of(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

inline void remove_file(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path_of(path), ec);
}

}  // namespace orvlive::sys

#endif
