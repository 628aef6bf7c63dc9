// The animation dialog: what it shows, Browse's file dialog, and what Export
// and Cancel keep.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "AnimationDialog.h"
#include "UiTestSupport.h"
#ifndef _WIN32
#include "BoundedCheck.h"
#endif

namespace {

using Kind = host::UIComponent::Kind;

// The dialog's name, which closed_dialog looks up after show_animation_dialog returns, and the
// name of its input panel, which user() types into and the tests read back.
const char* const kDialog = "Brelvin_Animation";
const char* const kInput = "Brelvin_Animation_Inputpanel";

// Each test writes settings, obtains the plugin and queues user actions before calling
// show_animation_dialog, because the queued actions are what end the dialog; afterwards shown()
// gives the state the dialog had when it closed.
class AnimationDialogTest : public UiTest {
 protected:
  // Writes a settings file that sets only fraPath, then obtains the plugin so that it reads that
  // file; the stored path seeds both the input panel and Browse's default folder and name.
  CreoPlugin* plugin_with_fra_path(const std::wstring& path) {
    PluginSettings file;
    file.fraPath = path;
    write_settings(file);
    return obtain_plugin();
  }
  const host::Dialog& shown() { return closed_dialog(kDialog); }
};

TEST_F(AnimationDialogTest, ShowsTheStoredPathAndItsButtons) {
  CreoPlugin* plugin = plugin_with_fra_path(L"/home/anna/mech/run.fra");
  // With no button queued, the dialog closes without Export, so the call returns false.
  EXPECT_FALSE(plugin->show_animation_dialog());  // nobody pressed a button
  const host::Dialog& d = shown();
  EXPECT_FALSE(d.resizable);
  // One row per component, in the order the dialog holds them: name, kind, parent layout (empty
  // for the dialog itself), grid row and column, then two strings or null; row i is checked
  // against components[i].
  const std::vector<ExpectedComponent> table = {
      {"Brelvin_Animation_Label", Kind::label, "", 0, 0, "brelvinPluginAnimationLabel", nullptr},
      {"Brelvin_Animation_Layout", Kind::layout, "", 1, 0, nullptr, nullptr},
      {kInput, Kind::inputpanel, "Brelvin_Animation_Layout", 0, 0, nullptr, nullptr},
      {"Brelvin_Animation_Browse", Kind::pushbutton, "Brelvin_Animation_Layout", 0, 1,
       "brelvinPluginBrowse", nullptr},
      {"Brelvin_OK_Separator", Kind::separator, "", 2, 0, nullptr, nullptr},
      {"Brelvin_Animation_OK_Layout", Kind::layout, "", 3, 0, nullptr, nullptr},
      {"Brelvin_Animation_Export", Kind::pushbutton, "Brelvin_Animation_OK_Layout", 0, 0,
       "brelvinPluginOk", "brelvinPluginAnimationExportHelp"},
      {"Brelvin_Animation_Cancel", Kind::pushbutton, "Brelvin_Animation_OK_Layout", 0, 1,
       "brelvinPluginCancel", "brelvinPluginCancel"},
  };
  ASSERT_EQ(d.components.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const ExpectedComponent& e = table[i];
    const host::UIComponent& c = d.components[i];
    expect_component(c, e);
    SCOPED_TRACE(e.name);
    EXPECT_EQ(c.grid.horz_cells, 1);
    // Only the top label and the layout holding Export and Cancel are left unattached on both
    // sides; every other component is attached left and right.
    const bool unattached =
        c.name == "Brelvin_Animation_Label" || c.name == "Brelvin_Animation_OK_Layout";
    EXPECT_EQ(c.grid.attach_left, unattached ? PRO_B_FALSE : PRO_B_TRUE);
    EXPECT_EQ(c.grid.attach_right, unattached ? PRO_B_FALSE : PRO_B_TRUE);
    // Every push button gets an action whose data is the plugin itself, so each press reaches this
    // plugin instance.
    if (c.kind == Kind::pushbutton) {
      EXPECT_NE(c.action, nullptr);
      EXPECT_EQ(c.actionData, plugin);
      EXPECT_TRUE(c.enabled);
    }
  }
  const host::UIComponent& input = *d.find(kInput);
  EXPECT_EQ(input.inputType, PROUIINPUTPANEL_INPUT_STRING);
  EXPECT_EQ(input.maxLength, 260);
  EXPECT_EQ(input.text, L"/home/anna/mech/run.fra");
}

TEST_F(AnimationDialogTest, BrowseOffersTheStoredPathsFolderAndName) {
  struct Case {
    std::wstring stored;
    std::wstring folder;
    std::wstring name;
  };
  // Folder and name come from splitting at the last slash or backslash, whichever comes later:
  // "C:\\models/sub\\car.fra" splits at the final backslash into "C:\\models/sub" and "car.fra". A
  // path with no separator, such as "run.fra", is offered whole as the folder with no name, and
  // "/run.fra" gives an empty folder.
  const std::vector<Case> cases = {
      {L"", L"", L""},
      {L"/home/anna/mech/run.fra", L"/home/anna/mech", L"run.fra"},
      {L"C:\\models\\car.fra", L"C:\\models", L"car.fra"},
      {L"C:\\models/sub\\car.fra", L"C:\\models/sub", L"car.fra"},
      {L"C:/models\\sub/car.fra", L"C:/models\\sub", L"car.fra"},
      {L"run.fra", L"run.fra", L""},
      {L"/run.fra", L"", L"run.fra"},
      // Too long for the host's default name: the folder alone.
      {L"/m/" + std::wstring(40, L'a') + L".fra", L"/m", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.stored));
    CreoPlugin* plugin = plugin_with_fra_path(c.stored);
    // The panel's own text does not count: the stored path does.
    user().type(kDialog, kInput, L"/typed/by/hand.fra");
    user().press(kDialog, "Brelvin_Animation_Browse");
    // The file dialog answers Browse with this path, which replaces the typed text in the panel;
    // Cancel then closes the dialog, so the call returns false.
    user().answerFile(L"/data/anim/chosen.fra");
    user().press(kDialog, "Brelvin_Animation_Cancel");
    const std::size_t before = session.fileDialogs().size();
    EXPECT_FALSE(plugin->show_animation_dialog());
    ASSERT_EQ(session.fileDialogs().size(), before + 1);
    const host::FileDialogRecord& f = session.fileDialogs().back();
    EXPECT_FALSE(f.save);
    EXPECT_EQ(f.title, L"Locate .fra animation");
    EXPECT_EQ(f.filter, L"*.fra");
    EXPECT_EQ(f.defaultFolder, c.folder);
    EXPECT_EQ(f.defaultName, c.name);
    EXPECT_EQ(shown().find(kInput)->text, L"/data/anim/chosen.fra");
    EXPECT_TRUE(shown().find("Brelvin_Animation_Export")->enabled);
    // Deleting the plugin lets the next case's plugin_with_fra_path build a new one that reads the
    // settings just written.
    delete thePlugin;
    thePlugin = nullptr;
  }
}

// A cancelled file dialog and one failing with PRO_TK_GENERAL_ERROR both leave the typed text in
// place; one file dialog is recorded per Browse press, so two in all.
TEST_F(AnimationDialogTest, BrowseCancelledOrFailedKeepsThePanel) {
  CreoPlugin* plugin = plugin_with_fra_path(L"/a/b.fra");
  user().type(kDialog, kInput, L"/typed.fra");
  user().press(kDialog, "Brelvin_Animation_Browse");
  user().cancelFile();
  user().press(kDialog, "Brelvin_Animation_Browse");
  user().failFile(PRO_TK_GENERAL_ERROR);
  user().press(kDialog, "Brelvin_Animation_Cancel");
  EXPECT_FALSE(plugin->show_animation_dialog());
  EXPECT_EQ(shown().find(kInput)->text, L"/typed.fra");
  EXPECT_EQ(session.fileDialogs().size(), 2u);
}

// Called with null arguments and no plugin, the Browse callback creates the plugin itself, which
// reads the stored path, so "/stored" is offered as the default folder.
TEST_F(AnimationDialogTest, BrowseWithoutAnObjectCreatesIt) {
  plugin_with_fra_path(L"/stored/x.fra");
  delete thePlugin;
  thePlugin = nullptr;
  user().answerFile(L"/chosen.fra");
  on_animation_browse(nullptr, nullptr, nullptr);
  ASSERT_NE(thePlugin, nullptr);
  ASSERT_EQ(session.fileDialogs().size(), 1u);
  EXPECT_EQ(session.fileDialogs()[0].defaultFolder, L"/stored");
}

// Export takes the panel's text as fraPath even when the file is missing or the text is empty, and
// the old path disappears from the settings file.
TEST_F(AnimationDialogTest, ExportStoresAndSavesThePanelsPath) {
  const std::string frames = (dir_.path() / "motion.fra").string();
  write_file(frames, "");
  struct Case {
    std::wstring panel;
    std::wstring stored;
  };
  const std::vector<Case> cases = {
      {std::wstring(frames.begin(), frames.end()), std::wstring(frames.begin(), frames.end())},
      {L"/no/such/file.fra", L"/no/such/file.fra"},  // goes on without animation
      {L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.panel));
    CreoPlugin* plugin = plugin_with_fra_path(L"/old/run.fra");
    user().type(kDialog, kInput, c.panel);
    user().press(kDialog, "Brelvin_Animation_Export");
    EXPECT_TRUE(plugin->show_animation_dialog());
    EXPECT_EQ(shown().exitStatus, 0);
    EXPECT_EQ(plugin->settings().fraPath, c.stored);
    // The file holds the new path; an empty one leaves the element empty.
    const std::string bytes = settings_bytes();
    EXPECT_EQ(bytes.find("/old/run.fra"), std::string::npos);
    // An empty path leaves an empty element, so only a non-empty path is compared with what
    // saved_settings reads back.
    if (!c.stored.empty()) {
      EXPECT_EQ(saved_settings().fraPath, c.stored);
    }
    delete thePlugin;
    thePlugin = nullptr;
  }
}

// Runs a check that may block; true when it ended and held. Only the POSIX
// cases (a FIFO, a device) can block, so elsewhere it runs in this process.
bool ends_and_holds(const std::function<bool()>& check) {
#ifdef _WIN32
  return check();
#else
  return orvtest::holds_within(std::chrono::seconds(10), check);
#endif
}

// The frame file read is a regular file: what else may be typed there (a
// FIFO that no one writes, a device that never ends, a folder) counts as a
// file that does not open: the dialog ends at once, the path is kept and
// saved, the tracks stay as they were.
TEST_F(AnimationDialogTest, OnlyARegularFrameFileIsRead) {
  const std::filesystem::path dir = dir_.path();
  // Two frames and one part with bracketed id 7, so a real read gives frameCount 2 and a single
  // track keyed by id 7, which cannot be confused with the seeded 9 frames and id 3.
  write_file((dir / "motion.fra").string(),
             "parts: 1\nframes: 2\nMaFrame 1\nPart: 1 (7) 1 0 0 0 1 0 0 0 1 0 0 0\n"
             "MaFrame 2\nPart: 1 (7) 1 0 0 0 1 0 0 0 1 5 0 0\n");
  ASSERT_TRUE(std::filesystem::create_directory(dir / "folder.fra"));
  struct Case {
    const char* name;
    bool read;
  };
  std::vector<Case> cases = {{"motion.fra", true}, {"folder.fra", false}};
#ifndef _WIN32
  // A FIFO that no one writes and a link to an endless device; both are made only on POSIX
  // systems.
  ASSERT_EQ(mkfifo((dir / "fifo.fra").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir / "zero.fra").c_str()), 0);
  cases.insert(cases.end(), {{"fifo.fra", false}, {"zero.fra", false}});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / c.name).string();
    const bool held = ends_and_holds([&] {
      CreoPlugin* plugin = obtain_plugin();
      // Where the check runs in this process, the case before left its tracks.
      plugin->frameCount = 9;
      plugin->animationTracks.clear();
      plugin->animationTracks[ProAsmcomppath{nullptr, {3}, 1}] = {{}, {}};
      user().type(kDialog, kInput, std::wstring(path.begin(), path.end()));
      user().press(kDialog, "Brelvin_Animation_Export");
      const bool shown = plugin->show_animation_dialog();
      const bool asBefore = plugin->frameCount == 9 && plugin->animationTracks.size() == 1 &&
                            plugin->animationTracks.begin()->first.ids[0] == 3;
      const bool read = plugin->frameCount == 2 && plugin->animationTracks.size() == 1 &&
                        plugin->animationTracks.begin()->first.ids[0] == 7;
      // The check holds only if Export returned true, the tracks are read or left alone as the
      // case expects, and the typed path was saved either way.
      return shown && (c.read ? read : asBefore) &&
             saved_settings().fraPath == std::wstring(path.begin(), path.end());
    });
    EXPECT_TRUE(held) << "blocked, read what it should not, or lost the path";
  }
}

// Cancel discards the typed path: fraPath stays as it was, the settings file stays byte for byte
// the same, and the exit status is PRO_TK_USER_ABORT.
TEST_F(AnimationDialogTest, CancelKeepsPathAndFile) {
  CreoPlugin* plugin = plugin_with_fra_path(L"/old/run.fra");
  const std::string before = settings_bytes();
  user().type(kDialog, kInput, L"/new/run.fra");
  user().press(kDialog, "Brelvin_Animation_Cancel");
  EXPECT_FALSE(plugin->show_animation_dialog());
  EXPECT_EQ(shown().exitStatus, PRO_TK_USER_ABORT);
  EXPECT_EQ(plugin->settings().fraPath, L"/old/run.fra");
  EXPECT_EQ(settings_bytes(), before);
}

// With no current model, show_animation_dialog returns false without opening any dialog.
TEST_F(AnimationDialogTest, WithoutAModelNoDialog) {
  session.setCurrentModel(nullptr);
  EXPECT_FALSE(obtain_plugin()->show_animation_dialog());
  EXPECT_TRUE(session.closedDialogs().empty());
}

}  // namespace
