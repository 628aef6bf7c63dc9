#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <string>

#include "platform.h"
#include "test_support.h"

namespace {

using test_support::TempDir;

// Sets ORV_MARK_FILE for the started program while it lives.
class MarkFile {
 public:
  explicit MarkFile(std::string path) : path_(std::move(path)) {
    setenv("ORV_MARK_FILE", path_.c_str(), 1);
  }
  ~MarkFile() { unsetenv("ORV_MARK_FILE"); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(StartProcess, StartsDetachedWithoutInheritedFilesOrZombie) {
  TempDir dir;
  MarkFile mark(dir.file("mark"));
  // An open descriptor that a careless start would hand on.
  const int held = open(dir.file("held").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(held, 0);
  struct sigaction before {};
  sigaction(SIGCHLD, nullptr, &before);

  ASSERT_TRUE(platform::start_process(platform::utf8_to_wide(MARK_PROGRAM)));
  const std::string written = test_support::wait_for_mark(mark.path());
  close(held);

  ASSERT_FALSE(written.empty()) << "the program left no mark";
  EXPECT_NE(written.find("argc 1\n"), std::string::npos) << written;
  EXPECT_NE(written.find("fds \n"), std::string::npos) << written;
  const long pid = std::stol(written.substr(written.find("pid ") + 4));
  EXPECT_NE(pid, static_cast<long>(getpid()));
  // Neither the program nor an intermediate is our child: nothing to reap,
  // now or later.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  struct sigaction after {};
  sigaction(SIGCHLD, nullptr, &after);
  EXPECT_EQ(before.sa_handler, after.sa_handler);
}

TEST(StartProcess, FailsForAMissingOrNonExecutableFile) {
  TempDir dir;
  test_support::write_file(dir.file("plain"), "not a program");
  EXPECT_FALSE(platform::start_process(platform::utf8_to_wide(dir.file("missing"))));
  EXPECT_FALSE(platform::start_process(platform::utf8_to_wide(dir.file("plain"))));
  EXPECT_FALSE(platform::start_process(L""));
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Library, LoadsLooksUpAndFrees) {
  platform::LibraryHandle library = platform::load_library(platform::utf8_to_wide(SAMPLE_LIBRARY));
  ASSERT_NE(library, nullptr);
  auto answer = reinterpret_cast<int (*)()>(platform::library_symbol(library, "orv_sample_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(platform::library_symbol(library, "no_such_symbol"), nullptr);
  platform::free_library(library);

  TempDir dir;
  EXPECT_EQ(platform::load_library(platform::utf8_to_wide(dir.file("missing.so"))), nullptr);
  EXPECT_EQ(platform::library_symbol(nullptr, "orv_sample_answer"), nullptr);
  platform::free_library(nullptr);
}

TEST(Time, TimeOfDayAndTicks) {
  std::string text;
  ASSERT_TRUE(platform::time_of_day_text(text));
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(([01][0-9]|2[0-3]):[0-5][0-9]:[0-6][0-9])")))
      << text;

  const std::uint32_t start = platform::tick_count_ms();
  platform::sleep_ms(50);
  const std::uint32_t elapsed = platform::tick_count_ms() - start;
  EXPECT_GE(elapsed, 50u);
  EXPECT_LT(elapsed, 10000u);
}

TEST(Files, OpensByWidePathButNotFolders) {
  TempDir dir;
  const std::wstring name =
      platform::utf8_to_wide(dir.file("Gr\xC3\xBC\xC3\x9F"
                                      "e.log"));
  std::FILE* file = platform::open_file(name, "w");
  ASSERT_NE(file, nullptr);
  std::fputs("x", file);
  std::fclose(file);
  // The wide name is the UTF-8 name on disk.
  EXPECT_EQ(test_support::read_file(dir.file("Gr\xC3\xBC\xC3\x9F"
                                             "e.log")),
            "x");
  EXPECT_EQ(platform::open_file(platform::utf8_to_wide(dir.path().string()), "rb"), nullptr);
  EXPECT_EQ(platform::open_file(platform::utf8_to_wide(dir.file("missing")), "rb"), nullptr);
}

TEST(Paths, SeparatorIsTheSlash) {
  EXPECT_EQ(platform::path_separator, L'/');
  EXPECT_EQ(platform::last_separator(L"/opt/orvane/bin"), 11u);
  EXPECT_EQ(platform::last_separator(L"C:\\no\\slash"), std::wstring::npos);
  EXPECT_EQ(platform::last_separator(L""), std::wstring::npos);
}

TEST(Files, KindsOfPaths) {
  TempDir dir;
  test_support::write_file(dir.file("f"), "x");
  ASSERT_EQ(symlink(dir.file("f").c_str(), dir.file("link").c_str()), 0);
  const struct {
    std::string path;
    platform::PathKind kind;
  } cases[] = {{dir.file("f"), platform::PathKind::regular},
               {dir.path().string(), platform::PathKind::folder},
               {dir.file("link"), platform::PathKind::other},
               {"/dev/null", platform::PathKind::other},
               {dir.file("missing"), platform::PathKind::missing},
               {"", platform::PathKind::missing}};
  for (const auto& c : cases) {
    EXPECT_EQ(platform::path_kind(platform::utf8_to_wide(c.path)), c.kind) << c.path;
  }
}

// A new file beside a target, of its own name each time, then put in the
// target's place in one step.
TEST(Files, FileBesideTakesTheTargetsPlace) {
  TempDir dir;
  const std::wstring target = platform::utf8_to_wide(dir.file("scene.brv"));
  test_support::write_file(dir.file("scene.brv"), "old");
  std::wstring first, second;
  std::FILE* a = platform::create_file_beside(target, "wb+", first);
  std::FILE* b = platform::create_file_beside(target, "wb+", second);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.rfind(platform::utf8_to_wide(dir.path().string()) + L"/", 0), 0u);
  std::fputs("new", a);
  std::fclose(a);
  std::fclose(b);
  EXPECT_EQ(test_support::read_file(dir.file("scene.brv")), "old");
  EXPECT_TRUE(platform::replace_file(first, target));
  EXPECT_EQ(test_support::read_file(dir.file("scene.brv")), "new");
  EXPECT_TRUE(platform::remove_file(second));
  EXPECT_FALSE(platform::remove_file(second));
  EXPECT_EQ(platform::path_kind(first), platform::PathKind::missing);

  std::wstring none;
  errno = 0;
  EXPECT_EQ(platform::create_file_beside(platform::utf8_to_wide(dir.file("no/x")), "wb+", none),
            nullptr);
  EXPECT_NE(errno, 0);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(
      platform::create_file_beside(platform::utf8_to_wide(dir.path().string() + "/"), "wb+", none),
      nullptr);
}

}  // namespace
