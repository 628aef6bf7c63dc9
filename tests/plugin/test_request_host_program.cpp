// The requests end to end: the host program loads the plug-in library and
// runs a session's commands; scenes are read back from the file or from what
// the renderer stand-in received.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "PluginHostRun.h"
#include "RequestTestSupport.h"
#include "brelvinlive_loader.h"
#include "scene_reader.h"
#include "test_live_support.h"

namespace {

namespace fs = std::filesystem;
using scenefile::Statement;

using orvtest::HostRun;

// Whether the part's group in the model LIFT of a stream holds geometry.
bool sent(const Statement& stream, const char* part) {
  const Statement* lift = stream.child("group", "LIFT");
  const Statement* group = lift != nullptr ? lift->child("group", part) : nullptr;
  return group != nullptr && !group->find_all("object").empty();
}

class RequestHostProgram : public ::testing::Test {
 protected:
  void TearDown() override { box.stop_all(); }

  // Runs the host program in the test's folder on a session file.
  HostRun run(const std::string& session) {
    const fs::path file = dir_ / "session.json";
    if (session.front() == '{') {
      orvtest::write_file(file, session);
    } else {
      fs::copy_file(session, file, fs::copy_options::overwrite_existing);
    }
    return run_plugin_host(dir_);
  }

  livetest::Sandbox box;
  orvtest::TempDir temp_{"request_host_test"};
  const fs::path dir_ = temp_.path();
};

TEST_F(RequestHostProgram, ExportsTheBundledAssembly) {
  const HostRun r = run(std::string(ORV_EXAMPLES) + "/assembly.json");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("label ExportFinishedLabel: \"Export finished.\""), std::string::npos)
      << r.out;
  const Statement root = scenefile::read_file((dir_ / "cart.brv").string());
  const Statement* cart = root.child("group", "CART");
  ASSERT_NE(cart, nullptr);
  EXPECT_EQ(cart->child("camera", "Current Creo camera"), cart->blocks().front());
  // Two placed axle assemblies, each with an axle and two wheels.
  std::vector<const Statement*> axles;
  for (const Statement* g : cart->blocks("group")) {
    if (g->name == "AXLE_ASM") axles.push_back(g);
  }
  ASSERT_EQ(axles.size(), 2u);
  for (const Statement* axle : axles) {
    EXPECT_EQ(axle->flags(), 0x8000u);
    int wheels = 0;
    for (const Statement* g : axle->blocks("group")) wheels += g->name == "WHEEL" ? 1 : 0;
    EXPECT_EQ(wheels, 2);
  }
  // The jig lies on a hidden layer item.
  EXPECT_EQ(root.find_group("JIG"), nullptr);
  EXPECT_NE(root.find_group("BODY"), nullptr);
}

// The bundled mechanism: a key is a component's placement in its parent, so
// every component starts at rest (the identity); the wheels turn about their
// own axes without moving, and the pallet rises from 0 to 60 above its place.
TEST_F(RequestHostProgram, ExportsTheBundledMechanism) {
  fs::copy_file(fs::path(ORV_EXAMPLES) / "mechanism.fra", dir_ / "mechanism.fra");
  const HostRun r = run(std::string(ORV_EXAMPLES) + "/animation.json");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("label ExportFinishedLabel: \"Export finished.\""), std::string::npos)
      << r.out;
  const Statement root = scenefile::read_file((dir_ / "cart_moving.brv").string());
  std::map<std::string, int> moving;
  for (const Statement* group : root.find_all("group")) {
    for (const Statement* block : group->blocks("animation")) {
      ++moving[group->name];
      const Statement* matrices = block->param("matrices");
      ASSERT_NE(matrices, nullptr);
      const std::vector<double>& m = matrices->value.numbers;
      ASSERT_EQ(m.size(), 25u * 16) << group->name;
      for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(m[i], i % 5 == 0 ? 1.0 : 0.0, 1e-5) << group->name << " " << i;
      }
      if (group->name == "PALLET") {
        EXPECT_NEAR(m[24 * 16 + 14], 60.0, 1e-4);
      } else {
        // Half a turn at frame 13, about the wheel's own axis, in place.
        const double* half = &m[12 * 16];
        const double expected[16] = {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(half[i], expected[i], 1e-4) << group->name << i;
      }
    }
  }
  EXPECT_EQ(moving, (std::map<std::string, int>{{"PALLET", 1}, {"WHEEL", 4}}));
}

// A scene that cannot be written is reported in the dialog, and the file
// that was there stays.
TEST_F(RequestHostProgram, FailedExportIsReportedAndKeepsTheFile) {
  orvtest::write_file(dir_ / "full.brv", "earlier");
  const HostRun r = run(R"({
    "models": [{"name": "P", "type": "part", "shapes": [{"box": {"min": [0, 0, 0], "max": [1, 1, 1]}}]}],
    "current_model": "P",
    "user": [{"file": "missing/p.brv"}, {"dialog": "ExportFinished", "press": "ExportOk"}],
    "commands": ["BV8_Plugin_Export"]})");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("label ExportFinishedLabel: \"Export failed: could not open file"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(orvtest::read_file(dir_ / "full.brv"), "earlier");
}

TEST_F(RequestHostProgram, RenderWithoutRendererShowsFailedOnTheConsole) {
  const HostRun r = run(R"({
    "models": [{"name": "P", "type": "part", "shapes": [{"box": {"min": [0, 0, 0], "max": [1, 1, 1]}}]}],
    "current_model": "P",
    "commands": ["BV8_Plugin_Render", "BV8_Plugin_Update"]})");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("> BV8_Plugin_Render\n  console: Failed\n> BV8_Plugin_Update\nplug-in"),
            std::string::npos)
      << r.out;
}

// Render, an edit between commands, Update: the renderer receives the whole
// model, then only what changed.
TEST_F(RequestHostProgram, RenderEditUpdateSendsOnlyTheEditedPart) {
  livetest::Installation inst;
  inst.dump = true;
  ASSERT_GT(box.start_renderer(box.install(inst)), 0);
  const HostRun r = run(std::string(ORV_EXAMPLES) + "/live.json");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("console:"), std::string::npos) << r.out;
  const auto streams = livetest::list_files(box.dump_folder(8));
  ASSERT_EQ(streams.size(), 2u);
  const Statement render = scenefile::read(livetest::read_file(streams[0]));
  const Statement update = scenefile::read(livetest::read_file(streams[1]));
  for (const Statement* stream : {&render, &update}) {
    const Statement* lift = stream->child("group", "LIFT");
    ASSERT_NE(lift, nullptr);
    EXPECT_EQ(lift->flags(), 0x8000u);
  }
  EXPECT_TRUE(sent(render, "BASE"));
  EXPECT_TRUE(sent(render, "ARM"));
  EXPECT_FALSE(sent(update, "BASE"));
  EXPECT_TRUE(sent(update, "ARM"));
}

// Commands in a row that leave the renderer without a part's latest
// geometry: the last Update sends it. Streams are read back in order.
TEST_F(RequestHostProgram, UpdateSendsWhatTheRendererLacks) {
  struct Case {
    const char* what;
    const char* representations;  // of LIFT
    const char* user;
    const char* commands;
  };
  const Case cases[] = {
      {"left out by the Render's representation",
       R"([{"name": "FULL"}, {"name": "LIGHT", "items": [{"path": [2], "action": "exclude"}]}])",
       R"([{"representation": "LIGHT"}, {"representation": "FULL"}])",
       R"(["BV8_Plugin_Render", "BV8_Plugin_Update"])"},
      {"edited, then exported", "[]",
       R"([{"file": "lift.brv"}, {"dialog": "ExportFinished", "press": "ExportOk"}])",
       R"(["BV8_Plugin_Render", {"edit": "ARM"}, "BV8_Plugin_Export", "BV8_Plugin_Update"])"},
  };
  livetest::Installation inst;
  inst.dump = true;
  const std::string bin = box.install(inst);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    box.stop_all();
    for (const std::string& f : livetest::list_files(box.dump_folder(8))) livetest::remove_tree(f);
    ASSERT_GT(box.start_renderer(bin), 0);
    std::string session = R"({"models": [
      {"name": "LIFT", "type": "assembly", "unit": "mm",
       "components": [{"model": "BASE", "id": 1}, {"model": "ARM", "id": 2}],
       "representations": )";
    session += c.representations;
    session += R"(},
      {"name": "BASE", "type": "part", "shapes": [{"box": {"min": [0, 0, 0], "max": [5, 5, 4]}}]},
      {"name": "ARM", "type": "part", "shapes": [{"cylinder": {"radius": 1, "height": 9}}]}],
      "current_model": "LIFT", "user": )";
    session += c.user;
    session += R"(, "commands": )";
    session += c.commands;
    session += "}";
    const HostRun r = run(session);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto streams = livetest::list_files(box.dump_folder(8));
    ASSERT_EQ(streams.size(), 2u);
    const Statement render = scenefile::read(livetest::read_file(streams[0]));
    const Statement update = scenefile::read(livetest::read_file(streams[1]));
    // The model is in millimetres: a thousand of them to the meter.
    const Statement* options = reqtest::import_options(render);
    ASSERT_NE(options, nullptr);
    ASSERT_NE(options->param("meter_scale"), nullptr);
    EXPECT_EQ(options->param("meter_scale")->value.number(), 1000);
    EXPECT_TRUE(sent(render, "BASE"));
    EXPECT_FALSE(sent(update, "BASE"));
    EXPECT_TRUE(sent(update, "ARM"));
    if (std::string(c.commands).find("Export") != std::string::npos) {
      EXPECT_TRUE(fs::exists(dir_ / "lift.brv"));
    }
  }
}

// The renderer drops the first Update's stream (past its stream bound): the
// console says the Update failed, and the next Update sends the edited ARM
// again, since the renderer never received it.
TEST_F(RequestHostProgram, AnUpdateTheRendererDroppedIsSentAgain) {
  livetest::Installation inst;
  inst.dump = true;
  // Between the Render and Update of ARM alone (about 9 KB) and the Update
  // that sends BASE as well (about 73 KB).
  inst.max_stream_bytes = 32 << 10;
  ASSERT_GT(box.start_renderer(box.install(inst)), 0);
  const HostRun r = run(R"({"models": [
    {"name": "LIFT", "type": "assembly", "unit": "mm",
     "components": [{"model": "BASE", "id": 1}, {"model": "ARM", "id": 2}],
     "representations": [{"name": "FULL"},
                         {"name": "LIGHT", "items": [{"path": [1], "action": "exclude"}]}]},
    {"name": "BASE", "type": "part",
     "shapes": [{"cylinder": {"radius": 50, "height": 40}}, {"cylinder": {"radius": 40, "height": 45}},
                {"cylinder": {"radius": 30, "height": 50}}]},
    {"name": "ARM", "type": "part", "shapes": [{"box": {"min": [0, 0, 0], "max": [5, 5, 90]}}]}],
    "current_model": "LIFT",
    "user": [{"representation": "LIGHT"}, {"representation": "FULL"}, {"representation": "LIGHT"}],
    "commands": ["BV8_Plugin_Render", {"edit": "ARM"}, "BV8_Plugin_Update", "BV8_Plugin_Update"]})");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  orvtest::expect_in_order(r.out, {"> BV8_Plugin_Render\n> BV8_Plugin_Update\n  console: Failed\n",
                                   "> BV8_Plugin_Update\nplug-in"});
  const auto streams = livetest::list_files(box.dump_folder(8));
  // The second stream was dropped at the bound, and its dump with it: only
  // the first and third are kept.
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(fs::path(streams[1]).filename(), "stream-3.brv");
  const Statement render = scenefile::read(livetest::read_file(streams[0]));
  const Statement last = scenefile::read(livetest::read_file(streams[1]));
  EXPECT_TRUE(sent(render, "ARM"));
  EXPECT_FALSE(sent(render, "BASE"));
  EXPECT_TRUE(sent(last, "ARM"));
  EXPECT_FALSE(sent(last, "BASE"));
}

// Two renderers of the same version, each keeping what it received in a
// folder of its own. The stamps describe the renderer of the last Render, so
// Update goes there, not to the first listed that shows the model too.
class TwoRenderers : public RequestHostProgram {
 protected:
  void SetUp() override {
    for (int i = 0; i < 2; ++i) {
      livetest::Installation inst;
      inst.hive = i == 0 ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
      inst.dump = true;
      inst.dump_folder = box.dir + "/dump-" + std::to_string(i);
      const livetest::Pid pid = box.start_renderer(box.install(inst));
      ASSERT_GT(pid, 0);
      folders[pid] = inst.dump_folder;
    }
    // Of two empty renderers of one version, Render takes the first listed:
    // the one of the lower process id.
    first = folders.begin()->first;
    second = folders.rbegin()->first;
  }

  // The streams a renderer received, read back in order.
  std::vector<Statement> received(livetest::Pid pid) {
    std::vector<Statement> streams;
    for (const std::string& f : livetest::list_files(folders[pid])) {
      streams.push_back(scenefile::read(livetest::read_file(f)));
    }
    return streams;
  }

  static std::string session(const std::string& user, const std::string& commands) {
    std::string text = R"({"models": [
      {"name": "LIFT", "type": "assembly", "unit": "mm",
       "components": [{"model": "P1", "id": 1}, {"model": "P2", "id": 2},
                      {"model": "P3", "id": 3}, {"model": "P4", "id": 4}],
       "representations": [{"name": "FULL"},
                           {"name": "LITE", "items": [{"path": [3], "action": "exclude"}]}]},
      {"name": "P1", "type": "part", "shapes": [{"box": {"min": [0, 0, 0], "max": [1, 1, 1]}}]},
      {"name": "P2", "type": "part", "shapes": [{"box": {"min": [0, 0, 0], "max": [2, 1, 1]}}]},
      {"name": "P3", "type": "part", "shapes": [{"box": {"min": [0, 0, 0], "max": [1, 2, 1]}}]},
      {"name": "P4", "type": "part", "shapes": [{"box": {"min": [0, 0, 0], "max": [1, 1, 2]}}]}],
      "current_model": "LIFT", "user": )";
    return text + user + R"(, "commands": )" + commands + "}";
  }

  std::map<livetest::Pid, std::string> folders;
  livetest::Pid first = 0, second = 0;
};

TEST_F(TwoRenderers, UpdateAfterTwoRendersGoesToTheRendererOfTheLast) {
  const HostRun r = run(session(
      R"([{"representation": "LITE"}, {"representation": "FULL"}, {"representation": "FULL"}])",
      R"(["BV8_Plugin_Render", "BV8_Plugin_Render", "BV8_Plugin_Update"])"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("console: Failed"), std::string::npos) << r.out;
  // The first renderer has the Render that left P3 out, and nothing since.
  const std::vector<Statement> a = received(first);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_FALSE(sent(a[0], "P3"));
  EXPECT_TRUE(sent(a[0], "P4"));
  // The second has every part from its Render; the Update found nothing
  // that it lacks.
  const std::vector<Statement> b = received(second);
  ASSERT_EQ(b.size(), 2u);
  for (const char* part : {"P1", "P2", "P3", "P4"}) {
    EXPECT_TRUE(sent(b[0], part)) << part;
    EXPECT_FALSE(sent(b[1], part)) << part;
  }
}

TEST_F(TwoRenderers, AnEditBetweenTwoRendersReachesTheRendererThatUpdateTakes) {
  const HostRun r = run(session(
      R"([{"representation": "FULL"}, {"representation": "FULL"}, {"representation": "FULL"}])",
      R"(["BV8_Plugin_Render", {"edit": "P4"}, "BV8_Plugin_Render", "BV8_Plugin_Update"])"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("console: Failed"), std::string::npos) << r.out;
  // The first renderer keeps P4 as it was before the edit: the stamps never
  // described it after the second Render, and no Update went there.
  const std::vector<Statement> a = received(first);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_TRUE(sent(a[0], "P4"));
  // The second received P4 as edited with its Render; the Update after it
  // has nothing to add.
  const std::vector<Statement> b = received(second);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_TRUE(sent(b[0], "P4"));
  EXPECT_FALSE(sent(b[1], "P4"));
}

}  // namespace
