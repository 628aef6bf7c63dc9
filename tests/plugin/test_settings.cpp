/*
 * Checks how the plug-in's settings record is saved to and loaded from an XML file in the current
 * folder. The file has eight elements in a fixed order, booleans and the selection mode are
 * written as exact words, and paths are held as ANSI text in a fixed-size buffer. Fixture tests
 * run in a TempWorkDir, and load tests start from non_default(), so any field the loader leaves
 * alone stays visible. The save tests require writes to go into the existing file: hard links
 * survive, and read-only, unwritable and failed writes leave the earlier file and no extra entries
 * behind. The hostile-path tests require that folders, FIFOs, devices, sockets, oversized, deeply
 * nested and junk files leave the record unchanged, and that neither load nor save blocks.
 */
#include "PluginSettings.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <ostream>
#include <string>

#include <tinyxml.h>

#include "FileLinks.h"
#include "TempWorkDir.h"
#ifndef _WIN32
#include "FileSizeLimit.h"
#include "PlainUser.h"
#include "SocketFile.h"
#endif

namespace {

// The name settings_file_name() must return; load and save use it as a path relative to the
// current folder.
const char* const kFile = "brelvin8_plugin_settings.xml";

// For example, settings_xml("<upAxis>2</upAxis>\n") is the declaration line, then the root's
// opening tag, the body, and the closing tag, each ending in a newline. The root can be renamed to
// show that the loader does not check it.
std::string settings_xml(const std::string& body,
                         const std::string& root = "brelvin8_plugin_settings") {
  return "<?xml version=\"1.0\" ?>\n<" + root + ">\n" + body + "</" + root + ">\n";
}

// A record with no default in it, so that "unchanged" is visible.
PluginSettings non_default() {
  // Every field differs from the defaults asserted in the first test (0.2, 1, 0, false, empty,
  // empty, true, true).
  PluginSettings s;
  s.tessellationQuality = 0.75;
  s.upAxis = 4;
  s.selectionMode = 1;
  s.promptForMechanism = true;
  s.exportPath = L"C:\\old\\scene.brv";
  s.fraPath = L"C:\\old\\motion.fra";
  s.includeNURBS = false;
  s.separateMaterials = false;
  return s;
}

// Compares field by field, so a failure names the field that differs.
void expect_equal(const PluginSettings& a, const PluginSettings& b) {
  EXPECT_EQ(a.tessellationQuality, b.tessellationQuality);
  EXPECT_EQ(a.upAxis, b.upAxis);
  EXPECT_EQ(a.selectionMode, b.selectionMode);
  EXPECT_EQ(a.promptForMechanism, b.promptForMechanism);
  EXPECT_EQ(a.exportPath, b.exportPath);
  EXPECT_EQ(a.fraPath, b.fraPath);
  EXPECT_EQ(a.includeNURBS, b.includeNURBS);
  EXPECT_EQ(a.separateMaterials, b.separateMaterials);
}

using SettingsFileTest = TempWorkDir;

// Loading with no file must neither change the record nor create the file.
TEST_F(SettingsFileTest, WithoutFileTheDefaultsStayAndNothingIsWritten) {
  PluginSettings s;
  load_settings_file(s);
  expect_equal(s, PluginSettings{});
  EXPECT_EQ(s.tessellationQuality, 0.2);
  EXPECT_EQ(s.upAxis, 1);
  EXPECT_EQ(s.selectionMode, 0);
  EXPECT_FALSE(s.promptForMechanism);
  EXPECT_TRUE(s.exportPath.empty());
  EXPECT_TRUE(s.fraPath.empty());
  EXPECT_TRUE(s.includeNURBS);
  EXPECT_TRUE(s.separateMaterials);
  EXPECT_FALSE(std::filesystem::exists(kFile));
}

// Fixes the exact saved text: four-space indent, quality with six decimals, mode 0 as the word
// automatic, booleans as true or false, and empty paths as open and close tags.
TEST_F(SettingsFileTest, SavedDefaultsAreTheEightElementsInOrder) {
  EXPECT_EQ(settings_file_name(), kFile);
  ASSERT_TRUE(save_settings_file(PluginSettings{}));
  EXPECT_EQ(read_file(kFile),
            "<?xml version=\"1.0\" ?>\n"
            "<brelvin8_plugin_settings>\n"
            "    <tessellationQuality>0.200000</tessellationQuality>\n"
            "    <upAxis>1</upAxis>\n"
            "    <selectionMode>automatic</selectionMode>\n"
            "    <includeNURBS>true</includeNURBS>\n"
            "    <separateMaterials>true</separateMaterials>\n"
            "    <promptForMechanism>false</promptForMechanism>\n"
            "    <exportPath></exportPath>\n"
            "    <fraPath></fraPath>\n"
            "</brelvin8_plugin_settings>\n");
}

// The & and < in the path must be escaped on save and restored on load for the round trip to hold.
TEST_F(SettingsFileTest, EveryFieldRoundTripsIncludingAnsiPaths) {
  PluginSettings saved = non_default();
  saved.exportPath = L"C:\\mod\u00e8les & <pi\u00e8ces>\\caf\u00e9.brv";
  ASSERT_TRUE(save_settings_file(saved));
  // The path is stored in the ANSI code page: 0xE9 for e acute.
  EXPECT_NE(read_file(kFile).find("caf\xe9.brv"), std::string::npos);
  PluginSettings loaded;
  load_settings_file(loaded);
  expect_equal(loaded, saved);
}

// The double space, the tab, and the blanks at either end of a path survive, so paths are read
// without white-space condensing, and that global TinyXML flag must be back on afterwards.
TEST_F(SettingsFileTest, WhiteSpaceInsidePathsIsKept) {
  PluginSettings saved;
  saved.exportPath = L"C:\\My  Models\\ car .brv";
  saved.fraPath = L"  motion\tone.fra ";
  ASSERT_TRUE(save_settings_file(saved));
  PluginSettings loaded;
  load_settings_file(loaded);
  EXPECT_EQ(loaded.exportPath, saved.exportPath);
  EXPECT_EQ(loaded.fraPath, saved.fraPath);
  // Other readers of XML still get TinyXML's default.
  EXPECT_TRUE(TiXmlBase::IsWhiteSpaceCondensed());
}

// A wide character with no ANSI form is written as '?', so the loaded path differs from the saved
// one.
TEST_F(SettingsFileTest, CharacterWithoutAnsiFormIsSavedAsQuestionMark) {
  PluginSettings saved;
  saved.fraPath = L"C:\\\u4e2d.fra";
  ASSERT_TRUE(save_settings_file(saved));
  PluginSettings loaded;
  load_settings_file(loaded);
  EXPECT_EQ(loaded.fraPath, L"C:\\?.fra");
}

// As a double, 0.3f is slightly above 0.3, yet six decimals round it to 0.300000.
TEST_F(SettingsFileTest, QualityIsWrittenWithSixDecimals) {
  PluginSettings s;
  s.tessellationQuality = 0.25;
  ASSERT_TRUE(save_settings_file(s));
  EXPECT_NE(read_file(kFile).find("<tessellationQuality>0.250000</"), std::string::npos);
  // A quality that went through single precision still prints six decimals.
  s.tessellationQuality = 0.3f;
  ASSERT_TRUE(save_settings_file(s));
  EXPECT_NE(read_file(kFile).find("<tessellationQuality>0.300000</"), std::string::npos);
}

// One file text for the loader, named for the test list. The lambda turns non_default() into the
// record the load must give.
struct LoadCase {
  const char* name;
  std::string file;
  std::function<void(PluginSettings&)> expected_change;  // applied to non_default()
};

// Lets gtest print the case's name instead of the bytes of the struct.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class SettingsLoadRules : public TempWorkDir, public ::testing::WithParamInterface<LoadCase> {};

// Fields the file does not set must keep their non_default() values.
TEST_P(SettingsLoadRules, LoadsOverTheRecord) {
  write_file(kFile, GetParam().file);
  PluginSettings loaded = non_default();
  load_settings_file(loaded);
  PluginSettings expected = non_default();
  GetParam().expected_change(expected);
  expect_equal(loaded, expected);
}

// For files the loader must ignore whole, or values it must not take.
const auto kNothing = [](PluginSettings&) {};

// The cases cover these rules. A file that is not well formed, has no root or is empty changes
// nothing. The root's name is not checked, and only the first root element is read. Words count
// only in exact lowercase. A boolean other than "true" reads as false. Integers take their leading
// digits and saturate. Quality is taken only within -1 to 2, with non-numbers read as 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsLoadRules,
    ::testing::Values(
        LoadCase{"NotWellFormed", "<brelvin8_plugin_settings><upAxis>2</upAxis>", kNothing},
        LoadCase{"NoRootElement", "<?xml version=\"1.0\" ?>\n", kNothing},
        LoadCase{"EmptyFile", "", kNothing},
        LoadCase{"OtherRootName", settings_xml("<upAxis>2</upAxis>\n", "somethingElse"),
                 [](PluginSettings& s) { s.upAxis = 2; }},
        LoadCase{"OnlyTheFirstRootElementCounts",
                 settings_xml("<upAxis>2</upAxis>\n") + "<other><upAxis>3</upAxis></other>\n",
                 [](PluginSettings& s) { s.upAxis = 2; }},
        LoadCase{"AutomaticMode", settings_xml("<selectionMode>automatic</selectionMode>\n"),
                 [](PluginSettings& s) { s.selectionMode = 0; }},
        LoadCase{"CapitalAutomaticLeavesManual",
                 settings_xml("<selectionMode>Automatic</selectionMode>\n"), kNothing},
        LoadCase{"UnknownModeLeavesMode", settings_xml("<selectionMode>auto</selectionMode>\n"),
                 kNothing},
        LoadCase{"TrueIsTrue",
                 settings_xml("<includeNURBS>true</includeNURBS>\n"
                              "<separateMaterials>true</separateMaterials>\n"
                              "<promptForMechanism>false</promptForMechanism>\n"),
                 [](PluginSettings& s) {
                   // non_default() has both of these false and the prompt true, so each of the
                   // three is a visible change.
                   s.includeNURBS = true;
                   s.separateMaterials = true;
                   s.promptForMechanism = false;
                 }},
        LoadCase{"CapitalTrueOneAndYesAreFalse",
                 settings_xml("<includeNURBS>True</includeNURBS>\n"
                              "<separateMaterials>1</separateMaterials>\n"
                              "<promptForMechanism>yes</promptForMechanism>\n"),
                 [](PluginSettings& s) { s.promptForMechanism = false; }},
        LoadCase{"UpAxisOutOfRangeIsKept", settings_xml("<upAxis>7</upAxis>\n"),
                 [](PluginSettings& s) { s.upAxis = 7; }},
        LoadCase{"UpAxisLeadingInteger", settings_xml("<upAxis>  -3x</upAxis>\n"),
                 [](PluginSettings& s) { s.upAxis = -3; }},
        LoadCase{"UpAxisNotANumberIsZero", settings_xml("<upAxis>abc</upAxis>\n"),
                 [](PluginSettings& s) { s.upAxis = 0; }},
        LoadCase{"UpAxisHugeSaturates", settings_xml("<upAxis>99999999999999999999</upAxis>\n"),
                 [](PluginSettings& s) { s.upAxis = 2147483647; }},
        LoadCase{"QualityOutOfRangeIsKept",
                 settings_xml("<tessellationQuality>1.5</tessellationQuality>\n"),
                 [](PluginSettings& s) { s.tessellationQuality = 1.5; }},
        // Not a number, or beyond the qualities the plug-in works with.
        LoadCase{"QualityNanIsNotTaken",
                 settings_xml("<tessellationQuality>nan</tessellationQuality>\n"), kNothing},
        LoadCase{"QualityInfinityIsNotTaken",
                 settings_xml("<tessellationQuality>inf</tessellationQuality>\n"), kNothing},
        LoadCase{"QualityMinusInfinityIsNotTaken",
                 settings_xml("<tessellationQuality>-infinity</tessellationQuality>\n"), kNothing},
        LoadCase{"QualityHugeIsNotTaken",
                 settings_xml("<tessellationQuality>1e308</tessellationQuality>\n"), kNothing},
        LoadCase{"QualityAboveTwoIsNotTaken",
                 settings_xml("<tessellationQuality>2.000001</tessellationQuality>\n"), kNothing},
        LoadCase{"QualityBelowMinusOneIsNotTaken",
                 settings_xml("<tessellationQuality>-1.5</tessellationQuality>\n"), kNothing},
        LoadCase{"QualityTwoIsTaken",
                 settings_xml("<tessellationQuality>2</tessellationQuality>\n"),
                 [](PluginSettings& s) { s.tessellationQuality = 2.0; }},
        LoadCase{"QualityMinusOneIsTaken",
                 settings_xml("<tessellationQuality>-1</tessellationQuality>\n"),
                 [](PluginSettings& s) { s.tessellationQuality = -1.0; }},
        LoadCase{"QualityNotANumberIsZero",
                 settings_xml("<tessellationQuality>abc</tessellationQuality>\n"),
                 [](PluginSettings& s) { s.tessellationQuality = 0.0; }},
        LoadCase{"QualityLeadingNumber",
                 settings_xml("<tessellationQuality> 0.5mm</tessellationQuality>\n"),
                 [](PluginSettings& s) { s.tessellationQuality = 0.5; }},
        LoadCase{"EmptyElementsLeaveFields",
                 settings_xml("<tessellationQuality></tessellationQuality>\n<upAxis/>\n"
                              "<selectionMode></selectionMode>\n<includeNURBS/>\n"
                              "<exportPath></exportPath>\n<fraPath/>\n"),
                 kNothing},
        LoadCase{"BlanksAroundValuesAreIgnored",
                 settings_xml("<upAxis> 2 </upAxis>\n"
                              "<selectionMode>\n  automatic\n</selectionMode>\n"
                              "<includeNURBS> true </includeNURBS>\n"),
                 [](PluginSettings& s) {
                   // Blanks around non-path values are trimmed: " 2 " gives 2, and the spaced-out
                   // automatic gives mode 0.
                   s.upAxis = 2;
                   s.selectionMode = 0;
                   s.includeNURBS = true;
                 }},
        LoadCase{"BlankPathLeavesPath", settings_xml("<exportPath>   </exportPath>\n"), kNothing},
        LoadCase{"PathIsAnsiText", settings_xml("<exportPath>D:\\caf\xe9\\a.brv</exportPath>\n"),
                 [](PluginSettings& s) { s.exportPath = L"D:\\caf\u00e9\\a.brv"; }},
        LoadCase{"RepeatedAndUnknownElements",
                 settings_xml("<bogus>1</bogus>\n<upAxis>2</upAxis>\n<upAxis>3</upAxis>\n"
                              "<fraPath>first.fra</fraPath>\n<fraPath>second.fra</fraPath>\n"),
                 [](PluginSettings& s) {
                   // The first of a repeated element wins (upAxis 2, not 3, and first.fra), and
                   // the unknown bogus element is skipped.
                   s.upAxis = 2;
                   s.fraPath = L"first.fra";
                 }}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// Only the exact words are accepted: Manual leaves the default mode 0, and manual then gives 1.
TEST_F(SettingsFileTest, CapitalManualLeavesAutomatic) {
  write_file(kFile, settings_xml("<selectionMode>Manual</selectionMode>\n"));
  PluginSettings s;
  load_settings_file(s);
  EXPECT_EQ(s.selectionMode, 0);
  write_file(kFile, settings_xml("<selectionMode>manual</selectionMode>\n"));
  load_settings_file(s);
  EXPECT_EQ(s.selectionMode, 1);
}

// The save writes its own fixed order, not the file's. The first upAxis (5) is kept over the later
// 0, the unknown element is dropped, and the booleans missing from the file keep their defaults.
TEST_F(SettingsFileTest, ReorderedAndRepeatedElementsAreSavedBackInFixedOrder) {
  write_file(kFile, settings_xml("<fraPath>b.fra</fraPath>\n"
                                 "<unknown>x</unknown>\n"
                                 "<upAxis>5</upAxis>\n"
                                 "<selectionMode>manual</selectionMode>\n"
                                 "<upAxis>0</upAxis>\n"
                                 "<tessellationQuality>0.4</tessellationQuality>\n"
                                 "<exportPath>a.brv</exportPath>\n"));
  PluginSettings s;
  load_settings_file(s);
  ASSERT_TRUE(save_settings_file(s));
  EXPECT_EQ(read_file(kFile),
            "<?xml version=\"1.0\" ?>\n"
            "<brelvin8_plugin_settings>\n"
            "    <tessellationQuality>0.400000</tessellationQuality>\n"
            "    <upAxis>5</upAxis>\n"
            "    <selectionMode>manual</selectionMode>\n"
            "    <includeNURBS>true</includeNURBS>\n"
            "    <separateMaterials>true</separateMaterials>\n"
            "    <promptForMechanism>false</promptForMechanism>\n"
            "    <exportPath>a.brv</exportPath>\n"
            "    <fraPath>b.fra</fraPath>\n"
            "</brelvin8_plugin_settings>\n");
}

// A path that does not fit the buffer is saved as an empty element rather than cut, and loading
// that empty element leaves the field as it was.
TEST_F(SettingsFileTest, PathLongerThanTheBufferIsNotSavedOrCut) {
  PluginSettings s;
  s.exportPath = std::wstring(1023, L'a');  // fits with its terminator
  s.fraPath = std::wstring(1024, L'b');     // one byte too many
  ASSERT_TRUE(save_settings_file(s));
  EXPECT_NE(read_file(kFile).find("<fraPath></fraPath>"), std::string::npos);
  PluginSettings loaded = non_default();
  load_settings_file(loaded);
  EXPECT_EQ(loaded.exportPath, s.exportPath);
  EXPECT_EQ(loaded.fraPath, non_default().fraPath);
  // upAxis 1 comes from the saved defaults, so the elements after the empty one were written and
  // read.
  EXPECT_EQ(loaded.upAxis, 1);  // the rest of the file is intact
}

// On load, path text that does not fit the buffer leaves the field unchanged, while 1023
// characters still load.
TEST_F(SettingsFileTest, PathTextTooLongForTheBufferIsNotLoaded) {
  write_file(kFile, settings_xml("<exportPath>" + std::string(1023, 'a') + "</exportPath>\n" +
                                 "<fraPath>" + std::string(5000, 'b') + "</fraPath>\n"));
  PluginSettings loaded = non_default();
  load_settings_file(loaded);
  EXPECT_EQ(loaded.exportPath, std::wstring(1023, L'a'));
  EXPECT_EQ(loaded.fraPath, non_default().fraPath);
}

// A folder at the settings path makes the save return false, and the record passed in is not
// altered.
TEST_F(SettingsFileTest, SaveThatCannotWriteReportsFalseAndLeavesRecord) {
  std::filesystem::create_directory(kFile);  // a folder where the file should go
  PluginSettings s = non_default();
  EXPECT_FALSE(save_settings_file(s));
  expect_equal(s, non_default());
}

// The save rewrites the whole file: nothing from the earlier text, here a long unknown element, is
// merged into the new one.
TEST_F(SettingsFileTest, SaveReplacesTheWholeFile) {
  write_file(kFile,
             settings_xml("<upAxis>3</upAxis>\n<extra>" + std::string(4000, 'x') + "</extra>\n"));
  ASSERT_TRUE(save_settings_file(PluginSettings{}));
  EXPECT_EQ(read_file(kFile).find("extra"), std::string::npos);
}

// A settings file with another name keeps it: the save writes the file
// itself, which every name sees.
TEST_F(SettingsFileTest, ASaveKeepsTheHardLinksOfTheFile) {
  ASSERT_TRUE(save_settings_file(PluginSettings{}));
  std::filesystem::create_hard_link(kFile, "kept.xml");
  ASSERT_TRUE(save_settings_file(non_default()));
  EXPECT_EQ(read_file("kept.xml"), read_file(kFile));
  // A count of 2 shows the save kept the inode both names share; a new file renamed into place
  // would have a count of 1.
  EXPECT_EQ(orvtest::hard_links(kFile), 2u);
  PluginSettings loaded;
  load_settings_file(loaded);
  expect_equal(loaded, non_default());
}

#ifdef _WIN32
// A settings file marked read-only is not replaced: the save fails and the
// file and its mark stay.
TEST_F(SettingsFileTest, ASaveLeavesAReadOnlyFile) {
  write_file(kFile, settings_xml("<upAxis>5</upAxis>\n"));
  ASSERT_TRUE(SetFileAttributesW(L"brelvin8_plugin_settings.xml", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(save_settings_file(non_default()));
  EXPECT_EQ(read_file(kFile), settings_xml("<upAxis>5</upAxis>\n"));
  EXPECT_NE(GetFileAttributesW(L"brelvin8_plugin_settings.xml") & FILE_ATTRIBUTE_READONLY, 0u);
  // The failed save leaves no temporary or other file in the folder.
  EXPECT_EQ(orvtest::folder_entries("."), std::vector<std::string>{kFile});
  // Clears the mark again, so the file can be removed after the test.
  SetFileAttributesW(L"brelvin8_plugin_settings.xml", FILE_ATTRIBUTE_NORMAL);
}
#else
// A settings file the user may not write is not replaced: the save fails
// and the file stays as it was.
TEST(SettingsFileAsUser, ASaveLeavesAFileTheUserMayNotWrite) {
  orvtest::PlainUser user;
  if (user.skipped()) GTEST_SKIP() << user.why();
  if (!user.here()) return;
  const std::filesystem::path before = std::filesystem::current_path();
  const std::filesystem::path dir = user.folder() / "work";
  // Works in a folder under the plain user's own folder and returns to the earlier one at the end.
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  std::filesystem::current_path(dir);
  write_file(kFile, settings_xml("<upAxis>5</upAxis>\n"));
  // Mode 0444 removes write permission for everyone. A process that may override permissions could
  // still write, so the check runs as the plain user.
  ASSERT_EQ(chmod(kFile, 0444), 0);
  EXPECT_FALSE(save_settings_file(non_default()));
  EXPECT_EQ(read_file(kFile), settings_xml("<upAxis>5</upAxis>\n"));
  EXPECT_EQ(orvtest::folder_entries("."), std::vector<std::string>{kFile});
  std::filesystem::current_path(before);
}
#endif

#ifndef _WIN32
// A save that cannot be written whole (a full disk: a file size limit)
// leaves the earlier file
// as it was, so that the next start still finds every setting.
TEST_F(SettingsFileTest, AFailedSaveLeavesTheEarlierFileWhole) {
  ASSERT_TRUE(save_settings_file(non_default()));
  const std::string before = read_file(kFile);
  PluginSettings longer = non_default();
  longer.exportPath = std::wstring(1000, L'e');
  longer.fraPath = std::wstring(1000, L'f');
  {
    // While this object lives, the file cannot grow past 1024 bytes, far below the two
    // 1000-character paths. Leaving the block lifts the limit before the checks.
    orvtest::FileSizeLimit fullDisk(1024);
    EXPECT_FALSE(save_settings_file(longer));
  }
  EXPECT_EQ(read_file(kFile), before);
  // The interrupted save leaves no partial or temporary file next to the settings file.
  EXPECT_EQ(orvtest::folder_entries("."), std::vector<std::string>{kFile});
  PluginSettings loaded;
  load_settings_file(loaded);
  expect_equal(loaded, non_default());
}

// Only a regular file (or a link to one) is replaced by a save: a FIFO or a
// device at the path makes the save fail at once, and stays.
TEST_F(SettingsFileTest, ASaveOverAFifoOrADeviceFailsWithoutBlocking) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "fifo" : "device");
    // A FIFO in the first pass, a symbolic link to /dev/null in the second.
    ASSERT_EQ(fifo ? mkfifo(kFile, 0600) : symlink("/dev/null", kFile), 0);
    // Runs on another thread, so an open that blocks shows up as the 10-second timeout rather than
    // a hung test.
    auto saving = std::async(std::launch::async, [] { return save_settings_file(non_default()); });
    const bool ended = saving.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) {
      // A writer blocked on the FIFO: a reader that comes and goes releases it.
      const int fd = open(kFile, O_RDONLY | O_NONBLOCK);
      saving.wait();
      if (fd >= 0) close(fd);
    }
    EXPECT_TRUE(ended) << "saving blocked";
    // The save must report failure for both kinds of path.
    EXPECT_FALSE(saving.get());
    struct stat info {};
    ASSERT_EQ(lstat(kFile, &info), 0);
    // lstat looks at the path itself, so this checks that the FIFO or the link is still there and
    // was not replaced by a regular file.
    EXPECT_EQ(fifo ? S_ISFIFO(info.st_mode) : S_ISLNK(info.st_mode), true);
    // Clears the path before the next pass.
    ASSERT_EQ(unlink(kFile), 0);
  }
}
#endif

// What may lie at the settings path besides a settings file, made there.
struct HostilePath {
  const char* name;
  std::function<bool(const std::string& path)> make;
};

// Lets gtest print the case name in test output.
std::ostream& operator<<(std::ostream& out, const HostilePath& h) { return out << h.name; }

// A settings file that would change the upAxis, grown with a comment to the
// given size.
std::string settings_of_size(std::size_t size) {
  std::string text = settings_xml("<upAxis>5</upAxis>\n");
  const std::string open = "<!--", close = "-->\n";
  text += open + std::string(size - text.size() - open.size() - close.size(), 'x') + close;
  return text;
}

// Every maker returns whether it put something at the path. The platform-specific kinds exist only
// off Windows, and the device is /dev/zero, which never ends when read.
const HostilePath kHostilePaths[] = {
    {"Folder", [](const std::string& p) { return std::filesystem::create_directory(p); }},
#ifndef _WIN32
    {"Fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
    {"Device", [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; }},
    {"Socket", [](const std::string& p) { return orvtest::make_socket_file(p); }},
#endif
    {"FileOverTheSizeBound",
     [](const std::string& p) {
       // One byte past the bound. The upAxis 5 inside would show up as a change if the loader read
       // the file anyway.
       write_file(p, settings_of_size(kMaxSettingsFileBytes + 1));
       return true;
     }},
    // The deepest nesting that the size bound lets through, unclosed.
    {"DeepestNesting",
     [](const std::string& p) {
       std::string text;
       while (text.size() + 3 <= kMaxSettingsFileBytes) text += "<a>";
       write_file(p, text);
       return true;
     }},
    {"Junk",
     [](const std::string& p) {
       std::string text;
       for (std::size_t i = 0; i < kMaxSettingsFileBytes; ++i) {
         // A fixed, repeatable run of bytes, exactly the size bound long.
         text += static_cast<char>((i * 7919) % 256);
       }
       write_file(p, text);
       return true;
     }},
};

class SettingsHostilePath : public TempWorkDir,
                            public ::testing::WithParamInterface<HostilePath> {};

TEST_P(SettingsHostilePath, LeavesTheRecordAsItWasWithoutBlocking) {
  ASSERT_TRUE(GetParam().make(kFile));
  // Loads on another thread, for the same timeout check as the save over a FIFO.
  auto loading = std::async(std::launch::async, [] {
    PluginSettings s = non_default();
    load_settings_file(s);
    return s;
  });
  const bool ended = loading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
#ifndef _WIN32
  if (!ended) {
    // A reader blocked on a FIFO: a writer that comes and goes releases it.
    const int fd = open(kFile, O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  }
#endif
  // Only reached once the load has returned, after the writer above released any blocked open.
  const PluginSettings loaded = loading.get();
  EXPECT_TRUE(ended) << "loading blocked";
  // Whatever lies at the path, every field keeps its non_default() value.
  expect_equal(loaded, non_default());
}

INSTANTIATE_TEST_SUITE_P(Paths, SettingsHostilePath, ::testing::ValuesIn(kHostilePaths),
                         [](const auto& info) { return std::string(info.param.name); });

// Together with the case one byte over, this puts the bound exactly at kMaxSettingsFileBytes, that
// size included.
TEST_F(SettingsFileTest, AFileAtTheSizeBoundStillLoads) {
  write_file(kFile, settings_of_size(kMaxSettingsFileBytes));
  PluginSettings s = non_default();
  load_settings_file(s);
  EXPECT_EQ(s.upAxis, 5);
}

TEST_F(SettingsFileTest, TheLargestFileThePluginWritesLoadsBack) {
  // Both paths at the longest the buffer takes, every character escaped
  // into the longest form the file has for it.
  PluginSettings s = non_default();
  // Double and single quotes are the characters escaped to the longest entity forms, and each path
  // is the longest the buffer holds.
  s.exportPath = std::wstring(kSettingsTextBuffer - 1, L'"');
  s.fraPath = std::wstring(kSettingsTextBuffer - 1, L'\'');
  ASSERT_TRUE(save_settings_file(s));
  // The bound must admit every file the plug-in can write, or a saved record could fail to load
  // back.
  EXPECT_LE(read_file(kFile).size(), kMaxSettingsFileBytes);
  PluginSettings loaded;
  load_settings_file(loaded);
  expect_equal(loaded, s);
}

}  // namespace
