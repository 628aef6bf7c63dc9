#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BoundedCheck.h"
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "Log.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::RegistryFile;
using test_support::TempDir;

const char* const stamp = R"(\d\d:\d\d:\d\d\.\d{3})";

// The log's text with its line ends as "\n": the log is a text file, whose
// lines end in "\r\n" on Windows.
std::string read_file(const std::string& path) {
  std::string text = test_support::read_file(path);
#ifdef _WIN32
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' || i + 1 >= text.size() || text[i + 1] != '\n') lines += text[i];
  }
  text = lines;
#endif
  return text;
}

// Each test logs into its own resource folder. The process-wide log file
// stays open once opened, so a test closes it through the handle that
// open_log_file hands out, and the next statement opens it afresh.
class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    close_log();
    use_resource_folder(dir.path().string());
  }
  void TearDown() override { close_log(); }

  // Getting the handle opens the file when it is not open, so the registry
  // first names a folder where that does no harm.
  void close_log() {
    const fs::path aside = dir.path() / "aside";
    fs::create_directories(aside);
    use_resource_folder(aside.string());
    std::FILE*& file = orv::open_log_file();
    if (file != nullptr) std::fclose(file);
    file = nullptr;
    use_resource_folder(dir.path().string());
  }
  void use_resource_folder(const std::string& folder) {
    registry.write("[HKEY_CURRENT_USER\\SOFTWARE\\Orvane\\Brelvin 8]\n\"BinName\"=\"" +
                   test_support::reg_escape(registry.path()) + "\"\n\"ResourceFolder\"=\"" +
                   test_support::reg_escape(folder) + "\"\n");
  }
  std::string log_path() const { return dir.file("sceneapi.log"); }

  TempDir dir;
  RegistryFile registry{dir.file("registry.reg")};
};

TEST_F(LogTest, LineLayout) {
  const int line = __LINE__ + 1;
  ORV_LOG(orv::log_warning) << "NO shared handle";
  const std::string written = read_file(log_path());
  EXPECT_TRUE(
      std::regex_match(written, std::regex("test_log\\.cpp:" + std::to_string(line) + " - " +
                                           stamp + " WARNING:  NO shared handle\n")))
      << written;
}

TEST_F(LogTest, HeadTakesTheBaseNameAfterEitherSeparator) {
  const void* address = nullptr;
  { orv::FILELog().start_line(7, "C:\\src\\sceneapi\\brelvinlive_loader.cpp", 218) << "x " << 5; }
  { orv::FILELog().start_line(1, "/src/sceneapi/Log.cpp", 3) << address; }
  { orv::FILELog().start_line(0, "plain.cpp", 0) << "m"; }
  std::istringstream lines(read_file(log_path()));
  std::string a, b, c;
  std::getline(lines, a);
  std::getline(lines, b);
  std::getline(lines, c);
  EXPECT_TRUE(std::regex_match(
      a, std::regex(std::string("brelvinlive_loader\\.cpp:218 - ") + stamp + " DEBUG4:  x 5")))
      << a;
  EXPECT_EQ(b.substr(0, 8), "Log.cpp:");
  EXPECT_NE(b.find(" WARNING:  "), std::string::npos) << b;
  EXPECT_EQ(c.substr(0, 12), "plain.cpp:0 ");
  EXPECT_NE(c.find(" ERROR:  m"), std::string::npos) << c;
}

TEST_F(LogTest, LevelNames) {
  const char* const names[] = {"ERROR",  "WARNING", "INFO",   "DEBUG", "DEBUG1",
                               "DEBUG2", "DEBUG3",  "DEBUG4", "NONE"};
  for (int level = 0; level < 9; ++level) EXPECT_STREQ(orv::level_name(level), names[level]);
  EXPECT_STREQ(orv::level_name(-1), "");
  EXPECT_STREQ(orv::level_name(9), "");
}

TEST_F(LogTest, LevelTestComesFirstAndSkipsTheMessage) {
  EXPECT_EQ(orv::reporting_level, 7);
  int evaluated = 0;
  auto message = [&] { return ++evaluated; };
  // With no usable folder, a statement that passed the level test would
  // report the failed open; one that fails it touches nothing.
  use_resource_folder(dir.file("registry.reg") + "/not_a_folder");
  testing::internal::CaptureStderr();
  ORV_LOG(orv::log_none) << message();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(evaluated, 0);

  use_resource_folder(dir.path().string());
  ORV_LOG(orv::log_none) << message();
  ORV_LOG(orv::log_debug4) << "made " << message();
  EXPECT_EQ(evaluated, 1);
  EXPECT_NE(read_file(log_path()).find(" DEBUG4:  made 1\n"), std::string::npos);
}

TEST_F(LogTest, StatementNestsInsideAnUnbracedIf) {
  bool other_branch = false;
  for (bool make : {false, true}) {
    if (make)
      ORV_LOG(orv::log_info) << "made";
    else
      other_branch = true;
  }
  EXPECT_TRUE(other_branch);
  EXPECT_NE(read_file(log_path()).find(" INFO:  made\n"), std::string::npos);
}

TEST_F(LogTest, EveryStatementIsOneFlushedLineInOrder) {
  ORV_LOG(orv::log_debug4) << "first";
  EXPECT_NE(read_file(log_path()).find("first\n"), std::string::npos);
  ORV_LOG(orv::log_info) << "second";
  const std::string written = read_file(log_path());
  const std::size_t first = written.find("first\n");
  const std::size_t second = written.find("second\n");
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 2);
}

TEST_F(LogTest, MessageIsNeverAFormat) {
  ORV_LOG(orv::log_error) << "%s%n%d";
  EXPECT_NE(read_file(log_path()).find(":  %s%n%d\n"), std::string::npos);
}

TEST_F(LogTest, AMissingFileIsCreated) {
  ASSERT_FALSE(fs::exists(log_path()));
  ORV_LOG(orv::log_info) << "hello";
  EXPECT_TRUE(fs::exists(log_path()));
}

TEST_F(LogTest, AppendsBelowTwentyMebibytesAndRestartsFromThere) {
  const std::uintmax_t sizes[] = {20971519, 20971520, 20971521};
  for (std::uintmax_t size : sizes) {
    close_log();
    test_support::write_file(log_path(), "");
    fs::resize_file(log_path(), size);  // sparse, so cheap
    ORV_LOG(orv::log_info) << "line";
    const std::uintmax_t after = fs::file_size(log_path());
    if (size < 20971520) {
      EXPECT_GT(after, size) << size;
    } else {
      EXPECT_LT(after, 200u) << size;
      EXPECT_NE(read_file(log_path()).find(" INFO:  line\n"), std::string::npos);
    }
  }
  // The rule is applied when the file is opened, not at every line.
  ORV_LOG(orv::log_info) << "again";
  const std::string written = read_file(log_path());
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 2);
}

TEST_F(LogTest, AnUnopenableFolderReportsAndCarriesOn) {
  // A regular file in the folder's place: not openable, even for root.
  use_resource_folder(dir.file("registry.reg") + "/folder");
#ifdef _WIN32
  const std::string reason = "No such file or directory";
#else
  const std::string reason = "Not a directory";
#endif
  for (int attempt = 0; attempt < 2; ++attempt) {
    testing::internal::CaptureStderr();
    ORV_LOG(orv::log_error) << "lost";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "could not open log file:\nopening log: " + reason + "\n");
  }
  // Once the folder is usable, the next statement opens the file.
  use_resource_folder(dir.path().string());
  ORV_LOG(orv::log_error) << "kept";
  const std::string written = read_file(log_path());
  EXPECT_EQ(written.find("lost"), std::string::npos);
  EXPECT_NE(written.find("kept"), std::string::npos);
}

TEST(NowTime, StampPattern) {
  const std::string now = orv::NowTime();
  EXPECT_TRUE(std::regex_match(now, std::regex(stamp))) << now;
}

TEST(NowTime, FirstStampOfAProcessEndsInThreeZeros) {
  // A fresh process, so that its first stamp is really the first.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string first = orv::NowTime();
        std::exit(first.size() > 4 && first.substr(first.size() - 4) == ".000" ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

#ifdef _WIN32
// The log is a text file: its lines end as the platform's text files do.
TEST_F(LogTest, LinesEndInCarriageReturnAndLineFeed) {
  ORV_LOG(orv::log_info) << "one";
  ORV_LOG(orv::log_info) << "two";
  const std::string written = test_support::read_file(log_path());
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 2);
  EXPECT_NE(written.find(" INFO:  one\r\n"), std::string::npos) << written;
  EXPECT_EQ(written.substr(written.size() - 5), "two\r\n");
}
#else
// A FIFO where the log goes holds no one: the log is not opened and the
// statement goes on at once, with or without a reader at the other end.
TEST_F(LogTest, AFifoAtTheLogPathHoldsNoOne) {
  ASSERT_EQ(mkfifo(log_path().c_str(), 0600), 0);
  EXPECT_TRUE(orvtest::holds_within(std::chrono::seconds(10), [] {
    testing::internal::CaptureStderr();
    ORV_LOG(orv::log_info) << "into a pipe";
    const bool opened = orv::open_log_file() != nullptr;
    testing::internal::GetCapturedStderr();
    return !opened;
  }));
  const int reader = open(log_path().c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(orvtest::holds_within(std::chrono::seconds(10), [] {
    testing::internal::CaptureStderr();
    const bool opened = orv::open_log_file() != nullptr;
    testing::internal::GetCapturedStderr();
    return !opened;
  }));
  close(reader);
}
#endif

}  // namespace
