// Fixture of the dialog and command tests: a host session with the plug-in's
// message file and icons, an open part, the settings file in the test's own
// folder, and a check that all host memory was given back.
#ifndef TESTS_PLUGIN_UI_TEST_SUPPORT_H
#define TESTS_PLUGIN_UI_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CreoPlugin.h"
#include "HostSession.h"
#include "PluginSettings.h"
#include "TempWorkDir.h"

// A component of a dialog as a test expects to find it.
struct ExpectedComponent {
  const char* name;
  host::UIComponent::Kind kind;
  const char* layout;
  int row;
  int column;
  const char* textKey;  // null: no text, or a literal the test checks itself
  const char* helpKey;
};

class UiTest : public TempWorkDir {
 protected:
  void SetUp() override {
    TempWorkDir::SetUp();
    session.setTextDirectory(BRELVIN_TEXT_DIR);
    host::Model& part = session.addPart(L"BLOCK");
    part.addBox({0, 0, 0}, {1, 1, 1});
    session.setCurrentModel(&part);
  }
  void TearDown() override {
    delete thePlugin;
    thePlugin = nullptr;
    EXPECT_TRUE(session.unreleased().empty())
        << "host memory never released: " << testing::PrintToString(session.unreleased());
    EXPECT_TRUE(session.scriptErrors().empty())
        << "scripted actions not done: " << testing::PrintToString(session.scriptErrors());
    TempWorkDir::TearDown();
  }

  // The text of a key in the plug-in's message file; fails the test when
  // the file lacks it.
  std::wstring text(const std::string& key) {
    auto found = session.message(L"brelvin_plugin_msg.txt", key);
    EXPECT_TRUE(found.has_value()) << "no message " << key;
    return found.value_or(L"");
  }

  // The dialog of that name that closed last; the test fails without one.
  const host::Dialog& closed_dialog(const std::string& name) {
    const host::Dialog* d = session.lastClosedDialog(name);
    EXPECT_NE(d, nullptr) << name;
    static const host::Dialog none;
    return d != nullptr ? *d : none;
  }
  host::ScriptedUser& user() { return session.user(); }

  // What the plug-in's dialogs place alike: the component's name, kind,
  // layout and cell, one cell high, attached at top and bottom, resizable
  // both ways, offsets -1, and its texts from the message file. Its width
  // and its left and right attachments are the test's own to check.
  void expect_component(const host::UIComponent& c, const ExpectedComponent& e) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(c.name, e.name);
    EXPECT_EQ(c.kind, e.kind);
    EXPECT_EQ(c.layout, e.layout);
    EXPECT_EQ(c.grid.row, e.row);
    EXPECT_EQ(c.grid.column, e.column);
    EXPECT_EQ(c.grid.vert_cells, 1);
    EXPECT_EQ(c.grid.attach_top, PRO_B_TRUE);
    EXPECT_EQ(c.grid.attach_bottom, PRO_B_TRUE);
    EXPECT_EQ(c.grid.horz_resize, PRO_B_TRUE);
    EXPECT_EQ(c.grid.vert_resize, PRO_B_TRUE);
    EXPECT_EQ(c.grid.top_offset, -1);
    EXPECT_EQ(c.grid.bottom_offset, -1);
    EXPECT_EQ(c.grid.left_offset, -1);
    EXPECT_EQ(c.grid.right_offset, -1);
    if (e.textKey != nullptr) {
      EXPECT_EQ(c.text, text(e.textKey));
    }
    if (e.helpKey != nullptr) {
      EXPECT_EQ(c.help, text(e.helpKey));
    }
  }

  // Writes a settings file as the plug-in would.
  void write_settings(const PluginSettings& settings) { ASSERT_TRUE(save_settings_file(settings)); }
  PluginSettings saved_settings() {
    PluginSettings settings;
    load_settings_file(settings);
    return settings;
  }
  std::string settings_bytes() { return read_file(settings_file_name()); }

  host::HostSession session;
};

#endif
