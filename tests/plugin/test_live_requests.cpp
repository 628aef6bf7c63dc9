// Render and Update against renderer stand-ins in a sandbox of their own:
// what each request sends, which components send geometry, and what is left
// when no renderer answers or the renderer goes away in the middle.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AllocationFailure.h"
#include "ChildProcess.h"
#include "CreoPlugin.h"
#include "HostSession.h"
#include "RequestTestSupport.h"
#include "TempWorkDir.h"
#include "brelvinlive_loader.h"
#include "scene_reader.h"
#include "test_live_support.h"

namespace {

using livetest::Installation;
using livetest::Sandbox;
using reqtest::Cart;
using reqtest::groups_named;
using reqtest::has_geometry;
using reqtest::Statement;

class LiveRequest : public reqtest::PluginRequestTest {
 protected:
  void after_plugin_deleted() override {
    unload_live_library();
    box.stop_all();
  }

  // A renderer of the one installation, which keeps every stream it
  // receives; streams of renderers before it are dropped.
  livetest::Pid start_renderer() {
    if (bin_.empty()) {
      Installation inst;
      inst.version = 8;
      inst.dump = true;
      bin_ = box.install(inst);
    }
    for (const std::string& f : streams()) livetest::remove_tree(f);
    const livetest::Pid pid = box.start_renderer(bin_);
    EXPECT_GT(pid, 0);
    return pid;
  }

  std::vector<std::string> streams() const { return livetest::list_files(box.dump_folder(8)); }

  // The stream the renderer received last, read as a scene.
  Statement last_stream() const {
    const auto files = streams();
    if (files.empty()) {
      ADD_FAILURE() << "the renderer received nothing";
      return {};
    }
    // Numbered streams: the longest name of the highest number is last.
    std::string last = files.front();
    for (const std::string& f : files) {
      if (f.size() > last.size() || (f.size() == last.size() && f > last)) last = f;
    }
    return scenefile::read(livetest::read_file(last));
  }

  // Runs a request; what it printed on standard output.
  template <class Request>
  std::string printed(Request request) {
    testing::internal::CaptureStdout();
    request();
    return testing::internal::GetCapturedStdout();
  }

  void expect_clean_end() {
    EXPECT_EQ(plugin->scene, nullptr);
    EXPECT_FALSE(plugin->is_updating());
  }

  Sandbox box;

 private:
  std::string bin_;
};

struct Options {
  bool snap, camera, environment;
};

void expect_options(const Statement& stream, Options want) {
  const Statement* options = reqtest::import_options(stream);
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(reqtest::option(*options, "import_snap_to_ground"), want.snap);
  EXPECT_EQ(reqtest::option(*options, "import_adjust_camera"), want.camera);
  EXPECT_EQ(reqtest::option(*options, "import_adjust_environment"), want.environment);
  EXPECT_TRUE(reqtest::option(*options, "import_mode"));
  EXPECT_FALSE(reqtest::option(*options, "ext"));
}

// Which part occurrences sent geometry: wheel 1, wheel 2, bolt.
std::vector<bool> geometry_sent(const Statement& stream) {
  const Statement* model = stream.child("group", "CART");
  if (model == nullptr) {
    ADD_FAILURE() << "no model group";
    return {};
  }
  EXPECT_EQ(model->flags(), 0x8000u);
  std::vector<bool> sent;
  for (const Statement* w : groups_named(*model, "WHEEL")) sent.push_back(has_geometry(*w));
  for (const Statement* a : groups_named(*model, "AXLE")) {
    for (const Statement* b : groups_named(*a, "BOLT")) sent.push_back(has_geometry(*b));
  }
  return sent;
}

// Whether every stamp held is one the host handed out and has not had back.
bool stamps_live(const CreoPlugin& plugin) {
  for (const auto& entry : plugin.versionStamps) {
    if (ProVerstampEqual(entry.second, entry.second) != PRO_B_TRUE) return false;
  }
  return true;
}

// The stamps held, by component ids, as the very stamps handed out.
std::vector<std::pair<std::vector<int>, ProVerstamp>> stamps_held(const CreoPlugin& plugin) {
  std::vector<std::pair<std::vector<int>, ProVerstamp>> held;
  for (const auto& entry : plugin.versionStamps) {
    held.emplace_back(std::vector<int>(entry.first.ids, entry.first.ids + entry.first.id_count),
                      entry.second);
  }
  return held;
}

TEST_F(LiveRequest, RenderToAnEmptyRendererSendsANewScene) {
  const livetest::Pid pid = start_renderer();
  Cart cart(session);
  session.user().chooseSimprep(L"MASTER");
  plugin->animationTracks[ProAsmcomppath{}].push_back({});
  EXPECT_EQ(printed([&] { plugin->render_live(); }), "");
  expect_clean_end();
  EXPECT_TRUE(plugin->animationTracks.empty());
  EXPECT_TRUE(box.shows(pid, "CART"));
  const Statement stream = last_stream();
  expect_options(stream, {true, true, true});
  EXPECT_EQ(geometry_sent(stream), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(plugin->versionStamps.size(), 5u);
}

// Render first, then Update as the test says; which occurrences send
// geometry in the Update.
TEST_F(LiveRequest, UpdateSendsGeometryOnlyForChangedOrPickedComponents) {
  struct Case {
    const char* what;
    bool manual;
    std::vector<std::vector<int>> picks;  // ids; {} is the top model; {-1}: the dialog fails
    bool editBolt;
    std::vector<bool> sent;
  };
  const Case cases[] = {
      {"nothing changed", false, {}, false, {false, false, false}},
      {"bolt edited", false, {}, true, {false, false, true}},
      {"nothing picked", true, {}, false, {false, false, false}},
      {"top model picked", true, {{}}, false, {true, true, true}},
      {"axle picked", true, {{3}}, false, {false, false, true}},
      {"second wheel picked", true, {{2}}, false, {false, true, false}},
      {"pick dialog fails", true, {{-1}}, false, {false, false, false}},
  };
  Cart cart(session);
  ASSERT_EQ(cart.wheel2Id, 2);
  ASSERT_EQ(cart.axleId, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Render takes only a renderer whose scene is empty.
    box.stop_all();
    start_renderer();
    plugin->pluginSettings.selectionMode = 0;
    session.user().chooseSimprep(L"MASTER");
    plugin->render_live();
    if (c.editBolt) cart.bolt->edit();
    plugin->pluginSettings.selectionMode = c.manual ? 1 : 0;
    if (c.manual && c.picks == std::vector<std::vector<int>>{{-1}}) {
      session.user().failPick();
    } else if (c.manual) {
      session.user().pick(c.picks);
    }
    session.user().chooseSimprep(L"MASTER");
    const int selectionsBefore = session.selections();
    EXPECT_EQ(printed([&] { plugin->update_live(); }), "");
    expect_clean_end();
    EXPECT_EQ(session.selections() - selectionsBefore, c.manual ? 1 : 0);
    const Statement stream = last_stream();
    expect_options(stream, {false, false, false});
    EXPECT_EQ(geometry_sent(stream), c.sent);
    EXPECT_EQ(plugin->versionStamps.size(), 5u);
  }
}

TEST_F(LiveRequest, UpdateOfARendererWithoutTheModelSendsEverything) {
  start_renderer();
  Cart cart(session);
  session.user().chooseSimprep(L"MASTER");
  plugin->update_live();
  expect_clean_end();
  const Statement stream = last_stream();
  expect_options(stream, {false, true, true});
  EXPECT_EQ(geometry_sent(stream), (std::vector<bool>{true, true, true}));
}

// A stamp that can no longer be read counts as changed and drops its entry.
TEST_F(LiveRequest, UpdateWithAnUnreadableStampSendsThatComponent) {
  start_renderer();
  Cart cart(session);
  session.user().chooseSimprep(L"MASTER");
  plugin->render_live();
  ASSERT_EQ(plugin->versionStamps.size(), 5u);
  cart.bolt->verstampFails = true;
  session.user().chooseSimprep(L"MASTER");
  plugin->update_live();
  EXPECT_EQ(geometry_sent(last_stream()), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(plugin->versionStamps.size(), 4u);
  for (const auto& entry : plugin->versionStamps) {
    EXPECT_FALSE(entry.first.id_count == 2 && entry.first.ids[1] == cart.boltId);
  }
}

// What an Update sends after the requests before it, nothing picked: the
// stamps say what the renderer holds, so geometry that a Render or Update
// left out, or that only went into a scene file, is sent.
TEST_F(LiveRequest, UpdateSendsWhatTheRendererLacks) {
  enum class Kind { render, update, exportFile, editBolt };
  struct Step {
    Kind kind;
    const wchar_t* representation;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;  // then an Update with MASTER
    std::vector<bool> sent;   // wheel 1, wheel 2, bolt
    bool excludedSent;
  };
  const Case cases[] = {
      {"left out by the Render", {{Kind::render, L"LIGHT"}}, {false, false, false}, true},
      {"left out by the Render and an Update",
       {{Kind::render, L"LIGHT"}, {Kind::update, L"LIGHT"}},
       {false, false, false},
       true},
      {"edited, then exported",
       {{Kind::render, L"MASTER"}, {Kind::editBolt, nullptr}, {Kind::exportFile, L"MASTER"}},
       {false, false, true},
       false},
      {"exported, then edited",
       {{Kind::render, L"MASTER"}, {Kind::exportFile, L"MASTER"}, {Kind::editBolt, nullptr}},
       {false, false, true},
       false},
  };
  Cart cart(session);
  plugin->set_export_path(L"scene.brv");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    box.stop_all();
    start_renderer();
    for (const Step& step : c.steps) {
      if (step.representation != nullptr) session.user().chooseSimprep(step.representation);
      switch (step.kind) {
        case Kind::render:
          plugin->render_live();
          break;
        case Kind::update:
          plugin->update_live();
          break;
        case Kind::editBolt:
          cart.bolt->edit();
          break;
        case Kind::exportFile: {
          const auto before = stamps_held(*plugin);
          plugin->export_to_file();
          EXPECT_EQ(plugin->exportFailure, "");
          EXPECT_EQ(stamps_held(*plugin), before) << "Export touched the stamps";
          break;
        }
      }
    }
    session.user().chooseSimprep(L"MASTER");
    plugin->update_live();
    expect_clean_end();
    const Statement stream = last_stream();
    EXPECT_EQ(geometry_sent(stream), c.sent);
    const Statement* model = stream.child("group", "CART");
    ASSERT_NE(model, nullptr);
    const auto excluded = groups_named(*model, "EXCLUDED");
    ASSERT_EQ(excluded.size(), 1u);
    EXPECT_EQ(has_geometry(*excluded[0]), c.excludedSent);
    EXPECT_EQ(plugin->versionStamps.size(), 5u);
  }
}

// A pick whose path the host cannot give picks nothing (not the top model).
TEST_F(LiveRequest, UnreadablePickPicksNothing) {
  start_renderer();
  Cart cart(session);
  session.user().chooseSimprep(L"MASTER");
  plugin->render_live();
  plugin->pluginSettings.selectionMode = 1;
  session.user().pickUnreadable({{}});
  session.user().chooseSimprep(L"MASTER");
  plugin->update_live();
  EXPECT_EQ(geometry_sent(last_stream()), (std::vector<bool>{false, false, false}));
}

TEST_F(LiveRequest, CancelledRepresentationEndsUpdateBeforeAnythingIsSent) {
  start_renderer();
  Cart cart(session);
  session.user().cancelSimprep();
  plugin->update_live();
  expect_clean_end();
  EXPECT_TRUE(streams().empty());
  // A following Export is no Update: it would send all geometry.
  EXPECT_FALSE(plugin->is_updating());
}

// No renderer can be reached (none installed): Render says "Failed", Update
// says nothing; both end cleanly with the maps emptied as a Render empties
// them.
TEST_F(LiveRequest, NoRendererRenderPrintsFailed) {
  Cart cart(session);
  session.user().chooseSimprep(L"MASTER");
  EXPECT_EQ(printed([&] { plugin->render_live(); }), "Failed");
  expect_clean_end();
  EXPECT_TRUE(plugin->versionStamps.empty());
  session.user().chooseSimprep(L"MASTER");
  EXPECT_EQ(printed([&] { plugin->update_live(); }), "");
  expect_clean_end();
}

// The renderer is killed, or stops reading, while a large scene streams to
// it: the request ends within the link's bounded waits, and the next Render
// starts a renderer again.
TEST_F(LiveRequest, RendererLostInTheMiddleEndsTheRequest) {
  host::Model& empty = session.addAssembly(L"SPACER");
  host::Model& big = session.addAssembly(L"BIG");
  for (int i = 0; i < 40000; ++i) big.addComponent(empty, host::translation(i, 0, 0));
  session.setCurrentModel(&big);

  for (const bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed" : "stops reading");
    const livetest::Pid pid = start_renderer();
    std::atomic<bool> done{false};
    std::thread loser([&] {
      // As soon as the stream has begun to arrive.
      while (!done) {
        const auto files = streams();
        std::error_code error;
        if (!files.empty() && std::filesystem::file_size(files.back(), error) > 0 && !error) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (killed) {
        orvtest::kill_process(pid);
      } else {
        orvtest::suspend_process(pid);
      }
    });
    // The renderer never confirmed the scene: the console says so, and the
    // stamps describe nothing it holds.
    const std::string out = printed([&] { plugin->render_live(); });
    done = true;
    loser.join();
    expect_clean_end();
    EXPECT_NE(out.find("Failed"), std::string::npos) << out;
    EXPECT_TRUE(plugin->versionStamps.empty());
    livetest::stop_process(pid, false);

    // The next Render finds no renderer and starts one.
    host::Model& small = session.addAssembly(killed ? L"SMALL1" : L"SMALL2");
    session.setCurrentModel(&small);
    // (The renderer that Render starts prints its own line.)
    EXPECT_EQ(printed([&] { plugin->render_live(); }).find("Failed"), std::string::npos);
    expect_clean_end();
    ASSERT_EQ(box.instances().size(), 1u);
    EXPECT_TRUE(box.shows(box.instances().front().process_id, killed ? "SMALL1" : "SMALL2"));
    box.stop_all();
    session.setCurrentModel(&big);
  }
}

// Memory runs out at some point of an Update after the bolt and the wheel
// were edited, from the first geometry sent to the end of the link: the
// console says that the Update failed, the stamps are the very ones from
// before, and the next Update sends the edited parts, whatever the failed one
// got out.
TEST_F(LiveRequest, AnUpdateThatRunsOutOfMemoryLeavesTheStampsForTheNext) {
  start_renderer();
  Cart cart(session);
  // Meshes only: the trim loops' own handling of memory is theirs to test.
  plugin->pluginSettings.includeNURBS = false;
  session.user().chooseSimprep(L"MASTER");
  plugin->render_live();

  // Memory runs out that many allocations after the host tessellates the
  // wheel, the first part whose geometry goes out (the search is the live-
  // link library's, which may not survive it).
  std::optional<orvtest::AllocationFailure> failing;
  std::optional<std::size_t> failAt;
  ProSurfaceHandle& first = cart.wheel->surfaces.front();
  first.tessellate = [&failing, &failAt, tessellate = first.tessellate](double chordHeight) {
    if (failAt && !failing) failing.emplace(*failAt);
    return tessellate(chordHeight);
  };
  std::string out;
  const auto update_failing = [&](std::size_t index) {
    session.user().chooseSimprep(L"MASTER");
    failAt = index;
    bool fired = false;
    out = printed([&] {
      plugin->update_live();
      fired = failing && failing->fired();
      failing.reset();
    });
    return fired;
  };
  // About how many allocations that part of an Update makes (the last one
  // tried goes through whole); then points spread over them.
  cart.wheel->edit();
  std::size_t total = 1;
  while (update_failing(total)) total *= 2;
  cart.bolt->edit();
  cart.wheel->edit();
  auto before = stamps_held(*plugin);
  ASSERT_EQ(before.size(), 5u);
  int failed = 0;
  for (std::size_t index = 0; index <= total; index += total / 40 + 1) {
    SCOPED_TRACE("allocation " + std::to_string(index));
    const std::size_t streamsBefore = streams().size();
    const bool fired = update_failing(index);
    expect_clean_end();
    if (out.empty()) {
      // The Update went through whole (beyond the allocations it makes, or
      // memory the link can do without, a larger buffer): its stamps count.
      EXPECT_EQ(streams().size(), streamsBefore + 1);
      EXPECT_EQ(geometry_sent(last_stream()), (std::vector<bool>{true, true, true}));
      cart.bolt->edit();
      cart.wheel->edit();
      before = stamps_held(*plugin);
      continue;
    }
    ++failed;
    // A stream cut off inside a statement leaves the renderer no dump.
    EXPECT_LE(streams().size(), streamsBefore + 1);
    EXPECT_TRUE(fired);
    EXPECT_EQ(out, "Failed");
    EXPECT_EQ(stamps_held(*plugin), before);
    EXPECT_TRUE(stamps_live(*plugin));
  }
  EXPECT_GT(failed, 20);

  failAt.reset();
  session.user().chooseSimprep(L"MASTER");
  EXPECT_EQ(printed([&] { plugin->update_live(); }), "");
  EXPECT_EQ(geometry_sent(last_stream()), (std::vector<bool>{true, true, true}));
}

// Two renderers of one version, each keeping what it receives in a folder of
// its own.
class TwoLiveRenderers : public LiveRequest {
 protected:
  void SetUp() override {
    LiveRequest::SetUp();
    for (int i = 0; i < 2; ++i) {
      Installation inst;
      inst.hive = i == 0 ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
      inst.dump = true;
      inst.dump_folder = box.dir + "/dump-" + std::to_string(i);
      folder[i] = inst.dump_folder;
      bin[i] = box.install(inst);
      start(i);
    }
  }

  // Starts renderer i afresh: nothing received, an empty scene.
  void start(int i) {
    if (pid[i] > 0) Sandbox::stop(pid[i]);
    for (const std::string& f : livetest::list_files(folder[i])) livetest::remove_tree(f);
    pid[i] = box.start_renderer(bin[i]);
    ASSERT_GT(pid[i], 0);
  }

  std::size_t received(int i) const { return livetest::list_files(folder[i]).size(); }

  Statement last_of(int i) const {
    return scenefile::read(livetest::read_file(livetest::list_files(folder[i]).back()));
  }

  std::array<std::string, 2> folder, bin;
  std::array<livetest::Pid, 2> pid{};
};

// The renderer the stamps describe went away: Update goes to the other
// renderer that shows the model, and since the stamps say nothing of what
// that one holds, it sends every part, the one its Render left out too.
TEST_F(TwoLiveRenderers, AnUpdateToAnotherRendererThanTheStampsDescribeSendsEverything) {
  Cart cart(session);
  session.user().chooseSimprep(L"LIGHT");
  plugin->render_live();
  session.user().chooseSimprep(L"MASTER");
  plugin->render_live();
  ASSERT_EQ(received(0) + received(1), 2u);
  ASSERT_EQ(received(0), received(1));
  const int lite = pid[0] < pid[1] ? 0 : 1;  // the first listed took the first Render
  Sandbox::stop(pid[1 - lite]);
  session.user().chooseSimprep(L"MASTER");
  EXPECT_EQ(printed([&] { plugin->update_live(); }), "");
  ASSERT_EQ(received(lite), 2u);
  const Statement update = last_of(lite);
  EXPECT_EQ(geometry_sent(update), (std::vector<bool>{true, true, true}));
  const auto excluded = groups_named(*update.child("group", "CART"), "EXCLUDED");
  ASSERT_EQ(excluded.size(), 1u);
  EXPECT_TRUE(has_geometry(*excluded[0]));
  // The model was there already: the renderer's camera and environment stay.
  expect_options(update, {false, false, false});
}

// Random requests, edits and renderers started afresh, against a record of
// what each renderer holds: after every Render and Update, the renderer that
// took it holds every part the request's representation includes as the
// part is now.
TEST_F(TwoLiveRenderers, EveryRequestLeavesItsRendererWithThePartsAsTheyAre) {
  Cart cart(session);
  // Part occurrences: wheel 1, wheel 2, bolt, the part LIGHT leaves out.
  enum { kWheel1, kWheel2, kBolt, kExcluded, kParts };
  std::array<int, kParts> now{};            // edits of each occurrence's model
  std::array<std::map<int, int>, 2> holds;  // per renderer: occurrence -> edits held
  std::array<bool, 2> shows{};              // whether a renderer shows CART
  std::mt19937 rng(1);
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };

  for (int step = 0; step < 60; ++step) {
    const int what = pick(10);
    if (what < 3) {
      // An edit: the wheel (both occurrences), the bolt, or the part left out.
      const int part = pick(3);
      if (part == 0) {
        cart.wheel->edit();
        ++now[kWheel1];
        ++now[kWheel2];
      } else if (part == 1) {
        cart.bolt->edit();
        ++now[kBolt];
      } else {
        cart.excludedPart->edit();
        ++now[kExcluded];
      }
      continue;
    }
    if (what == 3) {
      const int r = pick(2);
      start(r);
      holds[r].clear();
      shows[r] = false;
      continue;
    }
    const bool render = what < 6;
    // Render takes only an empty renderer; none is started on the way.
    if (render && shows[0] && shows[1]) {
      const int r = pick(2);
      start(r);
      holds[r].clear();
      shows[r] = false;
    }
    const bool light = pick(2) == 0;
    SCOPED_TRACE("step " + std::to_string(step) + (render ? ": Render " : ": Update ") +
                 (light ? "LIGHT" : "MASTER"));
    const std::array<std::size_t, 2> before{received(0), received(1)};
    session.user().chooseSimprep(light ? L"LIGHT" : L"MASTER");
    EXPECT_EQ(printed([&] { render ? plugin->render_live() : plugin->update_live(); }), "");
    const int r = received(0) > before[0] ? 0 : 1;
    ASSERT_EQ(received(r), before[r] + 1);
    ASSERT_EQ(received(1 - r), before[1 - r]);
    const Statement stream = last_of(r);
    const std::vector<bool> sent = geometry_sent(stream);
    ASSERT_EQ(sent.size(), 3u);
    const auto excluded = groups_named(*stream.child("group", "CART"), "EXCLUDED");
    ASSERT_EQ(excluded.size(), 1u);
    const bool got[kParts] = {sent[0], sent[1], sent[2], has_geometry(*excluded[0])};
    for (int p = 0; p < kParts; ++p) {
      if (got[p]) holds[r][p] = now[p];
    }
    shows[r] = true;
    EXPECT_TRUE(stamps_live(*plugin));
    for (int p = 0; p < kParts; ++p) {
      if (light && p == kExcluded) continue;
      const auto held = holds[r].find(p);
      EXPECT_TRUE(held != holds[r].end() && held->second == now[p])
          << "renderer " << r << " lacks part " << p << " as it is now";
    }
  }
}

}  // namespace
