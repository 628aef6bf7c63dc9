// The live-link loader: which file it loads, when it loads again, and what
// it logs.
#include <gtest/gtest.h>

#include <new>
#include <regex>

#include "AllocationFailure.h"
#include "brelvinlive_loader.h"
#include "test_live_support.h"

namespace {

using livetest::Installation;
using livetest::Sandbox;

// Whether the loader's module is the library file at path.
bool loaded_from(const std::string& path) {
  if (!live_loader || !live_loader->module) return false;
  void* handle = livetest::loaded_module(path);
  return handle != nullptr && handle == live_loader->module;
}

bool is_loaded(const std::string& path) { return livetest::loaded_module(path) != nullptr; }

class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd = std::filesystem::current_path();
    livetest::make_folder(box.dir + "/cwd");
  }
  void TearDown() override {
    unload_live_library();
    std::error_code ec;
    std::filesystem::current_path(old_cwd, ec);
    if (ec) ADD_FAILURE() << "cannot return to " << old_cwd;
  }

  // An installation whose bin folder holds the given library files: "live"
  // a working copy, "junk" a file that is no library, "none" no entry point.
  std::string install(int version, const std::map<std::string, std::string>& files) {
    const std::string folder = box.dir + "/bin" + std::to_string(version);
    livetest::make_folder(folder);
    place(folder, files);
    Installation inst;
    inst.version = version;
    inst.bin_name = ORV_RENDERER_EXE;
    inst.bin_folder = folder;
    box.install(inst);
    return folder;
  }

  static void place(const std::string& folder, const std::map<std::string, std::string>& files) {
    for (const auto& [name, what] : files) {
      const std::string path = folder + "/" + name;
      if (what == "live") livetest::copy_file(ORV_LIVE_LIBRARY, path, 0700);
      if (what == "none") livetest::copy_file(ORV_NOENTRY_LIBRARY, path, 0700);
      if (what == "junk") livetest::write_file(path, "not a library");
    }
  }

  // Lines the log got since the test began.
  std::vector<std::string> new_log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(livetest::read_file(Sandbox::log_path()).substr(log_start));
    for (std::string line; std::getline(in, line);) {
      // The log is a text file: its lines end in CR LF on Windows.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  Sandbox box;
  std::filesystem::path old_cwd;
  std::size_t log_start = livetest::read_file(Sandbox::log_path()).size();
};

TEST_F(Loader, TriesTheBinFolderFirstThirtyTwoThenSixtyFourThenTheCurrentFolder) {
  struct Case {
    std::map<std::string, std::string> bin, cwd;
    std::string expected;  // "bin/<file>" or "cwd/<file>"
  };
  const Case cases[] = {
      {{{"orvbrelvinlive6_32.so", "live"}, {"orvbrelvinlive6_64.so", "live"}},
       {},
       "bin/orvbrelvinlive6_32.so"},
      {{{"orvbrelvinlive6_32.so", "junk"}, {"orvbrelvinlive6_64.so", "live"}},
       {{"orvbrelvinlive6_32.so", "live"}},
       "bin/orvbrelvinlive6_64.so"},
      {{},
       {{"orvbrelvinlive6_32.so", "live"}, {"orvbrelvinlive6_64.so", "live"}},
       "cwd/orvbrelvinlive6_32.so"},
      {{{"orvbrelvinlive6_32.so", "junk"}},
       {{"orvbrelvinlive6_64.so", "live"}},
       "cwd/orvbrelvinlive6_64.so"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected + " in case " + std::to_string(n));
    Sandbox sub;
    const std::string bin = sub.dir + "/bin";
    const std::string cwd = sub.dir + "/cwd";
    livetest::make_folder(bin);
    livetest::make_folder(cwd);
    place(bin, c.bin);
    place(cwd, c.cwd);
    Installation inst;
    inst.version = 9;
    inst.bin_name = ORV_RENDERER_EXE;
    inst.bin_folder = bin;
    sub.install(inst);
    std::filesystem::current_path(cwd);
    EXPECT_NE(orv_get_scene_api(8, 9), nullptr);
    EXPECT_TRUE(loaded_from(sub.dir + "/" + c.expected));
    unload_live_library();
    std::filesystem::current_path(old_cwd);
    ++n;
  }
}

TEST_F(Loader, BelowVersionSixTheFilesHaveNoSixInTheirName) {
  const std::string bin =
      install(5, {{"orvbrelvinlive6_64.so", "junk"}, {"orvbrelvinlive64.so", "live"}});
  EXPECT_NE(orv_get_query_api(5, 5), nullptr);
  EXPECT_TRUE(loaded_from(bin + "/orvbrelvinlive64.so"));
}

TEST_F(Loader, ALoadedLibraryServesLaterCallsWithoutTheRegistry) {
  const std::string bin = install(9, {{"orvbrelvinlive6_64.so", "live"}});
  orvScene_api* scene = orv_get_scene_api(8, 9);
  ASSERT_NE(scene, nullptr);
  orvQuery_api* query = orv_get_query_api(8, 9);
  ASSERT_NE(query, nullptr);
  const LiveLoader* record = live_loader;
  // An empty registry from now on.
  test_support::RegistryFile empty(box.dir + "/empty_registry");
  empty.write("");
  EXPECT_EQ(orv_get_scene_api(1, 2), scene);  // the range no longer matters
  EXPECT_EQ(orv_get_query_api(1, 2), query);
  EXPECT_EQ(live_loader, record);
  unload_live_library();
  EXPECT_EQ(live_loader, nullptr);
  EXPECT_FALSE(is_loaded(bin + "/orvbrelvinlive6_64.so"));
  EXPECT_EQ(orv_get_scene_api(8, 9), nullptr);  // loads afresh: nothing installed now
  EXPECT_EQ(live_loader, nullptr);
}

TEST_F(Loader, AfterUnloadTheNextCallLoadsFromTheInstallationThenBest) {
  const std::string bin8 = install(8, {{"orvbrelvinlive6_64.so", "live"}});
  ASSERT_NE(orv_get_scene_api(8, 9), nullptr);
  EXPECT_TRUE(loaded_from(bin8 + "/orvbrelvinlive6_64.so"));
  unload_live_library();
  const std::string bin9 = install(9, {{"orvbrelvinlive6_64.so", "live"}});
  ASSERT_NE(orv_get_scene_api(8, 9), nullptr);
  EXPECT_TRUE(loaded_from(bin9 + "/orvbrelvinlive6_64.so"));
}

TEST_F(Loader, ALibraryWithoutEntryPointIsFreedAgain) {
  const std::string bin = install(9, {{"orvbrelvinlive6_64.so", "none"}});
  EXPECT_EQ(orv_get_scene_api(8, 9), nullptr);
  EXPECT_EQ(live_loader, nullptr);
  EXPECT_FALSE(is_loaded(bin + "/orvbrelvinlive6_64.so"));
}

// A text matched as it stands (a Windows path holds backslashes).
std::string literal(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// "file:line - HH:MM:SS.mmm LEVEL:  message"
std::regex log_line(const std::string& level, const std::string& message) {
  return std::regex("brelvinlive_loader\\.cpp:[0-9]+ - [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} " +
                    level + ":  " + message);
}

TEST_F(Loader, LogsEveryStepOfAFailedLoad) {
  const std::string bin = install(9, {});
  EXPECT_EQ(orv_get_query_api(8, 9), nullptr);
  const auto lines = new_log_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(
      std::regex_match(lines[0], log_line("DEBUG4", "orv_get_query_api -> brelvin_live_loader: 0")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], log_line("DEBUG4", literal(bin)))) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], log_line("DEBUG4", "initialize shared handle: 0")))
      << lines[2];
  EXPECT_TRUE(std::regex_match(lines[3], log_line("WARNING", "NO shared handle"))) << lines[3];
}

// A bin folder with characters past Latin-1 (a Chinese folder name, a
// character beyond U+FFFF) keeps its line whole: each UTF-16 unit past
// U+00FF is written '?', the same bytes on every system, and the next
// statement starts a line of its own.
TEST_F(Loader, ABinFolderPastLatin1IsLoggedOnALineOfItsOwn) {
  std::wstring folder = L"/opt/b\u00e9n\u4e2d\u6587\U0001F600/x";
  folder.push_back(L'\0');
  folder += L"y";
  log_bin_folder(folder);
  log_bin_folder(L"next");
  const auto lines = new_log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], log_line("DEBUG4", literal("/opt/b\xE9n"
                                                                    "????"
                                                                    "/x?y"))))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], log_line("DEBUG4", "next"))) << lines[1];
}

TEST_F(Loader, LogsTheHandleTheRootObjectAndTheLoaderRecord) {
  install(9, {{"orvbrelvinlive6_64.so", "live"}});
  ASSERT_NE(orv_get_scene_api(8, 9), nullptr);
  ASSERT_NE(orv_get_query_api(8, 9), nullptr);
  const auto lines = new_log_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(
      std::regex_match(lines[1], log_line("DEBUG4", "initialize shared handle: 0x[0-9a-f]+")))
      << lines[1];
  std::ostringstream live, record;
  live << static_cast<const void*>(live_loader->live);
  record << static_cast<const void*>(live_loader);
  EXPECT_TRUE(std::regex_match(lines[2], log_line("DEBUG4", "Brelvin live: " + live.str())))
      << lines[2];
  EXPECT_TRUE(std::regex_match(
      lines[3], log_line("DEBUG4", "orv_get_query_api -> brelvin_live_loader: " + record.str())))
      << lines[3];
}

TEST_F(Loader, WithoutAnInstallationNothingIsLoadedOrLogged) {
  EXPECT_EQ(orv_get_scene_api(8, 9), nullptr);
  EXPECT_EQ(live_loader, nullptr);
  EXPECT_TRUE(new_log_lines().empty());
}

// Memory running out anywhere in a load leaves no loader behind, so that the
// next request loads the library (before, a record without library stood
// for a loaded one, and no request reached a renderer again).
TEST_F(Loader, MemoryRunningOutInALoadLeavesNothingHalfLoaded) {
  install(9, {{"orvbrelvinlive6_64.so", "live"}});
  int failed = 0;
  for (std::size_t index = 0;; ++index) {
    SCOPED_TRACE("allocation " + std::to_string(index));
    bool fired = false;
    orvScene_api* scene = nullptr;
    try {
      const orvtest::AllocationFailure failing(index);
      scene = orv_get_scene_api(8, 9);
      fired = failing.fired();
    } catch (const std::bad_alloc&) {
      fired = true;
    }
    if (!fired) {
      EXPECT_NE(scene, nullptr);
      break;
    }
    // Loaded whole (the memory was done without), or not at all.
    if (scene == nullptr) {
      ++failed;
      EXPECT_EQ(live_loader, nullptr);
    }
    ASSERT_NE(orv_get_scene_api(8, 9), nullptr);
    unload_live_library();
  }
  EXPECT_GT(failed, 5);
}

}  // namespace
