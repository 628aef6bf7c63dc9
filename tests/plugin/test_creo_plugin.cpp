/*
 * Checks the plug-in object: the values it starts with, the shared instance that obtain_plugin
 * makes from the settings file, the setters and the saved previous quality, how the selection mode
 * swaps the icons of registered commands, settings that go through the file, and version stamps
 * given back when the object is destroyed. Every fixture test runs in a TempWorkDir, so the
 * settings file is written and read in a folder of its own. The host session fakes record
 * commands, icon changes and stamps not yet released, and the tests assert on those records.
 */
#include "CreoPlugin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "HostSession.h"
#include "TempWorkDir.h"

namespace {

// A relative name, which the tests and the plug-in resolve against the same current folder.
const char* const kFile = "brelvin8_plugin_settings.xml";

// Callbacks for ProCmdActionAdd: the action does nothing and access always reports available, so
// only the registration itself matters.
int noop_action(ProCmdId, void*, void*) { return 0; }
ProCmdAccessState available(int) { return PRO_CMD_ACCESS_AVAILABLE; }

// Each test starts and ends without a plug-in object.
class CreoPluginTest : public TempWorkDir {
 protected:
  // obtain_plugin may have created thePlugin; deleting null is harmless, and resetting it lets the
  // next test's check for null hold.
  void TearDown() override {
    delete thePlugin;
    thePlugin = nullptr;
    TempWorkDir::TearDown();
  }
};

TEST_F(CreoPluginTest, MembersStartWithTheirInitialValues) {
  CreoPlugin plugin;
  EXPECT_TRUE(plugin.vertexBuffer.empty() && plugin.normalBuffer.empty() &&
              plugin.uvBuffer.empty() && plugin.indexBuffer.empty());
  EXPECT_TRUE(plugin.trim_nedges.empty() && plugin.trim_inside.empty() &&
              plugin.edge_order.empty() && plugin.edge_nknots.empty() && plugin.edge_min.empty() &&
              plugin.edge_max.empty() && plugin.edge_knot.empty() && plugin.edge_uvw.empty());
  for (ProCmdId id :
       {plugin.renderCommand, plugin.exportCommand, plugin.settingsCommand, plugin.updateCommand,
        plugin.manualSelectionCommand, plugin.automaticSelectionCommand}) {
    EXPECT_EQ(id, nullptr);
  }
  EXPECT_TRUE(plugin.versionStamps.empty());
  EXPECT_EQ(plugin.scene, nullptr);
  // Matches the default tessellation quality of 0.2, which is checked further down.
  EXPECT_EQ(plugin.previousQuality, 0.2);
  EXPECT_TRUE(plugin.animationTracks.empty());
  EXPECT_EQ(plugin.frameCount, 0);
  EXPECT_FALSE(plugin.is_updating());
  // picks starts as a non-null dummy and count as -1, so the checks prove that selections() wrote
  // both outputs.
  ProSelection* picks = reinterpret_cast<ProSelection*>(&plugin);
  int count = -1;
  plugin.selections(picks, count);
  EXPECT_EQ(picks, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(plugin.framesPerSecond, 25);
  EXPECT_EQ(plugin.meterScale, 1.0f);
  EXPECT_EQ(plugin.settings().tessellationQuality, 0.2);
  EXPECT_FALSE(plugin.is_manual_selection());
  // Construction only reads the settings file.
  EXPECT_FALSE(std::filesystem::exists(kFile));
}

TEST_F(CreoPluginTest, ObtainedOnDemandWithTheFilesSettings) {
  write_file(kFile,
             "<?xml version=\"1.0\" ?>\n<brelvin8_plugin_settings>\n"
             "<tessellationQuality>0.5</tessellationQuality>\n"
             "<selectionMode>manual</selectionMode>\n"
             "<exportPath>C:\\models\\car.brv</exportPath>\n"
             "</brelvin8_plugin_settings>\n");
  ASSERT_EQ(thePlugin, nullptr);
  // The first call creates thePlugin and loads the file: 0.5 becomes both the quality and
  // previousQuality, and "manual" turns on manual selection.
  CreoPlugin* plugin = obtain_plugin();
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(thePlugin, plugin);
  EXPECT_EQ(plugin->settings().tessellationQuality, 0.5);
  EXPECT_EQ(plugin->previousQuality, 0.5);
  EXPECT_TRUE(plugin->is_manual_selection());
  EXPECT_EQ(plugin->settings().exportPath, L"C:\\models\\car.brv");
  // Later callers get the same object, whatever the file says by then.
  std::filesystem::remove(kFile);
  // With the file gone, the same pointer comes back and the quality is still 0.5, so later calls
  // do not reload.
  EXPECT_EQ(obtain_plugin(), plugin);
  EXPECT_EQ(plugin->settings().tessellationQuality, 0.5);
}

TEST_F(CreoPluginTest, QualitySetTwiceThenRestored) {
  CreoPlugin plugin;
  plugin.set_tessellation_quality(0.3f);
  plugin.set_tessellation_quality(0.4f);
  // Each set keeps the value it replaces, so after 0.3 then 0.4 previousQuality is 0.3, not 0.2.
  // The quality is stored as a float, so the test compares against 0.3f widened to double rather
  // than against the literal 0.3.
  EXPECT_EQ(plugin.previousQuality, static_cast<double>(0.3f));
  EXPECT_EQ(plugin.settings().tessellationQuality, static_cast<double>(0.4f));
  plugin.restore_tessellation_quality();
  EXPECT_EQ(plugin.settings().tessellationQuality, static_cast<double>(0.3f));
}

TEST_F(CreoPluginTest, SettersStoreTheirFields) {
  CreoPlugin plugin;
  plugin.set_up_axis(2);
  plugin.set_include_nurbs(false);
  plugin.set_separate_materials(false);
  plugin.set_prompt_for_mechanism(true);
  plugin.set_export_path(L"C:\\a\\first.brv");
  plugin.set_export_path(L"D:\\b.brv");  // replaces, not appends
  plugin.set_fra_path(L"motion.fra");
  // settings() returns a copy; the check at the end of the test relies on that.
  PluginSettings s = plugin.settings();
  EXPECT_EQ(s.upAxis, 2);
  EXPECT_FALSE(s.includeNURBS);
  EXPECT_FALSE(s.separateMaterials);
  EXPECT_TRUE(s.promptForMechanism);
  EXPECT_EQ(s.exportPath, L"D:\\b.brv");
  EXPECT_EQ(s.fraPath, L"motion.fra");
  // The copy is a copy.
  s.upAxis = 5;
  EXPECT_EQ(plugin.settings().upAxis, 2);
}

TEST_F(CreoPluginTest, OnlySelectionModeOneIsManual) {
  CreoPlugin plugin;
  // The values 2 and -1 show that out-of-range modes count as automatic.
  for (int mode : {0, 1, 2, -1}) {
    plugin.pluginSettings.selectionMode = mode;
    EXPECT_EQ(plugin.is_manual_selection(), mode == 1) << mode;
  }
}

TEST_F(CreoPluginTest, SelectionModeSwapsTheIconsOfBothCommands) {
  host::HostSession session;
  CreoPlugin plugin;
  // Registering both commands gives set_selection_mode ids whose icons it can change in the fake
  // host.
  ASSERT_EQ(ProCmdActionAdd("BV8_Manual_Selection", noop_action, 2, available, PRO_B_TRUE,
                            PRO_B_FALSE, &plugin.manualSelectionCommand),
            PRO_TK_NO_ERROR);
  ASSERT_EQ(ProCmdActionAdd("BV8_Automatic_Selection", noop_action, 2, available, PRO_B_TRUE,
                            PRO_B_FALSE, &plugin.automaticSelectionCommand),
            PRO_TK_NO_ERROR);

  plugin.set_selection_mode(true);
  EXPECT_TRUE(plugin.is_manual_selection());
  EXPECT_EQ(session.command("BV8_Manual_Selection")->icon, "bv_update_checked.png");
  EXPECT_EQ(session.command("BV8_Automatic_Selection")->icon, "bv_update_unchecked.png");

  plugin.set_selection_mode(false);
  EXPECT_EQ(plugin.settings().selectionMode, 0);
  // Each call sets both icons once, so each history holds exactly two entries, the second swapped
  // from the first.
  EXPECT_EQ(session.command("BV8_Manual_Selection")->iconHistory,
            (std::vector<std::string>{"bv_update_checked.png", "bv_update_unchecked.png"}));
  EXPECT_EQ(session.command("BV8_Automatic_Selection")->iconHistory,
            (std::vector<std::string>{"bv_update_unchecked.png", "bv_update_checked.png"}));
}

TEST_F(CreoPluginTest, SelectionModeBeforeRegistrationOnlyStoresTheMode) {
  host::HostSession session;
  CreoPlugin plugin;
  // With both command ids still null, only the mode is stored and no command reaches the host.
  plugin.set_selection_mode(true);
  EXPECT_EQ(plugin.settings().selectionMode, 1);
  EXPECT_TRUE(session.commands().empty());
}

TEST_F(CreoPluginTest, SettingsAreSavedAndLoadedThroughTheObject) {
  {
    CreoPlugin plugin;
    plugin.set_selection_mode(true);
    plugin.set_tessellation_quality(0.25f);
    // This object writes the file before its scope ends; the next object's constructor reads it
    // back, and the quality is written with six decimals.
    plugin.save_settings();
  }
  CreoPlugin plugin;
  EXPECT_TRUE(plugin.is_manual_selection());
  EXPECT_EQ(plugin.settings().tessellationQuality, 0.25);
  EXPECT_NE(read_file(kFile).find("<tessellationQuality>0.250000<"), std::string::npos);
  // A later load reads the file over what is in memory.
  plugin.set_up_axis(0);
  plugin.load_settings();
  // The 1 was never set explicitly; it is the default that the first object saved, and it replaces
  // the 0 held in memory.
  EXPECT_EQ(plugin.settings().upAxis, 1);
}

TEST_F(CreoPluginTest, VersionStampsAreGivenBackWhenTheObjectGoes) {
  host::HostSession session;
  host::Model& part = session.addPart(L"PIN");
  {
    CreoPlugin plugin;
    // Value-initialized, so the owner and every unused id are zero.
    ProAsmcomppath path{};
    path.id_count = 1;
    path.ids[0] = 7;
    ProVerstamp stamp = nullptr;
    ASSERT_EQ(ProMdlVerstampGet(&part, &stamp), PRO_TK_NO_ERROR);
    // The stamp goes straight into the map; only the plug-in's destructor gives it back, which the
    // check after the scope confirms.
    plugin.versionStamps[path] = stamp;
    ASSERT_FALSE(session.unreleased().empty());
  }
  EXPECT_TRUE(session.unreleased().empty());
}

ProAsmcomppath path_of(std::vector<int> ids, ProMdl owner = nullptr) {
  ProAsmcomppath path{};
  path.owner = owner;
  path.id_count = static_cast<int>(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) path.ids[i] = ids[i];
  return path;
}

TEST(ComponentPathLess, OrdersByCountThenIds) {
  ComponentPathLess less;
  struct Case {
    std::vector<int> a, b;
  };
  // a sorts strictly before b
  for (const Case& c : {Case{{7}, {1, 1}}, Case{{3, -1}, {3, 0}}, Case{{-5}, {2}}, Case{{}, {0}},
                        Case{{1, 2, 3}, {1, 2, 4}}}) {
    EXPECT_TRUE(less(path_of(c.a), path_of(c.b)));
    EXPECT_FALSE(less(path_of(c.b), path_of(c.a)));
  }
}

TEST(ComponentPathLess, OwnerAndUnusedEntriesAreNotCompared) {
  ComponentPathLess less;
  ProAsmcomppath a = path_of({4, 5}, reinterpret_cast<ProMdl>(0x10));
  ProAsmcomppath b = path_of({4, 5}, nullptr);
  // An id past the count and a different owner must not count in the comparison: neither path is
  // less than the other, so they are the same key.
  b.ids[2] = 99;  // beyond the count
  EXPECT_FALSE(less(a, b));
  EXPECT_FALSE(less(b, a));
  EXPECT_FALSE(less(path_of({}), path_of({})));
}

}  // namespace
