// Fixture of the dialog and command tests: a host session with the plug-in's
// message file and icons, an open part, the settings file in the test's own
// folder, and a check that all host memory was given back.
#ifndef TESTS_PLUGIN_UI_TEST_SUPPORT_H
#define TESTS_PLUGIN_UI_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>

#include "CreoPlugin.h"
#include "HostSession.h"
#include "PluginSettings.h"
#include "TempWorkDir.h"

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
