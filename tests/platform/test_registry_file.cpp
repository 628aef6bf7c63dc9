// The POSIX registry file: its format, its reading and the paths it
// refuses. Windows reads the system's registry instead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <string>

#include "platform.h"
#include "registry_test.h"

namespace {

using platform::Hive;
using platform::RegistryKeyPtr;
using test_support::RegistryFile;
using test_support::TempDir;

TEST_F(RegistryTest, MalformedLinesAreSkipped) {
  // Nine hex digits overflow a dword, C has a non-hex digit and D has none; E continues onto the
  // indented line with a trailing backslash. A text followed by more words, an empty value, a
  // missing = and a text whose last quote is escaped are all refused.
  const char* const bad_lines[] = {
      "\"Unclosed=\"x\"",
      "\"A\"=\"unterminated",
      "\"B\"=dword:123456789",
      "\"C\"=dword:12x4",
      "\"D\"=dword:",
      "\"E\"=hex:01,02,\\",
      "  03,04",
      "\"F\"=\"x\" trailing",
      "\"G\"=",
      "\"H\"\"x\"",
      "\"I\"=\"ends in a backslash\\",
      "garbage without quotes",
      "\x01\x02\xFF\xFE binary",
      "; a comment",
      "@=\"default\"",
  };
  std::string body = "[HKEY_CURRENT_USER\\K]\n";
  int good = 0;
  for (const char* line : bad_lines) {
    // Each bad line is followed by a good value, so every GoodN that reads back shows the reader
    // recovered on the very next line; good ends equal to the number of bad lines.
    body += std::string(line) + "\n\"Good" + std::to_string(good++) + "\"=\"ok\"\n";
  }
  // Values under a broken or unknown key header land nowhere.
  body += "[HKEY_CURRENT_USER\\Broken\n\"Lost1\"=\"x\"\n";
  // HKEY_CLASSES_ROOT is a hive the reader does not take.
  body += "[HKEY_CLASSES_ROOT\\K]\n\"Lost2\"=\"x\"\n";
  // Repeating the header of K adds to the same key, so Last lands beside the earlier values.
  body += "[HKEY_CURRENT_USER\\K]\n\"Last\"=\"ok\"\n";
  registry.write(body);

  RegistryKeyPtr key = open(Hive::current_user, L"K");
  ASSERT_TRUE(key);
  for (int i = 0; i < good; ++i) {
    EXPECT_EQ(text(key, L"Good" + std::to_wstring(i)), L"ok") << i;
  }
  EXPECT_EQ(text(key, L"Last"), L"ok");
  // The empty name covers the @= line: the default value is expected to stay unread.
  for (const wchar_t* name : {L"Unclosed", L"A", L"F", L"G", L"I", L"Lost1", L"Lost2", L""}) {
    EXPECT_EQ(text(key, name), L"<unread>") << platform::wide_to_utf8(name);
  }
  std::uint32_t number = 0;
  for (const wchar_t* name : {L"B", L"C", L"D", L"E"}) {
    EXPECT_FALSE(platform::registry_read_number(key.get(), name, number));
  }
  // The header without its closing bracket made no key at all.
  EXPECT_FALSE(open(Hive::current_user, L"Broken"));
}

TEST_F(RegistryTest, ReadsTheEditorsUtf16Export) {
  const std::wstring text_in_file =
      L"Windows Registry Editor Version 5.00\r\n\r\n"
      L"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\Brelvin 8]\r\n"
      L"\"ResourceFolder\"=\"C:\\\\Users\\\\J\u00FCrgen\\\\Brelvin\"\r\n";
  // FF FE is the UTF-16 little-endian byte order mark.
  std::string bytes = "\xFF\xFE";
  for (wchar_t c : text_in_file) {
    // Low byte first, then high: little-endian order. The ü checks that a character outside ASCII
    // decodes.
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
  }
  // Written raw instead of through write(), which would put its own header in front.
  test_support::write_file(registry.path(), bytes);
  RegistryKeyPtr key = open(Hive::local_machine, L"SOFTWARE\\Orvane\\Brelvin 8");
  ASSERT_TRUE(key);
  EXPECT_EQ(text(key, L"ResourceFolder"), L"C:\\Users\\J\u00FCrgen\\Brelvin");
}

TEST_F(RegistryTest, MissingOrEmptyFileIsAnEmptyRegistry) {
  // No file exists yet at the registry path.
  EXPECT_FALSE(open(Hive::current_user, L"SOFTWARE"));
  // A file of zero bytes has no header and no keys.
  test_support::write_file(registry.path(), "");
  EXPECT_FALSE(open(Hive::local_machine, L"SOFTWARE"));
  platform::registry_close(nullptr);
}

TEST_F(RegistryTest, AnOpenKeyKeepsItsValues) {
  registry.write("[HKEY_CURRENT_USER\\K]\n\"V\"=\"before\"\n");
  RegistryKeyPtr key = open(Hive::current_user, L"K");
  // Rewritten while the key is open: the key keeps the values it was opened with, and only a new
  // open sees the new file.
  registry.write("[HKEY_CURRENT_USER\\K]\n\"V\"=\"after\"\n");
  EXPECT_EQ(text(key, L"V"), L"before");
  EXPECT_EQ(text(open(Hive::current_user, L"K"), L"V"), L"after");
}

// What may lie at the registry path besides a registry file, made there.
struct HostileRegistry {
  // Printed for the parameter and used as the suffix of the test's name.
  const char* name;
  // Makes the entry at path; false when it could not be made.
  std::function<bool(const std::string& path)> make;
};

// Lets gtest show a parameter by its name.
std::ostream& operator<<(std::ostream& out, const HostileRegistry& h) { return out << h.name; }

// A folder, a FIFO and a symbolic link to the endless /dev/zero each lie where a regular file
// should.
const HostileRegistry kHostileRegistries[] = {
    {"Folder", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }},
    {"Fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
    {"Device", [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; }},
    // A key the lookup would find, then more than the bound allows.
    {"FileOverTheSizeBound",
     [](const std::string& p) {
       // A key the lookup would find comes first, so an empty result shows the whole file was
       // refused rather than read up to the bound.
       std::string text = "[HKEY_CURRENT_USER\\K]\n\"V\"=\"x\"\n";
       // The semicolon starts a comment line, which resize pads with x up to one byte over
       // max_registry_file_bytes.
       text += ";";
       text.resize(platform::max_registry_file_bytes + 1, 'x');
       test_support::write_file(p, text);
       // write_file reports nothing, so the entry counts as made.
       return true;
     }},
};

class RegistryHostilePath : public testing::TestWithParam<HostileRegistry> {
 protected:
  // Declared before registry, since members are initialized in declaration order and registry's
  // initializer calls dir.file.
  TempDir dir;
  RegistryFile registry{dir.file("registry.reg")};
};

TEST_P(RegistryHostilePath, IsAnEmptyRegistryWithoutBlocking) {
  ASSERT_TRUE(GetParam().make(registry.path()));
  // Run on another thread so that a read blocked on the path cannot hang the test itself.
  auto opening = std::async(std::launch::async, [] {
    // Nothing may escape: an exception is a failure of its own.
    try {
      return RegistryKeyPtr(platform::registry_open(Hive::current_user, L"K")) ? "found" : "none";
    } catch (...) {
      return "exception";
    }
  });
  const bool ended = opening.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!ended) {
    // A reader blocked on a FIFO: a writer that comes and goes releases it.
    const int fd = ::open(registry.path().c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  }
  // get() waits for the thread, so it must come after any release of a blocked reader.
  EXPECT_STREQ(opening.get(), "none");
  EXPECT_TRUE(ended) << "the registry read blocked";
}

// The parameter's name becomes each test's suffix, such as
// Paths/RegistryHostilePath.IsAnEmptyRegistryWithoutBlocking/Fifo.
INSTANTIATE_TEST_SUITE_P(Paths, RegistryHostilePath, testing::ValuesIn(kHostileRegistries),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, AFileAtTheSizeBoundIsRead) {
  std::string content = "[HKEY_CURRENT_USER\\K]\n\"V\"=\"x\"\n";
  content += ";";
  // Exactly max_registry_file_bytes, one byte less than the refused file above: the bound itself
  // is allowed.
  content.resize(platform::max_registry_file_bytes, 'x');
  test_support::write_file(registry.path(), content);
  EXPECT_EQ(text(open(Hive::current_user, L"K"), L"V"), L"x");
}

TEST_F(RegistryTest, OpensWithinOneReadingShareOneStateOfTheFile) {
  registry.write("[HKEY_CURRENT_USER\\K]\n\"V\"=\"first\"\n");
  {
    // While a reading lives, opens share one state of the file, taken before the rewrite below.
    const platform::RegistryReading reading;
    EXPECT_EQ(text(open(Hive::current_user, L"K"), L"V"), L"first");
    registry.write("[HKEY_CURRENT_USER\\K]\n\"V\"=\"second\"\n[HKEY_CURRENT_USER\\L]\n");
    // The rewrite is not seen: neither K's new value nor the new key L.
    EXPECT_EQ(text(open(Hive::current_user, L"K"), L"V"), L"first");
    EXPECT_FALSE(open(Hive::current_user, L"L"));
    {
      // A nested reading shares the outer one's state instead of reading the file afresh.
      const platform::RegistryReading nested;
      EXPECT_EQ(text(open(Hive::current_user, L"K"), L"V"), L"first");
    }
    // Ending the nested reading leaves the outer one's state in force.
    EXPECT_FALSE(open(Hive::current_user, L"L"));
  }
  // Once the last reading ends, every open reads the file afresh.
  EXPECT_EQ(text(open(Hive::current_user, L"K"), L"V"), L"second");
  EXPECT_TRUE(open(Hive::current_user, L"L"));
}

}  // namespace
