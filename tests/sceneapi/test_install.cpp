/*
 * Tests how the orv installation lookup finds a Brelvin renderer in the registry of the current
 * user and the local machine within a version range. It also tests the values read from the chosen
 * key, the path, text and number helpers, the file checks and the detached launch. The InstallTest
 * fixture writes the registry as .reg text through RegistryFile before each lookup, and each write
 * sets the registry's whole content. The rules fixed here are these: the active path comes first,
 * then the version value, then a scan from the top of the range. The higher version wins across
 * hives, and at an equal version the current user's key wins. A key counts only when its BinName
 * names an existing regular file.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SocketFile.h"
#endif

#include <chrono>
#include <cstring>
#include <future>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "brelvin_install.h"
#include "platform.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::Hive;
using platform::RegistryKeyPtr;
using test_support::reg_escape;
using test_support::RegistryFile;
using test_support::TempDir;

// Hive names as they appear in a .reg section header; install() compares against cu to pick its
// tag.
const std::string cu = "HKEY_CURRENT_USER";
const std::string lm = "HKEY_LOCAL_MACHINE";

// Only the value goes through reg_escape, so a name passed here must need no escaping.
std::string text_value(const std::string& name, const std::string& value) {
  return "\"" + name + "\"=\"" + reg_escape(value) + "\"\n";
}

// An empty name gives the key "SOFTWARE\Orvane\" itself, which holds BrelvinActivePath and
// BrelvinVersion. The trailing blank line keeps concatenated sections apart.
std::string orvane_key(const std::string& hive, const std::string& name,
                       const std::string& values) {
  return "[" + hive + "\\SOFTWARE\\Orvane\\" + name + "]\n" + values + "\n";
}

class InstallTest : public testing::Test {
 protected:
  // An existing file to stand for a renderer's executable.
  std::string renderer_file() {
    // The counter gives each call a distinct file, brelvin0, brelvin1 and so on, so several
    // installations in one registry never share a BinName.
    const std::string path = dir.file("brelvin" + std::to_string(files_++));
    test_support::write_file(path, "renderer");
    return path;
  }
  // An installation key whose "BinName" exists and whose folders name it.
  std::string install(const std::string& hive, int version, const std::string& extra = "") {
    // The tag lets a returned folder show which hive and version were chosen, as in "res cu 8".
    const std::string tag = (hive == cu ? "cu " : "lm ") + std::to_string(version);
    return orvane_key(hive, "Brelvin " + std::to_string(version),
                      text_value("BinName", renderer_file()) +
                          text_value("ResourceFolder", "res " + tag) +
                          text_value("BinFolder", "bin " + tag) + extra);
  }
  // The version of the best installation, or -1 when there is none.
  int best(int minimum, int maximum) {
    // bin_folder reports the chosen version through its out parameter and leaves it alone when
    // nothing is found, so the preset -1 is the "none" answer.
    int version = -1;
    orv::bin_folder(minimum, maximum, version);
    return version;
  }

  // Members are initialized in declaration order, and registry's initializer calls dir.file, so
  // dir must stay declared first.
  TempDir dir;
  RegistryFile registry{dir.file("registry.reg")};
  int files_ = 0;
};

// Version 8 is in both hives and the current user's values come back; the range 5..20 only needs
// to contain 8.
TEST_F(InstallTest, SameVersionInBothHivesTakesTheCurrentUsers) {
  registry.write(install(lm, 8) + install(cu, 8));
  EXPECT_EQ(orv::resource_folder(5, 20), L"res cu 8");
  int version = 0;
  EXPECT_EQ(orv::bin_folder(8, 9, version), L"bin cu 8");
  EXPECT_EQ(version, 8);
  EXPECT_FALSE(orv::bin_name(8, 9).empty());
}

// The version outweighs the hive. Narrowing the range to 5..8 excludes lm 9, and the lookup falls
// back to cu 8.
TEST_F(InstallTest, HigherVersionUnderLocalMachineWins) {
  registry.write(install(cu, 8) + install(lm, 9));
  EXPECT_EQ(orv::resource_folder(5, 20), L"res lm 9");
  EXPECT_EQ(best(5, 20), 9);
  EXPECT_EQ(orv::resource_folder(5, 8), L"res cu 8");
}

// Keys 9, 8 and 7 fail in three ways: a BinName file that is missing, no BinName at all, and a
// BinName that is a directory. Only 6 is valid.
TEST_F(InstallTest, KeyWithoutItsBinNameFileIsPassedOver) {
  registry.write(orvane_key(cu, "Brelvin 9", text_value("BinName", dir.file("missing"))) +
                 orvane_key(cu, "Brelvin 8", text_value("BinFolder", "no BinName at all")) +
                 orvane_key(cu, "Brelvin 7", text_value("BinName", dir.path().string())) +
                 install(cu, 6));
  EXPECT_EQ(best(5, 20), 6);
  RegistryKeyPtr key;
  // On not found the key pointer is left null, and on found it holds the open key.
  EXPECT_EQ(orv::open_install_key(orv::registry_root + L"Brelvin 9", Hive::current_user, key),
            orv::install_not_found);
  EXPECT_FALSE(key);
  EXPECT_EQ(orv::open_install_key(orv::registry_root + L"Brelvin 6", Hive::current_user, key),
            orv::install_found);
  EXPECT_TRUE(key);
}

TEST_F(InstallTest, ActivePathThenVersionValueThenScanWithinTheRange) {
  // The root key names version 12 by path and version 7 by value, and installations 6, 7, 9 and 12
  // exist.
  registry.write(orvane_key(cu, "",
                            text_value("BrelvinActivePath", "/opt/Orvane/Brelvin 12/") +
                                text_value("BrelvinVersion", "Brelvin 7")) +
                 install(cu, 6) + install(cu, 7) + install(cu, 9) + install(cu, 12));
  // Each row is one step of the order. The active path's 12 is tried first, then the value's 7,
  // then the scan of the range from its top.
  const struct {
    int minimum, maximum, version;
  } cases[] = {
      {5, 20, 12},   // the active path
      {10, 20, 12},  // the active path
      {5, 10, 7},    // the active path is out of range: the version value
      {8, 10, 9},    // both out of range: the scan from the top
      {5, 6, 6},     // the scan
      {8, 8, -1},    // the scan gives nothing outside the range
      {13, 20, -1},  // nothing in range
      {9, 5, -1},    // an empty range
  };
  for (const auto& c : cases) {
    EXPECT_EQ(best(c.minimum, c.maximum), c.version) << c.minimum << ".." << c.maximum;
  }
}

// Within one hive, an active path in range beats a higher installed version, so 8 beats 9.
TEST_F(InstallTest, AnActivePathInRangeWinsOverHigherVersions) {
  registry.write(orvane_key(cu, "", text_value("BrelvinActivePath", "/opt/Orvane/Brelvin 8/")) +
                 install(cu, 8) + install(cu, 9));
  EXPECT_EQ(best(5, 20), 8);
  // The other hive still competes on version.
  registry.write(orvane_key(cu, "", text_value("BrelvinActivePath", "/opt/Orvane/Brelvin 8/")) +
                 install(cu, 8) + install(cu, 9) + install(lm, 9));
  // The active path only ranks within its hive; lm 9 still outranks the cu 8 it chose.
  EXPECT_EQ(orv::resource_folder(5, 20), L"res lm 9");
}

TEST_F(InstallTest, VersionValueZeroIsNoInstallation) {
  // Version 0 is named by the value and installed, yet it is never taken as an installation.
  registry.write(orvane_key(cu, "", text_value("BrelvinVersion", "Brelvin 0")) + install(cu, 0));
  RegistryKeyPtr key;
  int version = 42;
  EXPECT_EQ(orv::install_from_version_value(Hive::current_user, key, version),
            orv::install_not_found);
  EXPECT_FALSE(key);
  // A failed lookup leaves the version out parameter untouched.
  EXPECT_EQ(version, 42);
  // Not even a scan that reaches 0 makes it the best installation.
  EXPECT_EQ(best(0, 20), -1);
  EXPECT_EQ(orv::find_installation(0, 20, key, version), orv::install_not_found);
  EXPECT_EQ(version, 42);
}

// The key is a valid installation with no ResourceFolder, so the lookup finds it but cannot read
// the folder and prints a message.
TEST_F(InstallTest, ResourceFolderReportsAnUnreadableValue) {
  registry.write(orvane_key(cu, "Brelvin 8", text_value("BinName", renderer_file())));
  testing::internal::CaptureStdout();
  EXPECT_EQ(orv::resource_folder(5, 20), L"");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not find Brelvin resource folder\n");

  // With no installation at all, resource_folder fails silently, so the message is tied to an
  // unreadable value only.
  registry.write("");
  testing::internal::CaptureStdout();
  EXPECT_EQ(orv::resource_folder(5, 20), L"");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(InstallTest, LiveLinkPorts) {
  // The dwords are hex 0x1388 and 0x1392, which are 5000 and 5010, matching the text cases.
  const std::string port_dword = "\"LiveLinkPort\"=dword:00001388\n";
  const std::string max_dword = "\"LiveLinkMaxPort\"=dword:00001392\n";
  // Code 0 means both values were read. Code -1 means the port was read but the maximum is missing
  // or of the other type than the port, and the port stays set. Code -2 means the port is missing
  // or too long, and both stay -1.
  const struct {
    const char* what;
    std::string values;
    int code, port, max_port;
  } cases[] = {
      {"numbers", port_dword + max_dword, 0, 5000, 5010},
      {"texts", text_value("LiveLinkPort", "5000") + text_value("LiveLinkMaxPort", "5010"), 0, 5000,
       5010},
      {"shorter port text",
       text_value("LiveLinkPort", "999") + text_value("LiveLinkMaxPort", "1010"), 0, 999, 1010},
      {"number, maximum missing", port_dword, -1, 5000, -1},
      {"text, maximum missing", text_value("LiveLinkPort", "5000"), -1, 5000, -1},
      {"number, maximum as text", port_dword + text_value("LiveLinkMaxPort", "5010"), -1, 5000, -1},
      {"text, maximum as number", text_value("LiveLinkPort", "5000") + max_dword, -1, 5000, -1},
      {"port missing", max_dword, -2, -1, -1},
      {"port text too long", text_value("LiveLinkPort", std::string(256, '5')) + max_dword, -2, -1,
       -1},
  };
  for (const auto& c : cases) {
    registry.write(install(cu, 8, c.values));
    int port = -1, max_port = -1;
    EXPECT_EQ(orv::read_live_link_ports(port, max_port, 5, 20), c.code) << c.what;
    EXPECT_EQ(port, c.port) << c.what;
    EXPECT_EQ(max_port, c.max_port) << c.what;
  }
  // Version 21 is outside 5..20, so no_installation comes back and the preset outputs are kept.
  registry.write(install(cu, 21, port_dword + max_dword));
  int port = 7, max_port = 8;
  EXPECT_EQ(orv::read_live_link_ports(port, max_port, 5, 20), orv::no_installation);
  EXPECT_EQ(port, 7);
  EXPECT_EQ(max_port, 8);
}

// Texts are read as UTF-16 with their terminator: 2048 bytes hold 1023
// characters, 520 bytes 259. One character more makes a value unreadable.
TEST_F(InstallTest, TextValuesMustFitTheirBuffers) {
  // An existing file whose path is exactly length characters long.
  auto file_of_length = [&](std::size_t length) {
    // Directory components are 199 characters and the file name stays at most about 200, keeping
    // each name under the registry and filesystem limit of 255. For example, with a 30-character
    // folder and length 259, 30+201 < 259 adds one component (230 characters). The name then takes
    // 259-230-1 = 28. The start folder must be shorter than length-1.
    fs::path folder = dir.path() / ("len" + std::to_string(length));
    while (folder.string().size() + 201 < length) folder /= std::string(199, 'd');
    fs::create_directories(folder);
    const std::string path =
        folder.string() + "/" + std::string(length - folder.string().size() - 1, 'f');
    test_support::write_file(path, "renderer");
    return path;
  };
  // Reports the best version as "v8" or "v-1", so a too-long value that drops the installation
  // shows up as v-1.
  auto version = [&] { return "v" + std::to_string(best(5, 20)); };
  const struct {
    const char* what;
    std::size_t fits;
    std::function<std::string(std::size_t)> observe;  // writes the registry first
    const char *fitting, *too_long;
  } cases[] = {
      {"BinFolder", 259,
       [&](std::size_t n) {
         const std::string value(n, 'x');
         registry.write(
             orvane_key(cu, "Brelvin 8",
                        text_value("BinName", renderer_file()) + text_value("BinFolder", value)));
         int v = -1;
         const bool read = orv::bin_folder(5, 20, v) == platform::utf8_to_wide(value);
         return (read ? "read v" : "unread v") + std::to_string(v);
       },
       "read v8", "unread v8"},
      {"ResourceFolder", 259,
       [&](std::size_t n) {
         const std::string value(n, 'x');
         registry.write(orvane_key(
             cu, "Brelvin 8",
             text_value("BinName", renderer_file()) + text_value("ResourceFolder", value)));
         testing::internal::CaptureStdout();
         const bool read = orv::resource_folder(5, 20) == platform::utf8_to_wide(value);
         const std::string out = testing::internal::GetCapturedStdout();
         return std::string(read ? "read" : "unread") + (out.empty() ? "" : ", reported");
       },
       "read", "unread, reported"},
      {"BinName to start", 259,
       [&](std::size_t n) {
         const std::string value = file_of_length(n);
         registry.write(orvane_key(cu, "Brelvin 8", text_value("BinName", value)));
         const bool read = orv::bin_name(5, 20) == platform::utf8_to_wide(value);
         return (read ? "read " : "unread ") + version();
       },
       "read v8", "unread v8"},
      {"BinName to test", 1023,
       [&](std::size_t n) {
         registry.write(orvane_key(cu, "Brelvin 8", text_value("BinName", file_of_length(n))));
         return version();
       },
       "v8", "v-1"},
      {"BrelvinActivePath", 1023,
       [&](std::size_t n) {
         // The value is exactly n characters: "/", then n-12 fill characters, then the
         // 11-character tail. At 1023 the active path picks 7 over 9; at 1024 it is unreadable and
         // the scan gives 9.
         const std::string tail = "/Brelvin 7/";
         const std::string value = "/" + std::string(n - 1 - tail.size(), 'p') + tail;
         registry.write(orvane_key(cu, "", text_value("BrelvinActivePath", value)) +
                        install(cu, 7) + install(cu, 9));
         return version();
       },
       "v7", "v9"},
      {"BrelvinVersion", 1023,
       [&](std::size_t n) {
         // A path of keys: the registry takes no key name above 255
         // characters.
         std::string value(n - 2, 'V');
         // A backslash every 200 characters keeps each key name at 199 characters or fewer. The
         // bound i+1 < size keeps the last character from becoming one. With " 7" appended, the
         // value is n characters and names a real key path ending in version 7.
         for (std::size_t i = 200; i + 1 < value.size(); i += 200) value[i] = '\\';
         value += " 7";
         registry.write(orvane_key(cu, "", text_value("BrelvinVersion", value)) +
                        orvane_key(cu, value, text_value("BinName", renderer_file())) +
                        install(cu, 9));
         return version();
       },
       "v7", "v9"},
  };
  for (const auto& c : cases) {
    // Each value is tried at its limit and one character past it.
    EXPECT_EQ(c.observe(c.fits), c.fitting) << c.what;
    EXPECT_EQ(c.observe(c.fits + 1), c.too_long) << c.what;
  }
}

TEST(InstallText, VersionFromPath) {
  // The cases show two failure results. 0 comes when the letters end the text or end within "bin",
  // and -1 when the letters are missing or no number follows them.
  const struct {
    const wchar_t* path;
    int version;
  } cases[] = {
      {L"C:\\Program Files\\Orvane\\Brelvin 8\\", 8},
      {L"/opt/Orvane/Brelvin 8/", 8},
      {L"C:\\Program Files\\Orvane\\Brelvin8", 8},
      {L"C:\\Program Files\\Orvane\\Brelvin\\", -1},
      {L"C:\\Program Files\\Orvane\\Brelvin", 0},
      {L"Brelvin 8", -1},
      {L"/opt/xyz/", -1},                 // none of the letters
      {L"/opt/Orvane/Brelvin 9/bin", 0},  // the last of the letters is in "bin"
      {L"", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orv::version_from_path(c.path), c.version) << platform::wide_to_utf8(c.path);
  }
}

TEST(InstallText, JoinPathAndNumbers) {
#ifdef _WIN32
  // join_path always inserts the platform separator, even after an existing one or an empty
  // folder, and leaves the other platform's separator as text.
  EXPECT_EQ(orv::join_path(L"", L"sceneapi.log"), L"\\sceneapi.log");
  EXPECT_EQ(orv::join_path(L"C:\\Brelvin\\", L"sceneapi.log"), L"C:\\Brelvin\\\\sceneapi.log");
  EXPECT_EQ(orv::join_path(L"a/b", L"c"), L"a/b\\c");
#else
  EXPECT_EQ(orv::join_path(L"", L"sceneapi.log"), L"/sceneapi.log");
  EXPECT_EQ(orv::join_path(L"/var/log/", L"sceneapi.log"), L"/var/log//sceneapi.log");
  EXPECT_EQ(orv::join_path(L"a\\b", L"c"), L"a\\b/c");
#endif

  EXPECT_EQ(orv::int_to_text(8), L"8");
  EXPECT_EQ(orv::int_to_text(-1), L"-1");
  EXPECT_EQ(orv::int_to_text(0), L"0");

  // Leading blanks and one sign are skipped, digits are read until a non-digit, no digits gives 0,
  // and overflow clamps to the int limits.
  const struct {
    const wchar_t* text;
    int value;
  } cases[] = {
      {L"5000", 5000},
      {L"  \t-12x", -12},
      {L"+7", 7},
      {L" 8", 8},
      {L"", 0},
      {L"abc", 0},
      {L"- 3", 0},
      {L"99999999999999999999", 2147483647},
      {L"-99999999999", -2147483647 - 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orv::text_to_int(c.text), c.value) << platform::wide_to_utf8(c.text);
  }
}

TEST(InstallFiles, ExistsAndSize) {
  TempDir dir;
  test_support::write_file(dir.file("three"), "abc");
  EXPECT_TRUE(orv::file_exists(platform::utf8_to_wide(dir.file("three"))));
  EXPECT_EQ(orv::file_size(platform::utf8_to_wide(dir.file("three"))), 3);
  EXPECT_FALSE(orv::file_exists(platform::utf8_to_wide(dir.file("missing"))));
  EXPECT_EQ(orv::file_size(platform::utf8_to_wide(dir.file("missing"))), 0);
  // A directory does not count as an existing file.
  EXPECT_FALSE(orv::file_exists(platform::utf8_to_wide(dir.path().string())));
}

// Things at a path that are no installation's executable: made there, or
// on Windows a device or a pipe by its name.
struct NotRegularFile {
  // On Windows the device and pipe names are used as paths directly. On other systems "device" is
  // a symlink to /dev/null, so the check must look at what the link points to.
  const char* name;
  std::function<bool(const std::string& path)> make;  // null: the name is the path
};

const NotRegularFile kNotRegularFiles[] = {
    {"folder", [](const std::string& p) { return fs::create_directory(p); }},
#ifdef _WIN32
    {"NUL", nullptr},
    {"CON", nullptr},
    {"\\\\.\\pipe\\orv_no_such_pipe", nullptr},
#else
    {"fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
    {"device", [](const std::string& p) { return symlink("/dev/null", p.c_str()) == 0; }},
    {"socket", [](const std::string& p) { return orvtest::make_socket_file(p); }},
#endif
};

// Makes the thing at path, or gives the name that stands for it.
std::string made_at(const NotRegularFile& thing, const std::string& path) {
  // When there is no maker, the given path is ignored and the name itself is the path.
  if (!thing.make) return thing.name;
  EXPECT_TRUE(thing.make(path)) << thing.name;
  return path;
}

// A FIFO whose opening blocked is released by a writer that comes and goes.
void release_fifo(const std::string& path) {
#ifndef _WIN32
  // A non-blocking write open of a FIFO succeeds only while a reader waits. It then lets a reader
  // that blocked in open go on, and closing at once gives it end of file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) close(fd);
#else
  (void)path;
#endif
}

TEST(InstallFiles, OnlyARegularFileExists) {
  for (const NotRegularFile& thing : kNotRegularFiles) {
    TempDir dir;
    const std::string path = made_at(thing, dir.file("x"));
    // The check runs on its own thread so that a check blocking on a FIFO shows as a timeout
    // instead of hanging the test run.
    auto answer = std::async(std::launch::async, [&] {
      return std::make_pair(orv::file_exists(platform::utf8_to_wide(path)),
                            orv::file_size(platform::utf8_to_wide(path)));
    });
    const bool ended = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Without the release, get() would wait forever on the blocked thread.
    if (!ended) release_fifo(path);
    const auto [exists, size] = answer.get();
    EXPECT_TRUE(ended) << thing.name << " blocked";
    EXPECT_FALSE(exists) << thing.name;
    EXPECT_EQ(size, 0) << thing.name;
  }
}

TEST_F(InstallTest, ABinNameThatIsNoRegularFileIsNoInstallation) {
  for (const NotRegularFile& thing : kNotRegularFiles) {
    const std::string bin = made_at(thing, dir.file(std::string("bin ") + thing.name));
    // The non-regular BinName must make key 8 be passed over for 7, without blocking.
    registry.write(orvane_key(cu, "Brelvin 8", text_value("BinName", bin)) + install(cu, 7));
    auto found = std::async(std::launch::async, [&] { return best(5, 9); });
    const bool ended = found.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) release_fifo(bin);
    EXPECT_EQ(found.get(), 7) << thing.name;
    EXPECT_TRUE(ended) << thing.name << " blocked";
  }
}

class LaunchTest : public InstallTest {
 protected:
  // The environment variable hands the mark file's path to the started program, and the test waits
  // for that file to see it ran.
  std::string mark = dir.file("mark");
  orvtest::ScopedEnv markEnv{"ORV_MARK_FILE", mark};
};

TEST_F(LaunchTest, StartsTheRendererDetached) {
  registry.write(orvane_key(cu, "Brelvin 8", text_value("BinName", MARK_PROGRAM)));
  ASSERT_TRUE(orv::launch_renderer(8, 9));
  EXPECT_NE(test_support::wait_for_mark(mark), "");
#ifndef _WIN32
  // Nothing is left as our child to reap.
  errno = 0;
  // Errno is cleared so the check sees this call's error. ECHILD from waitpid(-1, WNOHANG) means
  // this process has no children at all, not merely none exited.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
#endif
}

TEST_F(LaunchTest, StartsNothingWithoutAReadableBinName) {
  // A real program at a path that passes the key test (2048 bytes) but not
  // the read for starting it (520 bytes).
  fs::path deep = dir.path();
  while (deep.string().size() < 300) deep /= std::string(60, 'd');
  fs::create_directories(deep);
  const fs::path program = deep / "brelvin";
  fs::copy_file(MARK_PROGRAM, program);
  registry.write(orvane_key(cu, "Brelvin 8", text_value("BinName", program.string())));
  EXPECT_FALSE(orv::launch_renderer(8, 9));

  registry.write("");
  EXPECT_FALSE(orv::launch_renderer(8, 9));
  // The pause gives any program wrongly started by either call time to write the mark before its
  // absence is checked.
  platform::sleep_ms(200);
  EXPECT_FALSE(fs::exists(mark));
}

}  // namespace
