// The settings dialog: what it shows, how its quality controls keep in step,
// and what OK, Cancel, Render and Update take over and save.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "SettingsDialog.h"
#include "UiTestSupport.h"

namespace {

using Kind = host::UIComponent::Kind;

// The name of the settings dialog that both queued actions and shown() refer to.
const char* const kDialog = "Brelvin_Settings";

// UI fixture whose start() initializes the plug-in the way the host does and returns the global
// object.
class SettingsDialogTest : public UiTest {
 protected:
  // Starts the plug-in as the host does, so the selection commands exist.
  CreoPlugin* start() {
    EXPECT_EQ(initialize_plugin(0, nullptr, nullptr, nullptr, nullptr), 0);
    return thePlugin;
  }
  // Gives the last closed settings dialog, which tests read after show_settings_dialog returns.
  const host::Dialog& shown() { return closed_dialog(kDialog); }
};

// The file is written after start, so the shown values prove that the dialog reads the file again.
// upAxis 5 selects "nzaxis" and mode 1 selects "manual".
TEST_F(SettingsDialogTest, ControlsShowTheSettingsFile) {
  PluginSettings file;
  file.tessellationQuality = 0.57;
  file.upAxis = 5;
  file.selectionMode = 1;
  file.includeNURBS = false;
  file.separateMaterials = true;
  file.promptForMechanism = true;
  CreoPlugin* plugin = start();
  // Written after the object was made: the dialog reads the file again.
  write_settings(file);

  // With no queued button press, show_settings_dialog returns false.
  EXPECT_FALSE(plugin->show_settings_dialog());  // nobody pressed a button
  const host::Dialog& d = shown();
  EXPECT_FALSE(d.resizable);

  // Each row gives name, kind, parent layout, grid row and column, label key and help key. The
  // four buttons sit in row 0 of Brelvin_OK_Layout in columns 0 to 3, and the Export button uses
  // the Render label key.
  const std::vector<ExpectedComponent> table = {
      {"Brelvin_Tess_Level_Label", Kind::label, "", 0, 0, "brelvinPluginSettingsLabelTess",
       nullptr},
      {"stepbox", Kind::spinbox, "", 0, 1, nullptr, "brelvinPluginSettingsTessHelp"},
      {"Brelvin_Tess_Level_Slider_Label", Kind::label, "", 1, 0, "brelvinPluginSettingsLabelTess",
       nullptr},
      {"Brelvin_Tess_Level_Slider", Kind::slider, "", 1, 1, nullptr,
       "brelvinPluginSettingsTessHelp"},
      {"Brelvin_Materials_Label", Kind::label, "", 2, 0, "brelvinPluginSettingsLabelMaterials",
       nullptr},
      {"Brelvin_Separate_Materials_Check", Kind::checkbutton, "", 2, 1,
       "brelvinPluginSettingsSeparateMaterialsLabel", "brelvinPluginSettingsSeparateMaterialsHelp"},
      {"Brelvin_NURBS_Label", Kind::label, "", 3, 0, nullptr, nullptr},
      {"Brelvin_NURBS_Check", Kind::checkbutton, "", 3, 1, "brelvinPluginSettingsNURBSLabel",
       "brelvinPluginSettingsNURBSHelp"},
      {"Brelvin_Axis_Label", Kind::label, "", 4, 0, "brelvinPluginSettingsAxisLabel", nullptr},
      {"Brelvin_Axis_Radiogroup", Kind::radiogroup, "", 4, 1, nullptr,
       "brelvinPluginSettingsAxisHelp"},
      {"Brelvin_Update_Label", Kind::label, "", 5, 0, "brelvinPluginSettingsSelectionLabel",
       nullptr},
      {"Brelvin_Update_Radiogroup", Kind::radiogroup, "", 5, 1, nullptr,
       "brelvinPluginSettingsSelectionHelp"},
      {"Brelvin_Mechanism_Prompt_Label", Kind::label, "", 6, 0,
       "brelvinPluginPromptForMechanismLabel", nullptr},
      {"Brelvin_Mechanism_Prompt_Check", Kind::checkbutton, "", 6, 1,
       "brelvinPluginPromptForMechanismCheck", nullptr},
      {"Brelvin_OK_Separator", Kind::separator, "", 7, 0, nullptr, nullptr},
      {"Brelvin_OK_Layout", Kind::layout, "", 8, 0, nullptr, nullptr},
      {"Brelvin_Update", Kind::pushbutton, "Brelvin_OK_Layout", 0, 0, "brelvinPluginUpdate",
       "brelvinPluginSettingsUpdateHelp"},
      {"Brelvin_Export", Kind::pushbutton, "Brelvin_OK_Layout", 0, 1, "brelvinPluginRender",
       "brelvinPluginSettingsExportHelp"},
      {"Brelvin_OK", Kind::pushbutton, "Brelvin_OK_Layout", 0, 2, "brelvinPluginOK",
       "brelvinPluginSettingsOkHelp"},
      {"Brelvin_Cancel", Kind::pushbutton, "Brelvin_OK_Layout", 0, 3, "brelvinPluginCancel",
       "brelvinPluginSettingsCancelHelp"},
  };
  ASSERT_EQ(d.components.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const ExpectedComponent& e = table[i];
    const host::UIComponent& c = d.components[i];
    expect_component(c, e);
    SCOPED_TRACE(e.name);
    // Only the button layout spans two columns.
    EXPECT_EQ(c.grid.horz_cells, c.name == "Brelvin_OK_Layout" ? 2 : 1);
    // Labels and the layout are not attached on the left, and only the layout is also free on the
    // right.
    const bool leftOff = c.kind == Kind::label || c.kind == Kind::layout;
    EXPECT_EQ(c.grid.attach_left, leftOff ? PRO_B_FALSE : PRO_B_TRUE);
    EXPECT_EQ(c.grid.attach_right, c.kind == Kind::layout ? PRO_B_FALSE : PRO_B_TRUE);
    // Buttons, the spin box and the slider each carry an action whose data is the plugin object.
    if (c.kind == Kind::pushbutton || c.kind == Kind::spinbox || c.kind == Kind::slider) {
      EXPECT_NE(c.action, nullptr);
      EXPECT_EQ(c.actionData, plugin);
    }
  }
  // This label has no message key, so its text is a fixed string.
  EXPECT_EQ(d.find("Brelvin_NURBS_Label")->text, L"NURBS:");
  // The help text of the mechanism check is two message texts joined together.
  EXPECT_EQ(
      d.find("Brelvin_Mechanism_Prompt_Check")->help,
      text("brelvinPluginPromptForMechanismHelp") + text("brelvinPluginPromptForMechanismHelp2"));

  const host::UIComponent& spin = *d.find("stepbox");
  EXPECT_EQ(spin.inputType, PROUISPINBOX_INPUT_DOUBLE);
  EXPECT_EQ(spin.digits, 2);
  EXPECT_EQ(spin.doubleValue, 0.57);
  EXPECT_EQ(spin.increment, 0.05);
  EXPECT_EQ(spin.fastIncrement, 0.1);
  EXPECT_EQ(spin.minimum, 0.0);
  EXPECT_EQ(spin.maximum, 1.0);
  const host::UIComponent& slider = *d.find("Brelvin_Tess_Level_Slider");
  EXPECT_EQ(slider.length, 25);
  EXPECT_EQ(slider.intMinimum, 0);
  EXPECT_EQ(slider.intMaximum, 10000);
  // 0.57 * 10000 gives 5699.999... in double precision, and truncation gives 5699.
  EXPECT_EQ(slider.intValue, 5699);  // 5699.999... truncated
  EXPECT_EQ(slider.orientation, 0);
  EXPECT_TRUE(slider.tracking);

  EXPECT_TRUE(d.find("Brelvin_Separate_Materials_Check")->checked);
  EXPECT_FALSE(d.find("Brelvin_NURBS_Check")->checked);
  EXPECT_TRUE(d.find("Brelvin_Mechanism_Prompt_Check")->checked);
  const host::UIComponent& axis = *d.find("Brelvin_Axis_Radiogroup");
  EXPECT_EQ(axis.names,
            (std::vector<std::string>{"xaxis", "yaxis", "zaxis", "nxaxis", "nyaxis", "nzaxis"}));
  EXPECT_EQ(axis.labels, (std::vector<std::wstring>{L"x", L"y", L"z", L"-x", L"-y", L"-z"}));
  EXPECT_EQ(axis.orientation, 0);
  EXPECT_EQ(axis.selected, (std::vector<std::string>{"nzaxis"}));
  const host::UIComponent& mode = *d.find("Brelvin_Update_Radiogroup");
  EXPECT_EQ(mode.names, (std::vector<std::string>{"automatic", "manual"}));
  EXPECT_EQ(mode.labels, (std::vector<std::wstring>{text("brelvinPluginSettingsAutomatic"),
                                                    text("brelvinPluginSettingsManual")}));
  EXPECT_EQ(mode.selected, (std::vector<std::string>{"manual"}));
}

// The position is the quality times 10000, truncated. It is not clamped to the slider's maximum
// (1.5 gives 15000), and a value too large for an int gives INT_MAX (2147483647).
TEST_F(SettingsDialogTest, SliderPositionIsTheQualityTruncated) {
  struct Case {
    double quality;
    int position;
  };
  for (const Case& c : {Case{0.2, 2000}, Case{0.57, 5699}, Case{0.0, 0}, Case{1.0, 10000},
                        Case{0.12345, 1234}, Case{1.5, 15000}, Case{1e12, 2147483647}}) {
    EXPECT_EQ(quality_slider_position(c.quality), c.position) << c.quality;
  }
}

// upAxis 7 has no matching button among the six, so none is selected. Pressing OK then keeps 7
// rather than replacing it.
TEST_F(SettingsDialogTest, AnAxisWithoutButtonSelectsNoneAndOkKeepsIt) {
  PluginSettings file;
  file.upAxis = 7;  // a hand-edited file
  write_settings(file);
  CreoPlugin* plugin = start();
  user().press(kDialog, "Brelvin_OK");
  EXPECT_TRUE(plugin->show_settings_dialog());
  EXPECT_TRUE(shown().find("Brelvin_Axis_Radiogroup")->selected.empty());
  EXPECT_EQ(plugin->settings().upAxis, 7);
  EXPECT_EQ(saved_settings().upAxis, 7);
}

// Each direction of syncing between the two quality controls is checked separately.
TEST_F(SettingsDialogTest, SpinBoxAndSliderKeepEachOtherInStep) {
  CreoPlugin* plugin = start();
  // The slider sets the quality in single precision and the spin box to it.
  user().setSlider(kDialog, "Brelvin_Tess_Level_Slider", 1234);
  user().press(kDialog, "Brelvin_OK");
  EXPECT_TRUE(plugin->show_settings_dialog());
  // The slider computes 1234 / 10000 in float and widens it to double, which is not the same as
  // the double 0.1234.
  const double fromSlider = static_cast<double>(1234.0f / 10000.0f);
  EXPECT_EQ(shown().find("stepbox")->doubleValue, fromSlider);
  EXPECT_EQ(plugin->settings().tessellationQuality, fromSlider);

  // The spin box sets the slider from the unnarrowed value.
  user().setSpinbox(kDialog, "stepbox", 0.57);
  // With no button queued, the dialog stays open and the call returns false. The spin box's 0.57
  // still moved the slider by the same truncation as quality_slider_position.
  EXPECT_FALSE(plugin->show_settings_dialog());  // left open: cancelled
  EXPECT_EQ(shown().find("Brelvin_Tess_Level_Slider")->intValue, 5699);
}

// A slider at 2500 gives 0.25, which is exact in float. "nxaxis" is index 3, and "manual" is mode
// 1.
TEST_F(SettingsDialogTest, OkTakesOverEveryControlAndSavesThem) {
  CreoPlugin* plugin = start();
  user().setSlider(kDialog, "Brelvin_Tess_Level_Slider", 2500);
  user().chooseRadio(kDialog, "Brelvin_Axis_Radiogroup", "nxaxis");
  user().chooseRadio(kDialog, "Brelvin_Update_Radiogroup", "manual");
  user().setCheck(kDialog, "Brelvin_NURBS_Check", false);
  user().setCheck(kDialog, "Brelvin_Separate_Materials_Check", false);
  user().setCheck(kDialog, "Brelvin_Mechanism_Prompt_Check", true);
  user().press(kDialog, "Brelvin_OK");
  EXPECT_TRUE(plugin->show_settings_dialog());
  EXPECT_EQ(shown().exitStatus, 0);

  const PluginSettings saved = saved_settings();
  EXPECT_EQ(saved.tessellationQuality, 0.25);
  EXPECT_EQ(saved.upAxis, 3);
  EXPECT_EQ(saved.selectionMode, 1);
  EXPECT_FALSE(saved.includeNURBS);
  EXPECT_FALSE(saved.separateMaterials);
  EXPECT_TRUE(saved.promptForMechanism);
  // OK also updates the icons of the selection commands.
  EXPECT_TRUE(plugin->is_manual_selection());
  // The selection commands show the new mode.
  EXPECT_EQ(session.command("BV8_Manual_Selection")->icon, "bv_update_checked.png");
  EXPECT_EQ(session.command("BV8_Automatic_Selection")->icon, "bv_update_unchecked.png");
}

// Six dialogs in turn, each saving the index of the chosen button (0 to 5) as upAxis.
TEST_F(SettingsDialogTest, EachAxisButtonGivesItsPosition) {
  CreoPlugin* plugin = start();
  const char* const names[] = {"xaxis", "yaxis", "zaxis", "nxaxis", "nyaxis", "nzaxis"};
  for (int i = 0; i < 6; ++i) {
    user().chooseRadio(kDialog, "Brelvin_Axis_Radiogroup", names[i]);
    user().press(kDialog, "Brelvin_OK");
    EXPECT_TRUE(plugin->show_settings_dialog());
    EXPECT_EQ(saved_settings().upAxis, i) << names[i];
  }
}

// The loop sets the slider to 3100, 3600 and so on up to 8600, twelve steps in all. Cancel must
// restore the quality the dialog opened with, 0.3, not the last step, and must leave the NURBS
// check, the mode, the file and the icons untouched.
TEST_F(SettingsDialogTest, CancelPutsBackTheOpeningQualityAfterADrag) {
  PluginSettings file;
  file.tessellationQuality = 0.3;
  write_settings(file);
  CreoPlugin* plugin = start();
  const std::string before = settings_bytes();
  // A tracking slider reports every step of a drag.
  for (int position = 3100; position <= 9000; position += 500) {
    user().setSlider(kDialog, "Brelvin_Tess_Level_Slider", position);
  }
  user().setCheck(kDialog, "Brelvin_NURBS_Check", false);
  user().chooseRadio(kDialog, "Brelvin_Update_Radiogroup", "manual");
  user().press(kDialog, "Brelvin_Cancel");
  EXPECT_FALSE(plugin->show_settings_dialog());
  EXPECT_EQ(shown().exitStatus, PRO_TK_USER_ABORT);
  EXPECT_TRUE(session.cancelledDialogs().empty());

  EXPECT_EQ(plugin->settings().tessellationQuality, 0.3);
  EXPECT_TRUE(plugin->settings().includeNURBS);
  EXPECT_FALSE(plugin->is_manual_selection());
  EXPECT_EQ(settings_bytes(), before);
  // The icon history still holds only the start-up entry, so the cancelled "manual" choice changed
  // no icon.
  EXPECT_EQ(session.command("BV8_Manual_Selection")->iconHistory,
            std::vector<std::string>{"bv_update_unchecked.png"});
}

// Cancel with no change must keep the stored quality.
TEST_F(SettingsDialogTest, CancelWithoutChangesKeepsTheQuality) {
  PluginSettings file;
  file.tessellationQuality = 0.5;
  write_settings(file);
  CreoPlugin* plugin = start();
  user().press(kDialog, "Brelvin_Cancel");
  EXPECT_FALSE(plugin->show_settings_dialog());
  EXPECT_EQ(plugin->settings().tessellationQuality, 0.5);
}

// With no current model, no dialog is shown and the call returns false, but the file written after
// start is still read into the settings.
TEST_F(SettingsDialogTest, WithoutAModelNothingIsShownButTheFileIsRead) {
  session.setCurrentModel(nullptr);
  CreoPlugin* plugin = start();
  PluginSettings file;
  file.upAxis = 2;
  write_settings(file);
  EXPECT_FALSE(plugin->show_settings_dialog());
  EXPECT_TRUE(session.closedDialogs().empty());
  EXPECT_EQ(plugin->settings().upAxis, 2);
}

// The two request buttons end the dialog like OK and run their request
// inside the action, with the settings already saved; a request leaves no
// scene and no Update running behind it.
TEST_F(SettingsDialogTest, RequestButtonsApplyAndSaveBeforeTheirRequest) {
  // A fresh object is created for each button and terminated at the end of each loop. Either
  // button must close the dialog with status 0 after the spin box's 0.75 and zaxis (2) have been
  // saved.
  for (const char* button : {"Brelvin_Export", "Brelvin_Update"}) {
    SCOPED_TRACE(button);
    CreoPlugin* plugin = start();
    user().chooseRadio(kDialog, "Brelvin_Axis_Radiogroup", "zaxis");
    user().setSpinbox(kDialog, "stepbox", 0.75);
    user().press(kDialog, button);
    EXPECT_TRUE(plugin->show_settings_dialog());
    EXPECT_EQ(shown().exitStatus, 0);
    EXPECT_EQ(saved_settings().upAxis, 2);
    EXPECT_EQ(saved_settings().tessellationQuality, 0.75);
    EXPECT_EQ(plugin->scene, nullptr);
    EXPECT_FALSE(plugin->is_updating());
    // No queued action may remain, so the request ran without opening any further dialog the queue
    // would answer.
    EXPECT_EQ(session.user().pendingDialogActions(), 0u);
    terminate_plugin();
  }
}

// The dialog reads the settings file again; a mode switched there (an edit
// outside the host) shows on the selection commands as a switch by the
// dialog's OK does.
TEST_F(SettingsDialogTest, ReloadedSelectionModeShowsOnTheCommands) {
  // The file's mode changes twice, and each reload through a cancelled dialog must select the
  // matching radio button and set both command icons.
  CreoPlugin* plugin = start();
  struct Step {
    int mode;
    const char* manualIcon;
    const char* automaticIcon;
  };
  for (const Step& s : {Step{1, "bv_update_checked.png", "bv_update_unchecked.png"},
                        Step{0, "bv_update_unchecked.png", "bv_update_checked.png"}}) {
    SCOPED_TRACE(s.mode);
    PluginSettings file;
    file.selectionMode = s.mode;
    write_settings(file);
    user().press(kDialog, "Brelvin_Cancel");
    EXPECT_FALSE(plugin->show_settings_dialog());
    EXPECT_EQ(plugin->settings().selectionMode, s.mode);
    EXPECT_EQ(shown().find("Brelvin_Update_Radiogroup")->selected,
              std::vector<std::string>{s.mode == 1 ? "manual" : "automatic"});
    EXPECT_EQ(session.command("BV8_Manual_Selection")->icon, s.manualIcon);
    EXPECT_EQ(session.command("BV8_Automatic_Selection")->icon, s.automaticIcon);
  }
}

// The settings file holds the paths in the ANSI code page, where a Japanese
// name has no form: reading that back over the path in memory would make
// the next Export name another file. A path edited in the file is taken.
TEST_F(SettingsDialogTest, ReloadKeepsPathsTheFileCannotHold) {
  // Both paths contain characters outside the ANSI code page and are saved with the in-memory
  // values. The reload done by the cancelled dialog must leave those values in memory.
  CreoPlugin* plugin = start();
  const std::wstring scene = L"/scenes/\u8eca\u4e21.brv";
  const std::wstring frames = L"/motion/\u52d5\u304d.fra";
  plugin->set_export_path(scene.c_str());
  plugin->set_fra_path(frames.c_str());
  plugin->save_settings();
  user().press(kDialog, "Brelvin_Cancel");
  EXPECT_FALSE(plugin->show_settings_dialog());
  EXPECT_EQ(plugin->settings().exportPath, scene);
  EXPECT_EQ(plugin->settings().fraPath, frames);

  user().cancelFile();
  // The Export file dialog then offers the kept name. A later edit of the file with paths the file
  // can hold must be taken on the next reload.
  EXPECT_EQ(session.runCommand("BV8_Plugin_Export"), std::optional<int>(0));
  ASSERT_EQ(session.fileDialogs().size(), 1u);
  EXPECT_EQ(session.fileDialogs()[0].defaultName, L"\u8eca\u4e21.brv");

  PluginSettings edited;
  edited.exportPath = L"/other/car.brv";
  edited.fraPath = L"/other/lift.fra";
  write_settings(edited);
  user().press(kDialog, "Brelvin_Cancel");
  EXPECT_FALSE(plugin->show_settings_dialog());
  EXPECT_EQ(plugin->settings().exportPath, L"/other/car.brv");
  EXPECT_EQ(plugin->settings().fraPath, L"/other/lift.fra");
}

}  // namespace
