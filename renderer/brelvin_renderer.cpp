// Renderer stand-in: a small program that behaves, towards the live link,
// like a running renderer. It finds its installation in the registry, listens
// on loopback, announces itself, keeps the models that live streams send it
// and describes them as XML. It renders nothing.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "live_protocol.h"
#include "platform.h"
#include "renderer_scene.h"

namespace {

volatile sig_atomic_t stop_requested = 0;

void on_stop_signal(int) { stop_requested = 1; }

// What the renderer learns from its installation key.
struct Settings {
  int version = 8;
  int first_port = 0;
  int last_port = 0;
  bool report_port = true;
  int idle_seconds = 600;
  std::string dump_folder;
};

std::string real_path(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

bool read_int(const platform::RegistryKey* key, const wchar_t* name, int& value) {
  std::uint32_t number = 0;
  if (platform::registry_read_number(key, name, number)) {
    value = static_cast<int>(number);
    return true;
  }
  std::wstring text;
  if (platform::registry_read_text(key, name, 512, text)) {
    value = std::atoi(platform::wide_to_utf8(text).c_str());
    return true;
  }
  return false;
}

// The installation key whose "BinName" is this program; without one the
// renderer runs as version 8 on a port of the system's choosing.
Settings read_settings() {
  Settings s;
  const std::string self = real_path("/proc/self/exe");
  for (platform::Hive hive : {platform::Hive::current_user, platform::Hive::local_machine}) {
    for (int v = 99; v >= 1; --v) {
      platform::RegistryKeyPtr key(
          platform::registry_open(hive, L"SOFTWARE\\Orvane\\Brelvin " + std::to_wstring(v)));
      std::wstring bin;
      if (!key || !platform::registry_read_text(key.get(), L"BinName", 2048, bin)) continue;
      if (self.empty() || real_path(platform::wide_to_utf8(bin)) != self) continue;
      s.version = v;
      int first = 0, last = 0;
      if (read_int(key.get(), L"LiveLinkPort", first) &&
          read_int(key.get(), L"LiveLinkMaxPort", last)) {
        s.first_port = first;
        s.last_port = last;
      }
      int report = 1;
      if (read_int(key.get(), L"RendererReportsPort", report)) s.report_port = report != 0;
      int idle = 0;
      if (read_int(key.get(), L"RendererIdleSeconds", idle) && idle > 0) s.idle_seconds = idle;
      std::wstring dump;
      if (platform::registry_read_text(key.get(), L"RendererDumpFolder", 2048, dump)) {
        s.dump_folder = platform::wide_to_utf8(dump);
      }
      return s;
    }
  }
  std::fprintf(stderr,
               "brelvin_renderer: no installation names this program; running as version 8\n");
  return s;
}

enum class ConnState { request, live };

// The bytes of one live stream. Its storage is handed on to the next stream,
// so that a renderer that receives the same large model again allocates
// nothing.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  // A buffer moved from is empty: no storage and no room, so that the next
  // tail() allocates instead of handing out the storage it no longer has.
  ByteBuffer(ByteBuffer&& other) noexcept { *this = std::move(other); }
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
      bytes = std::move(other.bytes);
      used = std::exchange(other.used, 0);
      cap = std::exchange(other.cap, 0);
    }
    return *this;
  }

  // Room for at least n more bytes after the end.
  char* tail(std::size_t n) {
    if (cap - used < n) {
      const std::size_t grown = std::max(2 * cap, used + n);
      std::unique_ptr<char[]> bigger(new char[grown]);
      if (used) std::memcpy(bigger.get(), bytes.get(), used);
      bytes = std::move(bigger);
      cap = grown;
    }
    return bytes.get() + used;
  }
  void grow(std::size_t n) { used += n; }
  const char* data() const { return bytes.get(); }
  std::size_t size() const { return used; }
  void clear() { used = 0; }

 private:
  std::unique_ptr<char[]> bytes;
  std::size_t used = 0;
  std::size_t cap = 0;
};

struct Connection {
  int fd = -1;
  ConnState state = ConnState::request;
  std::string head;
  ByteBuffer received;
  std::FILE* dump = nullptr;
};

class Renderer {
 public:
  explicit Renderer(const Settings& s) : settings(s) {}

  int run() {
    int port = 0;
    listen_fd = orvlive::listen_loopback(settings.first_port, settings.last_port, port);
    if (listen_fd < 0) {
      std::fprintf(stderr, "brelvin_renderer: no free loopback port\n");
      return 1;
    }
    fcntl(listen_fd, F_SETFL, fcntl(listen_fd, F_GETFL, 0) | O_NONBLOCK);
    folder = orvlive::announcement_folder();
    orvlive::Announcement a;
    a.version_major = settings.version;
    a.process_id = getpid();
    a.livelink_port = settings.report_port ? port : 0;
    a.query_port = port;
    if (!orvlive::write_announcement(folder, a)) {
      std::fprintf(stderr, "brelvin_renderer: cannot announce in %s\n", folder.c_str());
      orvlive::close_socket(listen_fd);
      return 1;
    }
    std::printf("brelvin_renderer: version %d, process %lld, port %d\n", settings.version,
                static_cast<long long>(a.process_id), port);
    std::fflush(stdout);
    loop();
    std::remove(orvlive::announcement_path(folder, a.process_id).c_str());
    for (auto& c : connections) finish(c);
    orvlive::close_socket(listen_fd);
    return 0;
  }

 private:
  using clock = std::chrono::steady_clock;
  static constexpr std::size_t max_connections = 32;
  static constexpr std::size_t max_stream = std::size_t(2) << 30;

  void loop() {
    auto last_activity = clock::now();
    const auto idle = std::chrono::seconds(settings.idle_seconds);
    while (!stop_requested && !stopping) {
      std::vector<pollfd> fds;
      fds.push_back({listen_fd, POLLIN, 0});
      for (auto& c : connections) fds.push_back({c.fd, POLLIN, 0});
      const int n = poll(fds.data(), fds.size(), 200);
      if (n > 0) last_activity = clock::now();
      if (n > 0 && (fds[0].revents & POLLIN)) accept_new();
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        try {
          serve(connections[i - 1]);
        } catch (const std::bad_alloc&) {
          abandon(connections[i - 1]);  // no memory for this stream: it ends here
        }
      }
      connections.erase(std::remove_if(connections.begin(), connections.end(),
                                       [](const Connection& c) { return c.fd < 0; }),
                        connections.end());
      // Nothing happened for the idle time: no one needs this renderer,
      // not even a link that was opened and forgotten.
      if (clock::now() - last_activity > idle) break;
    }
  }

  void accept_new() {
    for (int i = 0; i < 8; ++i) {
      const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      if (connections.size() >= max_connections) {
        close(fd);
        continue;
      }
      Connection c;
      c.fd = fd;
      connections.push_back(std::move(c));
    }
  }

  // Reads what is there, at most a few buffers per round so that no one
  // connection starves the others.
  void serve(Connection& c) {
    constexpr std::size_t piece = 1u << 20;
    char head[orvlive::max_line + 1];
    for (int round = 0; round < 64 && c.fd >= 0; ++round) {
      const bool live = c.state == ConnState::live;
      // A live stream goes straight into its buffer, without a copy.
      char* into = live ? c.received.tail(piece) : head;
      const ssize_t n = recv(c.fd, into, live ? piece : sizeof head, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {  // the end of a stream, or a dropped connection
        finish(c);
        return;
      }
      if (live) {
        if (c.dump) std::fwrite(into, 1, static_cast<std::size_t>(n), c.dump);
        c.received.grow(static_cast<std::size_t>(n));
        // A stream beyond all reason ends like a dropped one.
        if (c.received.size() > max_stream) return finish(c);
      } else {
        request(c, head, static_cast<std::size_t>(n));
      }
    }
  }

  void request(Connection& c, const char* data, std::size_t n) {
    const char* nl = static_cast<const char*>(std::memchr(data, '\n', n));
    const std::size_t take = nl ? static_cast<std::size_t>(nl - data) : n;
    c.head.append(data, take);
    if (c.head.size() > orvlive::max_line) return drop(c);
    if (!nl) return;
    const std::string line = c.head;
    const std::size_t rest = n - take - 1;
    if (line.rfind(orvlive::live_request, 0) == 0) {
      reply(c, std::string(orvlive::ok_reply) + "\n");
      c.state = ConnState::live;
      c.received = std::move(spare);
      c.received.clear();
      open_dump(c);
      if (rest > 0) {
        if (c.dump) std::fwrite(nl + 1, 1, rest, c.dump);
        std::memcpy(c.received.tail(rest), nl + 1, rest);
        c.received.grow(rest);
      }
    } else if (line == orvlive::scene_request) {
      reply(c, scene.xml());
      drop(c);
    } else if (line == orvlive::stop_request) {
      reply(c, std::string(orvlive::ok_reply) + "\n");
      drop(c);
      stopping = true;
    } else {
      drop(c);
    }
  }

  void finish(Connection& c) {
    if (c.fd < 0) return;
    if (c.dump) std::fclose(c.dump);
    c.dump = nullptr;
    // Closing tells a live client that the whole stream arrived (and is in
    // the dump). Reading it follows; a query that comes meanwhile is served
    // after it, so it sees the models.
    drop(c);
    if (c.state != ConnState::live) return;
    orvrender::StreamModels models;
    models.feed(c.received.data(), c.received.size());
    scene.keep(models.finish());
    spare = std::move(c.received);
  }

  void abandon(Connection& c) {
    if (c.dump) std::fclose(c.dump);
    c.dump = nullptr;
    drop(c);
  }

  void drop(Connection& c) {
    orvlive::close_socket(c.fd);
    c.fd = -1;
  }

  // Replies are small; send_all waits for room within its timeout.
  void reply(Connection& c, const std::string& text) {
    orvlive::send_all(c.fd, text.data(), text.size());
  }

  void open_dump(Connection& c) {
    if (settings.dump_folder.empty()) return;
    const std::string path = settings.dump_folder + "/stream-" + std::to_string(++streams) + ".brv";
    c.dump = std::fopen(path.c_str(), "wb");
  }

  Settings settings;
  int listen_fd = -1;
  std::string folder;
  std::vector<Connection> connections;
  orvrender::SceneModels scene;
  ByteBuffer spare;
  bool stopping = false;
  int streams = 0;
};

}  // namespace

int main() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  Renderer renderer(read_settings());
  return renderer.run();
}
