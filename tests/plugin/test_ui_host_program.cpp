// The plug-in library loaded by the host program: its commands appear with
// their texts and icons, and a session file drives the settings dialog, the
// selection commands and the Export command's dialogs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "PluginHostRun.h"
#include "PluginSettings.h"
#include "TestSupport.h"
#include "scene_reader.h"

namespace {

namespace fs = std::filesystem;

using orvtest::expect_in_order;
using orvtest::HostRun;

class PluginHostProgramTest : public ::testing::Test {
 protected:
  // Runs the host program on the plug-in library with the built text folder,
  // in the test's own folder (where the settings file goes).
  HostRun run(const std::string& json) { return run_plugin_session(dir_, json); }
  // load_settings_file is run with the current directory switched to the test folder, where the
  // host run leaves its settings file. The previous directory is put back before returning.
  PluginSettings settings() {
    const fs::path previous = fs::current_path();
    fs::current_path(dir_);
    PluginSettings read;
    load_settings_file(read);
    fs::current_path(previous);
    return read;
  }

  // temp_ is declared before dir_, so it is built first and dir_ can copy its path.
  orvtest::TempDir temp_{"plugin_host_test"};
  const fs::path dir_ = temp_.path();
};

// A JSON fragment, not a whole object, that ends in a comma. Callers put "{" before it and the
// remaining keys after it.
const char* const kPart = R"("models": [{"name": "BLOCK", "type": "part",
    "shapes": [{"box": {"min": [0, 0, 0], "max": [1, 1, 1]}}]}],
  "current_model": "BLOCK",)";

// With no commands and no settings file, the run only lists the added commands and stops. The
// selection icons shown are those of the automatic default.
TEST_F(PluginHostProgramTest, CommandsAppearWithTextsAndIcons) {
  const HostRun r = run(std::string("{") + kPart + R"("commands": []})");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  expect_in_order(r.out, {
                             "commands added by the plug-in:",
                             "BV8_Manual_Selection \"Manual\" icon bv_update_unchecked.png",
                             "BV8_Automatic_Selection \"Automatic\" icon bv_update_checked.png",
                             "BV8_Plugin_Settings \"Brelvin Settings\" icon bv_settings.png",
                             "BV8_Plugin_Render \"Render\" icon bv_render.png",
                             "BV8_Plugin_Export \"Export\" icon bv_export.png",
                             "BV8_Plugin_Update \"Update\" icon bv_update.png",
                             "plug-in stopped",
                         });
}

// User steps are taken in order by the dialog that asks for them. The slider at 4000 shows the
// spin box at 0.4, and the second dialog's spin box at 0.9 moves the slider to 9000 before Cancel.
// The Automatic command then sets mode 0. The three Exports take, in turn, the failure, the cancel
// and the chosen file.
TEST_F(PluginHostProgramTest, SessionDrivesTheSettingsDialogAndTheCommands) {
  // The folder the user saves into exists, as it does in a file dialog.
  fs::create_directories(dir_ / "scenes");
  const HostRun r = run(std::string("{") + kPart + R"(
  "user": [
    {"dialog": "Brelvin_Settings", "slider": "Brelvin_Tess_Level_Slider", "value": 4000},
    {"dialog": "Brelvin_Settings", "radio": "Brelvin_Axis_Radiogroup", "choose": "zaxis"},
    {"dialog": "Brelvin_Settings", "radio": "Brelvin_Update_Radiogroup", "choose": "manual"},
    {"dialog": "Brelvin_Settings", "check": "Brelvin_NURBS_Check", "value": false},
    {"dialog": "Brelvin_Settings", "press": "Brelvin_OK"},
    {"dialog": "Brelvin_Settings", "spinbox": "stepbox", "value": 0.9},
    {"dialog": "Brelvin_Settings", "press": "Brelvin_Cancel"},
    {"fail_file": -1},
    {"cancel_file": true},
    {"file": "scenes/car.brv"},
    {"dialog": "ExportFinished", "press": "ExportOk"}
  ],
  "commands": ["BV8_Plugin_Settings", "BV8_Plugin_Settings", "BV8_Automatic_Selection",
               "BV8_Plugin_Export", "BV8_Plugin_Export", "BV8_Plugin_Export"]})");
  // The first file dialog shows an empty folder and name because no export path is stored yet.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  expect_in_order(r.out, {
                             "> BV8_Plugin_Settings",
                             "dialog Brelvin_Settings",
                             "spin box stepbox: 0.4",
                             "slider Brelvin_Tess_Level_Slider: 4000",
                             "check Brelvin_NURBS_Check: \"Include NURBS surfaces\" [ ]",
                             "selected: zaxis",
                             "selected: manual",
                             "closed with status 0",
                             "icon of BV8_Manual_Selection: bv_update_checked.png",
                             "icon of BV8_Automatic_Selection: bv_update_unchecked.png",
                             "> BV8_Plugin_Settings",
                             "slider Brelvin_Tess_Level_Slider: 9000",
                             "closed with status -3",
                             "> BV8_Automatic_Selection",
                             "icon of BV8_Manual_Selection: unchecked.png",
                             "icon of BV8_Automatic_Selection: checked.png",
                             "> BV8_Plugin_Export",
                             "file dialog \"Save as brv\" (*.brv), folder \"\", name \"\": "
                             "failed with status -1",
                             "> BV8_Plugin_Export",
                             "cancelled",
                             "> BV8_Plugin_Export",
                             "chose \"scenes/car.brv\"",
                             "dialog ExportFinished",
                             "label ExportFinishedLabel: \"Export finished.\"",
                             "button ExportOk: \"OK\"",
                             "plug-in stopped",
                         });
  EXPECT_EQ(r.err, "");
  // The saved file must hold the first OK's values (zaxis as 2), then mode 0 from the Automatic
  // command, and the relative export path.
  const PluginSettings saved = settings();
  EXPECT_EQ(saved.tessellationQuality, 0.4);  // the Cancel of 0.9 saved nothing
  EXPECT_EQ(saved.upAxis, 2);
  EXPECT_EQ(saved.selectionMode, 0);
  EXPECT_FALSE(saved.includeNURBS);
  EXPECT_EQ(saved.exportPath, L"scenes/car.brv");
  // The scene written at the chosen path must contain a group for the BLOCK part.
  EXPECT_NE(scenefile::read_file((dir_ / "scenes" / "car.brv").string()).child("group", "BLOCK"),
            nullptr);
}

// What the "ExportFinished" dialog tells after an Export that the user did
// not cancel in its file dialog: that nothing was exported when the request
// wrote nothing, and that the export finished only when the scene is there.
struct ExportOutcomeCase {
  // Used as the test's name through the name generator of the instantiation.
  const char* name;
  const char* currentModel;  // null: no model open
  // Pasted before the final ExportFinished press, so any non-empty value must end in a comma.
  const char* user;          // the user's steps before the "ExportFinished" dialog
  // Pasted before the final Export command, so it too must end in a comma when not empty.
  const char* commands;      // commands before the Export
  const char* label;
  bool written;
};

class ExportOutcomeTest : public PluginHostProgramTest,
                          public testing::WithParamInterface<ExportOutcomeCase> {};

// Builds a session with a box part and an assembly of it with a FULL and an EMPTY representation.
// It optionally opens one of them and ends with the ExportFinished press and the Export command.
TEST_P(ExportOutcomeTest, DialogSaysWhetherAnythingWasExported) {
  const ExportOutcomeCase& c = GetParam();
  const std::string current = c.currentModel != nullptr
                                  ? std::string(R"("current_model": ")") + c.currentModel + "\","
                                  : "";
  const HostRun r = run(std::string(R"({"models": [
      {"name": "BLOCK", "type": "part", "shapes": [{"box": {"min": [0, 0, 0], "max": [1, 1, 1]}}]},
      {"name": "CART", "type": "assembly", "components": [{"model": "BLOCK", "id": 1}],
       "representations": [{"name": "FULL"}, {"name": "EMPTY", "default": "exclude"}]}],)") +
                        current + R"("user": [)" + c.user +
                        R"({"dialog": "ExportFinished", "press": "ExportOk"}],
      "commands": [)" + c.commands +
                        R"("BV8_Plugin_Export"]})");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expect_in_order(r.out, {"> BV8_Plugin_Export", "dialog ExportFinished",
                          std::string("label ExportFinishedLabel: \"") + c.label + "\"",
                          "button ExportOk: \"OK\"", "closed with status 0"});
  // car.brv is looked up in the test folder, where the relative answer "car.brv" puts it.
  EXPECT_EQ(fs::exists(dir_ / "car.brv"), c.written);
}

// Exporting the part or the FULL assembly writes the file. Having no model, cancelling the
// representation or animation dialog, or choosing an empty path writes nothing and says so. The
// animation case first turns on the mechanism prompt through the settings dialog.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ExportOutcomeTest,
    testing::Values(
        ExportOutcomeCase{"NoModel", nullptr, R"({"file": "car.brv"},)", "",
                          "Nothing was exported.", false},
        ExportOutcomeCase{"RepresentationCancelled", "CART",
                          R"({"file": "car.brv"}, {"cancel_representation": true},)", "",
                          "Nothing was exported.", false},
        ExportOutcomeCase{
            "AnimationDialogCancelled", "BLOCK",
            R"({"dialog": "Brelvin_Settings", "check": "Brelvin_Mechanism_Prompt_Check",
                              "value": true},
                             {"dialog": "Brelvin_Settings", "press": "Brelvin_OK"},
                             {"file": "car.brv"},
                             {"dialog": "Brelvin_Animation", "press": "Brelvin_Animation_Cancel"},)",
            R"("BV8_Plugin_Settings",)", "Nothing was exported.", false},
        ExportOutcomeCase{"EmptyPath", "BLOCK", R"({"file": ""},)", "", "Nothing was exported.",
                          false},
        ExportOutcomeCase{"Part", "BLOCK", R"({"file": "car.brv"},)", "", "Export finished.", true},
        ExportOutcomeCase{"Assembly", "CART", R"({"file": "car.brv"}, {"representation": "FULL"},)",
                          "", "Export finished.", true}),
    [](const testing::TestParamInfo<ExportOutcomeCase>& info) { return info.param.name; });

}  // namespace
