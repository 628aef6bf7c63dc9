// How long Render and Update may hold the host when a peer misbehaves: a
// renderer (or anything listening where an announcement points) that
// trickles its replies, never answers, is announced many times, sits in the
// registry's port range, or goes on sending after a live stream. The host is
// held at most the polling for a starting renderer plus a few seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "RepeatLinkFactory.h"
#include "brelvinlive_loader.h"
#include "test_live_support.h"

namespace {

namespace sys = orvlive::sys;
using livetest::Installation;
using livetest::Sandbox;
using Clock = std::chrono::steady_clock;

// What the factory's search may take beyond the polling for a starting
// renderer.
constexpr double slack_seconds = 5.0;

// A loopback peer on its own thread that passes for a renderer of this
// process and answers as told.
class HostilePeer {
 public:
  struct Behaviour {
    std::string scene = "<scene><modelsets><modelset modelset=\"active\"/></modelsets></scene>";
    // Above 0: a scene reply goes out one byte in this many milliseconds.
    int trickle_ms = 0;
    // Takes connections and their requests and never answers.
    bool silent = false;
    // After a live stream ends, sends one byte in this many milliseconds
    // instead of closing.
    int trickle_after_stream_ms = 0;
    // This many scene queries are refused at once, the connection reset (a
    // renderer that lists itself before it takes queries).
    int refused_queries = 0;
  };

  // Listens on port (any free one for 0); port() is 0 when it could not.
  explicit HostilePeer(Behaviour b, int port = 0) : behaviour(std::move(b)) {
    listen_fd = orvlive::listen_loopback(port, port, bound_port);
    if (listen_fd >= 0) worker = std::thread([this] { serve(); });
  }
  ~HostilePeer() { stop(); }
  HostilePeer(const HostilePeer&) = delete;
  HostilePeer& operator=(const HostilePeer&) = delete;

  int port() const { return listen_fd >= 0 ? bound_port : 0; }

  // Live links it took.
  int links() const { return links_taken; }

  // Announces the peer as a renderer of the given version with this
  // process's id, in the file the library looks up for it, or in another.
  bool announce(const Sandbox& box, int version, const std::string& file = "") const {
    orvlive::Announcement a;
    a.version_major = version;
    a.process_id = livetest::own_pid();
    a.livelink_port = a.query_port = port();
    if (!orvlive::write_announcement(box.announcements(), a)) return false;
    if (file.empty()) return true;
    const std::string own = orvlive::announcement_path(box.announcements(), livetest::own_pid());
    return livetest::copy_file(own, box.announcements() + "/" + file, 0600);
  }

  // Closes every connection: whatever waits on the peer ends.
  void stop() {
    stopping = true;
    if (worker.joinable()) worker.join();
    orvlive::close_socket(listen_fd);
    listen_fd = -1;
  }

 private:
  struct Conn {
    int fd = -1;
    std::string head;
    enum { request, scene, stream, after_stream } state = request;
    std::size_t sent = 0;
    Clock::time_point next;
  };

  void serve() {
    std::vector<Conn> conns;
    while (!stopping) {
      std::vector<pollfd> fds{sys::watch(listen_fd, POLLIN)};
      for (const Conn& c : conns) fds.push_back(sys::watch(c.fd, POLLIN));
      sys::wait_for(fds.data(), fds.size(), 20);
      if (fds[0].revents & POLLIN) {
        const int fd = sys::accept_socket(listen_fd);
        if (fd >= 0) {
          Conn c;
          c.fd = fd;
          conns.push_back(c);
        }
      }
      for (std::size_t i = 0; i < conns.size(); ++i) {
        if (!step(conns[i], fds.size() > i + 1 && (fds[i + 1].revents != 0))) {
          orvlive::close_socket(conns[i].fd);
          conns[i].fd = -1;
        }
      }
      conns.erase(
          std::remove_if(conns.begin(), conns.end(), [](const Conn& c) { return c.fd < 0; }),
          conns.end());
    }
    for (Conn& c : conns) orvlive::close_socket(c.fd);
  }

  // False when the connection ends.
  bool step(Conn& c, bool readable) {
    char buf[4096];
    // Once the stream ended there is nothing more to read.
    if (readable && c.state != Conn::after_stream) {
      const auto n = sys::recv_some(c.fd, buf, sizeof buf);
      if (n == 0 && c.state == Conn::stream) {
        if (behaviour.trickle_after_stream_ms <= 0) return false;
        c.state = Conn::after_stream;
      } else if (n == 0) {
        return false;
      } else if (n > 0 && c.state == Conn::request) {
        c.head.append(buf, static_cast<std::size_t>(n));
        const auto nl = c.head.find('\n');
        if (nl != std::string::npos && !behaviour.silent) {
          const std::string line = c.head.substr(0, nl);
          if (line == orvlive::scene_request) {
            if (refused < behaviour.refused_queries) {
              ++refused;
              // Reset, not closed: the query fails at once.
              linger reset{};
              reset.l_onoff = 1;
              reset.l_linger = 0;
              setsockopt(sys::handle(c.fd), SOL_SOCKET, SO_LINGER,
                         reinterpret_cast<const char*>(&reset), sizeof reset);
              return false;
            }
            c.state = Conn::scene;
          } else if (line.rfind(orvlive::live_request, 0) == 0) {
            if (sys::send_some(c.fd, "OK\n", 3) != 3) return false;
            ++links_taken;
            c.state = Conn::stream;
          } else {
            return false;
          }
        }
      }
    }
    const auto now = Clock::now();
    if (c.state == Conn::scene) {
      if (behaviour.trickle_ms <= 0) {
        sys::send_some(c.fd, behaviour.scene.data(), behaviour.scene.size());
        return false;
      }
      if (now >= c.next) {
        const char byte = behaviour.scene[c.sent++ % behaviour.scene.size()];
        if (sys::send_some(c.fd, &byte, 1) != 1) return false;
        c.next = now + std::chrono::milliseconds(behaviour.trickle_ms);
      }
    } else if (c.state == Conn::after_stream && now >= c.next) {
      if (sys::send_some(c.fd, " ", 1) != 1) return false;
      c.next = now + std::chrono::milliseconds(behaviour.trickle_after_stream_ms);
    }
    return true;
  }

  Behaviour behaviour;
  int refused = 0;
  std::atomic<int> links_taken{0};
  int listen_fd = -1;
  int bound_port = 0;
  std::atomic<bool> stopping{false};
  std::thread worker;
};

// Exposes the polling fields, as the host would not.
class Factory : public orv::RepeatLinkFactory {
 public:
  Factory(const std::string& model, bool prefer) {
    set_version_range(8, 9);
    set_model_name(model);
    set_prefer_model(prefer);
  }
  void set_polling(int passes, int ms) {
    retries = passes;
    poll_ms = ms;
  }
  double polling_seconds() const { return (retries - 1) * poll_ms / 1000.0; }
};

// Runs call and gives the seconds it held the calling thread. When it holds
// longer than bound, the peers are stopped so that it ends.
double held_seconds(const std::function<void()>& call, double bound,
                    const std::vector<HostilePeer*>& peers) {
  const auto t0 = Clock::now();
  auto running = std::async(std::launch::async, call);
  if (running.wait_for(std::chrono::duration<double>(bound + 1)) != std::future_status::ready) {
    for (HostilePeer* p : peers) p->stop();
  }
  running.get();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("[ held     ] %.2f s (bound %.2f s)\n", seconds, bound);
  return seconds;
}

class LiveWaits : public ::testing::Test {
 protected:
  void TearDown() override {
    unload_live_library();
    box.stop_all();
  }
  // An installation of version 9 whose program is the renderer stand-in, or
  // a helper program of the given part.
  void install(const std::string& role = "") {
    Installation inst;
    inst.version = 9;
    if (!role.empty()) inst.bin_name = livetest::role_program(box.dir, role);
    box.install(inst);
  }
  static HostilePeer::Behaviour trickling() {
    HostilePeer::Behaviour b;
    b.trickle_ms = 900;
    return b;
  }
  Sandbox box;
};

TEST_F(LiveWaits, ATrickledSceneReplyHoldsRenderAboutASecond) {
  HostilePeer peer(trickling());
  ASSERT_TRUE(peer.announce(box, 9));
  install();
  Factory f("", false);  // Render: polls as the host does
  orvScene_api* api = nullptr;
  const double bound = f.polling_seconds() + slack_seconds;
  EXPECT_LE(held_seconds([&] { api = f.create_api(); }, bound, {&peer}), bound);
  // The renderer it started took the scene.
  ASSERT_NE(api, nullptr) << f.error_text();
  const auto started = box.instances();
  EXPECT_EQ(started.size(), 2u);
}

TEST_F(LiveWaits, ATrickledSceneReplyAndARendererThatNeverAppearsEndInAFailureInTime) {
  HostilePeer peer(trickling());
  ASSERT_TRUE(peer.announce(box, 9));
  install("exits");  // started, and gone before it is listed
  Factory f("", false);
  f.set_polling(20, 100);
  orvScene_api* api = nullptr;
  const double bound = f.polling_seconds() + slack_seconds;
  EXPECT_LE(held_seconds([&] { api = f.create_api(); }, bound, {&peer}), bound);
  EXPECT_EQ(api, nullptr);
  EXPECT_EQ(f.error_text().rfind("Failed to connect. Could not connect on any known port.", 0), 0u)
      << f.error_text();
}

TEST_F(LiveWaits, ASilentRendererAnnouncedManyTimesHoldsUpdateAboutASecond) {
  HostilePeer::Behaviour b;
  b.silent = true;
  HostilePeer peer(b);
  ASSERT_TRUE(peer.announce(box, 9));
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(peer.announce(box, 9, "copy" + std::to_string(i) + ".instance"));
  install();
  Factory f("Asm", true);  // Update
  orvScene_api* api = nullptr;
  const double bound = f.polling_seconds() + slack_seconds;
  EXPECT_LE(held_seconds([&] { api = f.create_api(); }, bound, {&peer}), bound);
  EXPECT_NE(api, nullptr) << f.error_text();
}

// A renderer that refuses its first query after a launch is asked again on
// the next polling pass and chosen, rather than passed over for the whole
// polling and left for the registry's port range.
TEST_F(LiveWaits, ARendererThatRefusesItsFirstQueryIsChosenOnALaterPass) {
  HostilePeer::Behaviour b;
  b.refused_queries = 1;
  HostilePeer peer(b);
  ASSERT_TRUE(peer.announce(box, 9));
  install("exits");  // the launch starts a program that is gone at once
  Factory f("", false);
  f.set_polling(5, 50);
  orvScene_api* api = f.create_api();
  ASSERT_NE(api, nullptr) << f.error_text();
  EXPECT_EQ(f.connected_process(), livetest::own_pid());
  f.close();
  EXPECT_EQ(peer.links(), 1);
}

// Free ports first .. first + count - 1, checked by binding each.
int free_port_run(int count) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int first = 0;
    const int probe = orvlive::listen_loopback(0, 0, first);
    orvlive::close_socket(probe);
    if (probe < 0 || first + count > 65535) continue;
    bool free = true;
    for (int p = first; p < first + count && free; ++p) {
      int bound = 0;
      const int fd = orvlive::listen_loopback(p, p, bound);
      free = fd >= 0;
      orvlive::close_socket(fd);
    }
    if (free) return first;
  }
  return 0;
}

TEST_F(LiveWaits, SilentListenersInTheRegistryRangeCostAboutASecondEach) {
  const int first = free_port_run(4);
  ASSERT_GT(first, 0);
  HostilePeer::Behaviour b;
  b.silent = true;
  HostilePeer a(b, first), c(b, first + 1), d(b, first + 2);
  ASSERT_TRUE(a.port() && c.port() && d.port());
  Installation inst;
  inst.version = 9;
  inst.ports = true;
  inst.first_port = first;
  inst.last_port = first + 3;
  inst.reports_port = false;  // reached through the registry range
  const livetest::Pid pid = box.start_renderer(box.install(inst));
  ASSERT_GT(pid, 0);
  ASSERT_EQ(box.instances().at(0).query_port, first + 3);
  Factory f("", false);
  orvScene_api* api = nullptr;
  const double bound = slack_seconds;
  EXPECT_LE(held_seconds([&] { api = f.create_api(); }, bound, {&a, &c, &d}), bound);
  ASSERT_NE(api, nullptr) << f.error_text();
  api->begin_group("Part", true);
  api->flags(0x8000);
  api->end_group();
  f.close();
  EXPECT_TRUE(box.shows(pid, "Part"));
}

TEST_F(LiveWaits, BytesTrickledAfterTheStreamHoldTheEndOfTheLinkAShortTime) {
  HostilePeer::Behaviour b;
  b.trickle_after_stream_ms = 300;
  HostilePeer peer(b);
  ASSERT_TRUE(peer.announce(box, 9));
  box.install(Installation());
  Factory f("", false);
  orvScene_api* api = f.create_api();
  ASSERT_NE(api, nullptr) << f.error_text();
  api->begin_group("Part", true);
  api->end_group();
  const double bound = slack_seconds;
  EXPECT_LE(held_seconds([&] { f.close(); }, bound, {&peer}), bound);
}

}  // namespace
