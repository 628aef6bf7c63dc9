// What Export keeps of the user's files, end to end: the host program runs
// the Export command over a file the user protected, linked or shares with
// another user, or over the plug-in's settings file; the scenes are read back
// with the scene reader.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "FileLinks.h"
#include "PluginHostRun.h"
#include "scene_reader.h"
#ifndef _WIN32
#include "PlainUser.h"
#endif

namespace {

namespace fs = std::filesystem;
using orvtest::HostRun;
using scenefile::Statement;

const std::string kEarlier = "the earlier scene";

// A part P exported to the file, the dialog confirmed; the commands given
// run first.
std::string export_session(const std::string& file, const std::string& commandsBefore = "") {
  return R"({
    "models": [{"name": "P", "type": "part", "shapes": [{"box": {"min": [0, 0, 0], "max": [1, 1, 1]}}]}],
    "current_model": "P",
    "user": [{"file": ")" +
         file + R"("}, {"dialog": "ExportFinished", "press": "ExportOk"}],
    "commands": [)" +
         commandsBefore + R"("BV8_Plugin_Export"]})";
}

// What the ExportFinished dialog said.
std::string dialog_label(const HostRun& run) {
  const std::string label = "label ExportFinishedLabel: \"";
  const std::size_t at = run.out.find(label);
  if (at == std::string::npos) return std::string();
  const std::size_t from = at + label.size();
  return run.out.substr(from, run.out.find('\n', from) - from);
}

// Whether the file holds a scene with the part's group.
bool holds_the_part(const fs::path& file) {
  const Statement root = scenefile::read_file(file.u8string());
  return root.child("group", "P") != nullptr;
}

// Every name of a hard-linked scene file sees the new scene, and the names
// stay one file.
TEST(ExportFilesHostProgram, AHardLinkedSceneFileKeepsItsLinks) {
  orvtest::TempDir temp("export_files_test");
  const fs::path dir = temp.path();
  orvtest::write_file(dir / "a.brv", kEarlier);
  fs::create_hard_link(dir / "a.brv", dir / "b.brv");
  const HostRun r = run_plugin_session(dir, export_session("a.brv"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(dialog_label(r), "Export finished.\"") << r.out;
  EXPECT_TRUE(holds_the_part(dir / "a.brv"));
  EXPECT_TRUE(holds_the_part(dir / "b.brv"));
  EXPECT_EQ(orvtest::read_file(dir / "a.brv"), orvtest::read_file(dir / "b.brv"));
  EXPECT_EQ(orvtest::hard_links(dir / "a.brv"), 2u);
}

// An Export onto the plug-in's settings file is refused before anything is
// written; the save after it keeps the settings a settings file.
TEST(ExportFilesHostProgram, ExportOntoTheSettingsFileIsRefused) {
  orvtest::TempDir temp("export_files_test");
  const fs::path dir = temp.path();
  const fs::path settings = dir / "brelvin8_plugin_settings.xml";
  const HostRun r = run_plugin_session(
      dir, export_session("brelvin8_plugin_settings.xml", R"("BV8_Manual_Selection", )"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(dialog_label(r),
            "Export failed: could not open file: \"brelvin8_plugin_settings.xml\": it is the "
            "plug-in's settings file\"")
      << r.out;
  const std::string saved = orvtest::read_file(settings);
  EXPECT_NE(saved.find("<brelvin8_plugin_settings>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<selectionMode>manual</selectionMode>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<exportPath>brelvin8_plugin_settings.xml</exportPath>"), std::string::npos)
      << saved;
}

#ifndef _WIN32
// A scene file the user may not write (mode 0444) is refused with the
// system's reason and keeps its bytes; nothing is left beside it.
TEST(ExportFilesHostProgram, AReadOnlySceneFileIsRefusedAndKept) {
  orvtest::PlainUser user;
  if (user.skipped()) GTEST_SKIP() << user.why();
  if (!user.here()) return;
  if (access(CREO_HOST, X_OK) != 0 || access(BRELVIN_PLUGIN, R_OK) != 0) {
    GTEST_SKIP() << "the build cannot be run by this user";
  }
  const fs::path dir = user.folder() / "work";
  ASSERT_TRUE(fs::create_directory(dir));
  orvtest::write_file(dir / "cart.brv", kEarlier);
  ASSERT_EQ(chmod((dir / "cart.brv").c_str(), 0444), 0);
  const HostRun r = run_plugin_session(dir, export_session("cart.brv"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(dialog_label(r),
            "Export failed: could not open file: \"cart.brv\": Permission denied\"")
      << r.out;
  EXPECT_EQ(orvtest::read_file(dir / "cart.brv"), kEarlier);
  EXPECT_EQ(orvtest::folder_entries(dir),
            (std::vector<std::string>{"brelvin8_plugin_settings.xml", "cart.brv", "err.txt",
                                      "out.txt", "session.json"}));
}

// Root exporting through a dangling link that another user left in a shared
// sticky folder, where the system protects such links: refused as a shell's
// "> file" is, and nothing is made where the link leads.
TEST(ExportFilesHostProgram, AnotherUsersLinkTheSystemProtectsIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may leave a link of another user";
  orvtest::TempDir temp("export_files_test");
  const fs::path dir = temp.path(), shared = dir / "shared", hidden = dir / "hidden";
  ASSERT_TRUE(fs::create_directory(shared));
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_TRUE(fs::create_directory(hidden));
  const fs::path link = shared / "x.brv";
  ASSERT_EQ(symlink((hidden / "evil.brv").c_str(), link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), orvtest::kNobody, orvtest::kNobody), 0);
  HostRun r;
  {
    orvtest::SystemProtection protect("protected_symlinks");
    if (!protect.on()) GTEST_SKIP() << protect.why();
    r = run_plugin_session(dir, export_session(link.string()));
  }
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(dialog_label(r),
            "Export failed: could not open file: \"" + link.string() + "\": Permission denied\"")
      << r.out;
  EXPECT_TRUE(orvtest::folder_entries(hidden).empty());
  EXPECT_EQ(orvtest::folder_entries(shared), std::vector<std::string>{"x.brv"});
}

// Root exporting over another user's file keeps its owner, group and mode.
TEST(ExportFilesHostProgram, RootKeepsTheOwnerOfAnotherUsersSceneFile) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may export over another user's file";
  orvtest::TempDir temp("export_files_test");
  const fs::path dir = temp.path();
  const std::string cart = (dir / "cart.brv").string();
  orvtest::write_file(cart, kEarlier);
  ASSERT_EQ(chown(cart.c_str(), orvtest::kNobody, orvtest::kNobody), 0);
  ASSERT_EQ(chmod(cart.c_str(), 0640), 0);
  const HostRun r = run_plugin_session(dir, export_session("cart.brv"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(dialog_label(r), "Export finished.\"") << r.out;
  EXPECT_TRUE(holds_the_part(cart));
  struct stat info {};
  ASSERT_EQ(stat(cart.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, orvtest::kNobody);
  EXPECT_EQ(info.st_gid, orvtest::kNobody);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}
#endif

}  // namespace
