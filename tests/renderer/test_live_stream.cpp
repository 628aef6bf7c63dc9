// What travels over the live link: the scene-file bytes, and a host that
// survives renderers that die, stall or were never there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "LightFileFactory.h"
#include "RepeatLinkFactory.h"
#include "brelvinlive_loader.h"
#include "orvSceneapi_oo.h"
#include "test_live_support.h"

namespace {

using livetest::Installation;
using livetest::Sandbox;
using clock_type = std::chrono::steady_clock;

const char* const file_header =
    "//---orvane:dal:7---\n//---import:dal:1---\n//---id:1---\n// This is a Brelvin scene file\n\n";

// A scene that touches the kinds of statements a request sends: load block,
// model group with flags and transform, camera, mesh arrays in binary
// chunks, a material with a captured shader, an array given element by
// element and a name in hex form.
void write_scene(orvScene_api* api, int triangles) {
  const int one = 1;
  api->begin_load("orvrtopt.so");
  api->param("import_mode", PARAM_INT, &one);
  api->end_load();
  api->begin_group("Model", true);
  api->flags(0x8000);
  const double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5, -2, 3.25, 1};
  api->transform(m);
  api->begin_camera("cam");
  const float fov = 0.75f;
  api->param("fov", PARAM_FLOAT, &fov);
  api->end_camera();
  std::vector<float> vertices(9 * triangles), uv(6 * triangles);
  std::vector<int> indices(3 * triangles);
  for (std::size_t i = 0; i < vertices.size(); ++i) vertices[i] = 0.001f * static_cast<float>(i);
  for (std::size_t i = 0; i < uv.size(); ++i) uv[i] = 0.5f * static_cast<float>(i % 3);
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<int>(i);
  api->begin_object("mesh \"\xe9\"", true);
  api->begin_geometry("triangles");
  ParamArray v{vertices.data(), 3 * triangles};
  api->param("vertices", PARAM_FLOAT3 | PARAM_ARRAY, &v);
  api->param("normals", PARAM_FLOAT3 | PARAM_ARRAY, &v);
  ParamArray t{uv.data(), static_cast<int>(uv.size())};
  api->param("uv_tex", PARAM_FLOAT | PARAM_ARRAY, &t);
  ParamArray ix{indices.data(), static_cast<int>(indices.size())};
  api->param("triangles", PARAM_INT | PARAM_ARRAY, &ix);
  api->end_geometry();
  api->begin_material("steel", true);
  api->begin_shader(nullptr, "phong");
  const float color[3] = {0.25f, 0.5f, 1};
  api->param("diffuse", PARAM_FLOAT3, color);
  api->end_shader();
  api->shader_text(0, api->current_shader_text());
  api->end_material();
  api->end_object();
  api->begin_animation("fbx_animation", "anim");
  api->begin_array("timestamps");
  for (int i = 0; i < 4; ++i) {
    const double ts = 0.1 * i;
    api->array_value(PARAM_DOUBLE, &ts);
  }
  api->end_array();
  api->end_animation();
  api->end_group();
}

class LiveStream : public ::testing::Test {
 protected:
  void TearDown() override {
    unload_live_library();
    box.stop_all();
  }

  Sandbox box;
};

TEST_F(LiveStream, ARendererReceivesExactlyWhatTheFileWriterWrites) {
  const std::string path = box.dir + "/scene.brv";
  {
    orv::LightFileFactory file(path);
    orv::orvSceneapi_oo front(&file);
    write_scene(front.api(), 1000);
  }
  Installation inst;
  inst.version = 9;
  inst.dump = true;
  const livetest::Pid pid = box.start_renderer(box.install(inst));
  ASSERT_GT(pid, 0);
  {
    orv::RepeatLinkFactory live;
    live.set_version_range(8, 9);
    orv::orvSceneapi_oo front(&live);
    ASSERT_NE(front.api(), nullptr) << live.error_text();
    write_scene(front.api(), 1000);
  }
  const std::string file = livetest::read_file(path);
  ASSERT_EQ(file.compare(0, std::strlen(file_header), file_header), 0);
  const auto dumps = livetest::list_files(box.dump_folder(9));
  ASSERT_EQ(dumps.size(), 1u);
  const std::string streamed = livetest::read_file(dumps[0]);
  EXPECT_GT(streamed.size(), 30000u);
  EXPECT_TRUE(streamed == file.substr(std::strlen(file_header)));
  EXPECT_TRUE(box.shows(pid, "Model"));
}

// The live interface of the library, loaded through the loader.
orvScene_api* live_api(Sandbox& box) {
  Installation inst;
  inst.version = 9;
  box.install(inst);
  return orv_get_scene_api(8, 9);
}

// Keeps writing big binary arrays; a broken link must swallow them quickly.
void stream_megabytes(orvScene_api* api, int megabytes) {
  std::vector<float> data(1 << 18);  // 1 MiB
  ParamArray a{data.data(), static_cast<int>(data.size())};
  api->begin_object("big", true);
  api->begin_geometry("triangles");
  for (int i = 0; i < megabytes; ++i) api->param("uv_tex", PARAM_FLOAT | PARAM_ARRAY, &a);
  api->end_geometry();
  api->end_object();
}

// Ending a link says whether the renderer has the scene: only a stream it
// took whole counts as delivered.
TEST_F(LiveStream, DisconnectTellsWhetherTheRendererKeptTheStream) {
  orvScene_api* api = live_api(box);
  ASSERT_NE(api, nullptr);
  Installation inst;
  inst.version = 8;
  inst.max_stream_bytes = 65536;
  const livetest::Pid pid = box.start_renderer(box.install(inst));
  ASSERT_GT(pid, 0);
  const int port = box.instances().at(0).livelink_port;
  struct Case {
    const char* name;
    int kilobytes;  // of comments after the model's group
    bool kept;
  };
  // Past the bound by little: the rest of the stream fits the system's
  // buffers, so every send succeeds although the renderer dropped it.
  for (const Case& c : {Case{"Small", 0, true}, Case{"Past", 100, false}, Case{"Again", 0, true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(api->connect("localhost", port, 4));
    api->begin_group(c.name, true);
    api->flags(0x8000);
    api->end_group();
    const std::string comment = "// " + std::string(1020, 'c') + "\n";
    for (int k = 0; k < c.kilobytes; ++k) api->raw(comment.c_str());
    EXPECT_EQ(api->disconnect(), c.kept);
    EXPECT_EQ(box.shows(pid, c.name), c.kept);
  }
}

TEST_F(LiveStream, ARendererThatDiesMidStreamDoesNotEndTheHost) {
  orvScene_api* api = live_api(box);
  ASSERT_NE(api, nullptr);
  Installation inst;
  inst.version = 8;
  const livetest::Pid pid = box.start_renderer(box.install(inst));
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(api->connect("localhost", box.instances().at(0).livelink_port, 4));
  stream_megabytes(api, 4);
  livetest::stop_process(pid, false);  // killed, not asked
  const auto t0 = clock_type::now();
  stream_megabytes(api, 32);  // would raise SIGPIPE if the link let it
  EXPECT_FALSE(api->disconnect());
  EXPECT_LT(clock_type::now() - t0, std::chrono::seconds(10));
  EXPECT_FALSE(api->disconnect());  // nothing left to end
}

// A loopback peer that reads the opening request line and then behaves as
// told until the test is done with it; the destructor ends it.
class ScriptedPeer {
 public:
  // behave(fd, done) runs on the peer's thread after the request line.
  explicit ScriptedPeer(std::function<void(int, const std::atomic<bool>&)> behave) {
    listener_ = orvlive::listen_loopback(0, 0, port_);
    if (listener_ < 0) return;
    thread_ = std::thread([this, behave] {
      int fd = -1;
      while (fd < 0 && !done_) {
        pollfd p = orvlive::sys::watch(listener_, POLLIN);
        if (orvlive::sys::wait_for(&p, 1, 10) > 0) fd = orvlive::sys::accept_socket(listener_);
      }
      if (fd < 0) return;
      std::string line;
      orvlive::recv_line(fd, line);
      behave(fd, done_);
      orvlive::close_socket(fd);
    });
  }
  ~ScriptedPeer() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    orvlive::close_socket(listener_);
  }
  bool listening() const { return listener_ >= 0; }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST_F(LiveStream, APeerThatNeverReadsCannotHoldTheHost) {
  orvScene_api* api = live_api(box);
  ASSERT_NE(api, nullptr);
  ScriptedPeer peer([](int fd, const std::atomic<bool>& done) {
    orvlive::send_all(fd, "OK\n", 3);
    for (int i = 0; i < 3000 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  ASSERT_TRUE(peer.listening());
  ASSERT_TRUE(api->connect("127.0.0.1", peer.port(), 1));
  const auto t0 = clock_type::now();
  stream_megabytes(api, 64);
  EXPECT_FALSE(api->disconnect());
  EXPECT_LT(clock_type::now() - t0, std::chrono::seconds(20));
}

TEST_F(LiveStream, APeerThatTricklesItsReplyCannotHoldTheHost) {
  orvScene_api* api = live_api(box);
  ASSERT_NE(api, nullptr);
  ScriptedPeer peer([](int fd, const std::atomic<bool>& done) {
    // One byte of a reply line that never ends, well within each single
    // receive timeout; a whole line of them takes far longer than one.
    for (int i = 0; i < 300 && !done && orvlive::send_all(fd, "O", 1); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  ASSERT_TRUE(peer.listening());
  const auto t0 = clock_type::now();
  EXPECT_FALSE(api->connect("127.0.0.1", peer.port(), 1));
  EXPECT_LT(clock_type::now() - t0, std::chrono::milliseconds(orvlive::io_timeout_ms + 3000));
}

TEST_F(LiveStream, ConnectFailsAtOnceWhereNothingListensOrOffLoopback) {
  orvScene_api* api = live_api(box);
  ASSERT_NE(api, nullptr);
  int port = 0;
  const int fd = orvlive::listen_loopback(0, 0, port);
  ASSERT_GE(fd, 0);
  orvlive::close_socket(fd);
  const auto t0 = clock_type::now();
  EXPECT_FALSE(api->connect("127.0.0.1", port, 1));
  EXPECT_LT(clock_type::now() - t0, std::chrono::seconds(1));
  EXPECT_FALSE(api->connect("192.0.2.1", port, 1));
  EXPECT_FALSE(api->connect(nullptr, port, 1));
  EXPECT_FALSE(api->connect("127.0.0.1", 0, 1));
  EXPECT_FALSE(api->disconnect());
  // Without a link, scene operations do nothing.
  EXPECT_FALSE(api->begin_group("g", true));
  EXPECT_EQ(api->current_shader_text(), nullptr);
}

}  // namespace
