// Renderer stand-in: a small program that behaves, towards the live link,
// like a running renderer. It finds its installation in the registry, listens
// on loopback, announces itself, keeps the models that live streams send it
// and describes them as XML. It renders nothing.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "live_protocol.h"
#include "live_system.h"
#include "platform.h"
#include "renderer_scene.h"

#ifndef _WIN32
#include <limits.h>
#endif

namespace {

// ---- what differs between the systems

volatile std::sig_atomic_t stop_requested = 0;

void on_stop_signal(int) { stop_requested = 1; }

// Termination and interruption end the renderer in order (its announcement
// goes); a client gone mid-reply raises nothing.
void handle_stop_signals() {
#ifdef _WIN32
  std::signal(SIGTERM, on_stop_signal);
  std::signal(SIGINT, on_stop_signal);
#else
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
#endif
}

#ifndef _WIN32
std::string real_path(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}
#endif

// Whether path names this program's own file.
bool is_this_program(const std::string& path) {
#ifdef _WIN32
  wchar_t self[32768];
  const DWORD n = GetModuleFileNameW(nullptr, self, 32768);
  if (n == 0 || n >= 32768) return false;
  std::error_code ec;
  return std::filesystem::equivalent(orvlive::sys::path_of(path), std::filesystem::path(self), ec);
#else
  const std::string self = real_path("/proc/self/exe");
  return !self.empty() && real_path(path) == self;
#endif
}

// ----

// What the renderer learns from its installation key.
struct Settings {
  int version = 8;
  int first_port = 0;
  int last_port = 0;
  bool report_port = true;
  int idle_seconds = 600;
  // A live link that sends nothing for this long is closed, so that silent
  // links cannot hold every place.
  int link_idle_seconds = 60;
  std::string dump_folder;
  // How many bytes one live stream may bring, and what all streams under
  // way may hold in memory together.
  std::size_t max_stream_bytes = std::size_t(2) << 30;
  std::size_t max_buffered_bytes = std::size_t(4) << 30;
};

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
  const platform::RegistryReading reading;  // one reading for the whole search
  for (platform::Hive hive : {platform::Hive::current_user, platform::Hive::local_machine}) {
    for (int v = 99; v >= 1; --v) {
      platform::RegistryKeyPtr key(
          platform::registry_open(hive, L"SOFTWARE\\Orvane\\Brelvin " + std::to_wstring(v)));
      std::wstring bin;
      if (!key || !platform::registry_read_text(key.get(), L"BinName", 2048, bin)) continue;
      if (!is_this_program(platform::wide_to_utf8(bin))) continue;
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
      int link_idle = 0;
      if (read_int(key.get(), L"RendererLinkIdleSeconds", link_idle) && link_idle > 0) {
        s.link_idle_seconds = link_idle;
      }
      // Numbers, so that bounds up to 4 GiB can be given.
      std::uint32_t limit = 0;
      if (platform::registry_read_number(key.get(), L"RendererMaxStreamBytes", limit) &&
          limit > 0) {
        s.max_stream_bytes = limit;
      }
      if (platform::registry_read_number(key.get(), L"RendererMaxBufferedBytes", limit) &&
          limit > 0) {
        s.max_buffered_bytes = limit;
      }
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

enum class ConnState { request, live, reply };

struct Connection {
  int fd = -1;
  ConnState state = ConnState::request;
  std::string head;
  // A live stream: what it reads into, the models it brought so far, how
  // many bytes came and what it counts against the bound of all streams.
  std::vector<char> piece;
  orvrender::StreamModels models;
  std::size_t received = 0;
  std::size_t holds = 0;
  std::FILE* dump = nullptr;
  std::string dump_path;
  bool dump_failed = false;
  // A reply still to send, a piece at a time; the connection ends once it
  // is out.
  std::string out;
  std::size_t out_sent = 0;
  std::optional<orvrender::SceneDescription> describing;
  // A request line, or a reply, must be through by then; a live stream must
  // have sent something since.
  std::chrono::steady_clock::time_point deadline;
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
    orvlive::sys::set_blocking(listen_fd, false);
    folder = orvlive::announcement_folder();
    orvlive::Announcement a;
    a.version_major = settings.version;
    a.process_id = orvlive::sys::current_process_id();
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
    // Streams still under way were not taken whole: they get no "KEPT".
    for (auto& c : connections) finish(c, false);
    orvlive::close_socket(listen_fd);
    return 0;
  }

 private:
  using clock = std::chrono::steady_clock;
  static constexpr std::size_t max_connections = 32;
  // What a live stream reads at a time, at most.
  static constexpr std::size_t piece_bytes = 1u << 20;
  // A client sends its request line at once; one that has not within this
  // time is dropped, so that silent connections cannot hold every place.
  static constexpr auto request_time = std::chrono::seconds(3);
  // A reply that a client does not take within this time ends its
  // connection; the other connections are served meanwhile.
  static constexpr auto reply_time = std::chrono::milliseconds(orvlive::io_timeout_ms);

  void loop() {
    last_activity = clock::now();
    const auto idle = std::chrono::seconds(settings.idle_seconds);
    while (!stop_requested && !stopping) {
      std::vector<pollfd> fds;
      fds.push_back(orvlive::sys::watch(listen_fd, POLLIN));
      for (auto& c : connections) {
        fds.push_back(orvlive::sys::watch(c.fd, c.state == ConnState::reply ? POLLOUT : POLLIN));
      }
      const int n = orvlive::sys::wait_for(fds.data(), fds.size(), 200);
      if (n > 0 && (fds[0].revents & POLLIN)) accept_new();
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        try {
          serve(connections[i - 1]);
        } catch (const std::bad_alloc&) {
          Connection& c = connections[i - 1];
          if (c.state == ConnState::live) {
            refuse(c, "no memory for it");
          } else {
            drop(c);
          }
        }
      }
      drop_late(clock::now());
      connections.erase(std::remove_if(connections.begin(), connections.end(),
                                       [](const Connection& c) { return c.fd < 0; }),
                        connections.end());
      // Nothing happened for the idle time: no one needs this renderer,
      // not even a link that was opened and forgotten. Connections that were
      // refused or never said what they want are no use of it.
      if (clock::now() - last_activity > idle) break;
    }
  }

  void accept_new() {
    for (int i = 0; i < 8; ++i) {
      const int fd = orvlive::sys::accept_socket(listen_fd);
      if (fd < 0) return;
      if (connections.size() >= max_connections) {
        orvlive::sys::close_socket(fd);
        continue;
      }
      Connection c;
      c.fd = fd;
      c.deadline = clock::now() + request_time;
      connections.push_back(std::move(c));
    }
  }

  // Connections that did not send their request line, or did not take their
  // reply, in time, and live streams that went silent.
  void drop_late(clock::time_point now) {
    for (auto& c : connections) {
      if (c.fd < 0 || now <= c.deadline) continue;
      if (c.state == ConnState::live) {
        refuse(c, "it sent nothing for " + std::to_string(settings.link_idle_seconds) + " seconds");
      } else {
        drop(c);
      }
    }
  }

  void serve(Connection& c) {
    if (c.state == ConnState::reply) return send_pending(c);
    // Reads what is there, at most a few buffers per round so that no one
    // connection starves the others: a stream is read as it comes, and a
    // buffer of small models takes some milliseconds to read.
    char head[orvlive::max_line + 1];
    for (int round = 0; round < 8 && c.fd >= 0 && c.state != ConnState::reply; ++round) {
      const bool live = c.state == ConnState::live;
      char* into = live ? c.piece.data() : head;
      const std::size_t space = live ? c.piece.size() : sizeof head;
      const auto n = orvlive::sys::recv_some(c.fd, into, space);
      if (n < 0 && orvlive::sys::interrupted()) continue;
      if (n < 0 && orvlive::sys::would_block()) return;
      if (n <= 0) {  // the end of a stream, or a dropped connection
        finish(c, n == 0);
        return;
      }
      if (live) {
        take(c, into, static_cast<std::size_t>(n));
      } else {
        request(c, head, static_cast<std::size_t>(n));
      }
    }
  }

  // Bytes of a live stream, read as they come: only the names of its models
  // stay (and the dump keeps the bytes).
  void take(Connection& c, const char* bytes, std::size_t n) {
    last_activity = clock::now();
    c.deadline = last_activity + std::chrono::seconds(settings.link_idle_seconds);
    if (n > settings.max_stream_bytes - c.received) {
      return refuse(c, "it is larger than " + std::to_string(settings.max_stream_bytes) + " bytes");
    }
    c.received += n;
    if (c.dump && std::fwrite(bytes, 1, n, c.dump) != n) c.dump_failed = true;
    // The names a stream brings may take half its bound (at least a piece),
    // so that a stream at its bound (one long name, or many small models)
    // holds the renderer within one and a half times it.
    const std::size_t others = buffered - c.holds;
    const std::size_t shared = settings.max_buffered_bytes - others - c.piece.size();
    const std::size_t own = std::max(settings.max_stream_bytes / 2, piece_bytes);
    const bool fits = c.models.feed(bytes, n, std::min(shared, own));
    c.holds = c.piece.size() + c.models.held();
    buffered = others + c.holds;
    if (fits) return;
    refuse(c, own <= shared
                  ? "the names of its models would take more than " + std::to_string(own) + " bytes"
                  : "all live streams together would hold more than " +
                        std::to_string(settings.max_buffered_bytes) + " bytes");
  }

  void request(Connection& c, const char* data, std::size_t n) {
    const char* nl = static_cast<const char*>(std::memchr(data, '\n', n));
    const std::size_t take_line = nl ? static_cast<std::size_t>(nl - data) : n;
    c.head.append(data, take_line);
    if (c.head.size() > orvlive::max_line) return drop(c);
    if (!nl) return;
    last_activity = clock::now();
    const std::string line = c.head;
    const std::size_t rest = n - take_line - 1;
    if (line.rfind(orvlive::live_request, 0) == 0) {
      // A stream takes its buffer at once: without room for it the stream is
      // refused before it begins.
      const std::size_t piece = std::min(piece_bytes, settings.max_stream_bytes);
      if (buffered + piece > settings.max_buffered_bytes) {
        const std::string why = "the live streams under way hold " + std::to_string(buffered) +
                                " of at most " + std::to_string(settings.max_buffered_bytes) +
                                " bytes";
        std::fprintf(stderr, "brelvin_renderer: live stream refused: %s\n", why.c_str());
        const std::string text = std::string(orvlive::refused_reply) + " " + why + "\n";
        orvlive::send_all(c.fd, text.data(), text.size());
        return drop(c);
      }
      // Three bytes always fit a fresh connection's send buffer.
      orvlive::send_all(c.fd, "OK\n", 3);
      c.state = ConnState::live;
      c.piece.resize(piece);
      c.holds = piece;
      buffered += piece;
      c.deadline = clock::now() + std::chrono::seconds(settings.link_idle_seconds);
      open_dump(c);
      if (rest > 0) take(c, nl + 1, rest);
    } else if (line == orvlive::scene_request) {
      describe(c);
    } else if (line == orvlive::stop_request) {
      orvlive::send_all(c.fd, "OK\n", 3);
      drop(c);
      stopping = true;
    } else {
      drop(c);
    }
  }

  // whole: the client ended its sending side, so every byte arrived. Only
  // then do its models count, and its dump stay.
  void finish(Connection& c, bool whole) {
    if (c.fd < 0) return;
    if (c.state != ConnState::live) return drop(c);
    if (whole) {
      if (!c.models.may_end()) return refuse(c, "it ends inside a statement");
      if (!close_dump(c, true)) return refuse(c, "its dump could not be written");
      scene.keep(c.models.finish());
      // "KEPT" tells a live client that the whole stream arrived, is in the
      // scene (a query that follows sees its models) and in the dump.
      // Nothing but "OK" went out before on this connection, so the line
      // fits its send buffer.
      const std::string line = std::string(orvlive::kept_reply) + "\n";
      orvlive::send_all(c.fd, line.data(), line.size());
    } else {
      close_dump(c, false);
    }
    drop(c);
    give_back(c);
  }

  // Ends a live stream past its bounds, or silent: nothing of it is kept.
  void refuse(Connection& c, const std::string& why) {
    std::fprintf(stderr, "brelvin_renderer: live stream refused: %s\n", why.c_str());
    close_dump(c, false);
    // The client may be sending still and miss the line; it sees no "KEPT"
    // either way.
    const std::string line = std::string(orvlive::dropped_reply) + " " + why + "\n";
    orvlive::send_all(c.fd, line.data(), line.size());
    drop(c);
    give_back(c);
  }

  // What the stream held goes back.
  void give_back(Connection& c) {
    buffered -= c.holds;
    c.holds = 0;
    std::vector<char>().swap(c.piece);
    c.models = orvrender::StreamModels();
  }

  void drop(Connection& c) {
    orvlive::close_socket(c.fd);
    c.fd = -1;
  }

  // The scene's description goes out as the client takes it, made a piece
  // at a time, without waiting for a slow client; the connection closes
  // after.
  void describe(Connection& c) {
    c.state = ConnState::reply;
    c.describing.emplace(scene);
    c.out.clear();
    c.out_sent = 0;
    c.deadline = clock::now() + reply_time;
    send_pending(c);
  }

  void send_pending(Connection& c) {
    // A few pieces a round, so that a client that takes a long description
    // quickly does not hold up the others.
    for (int pieces = 0; pieces < 8; ++pieces) {
      while (c.out_sent < c.out.size()) {
        const auto n =
            orvlive::sys::send_some(c.fd, c.out.data() + c.out_sent, c.out.size() - c.out_sent);
        if (n < 0 && orvlive::sys::interrupted()) continue;
        if (n < 0 && orvlive::sys::would_block()) return;  // wait for room
        if (n <= 0) return drop(c);                        // client gone
        c.out_sent += static_cast<std::size_t>(n);
      }
      c.out.clear();
      c.out_sent = 0;
      if (!c.describing || !c.describing->next(scene, c.out)) return drop(c);
    }
  }

  void open_dump(Connection& c) {
    if (settings.dump_folder.empty()) return;
    c.dump_path = settings.dump_folder + "/stream-" + std::to_string(++streams) + ".brv";
    c.dump = std::fopen(c.dump_path.c_str(), "wb");
    c.dump_failed = c.dump == nullptr;
  }

  // A stream not taken whole leaves no dump. True when the dump is kept
  // whole.
  bool close_dump(Connection& c, bool keep) {
    if (!c.dump) return !c.dump_failed;
    const bool written = std::fclose(c.dump) == 0 && !c.dump_failed;
    c.dump = nullptr;
    if (keep && written) return true;
    std::remove(c.dump_path.c_str());
    return false;
  }

  Settings settings;
  int listen_fd = -1;
  std::string folder;
  std::vector<Connection> connections;
  orvrender::SceneModels scene;
  // Storage that the live streams hold together.
  std::size_t buffered = 0;
  clock::time_point last_activity;
  bool stopping = false;
  int streams = 0;
};

}  // namespace

int main() {
  handle_stop_signals();
  Renderer renderer(read_settings());
  return renderer.run();
}
