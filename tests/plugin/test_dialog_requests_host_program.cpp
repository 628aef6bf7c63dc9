// The dialogs that start or lead into a request, through the host program:
// the animation dialog's frame file reaches the next Export, and the
// settings dialog's request buttons really run their requests. The test's
// own registry names no renderer, so a live request finds none.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "PluginHostRun.h"
#include "PluginSettings.h"
#include "TestSupport.h"
#include "scene_reader.h"
#include "test_live_support.h"

namespace {

namespace fs = std::filesystem;
using orvtest::expect_in_order;
using orvtest::HostRun;
using scenefile::Statement;

// ARM and LINK (inside SUB) move in the frame file; BASE does not.
const char* const kModels = R"("models": [
    {"name": "RIG", "type": "assembly", "components": [
      {"model": "ARM", "id": 1, "placement": {"translate": [5, 0, 0]}},
      {"model": "SUB", "id": 2, "placement": {"translate": [0, 10, 0]}},
      {"model": "BASE", "id": 3}]},
    {"name": "SUB", "type": "assembly", "components": [
      {"model": "LINK", "id": 5, "placement": {"translate": [0, 0, 2]}}]},
    {"name": "ARM", "type": "part", "shapes": [{"box": {"min": [0, 0, 0], "max": [1, 1, 1]}}]},
    {"name": "LINK", "type": "part", "shapes": [{"box": {"min": [0, 0, 0], "max": [2, 1, 1]}}]},
    {"name": "BASE", "type": "part", "shapes": [{"box": {"min": [0, 0, 0], "max": [3, 1, 1]}}]}],
  "current_model": "RIG",)";

// Three frames; in frame i ARM stands i further along x than its placement.
std::string frame_file() {
  std::string out = "parts: 2\nframes: 3\n";
  for (int i = 0; i < 3; ++i) {
    out += "MaFrame " + std::to_string(i + 1) + "\n";
    out += "Part: 1 (1)\n  1 0 0 0 1 0 0 0 1 " + std::to_string(5 + i) + " 0 0\n";
    out += "Part: 2 (2 5)\n  1 0 0 0 1 0 0 0 1 0 10 " + std::to_string(2 + i) + "\n";
  }
  return out;
}

// Every number of an array parameter, written as text or as chunks.
std::vector<double> numbers_of(const Statement* param) {
  if (param == nullptr) return {};
  const scenefile::Value& v = param->value;
  if (v.chunk() == nullptr) return v.numbers;
  if (v.chunk()->kind == 'r') return v.doubles();
  if (v.chunk()->kind == 'i') {
    const std::vector<std::int32_t> ints = v.ints();
    return std::vector<double>(ints.begin(), ints.end());
  }
  const std::vector<float> floats = v.floats();
  return std::vector<double>(floats.begin(), floats.end());
}

std::vector<const Statement*> animations_of(const Statement* group) {
  std::vector<const Statement*> out;
  if (group == nullptr) return out;
  for (const Statement* b : group->blocks("animation")) {
    if (b->type == "fbx_animation") out.push_back(b);
  }
  return out;
}

class DialogRequestHostProgram : public ::testing::Test {
 protected:
  // The settings file of the test's folder, with the prompt for a mechanism
  // switched on.
  void SetUp() override {
    PluginSettings s;
    s.promptForMechanism = true;
    in_folder([&] { ASSERT_TRUE(save_settings_file(s)); });
    orvtest::write_file(dir_ / "motion.fra", frame_file());
  }
  void TearDown() override { box.stop_all(); }

  template <class F>
  void in_folder(F f) {
    const fs::path previous = fs::current_path();
    fs::current_path(dir_);
    f();
    fs::current_path(previous);
  }
  PluginSettings saved() {
    PluginSettings read;
    in_folder([&] { load_settings_file(read); });
    return read;
  }
  HostRun run(const std::string& userAndCommands) {
    return run_plugin_session(dir_, std::string("{") + kModels + userAndCommands + "}");
  }

  livetest::Sandbox box;  // a registry of the test's own with no installation
  orvtest::TempDir temp_{"dialog_request_test"};
  const fs::path dir_ = temp_.path();
};

TEST_F(DialogRequestHostProgram, FrameFileChosenInTheDialogAnimatesTheNextExport) {
  const HostRun r = run(R"(
    "user": [
      {"file": "rig.brv"},
      {"dialog": "Brelvin_Animation", "type": "Brelvin_Animation_Inputpanel", "text": "motion.fra"},
      {"dialog": "Brelvin_Animation", "press": "Brelvin_Animation_Export"},
      {"dialog": "ExportFinished", "press": "ExportOk"}],
    "commands": ["BV8_Plugin_Export"])");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expect_in_order(r.out, {"> BV8_Plugin_Export", "dialog Brelvin_Animation", "closed with status 0",
                          "dialog ExportFinished", "Export finished."});
  EXPECT_EQ(saved().fraPath, L"motion.fra");

  const Statement root = scenefile::read_file((dir_ / "rig.brv").string());
  const Statement* rig = root.child("group", "RIG");
  ASSERT_NE(rig, nullptr);
  EXPECT_TRUE(animations_of(rig).empty());
  EXPECT_TRUE(animations_of(rig->child("group", "BASE")).empty());
  const Statement* sub = rig->child("group", "SUB");
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(animations_of(sub).empty());

  const struct {
    const char* name;
    const Statement* group;
  } moving[] = {{"ARM", rig->child("group", "ARM")}, {"LINK", sub->child("group", "LINK")}};
  for (const auto& m : moving) {
    SCOPED_TRACE(m.name);
    ASSERT_NE(m.group, nullptr);
    const std::vector<const Statement*> blocks = animations_of(m.group);
    ASSERT_EQ(blocks.size(), 1u);
    const Statement* duration = blocks[0]->param("duration");
    ASSERT_NE(duration, nullptr);
    EXPECT_NEAR(duration->value.number(), 3 * 0.04, 1e-6);  // 3 frames at 25 a second
    EXPECT_EQ(numbers_of(blocks[0]->param("matrices")).size(), 3u * 16);
    EXPECT_EQ(numbers_of(blocks[0]->param("timestamps")), (std::vector<double>{0, 40, 80}));
  }
  // ARM's keys relative to its own placement: one step along x per frame.
  const std::vector<double> arm = numbers_of(animations_of(moving[0].group)[0]->param("matrices"));
  ASSERT_EQ(arm.size(), 48u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(arm[16 * i + 12], i, 1e-9) << i;
    EXPECT_NEAR(arm[16 * i + 13], 0, 1e-9) << i;
    EXPECT_NEAR(arm[16 * i + 14], 0, 1e-9) << i;
  }
}

// The Export command still ends with its "ExportFinished" dialog, as it
// does whenever the user did not cancel its file dialog.
TEST_F(DialogRequestHostProgram, CancelInTheAnimationDialogWritesNothing) {
  const HostRun r = run(R"(
    "user": [
      {"file": "rig.brv"},
      {"dialog": "Brelvin_Animation", "type": "Brelvin_Animation_Inputpanel", "text": "motion.fra"},
      {"dialog": "Brelvin_Animation", "press": "Brelvin_Animation_Cancel"},
      {"dialog": "ExportFinished", "press": "ExportOk"}],
    "commands": ["BV8_Plugin_Export"])");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expect_in_order(r.out, {"> BV8_Plugin_Export", "dialog Brelvin_Animation",
                          "closed with status -3", "plug-in stopped"});
  EXPECT_FALSE(fs::exists(dir_ / "rig.brv"));
  const PluginSettings after = saved();
  EXPECT_EQ(after.fraPath, L"");  // the typed path was not taken over
  EXPECT_EQ(after.exportPath, L"rig.brv");
}

// Render and Update from the settings dialog: the request opens the
// animation dialog inside the settings dialog's action, and Render, finding
// no renderer, says so on the console; Update without a renderer ends
// quietly. Cancelled in the animation dialog, Render does nothing at all.
TEST_F(DialogRequestHostProgram, SettingsDialogButtonsRunTheirRequests) {
  const HostRun r = run(R"(
    "user": [
      {"dialog": "Brelvin_Settings", "press": "Brelvin_Export"},
      {"dialog": "Brelvin_Animation", "press": "Brelvin_Animation_Export"},
      {"dialog": "Brelvin_Settings", "press": "Brelvin_Update"},
      {"dialog": "Brelvin_Animation", "press": "Brelvin_Animation_Export"},
      {"dialog": "Brelvin_Settings", "press": "Brelvin_Export"},
      {"dialog": "Brelvin_Animation", "press": "Brelvin_Animation_Cancel"}],
    "commands": ["BV8_Plugin_Settings", "BV8_Plugin_Settings", "BV8_Plugin_Settings"])");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string command = "> BV8_Plugin_Settings\n";
  const std::size_t first = r.out.find(command);
  ASSERT_NE(first, std::string::npos) << r.out;
  const std::size_t second = r.out.find(command, first + command.size());
  ASSERT_NE(second, std::string::npos) << r.out;
  const std::size_t third = r.out.find(command, second + command.size());
  ASSERT_NE(third, std::string::npos) << r.out;
  const std::string render = r.out.substr(first, second - first);
  const std::string update = r.out.substr(second, third - second);
  const std::string cancelled = r.out.substr(third);

  // The animation dialog closes before the settings dialog that holds it.
  for (const std::string* out : {&render, &update}) {
    expect_in_order(*out, {"dialog Brelvin_Animation", "closed with status 0",
                           "dialog Brelvin_Settings", "closed with status 0"});
  }
  expect_in_order(cancelled, {"dialog Brelvin_Animation", "closed with status -3",
                              "dialog Brelvin_Settings", "closed with status 0"});
  EXPECT_NE(render.find("console: Failed"), std::string::npos) << r.out;
  EXPECT_EQ(update.find("console:"), std::string::npos) << r.out;
  EXPECT_EQ(cancelled.find("console:"), std::string::npos) << r.out;
}

}  // namespace
