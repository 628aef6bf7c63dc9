// Start and stop, the six commands with their texts and icons, the
// selection commands, and the Export command's file dialog and
// "ExportFinished" dialog.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "Commands.h"
#include "DialogSupport.h"
#include "SessionFile.h"
#include "UiTestSupport.h"

namespace {

class CommandsTest : public UiTest {
 protected:
  // Calls initialize_plugin with zero and null arguments, as the host does at start-up, and
  // requires the result 0 before the test goes on to inspect the session.
  void start() { ASSERT_EQ(initialize_plugin(0, nullptr, nullptr, nullptr, nullptr), 0); }
  // Runs a command through the session by name. When the session gives no result it records a
  // failure and returns -1, so a caller that expects 0 fails a second time instead of reading an
  // empty optional.
  int run(const std::string& name) {
    const std::optional<int> result = session.runCommand(name);
    EXPECT_TRUE(result.has_value()) << name;
    return result.value_or(-1);
  }
  // Looks up a registered command by name. On a null lookup it records a failure and returns a
  // static default-constructed Command, so callers can still read its fields without a null check
  // of their own.
  const host::Command& command(const std::string& name) {
    const host::Command* c = session.command(name);
    EXPECT_NE(c, nullptr) << name;
    static const host::Command none;
    return c != nullptr ? *c : none;
  }
};

// The registration one command is expected to have. Each label, help and description key is also
// resolved through text() and compared with the shown string.
struct CommandCase {
  const char* name;
  const char* labelKey;
  const char* helpKey;
  const char* descriptionKey;
  const char* icon;  // null: by the selection mode
};

// Listed in the order the plug-in adds its commands; the start-up test compares this list with
// session.commands() index by index. Only the two selection commands reuse the help key as their
// description key.
const std::vector<CommandCase> kCommands = {
    {"BV8_Manual_Selection", "brelvinPluginSettingsManual", "brelvinPluginSettingsManualHelp",
     "brelvinPluginSettingsManualHelp", nullptr},
    {"BV8_Automatic_Selection", "brelvinPluginSettingsAutomatic",
     "brelvinPluginSettingsAutomaticHelp", "brelvinPluginSettingsAutomaticHelp", nullptr},
    {"BV8_Plugin_Settings", "brelvinPluginSettings", "brelvinPluginSettingsHelp",
     "Brelvin Plugin Settings", "bv_settings.png"},
    {"BV8_Plugin_Render", "brelvinPluginRender", "brelvinPluginRenderHelp", "Brelvin Plugin Render",
     "bv_render.png"},
    {"BV8_Plugin_Export", "brelvinPluginExport", "brelvinPluginExportHelp", "Brelvin Plugin Export",
     "bv_export.png"},
    {"BV8_Plugin_Update", "brelvinPluginUpdate", "brelvinPluginUpdateHelp", "Brelvin Plugin Update",
     "bv_update.png"},
};

// Says whether a settings file is written before start, which selection mode it holds, and the
// icon each selection command is then expected to get.
struct ModeCase {
  bool settingsFile;
  int mode;
  const char* manualIcon;
  const char* automaticIcon;
};

class StartUpTest : public CommandsTest, public testing::WithParamInterface<ModeCase> {};

// One run per ModeCase checks every field of all six registered commands, including the texts
// looked up from the message file.
TEST_P(StartUpTest, AddsTheSixCommandsWithTextsAndIcons) {
  const ModeCase& m = GetParam();
  // Without a settings file the plug-in starts from its defaults. The first instance expects those
  // defaults to give the automatic-mode icons.
  if (m.settingsFile) {
    PluginSettings file;
    file.selectionMode = m.mode;
    write_settings(file);
  }
  start();
  ASSERT_NE(thePlugin, nullptr);
  // The count is asserted before the loop so that indexing session.commands() by the positions of
  // kCommands stays in range.
  ASSERT_EQ(session.commands().size(), kCommands.size());
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    const CommandCase& e = kCommands[i];
    const host::Command& c = session.commands()[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(c.name, e.name);
    EXPECT_EQ(c.priority, 2);
    EXPECT_TRUE(c.allowInNonActive);
    EXPECT_FALSE(c.allowInAccessory);
    ASSERT_NE(c.access, nullptr);
    // The access callback, called with 0, must report the command as available.
    EXPECT_EQ(c.access(0), PRO_CMD_ACCESS_AVAILABLE);
    EXPECT_TRUE(c.designated);
    EXPECT_EQ(c.messageFile, L"brelvin_plugin_msg.txt");
    EXPECT_EQ(c.labelKey, e.labelKey);
    EXPECT_EQ(c.helpKey, e.helpKey);
    EXPECT_EQ(c.descriptionKey, e.descriptionKey);
    EXPECT_EQ(c.label, text(e.labelKey));
    EXPECT_EQ(c.help, text(e.helpKey));
    EXPECT_EQ(c.description, text(e.descriptionKey));
    // Commands with a fixed icon use it. Otherwise index 0 (Manual) takes manualIcon and index 1
    // (Automatic) takes automaticIcon; those are the only two entries with a null icon. For
    // example, with mode 1 the Manual command expects bv_update_checked.png.
    const std::string icon = e.icon != nullptr ? e.icon : (i == 0 ? m.manualIcon : m.automaticIcon);
    // The history must hold exactly one entry, so start sets each icon once and never more.
    EXPECT_EQ(c.iconHistory, std::vector<std::string>{icon});
    // A real picture in the resource folder.
    EXPECT_EQ(read_file(std::string(BRELVIN_TEXT_DIR) + "/resource/" + icon).substr(0, 8),
              "\x89PNG\r\n\x1a\n");
  }
}

// A start with no settings file must show the same icons as mode 0, and a file with mode 1 must
// swap them. This shows that mode 1 means manual selection.
INSTANTIATE_TEST_SUITE_P(
    Modes, StartUpTest,
    testing::Values(ModeCase{false, 0, "bv_update_unchecked.png", "bv_update_checked.png"},
                    ModeCase{true, 1, "bv_update_checked.png", "bv_update_unchecked.png"}));

// Mode 2 matches neither selection command, so neither of them may get an icon at start. Here the
// mode is set on the object obtained before start, not through a settings file.
TEST_F(CommandsTest, AnotherSelectionModeSetsNoIcon) {
  obtain_plugin()->pluginSettings.selectionMode = 2;
  start();
  EXPECT_TRUE(command("BV8_Manual_Selection").iconHistory.empty());
  EXPECT_TRUE(command("BV8_Automatic_Selection").iconHistory.empty());
}

struct SelectionCase {
  const char* command;
  int mode;
  std::vector<std::string> manualIcons;
  std::vector<std::string> automaticIcons;
};

class SelectionCommandTest : public CommandsTest,
                             public testing::WithParamInterface<SelectionCase> {};

// Each selection command is run once after a fresh start. The new mode must then be held in memory
// and in the saved file, and both commands must carry the given icon history.
TEST_P(SelectionCommandTest, SwitchesSavesAndShowsTheMode) {
  const SelectionCase& c = GetParam();
  start();
  EXPECT_EQ(run(c.command), 0);
  EXPECT_EQ(thePlugin->settings().selectionMode, c.mode);
  ASSERT_TRUE(std::filesystem::exists(settings_file_name()));
  EXPECT_EQ(saved_settings().selectionMode, c.mode);
  // Each history has three entries: one set at start and two more set while the command runs.
  EXPECT_EQ(command("BV8_Manual_Selection").iconHistory, c.manualIcons);
  EXPECT_EQ(command("BV8_Automatic_Selection").iconHistory, c.automaticIcons);
  // Every icon shown is a real picture in the resource folder.
  for (const std::string& icon : c.manualIcons) {
    EXPECT_EQ(read_file(std::string(BRELVIN_TEXT_DIR) + "/resource/" + icon).substr(0, 8),
              "\x89PNG\r\n\x1a\n")
        << icon;
  }
}

// From the automatic mode of a fresh start: the "bv_update_" icons of the
// mode, then the plain check marks.
INSTANTIATE_TEST_SUITE_P(
    Commands, SelectionCommandTest,
    testing::Values(
        SelectionCase{"BV8_Manual_Selection",
                      1,
                      {"bv_update_unchecked.png", "bv_update_checked.png", "checked.png"},
                      {"bv_update_checked.png", "bv_update_unchecked.png", "unchecked.png"}},
        SelectionCase{"BV8_Automatic_Selection",
                      0,
                      {"bv_update_unchecked.png", "bv_update_unchecked.png", "unchecked.png"},
                      {"bv_update_checked.png", "bv_update_checked.png", "checked.png"}}));

// A stored export path is written to the settings file; folder and name are the defaults the Save
// dialog must then receive for it.
struct StoredPathCase {
  std::wstring stored;
  std::wstring folder;
  std::wstring name;
};

class ExportPathTest : public CommandsTest, public testing::WithParamInterface<StoredPathCase> {};

TEST_P(ExportPathTest, OffersTheStoredPathAndRecordsTheChoice) {
  const StoredPathCase& c = GetParam();
  PluginSettings file;
  file.exportPath = c.stored;
  write_settings(file);
  start();
  // The chosen path lies in the fixture's temporary folder. The wide copy takes each byte as one
  // wide character.
  const std::string chosen = (dir_.path() / "out.brv").string();
  const std::wstring wideChosen(chosen.begin(), chosen.end());
  // The answers are queued before the command runs and are used in order: first the file dialog
  // gets the chosen path, then the ExportFinished dialog gets its OK press.
  session.user().answerFile(wideChosen);
  session.user().press("ExportFinished", "ExportOk");
  EXPECT_EQ(run("BV8_Plugin_Export"), 0);
  ASSERT_EQ(session.fileDialogs().size(), 1u);
  const host::FileDialogRecord& f = session.fileDialogs()[0];
  EXPECT_TRUE(f.save);
  EXPECT_EQ(f.title, L"Save as brv");
  EXPECT_EQ(f.filter, L"*.brv");
  // The default folder and name come from the stored path, not from the path chosen in this run.
  EXPECT_EQ(f.defaultFolder, c.folder);
  EXPECT_EQ(f.defaultName, c.name);
  EXPECT_EQ(thePlugin->settings().exportPath, wideChosen);
  EXPECT_EQ(saved_settings().exportPath, wideChosen);
  EXPECT_NE(session.lastClosedDialog("ExportFinished"), nullptr);
  // No queued answer may be left over, so the command must have opened both dialogs.
  EXPECT_EQ(session.user().pendingDialogActions(), 0u);
}

// The stored path is split at its last separator of either kind: "D:\\work/scenes\\car.brv" gives
// the folder "D:\\work/scenes" and the name "car.brv". A path with no separator goes whole into
// the folder and leaves the name empty. An empty path leaves both empty.
INSTANTIATE_TEST_SUITE_P(
    StoredPaths, ExportPathTest,
    testing::Values(StoredPathCase{L"", L"", L""},
                    StoredPathCase{L"C:\\models\\car.brv", L"C:\\models", L"car.brv"},
                    StoredPathCase{L"/home/anna/scenes/car.brv", L"/home/anna/scenes", L"car.brv"},
                    StoredPathCase{L"D:\\work/scenes\\car.brv", L"D:\\work/scenes", L"car.brv"},
                    StoredPathCase{L"car.brv", L"car.brv", L""},
                    // A folder too long for the host's default: the name alone.
                    StoredPathCase{L"/" + std::wstring(300, L'd') + L"/car.brv", L"", L"car.brv"}));

// Checks the finished dialog after a successful export: a label in row 0, an OK button in row 1
// with no action data, and the scene file written at the chosen path.
TEST_F(CommandsTest, ExportFinishedDialogShowsTheEnd) {
  start();
  const std::string chosen = (dir_.path() / "car.brv").string();
  session.user().answerFile(std::wstring(chosen.begin(), chosen.end()));
  session.user().press("ExportFinished", "ExportOk");
  EXPECT_EQ(run("BV8_Plugin_Export"), 0);
  const host::Dialog* d = session.lastClosedDialog("ExportFinished");
  ASSERT_NE(d, nullptr);
  // Pressing ExportOk closes the dialog with status 0.
  EXPECT_EQ(d->exitStatus, 0);
  ASSERT_EQ(d->components.size(), 2u);
  const host::UIComponent& label = d->components[0];
  const host::UIComponent& button = d->components[1];
  EXPECT_EQ(label.name, "ExportFinishedLabel");
  EXPECT_EQ(label.kind, host::UIComponent::Kind::label);
  EXPECT_EQ(label.grid.row, 0);
  EXPECT_EQ(label.text, text("brelvinPluginExportFinishedLabel"));
  EXPECT_TRUE(std::filesystem::exists(chosen));
  EXPECT_EQ(button.name, "ExportOk");
  EXPECT_EQ(button.kind, host::UIComponent::Kind::pushbutton);
  EXPECT_EQ(button.grid.row, 1);
  EXPECT_EQ(button.grid.column, 0);
  EXPECT_EQ(button.text, text("brelvinPluginOK"));
  EXPECT_EQ(button.actionData, nullptr);
  // Both components share one grid layout: a single cell each, attached on both sides, resizable
  // horizontally, and a top offset of -1.
  for (const host::UIComponent* c : {&label, &button}) {
    EXPECT_EQ(c->grid.horz_cells, 1);
    EXPECT_EQ(c->grid.attach_left, PRO_B_TRUE);
    EXPECT_EQ(c->grid.attach_right, PRO_B_TRUE);
    EXPECT_EQ(c->grid.horz_resize, PRO_B_TRUE);
    EXPECT_EQ(c->grid.top_offset, -1);
  }
}

// Calls show_export_finished directly with a failure message. The label must start with the failed
// text, carry the reason, and differ from the finished text.
TEST_F(CommandsTest, AFailedExportSaysSoAndWhy) {
  obtain_plugin();
  session.user().press("ExportFinished", "ExportOk");
  show_export_finished("cannot write /full/disk/car.brv: No space left on device");
  const host::Dialog* d = session.lastClosedDialog("ExportFinished");
  ASSERT_NE(d, nullptr);
  const std::wstring shown = d->find("ExportFinishedLabel")->text;
  // An rfind that starts at position 0 can only match at 0, so this checks for a prefix.
  EXPECT_EQ(shown.rfind(text("brelvinPluginExportFailedLabel"), 0), 0u);
  EXPECT_NE(shown.find(L"No space left on device"), std::wstring::npos);
  EXPECT_NE(shown, text("brelvinPluginExportFinishedLabel"));
}

// With no current model, the file dialog and the ExportFinished dialog still appear, and the
// chosen path is saved. The host-program cases show that the label then says nothing was exported.
TEST_F(CommandsTest, ExportWithoutAModelStillFinishesAndSaves) {
  session.setCurrentModel(nullptr);
  start();
  session.user().answerFile(L"/somewhere/car.brv");
  session.user().press("ExportFinished", "ExportOk");
  EXPECT_EQ(run("BV8_Plugin_Export"), 0);
  EXPECT_NE(session.lastClosedDialog("ExportFinished"), nullptr);
  EXPECT_EQ(saved_settings().exportPath, L"/somewhere/car.brv");
}

// Cancel, and a file dialog that fails without the user's cancel and fills
// no path: the command ends there, as if cancelled.
class ExportFileDialogFailureTest : public CommandsTest,
                                    public testing::WithParamInterface<ProError> {};

// Each failure status must end the command before the ExportFinished dialog opens. The in-memory
// export path and the settings file's bytes must both stay unchanged.
TEST_P(ExportFileDialogFailureTest, EndsTheCommand) {
  const ProError failure = GetParam();
  PluginSettings file;
  file.exportPath = L"/kept/car.brv";
  write_settings(file);
  // The file's raw bytes are taken before start, so the final comparison also catches a rewrite
  // that would produce the same values.
  const std::string before = settings_bytes();
  start();
  // There are three ways to fail: the user cancels, the answer is a path longer than 400
  // characters, or the dialog is made to fail with the given status.
  if (failure == PRO_TK_USER_ABORT) {
    session.user().cancelFile();
  } else if (failure == PRO_TK_LINE_TOO_LONG) {
    session.user().answerFile(L"/" + std::wstring(400, L'x') + L".brv");
  } else {
    session.user().failFile(failure);
  }
  EXPECT_EQ(run("BV8_Plugin_Export"), 0);
  ASSERT_EQ(session.fileDialogs().size(), 1u);
  // The recorded status equals the parameter, so the overlong answer is recorded as
  // PRO_TK_LINE_TOO_LONG.
  EXPECT_EQ(session.fileDialogs()[0].status, failure);
  EXPECT_EQ(thePlugin->settings().exportPath, L"/kept/car.brv");
  // No dialog may have closed, so the command must not reach the ExportFinished dialog.
  EXPECT_TRUE(session.closedDialogs().empty());
  EXPECT_EQ(settings_bytes(), before);
}

INSTANTIATE_TEST_SUITE_P(Statuses, ExportFileDialogFailureTest,
                         testing::Values(PRO_TK_USER_ABORT, PRO_TK_GENERAL_ERROR,
                                         PRO_TK_LINE_TOO_LONG));

// After terminate_plugin, each of the five commands must create the object again from the settings
// file (upAxis 4), with no scene and no Update running. The object is terminated after each
// command so the next one also starts with none.
TEST_F(CommandsTest, CommandsCreateTheObjectWhenItIsGone) {
  start();
  terminate_plugin();
  ASSERT_EQ(thePlugin, nullptr);
  PluginSettings file;
  file.upAxis = 4;
  write_settings(file);
  for (const char* name : {"BV8_Plugin_Settings", "BV8_Plugin_Render", "BV8_Plugin_Update",
                           "BV8_Manual_Selection", "BV8_Automatic_Selection"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run(name), 0);
    ASSERT_NE(thePlugin, nullptr);
    EXPECT_EQ(thePlugin->settings().upAxis, 4);
    EXPECT_EQ(thePlugin->scene, nullptr);
    EXPECT_FALSE(thePlugin->is_updating());
    terminate_plugin();
  }
  // Export comes last and is cancelled in its file dialog; even then the object must exist
  // afterwards.
  session.user().cancelFile();
  EXPECT_EQ(run("BV8_Plugin_Export"), 0);
  EXPECT_NE(thePlugin, nullptr);
}

// user_terminate_plus must destroy the object; a later terminate_plugin on the null object must
// change nothing.
TEST_F(CommandsTest, StopDestroysTheObjectOnceAndThenDoesNothing) {
  start();
  ASSERT_NE(thePlugin, nullptr);
  user_terminate_plus();
  EXPECT_EQ(thePlugin, nullptr);
  terminate_plugin();  // already gone
  EXPECT_EQ(thePlugin, nullptr);
}

// A queued OK press closes the settings dialog, and the settings file must exist afterwards.
TEST_F(CommandsTest, SettingsCommandOpensTheDialog) {
  start();
  session.user().press("Brelvin_Settings", "Brelvin_OK");
  EXPECT_EQ(run("BV8_Plugin_Settings"), 0);
  EXPECT_NE(session.lastClosedDialog("Brelvin_Settings"), nullptr);
  EXPECT_TRUE(std::filesystem::exists(settings_file_name()));
}

// An exception inside a callback ends it there, with no scene and no Update
// left behind.
TEST_F(CommandsTest, GuardKeepsExceptionsFromTheHost) {
  // The scene is set to a fake pointer, the address of a local int. The guard must reset it to
  // null after an exception and must not leave the updating flag set.
  CreoPlugin* plugin = obtain_plugin();
  int dummy = 0;
  plugin->scene = reinterpret_cast<orv::orvSceneapi_oo*>(&dummy);
  plugin->updating = true;
  // run_guarded returns false when the callable throws and true when it returns normally.
  EXPECT_FALSE(run_guarded(plugin, [] { throw std::runtime_error("disk full"); }));
  EXPECT_EQ(plugin->scene, nullptr);
  EXPECT_FALSE(plugin->is_updating());
  EXPECT_TRUE(run_guarded(plugin, [] {}));
}

// This test builds a bare HostSession from session-file text, without the UI fixture, to check how
// the user steps are loaded and used.
TEST(FileDialogFailure, SessionFileInjectsIt) {
  host::HostSession session;
  host::load_session_text(R"({"user": [{"fail_file": -1}, {"file": "a.brv"}]})", "s.json", session);
  // The path buffer is zeroed first, so the check that it stays empty after the failure means
  // something.
  ProPath result = {0};
  // The first file dialog uses up the fail_file step with status -1: the call returns
  // PRO_TK_GENERAL_ERROR, writes no path, and is recorded as not cancelled.
  EXPECT_EQ(ProFileSave(L"t", L"*", nullptr, nullptr, L"", L"", result), PRO_TK_GENERAL_ERROR);
  EXPECT_EQ(result[0], 0);
  EXPECT_EQ(session.fileDialogs()[0].status, PRO_TK_GENERAL_ERROR);
  EXPECT_FALSE(session.fileDialogs()[0].cancelled);
  // The next file dialog, here an Open, takes the following "file" step.
  EXPECT_EQ(ProFileOpen(L"t", L"*", nullptr, nullptr, L"", L"", result), PRO_TK_NO_ERROR);
  EXPECT_EQ(std::wstring(result), L"a.brv");
  // A fail_file of 0 is refused when the text is loaded.
  EXPECT_THROW(host::load_session_text(R"({"user": [{"fail_file": 0}]})", "s.json", session),
               host::SessionFileError);
}

}  // namespace
