// The live-link factory against real renderer stand-ins on loopback.
#include <gtest/gtest.h>

#include <chrono>

#include "RepeatLinkFactory.h"
#include "brelvinlive_loader.h"
#include "test_live_support.h"

namespace {

using livetest::Installation;
using livetest::Pid;
using livetest::Sandbox;

// Exposes the polling fields, so that a launch need not wait whole seconds.
class Factory : public orv::RepeatLinkFactory {
 public:
  explicit Factory(const std::string& model = "", bool prefer = false) {
    set_version_range(8, 9);
    set_model_name(model);
    set_prefer_model(prefer);
    poll_ms = 100;
  }
  orvScene_api* held() const { return api; }
  void set_polling(int passes, int ms) {
    retries = passes;
    poll_ms = ms;
  }
};

// Sends one model through a connected live interface and ends the link.
void send_and_close(Factory& f, const std::string& model) {
  orvScene_api* api = f.create_api();
  ASSERT_NE(api, nullptr) << f.error_text();
  api->begin_group(model.c_str(), true);
  api->flags(0x8000);
  api->end_group();
  f.close();
}

class LiveFactory : public ::testing::Test {
 protected:
  void TearDown() override {
    unload_live_library();
    box.stop_all();
  }

  Pid start(int version) {
    Installation inst;
    inst.version = version;
    const Pid pid = box.start_renderer(box.install(inst));
    EXPECT_GT(pid, 0);
    return pid;
  }

  Sandbox box;
};

TEST_F(LiveFactory, RenderTakesTheHighestVersionWithAnEmptyScene) {
  const Pid v8 = start(8);
  const Pid v9 = start(9);
  Factory f;
  send_and_close(f, "Part");
  EXPECT_FALSE(f.model_found());
  EXPECT_TRUE(box.shows(v9, "Part"));
  EXPECT_FALSE(box.shows(v8, "Part"));
}

TEST_F(LiveFactory, OfEqualVersionsTheFirstListedWins) {
  const Pid a = start(9);
  const Pid b = start(9);
  Factory f;
  send_and_close(f, "Part");
  // The instance list is in process-id order.
  const Pid first = std::min(a, b), second = std::max(a, b);
  EXPECT_TRUE(box.shows(first, "Part"));
  EXPECT_FALSE(box.shows(second, "Part"));
}

TEST_F(LiveFactory, UpdateTakesTheInstanceThatShowsTheModel) {
  const Pid v8 = start(8);
  const Pid v9 = start(9);
  ASSERT_TRUE(box.send_model(v8, "Asm"));
  Factory f("Asm", true);
  send_and_close(f, "Asm");
  EXPECT_TRUE(f.model_found());
  EXPECT_TRUE(box.shows(v8, "Asm"));
  EXPECT_FALSE(box.shows(v9, "Asm"));
}

TEST_F(LiveFactory, UpdateWithoutTheModelTakesTheHighestReadableInstance) {
  const Pid v8 = start(8);
  const Pid v9 = start(9);
  ASSERT_TRUE(box.send_model(v9, "Other"));
  Factory f("Asm", true);
  send_and_close(f, "Asm");
  EXPECT_FALSE(f.model_found());
  EXPECT_TRUE(box.shows(v9, "Asm"));
  EXPECT_TRUE(box.shows(v9, "Other"));
  EXPECT_FALSE(box.shows(v8, "Asm"));
}

TEST_F(LiveFactory, AVersionOutsideTheRangeIsSkipped) {
  const Pid v8 = start(8);
  const Pid v10 = start(10);
  Factory f;
  send_and_close(f, "Part");
  EXPECT_TRUE(box.shows(v8, "Part"));
  EXPECT_FALSE(box.shows(v10, "Part"));
}

TEST_F(LiveFactory, AnInstanceWhoseSelectionFailsIsPassedOver) {
  const Pid v8 = start(8);
  // A version 9 instance of a live process whose query port takes no one.
  int port = 0;
  const int held = orvlive::listen_loopback(0, 0, port);
  ASSERT_GE(held, 0);
  orvlive::close_socket(held);
  orvlive::Announcement ghost;
  ghost.version_major = 9;
  ghost.process_id = livetest::own_pid();
  ghost.livelink_port = port;
  ghost.query_port = port;
  ASSERT_TRUE(orvlive::write_announcement(box.announcements(), ghost));
  Factory f;
  send_and_close(f, "Part");
  EXPECT_TRUE(box.shows(v8, "Part"));
  std::remove(orvlive::announcement_path(box.announcements(), livetest::own_pid()).c_str());
}

TEST_F(LiveFactory, RenderStartsTheRendererWhenNoSceneIsEmptyAndPollsForIt) {
  Installation inst;
  inst.version = 9;
  const Pid busy = box.start_renderer(box.install(inst));
  ASSERT_GT(busy, 0);
  ASSERT_TRUE(box.send_model(busy, "Other"));
  Factory f;
  send_and_close(f, "Part");
  EXPECT_FALSE(box.shows(busy, "Part"));
  std::vector<std::int64_t> started;
  for (const auto& a : box.instances()) {
    if (a.process_id != busy) started.push_back(a.process_id);
  }
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(box.shows(started[0], "Part"));
}

TEST_F(LiveFactory, AFailedLaunchFailsAtOnceWithoutAnInterface) {
  Installation inst;
  inst.version = 9;
  // An installation whose program exists but cannot be run.
  inst.bin_name = box.dir + "/not_a_program";
  livetest::write_file(inst.bin_name, "plain text\n");
  box.install(inst);
  Factory f;
  f.set_polling(20, 5000);  // a single polling pass would show
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(f.create_api(), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4000));
  EXPECT_EQ(f.error_text(),
            "Failed to connect. Unabled to launch Brelvin. Please check your Brelvin "
            "installation.");
}

TEST_F(LiveFactory, AProgramLaunchedButNeverListedEndsWithTheTest) {
  Installation inst;
  inst.version = 9;
  inst.bin_name = livetest::role_program(box.dir, "sleeps");
  box.install(inst);
  Factory f;
  f.set_polling(2, 10);
  EXPECT_EQ(f.create_api(), nullptr);
  // Known as the test's own although the test did not start it itself.
  EXPECT_EQ(Sandbox::children().size(), 1u);
  box.stop_all();
  EXPECT_TRUE(Sandbox::children().empty());
}

TEST_F(LiveFactory, WithoutAnyInstallationThereIsNoSceneApi) {
  Factory f;
  EXPECT_EQ(f.create_api(), nullptr);
  EXPECT_EQ(f.error_text(),
            "Failed to connect. Could not get a scene api. Please check your Brelvin "
            "installation.\n");
}

TEST_F(LiveFactory, ALibraryWithoutQueryApiGivesItsReasonAndStaysLoaded) {
  const std::string bin = box.dir + "/bin";
  livetest::make_folder(bin);
  livetest::copy_file(ORV_NOQUERY_LIBRARY, bin + "/orvbrelvinlive6_64.so", 0700);
  Installation inst;
  inst.version = 9;
  inst.bin_folder = bin;
  box.install(inst);
  Factory f;
  EXPECT_EQ(f.create_api(), nullptr);
  EXPECT_EQ(f.error_text(),
            "Failed to connect. Could not get a query api. Please check your Brelvin "
            "installation.\n");
  EXPECT_NE(live_loader, nullptr);
}

// Two neighbouring free ports: the first is held bound (so it refuses), the
// second is left for the renderer.
bool two_ports(int& held_fd, int& first) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    namespace sys = orvlive::sys;
    const int fd = sys::new_socket();
    sockaddr_in addr = sys::loopback(0);
    if (bind(sys::handle(fd), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const int port = sys::local_port(fd);
      int next = 0;
      const int probe = port < 65535 ? orvlive::listen_loopback(port + 1, port + 1, next) : -1;
      if (probe >= 0) {
        orvlive::close_socket(probe);
        held_fd = fd;
        first = port;
        return true;
      }
    }
    sys::close_socket(fd);
  }
  return false;
}

TEST_F(LiveFactory, AnInstanceWithoutPortIsReachedThroughTheRegistryRange) {
  int held = -1, first = 0;
  ASSERT_TRUE(two_ports(held, first));
  Installation inst;
  inst.version = 9;
  inst.ports = true;
  inst.first_port = first;
  inst.last_port = first + 1;
  inst.reports_port = false;
  const Pid pid = box.start_renderer(box.install(inst));
  ASSERT_GT(pid, 0);
  ASSERT_EQ(box.instances().at(0).livelink_port, 0);
  Factory f;
  send_and_close(f, "Part");
  EXPECT_TRUE(box.shows(pid, "Part"));
  EXPECT_TRUE(f.delivered());
  // Whichever renderer took the port, the factory cannot tell its process.
  EXPECT_EQ(f.connected_process(), std::nullopt);
  orvlive::close_socket(held);
}

TEST_F(LiveFactory, ARendererThatNeverAppearsLeavesTheRegistryRange) {
  // Another installation's renderer holds a scene, so it does not qualify.
  Installation other;
  other.version = 8;
  const Pid busy = box.start_renderer(box.install(other));
  ASSERT_GT(busy, 0);
  ASSERT_TRUE(box.send_model(busy, "Other"));
  const int port = box.instances().at(0).query_port;
  // The best installation starts a program that ends at once.
  Installation best;
  best.version = 9;
  best.bin_name = livetest::role_program(box.dir, "exits");
  best.ports = true;
  best.first_port = port;
  best.last_port = port;
  box.install(best);
  Factory f;
  f.set_polling(4, 20);
  send_and_close(f, "Part");
  EXPECT_TRUE(box.shows(busy, "Part"));
}

TEST_F(LiveFactory, NoReachablePortGivesThePortFailure) {
  Installation inst;
  inst.version = 9;
  inst.reports_port = false;  // and the registry names no ports
  ASSERT_GT(box.start_renderer(box.install(inst)), 0);
  Factory f;
  EXPECT_EQ(f.create_api(), nullptr);
  EXPECT_EQ(f.error_text(),
            "Failed to connect. Could not connect on any known port. Please check your Brelvin "
            "installation and Live Link settings.");
  // A failed connection keeps the library for the next request and makes
  // close and destruction no-ops.
  EXPECT_EQ(f.held(), nullptr);
  f.close();
  EXPECT_NE(live_loader, nullptr);
}

TEST_F(LiveFactory, TwoCreateCallsConnectOnceAndCloseEndsTheLink) {
  Installation inst;
  inst.version = 9;
  inst.dump = true;
  const Pid pid = box.start_renderer(box.install(inst));
  ASSERT_GT(pid, 0);
  {
    Factory f;
    orvScene_api* api = f.create_api();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(f.create_api(), api);
    EXPECT_EQ(f.error_text(), "");
    api->begin_group("Part", true);
    api->flags(0x8000);
    api->end_group();
  }  // the destructor ends the link and unloads the library
  EXPECT_EQ(live_loader, nullptr);
  EXPECT_EQ(livetest::list_files(box.dump_folder(9)).size(), 1u);
  EXPECT_TRUE(box.shows(pid, "Part"));
}

TEST_F(LiveFactory, ACreateAfterCloseConnectsAnew) {
  Installation inst;
  inst.version = 9;
  inst.dump = true;
  ASSERT_GT(box.start_renderer(box.install(inst)), 0);
  Factory f("Part", true);
  send_and_close(f, "Part");
  EXPECT_EQ(f.held(), nullptr);
  send_and_close(f, "Part");
  EXPECT_TRUE(f.model_found());
  EXPECT_EQ(livetest::list_files(box.dump_folder(9)).size(), 2u);
}

// close() tells whether the renderer confirmed the scene, and the factory
// names the renderer it connected to when it knows it.
TEST_F(LiveFactory, CloseTellsWhetherTheRendererKeptTheSceneAndWhichRendererItWas) {
  Installation small;
  small.version = 9;
  small.max_stream_bytes = 4096;  // past it, a stream is dropped
  const Pid pid = box.start_renderer(box.install(small));
  ASSERT_GT(pid, 0);
  Factory f;
  EXPECT_FALSE(f.delivered());
  send_and_close(f, "Part");
  EXPECT_TRUE(f.delivered());
  EXPECT_EQ(f.connected_process(), pid);

  Factory g("Part", true);
  orvScene_api* api = g.create_api();
  ASSERT_NE(api, nullptr) << g.error_text();
  api->begin_group("Big", true);
  api->flags(0x8000);
  api->raw(std::string(8192, ' ').c_str());
  api->end_group();
  g.close();
  EXPECT_FALSE(g.delivered());
  EXPECT_FALSE(box.shows(pid, "Big"));
}

}  // namespace
