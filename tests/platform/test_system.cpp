#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>
#include <regex>
#include <string>

#include "platform.h"
#include "BoundedCheck.h"
#include "FileSizeLimit.h"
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

std::wstring wide(const std::string& path) { return platform::utf8_to_wide(path); }

// Writes text through a replacement of target and commits it.
bool replace_with(const std::string& target, const std::string& text,
                  std::string* reason = nullptr) {
  platform::FileReplacement file;
  bool done = file.open(wide(target));
  if (done) {
    std::fputs(text.c_str(), file.stream());
    done = file.commit();
  }
  if (reason != nullptr) *reason = file.reason();
  return done;
}

// A new file beside the target, of its own name each time, takes the
// target's place only when committed; an abandoned one leaves nothing.
TEST(FileReplacement, TakesTheTargetsPlaceOnlyWhenCommitted) {
  TempDir dir;
  const std::string target = dir.file("scene.brv");
  test_support::write_file(target, "old");
  platform::FileReplacement a, b;
  ASSERT_TRUE(a.open(wide(target)));
  ASSERT_TRUE(b.open(wide(target)));
  std::fputs("new", a.stream());
  std::fputs("other", b.stream());
  std::fflush(nullptr);
  EXPECT_EQ(orvtest::folder_entries(dir.path().string()).size(), 3u);
  EXPECT_EQ(test_support::read_file(target), "old");
  b.abandon();
  EXPECT_EQ(b.stream(), nullptr);
  EXPECT_EQ(test_support::read_file(target), "old");
  ASSERT_TRUE(a.commit());
  EXPECT_EQ(a.stream(), nullptr);
  EXPECT_EQ(test_support::read_file(target), "new");
  EXPECT_EQ(orvtest::folder_entries(dir.path().string()), std::vector<std::string>{"scene.brv"});
  // Dropped without a commit: the same as abandoned.
  {
    platform::FileReplacement dropped;
    ASSERT_TRUE(dropped.open(wide(target)));
    std::fputs("dropped", dropped.stream());
  }
  EXPECT_EQ(test_support::read_file(target), "new");
  EXPECT_EQ(orvtest::folder_entries(dir.path().string()), std::vector<std::string>{"scene.brv"});
}

// What lies at the target decides: a regular file or a missing one is
// written, a link leads to the file it names and stays a link, anything
// else is refused with the system's reason and never opened.
TEST(FileReplacement, FollowsLinksAndRefusesWhatIsNoRegularFile) {
  TempDir dir;
  const std::string d = dir.path().string();
  const std::string notRegular = "not a regular file";
  const struct {
    const char* name;
    std::function<void()> make;
    const char* target;
    const char* written;  // the file that holds the text afterwards, or null
    std::string reason;
  } cases[] = {
      {"regular", [&] { test_support::write_file(d + "/f", "old"); }, "f", "f", ""},
      {"missing", [] {}, "new", "new", ""},
      {"link",
       [&] {
         test_support::write_file(d + "/real", "old");
         ASSERT_EQ(symlink("real", (d + "/link").c_str()), 0);
       },
       "link", "real", ""},
      {"link to a link in a folder",
       [&] {
         ASSERT_EQ(mkdir((d + "/sub").c_str(), 0700), 0);
         test_support::write_file(d + "/sub/deep", "old");
         ASSERT_EQ(symlink((d + "/sub/deep").c_str(), (d + "/sub/hop").c_str()), 0);
         ASSERT_EQ(symlink("sub/hop", (d + "/chain").c_str()), 0);
       },
       "chain", "sub/deep", ""},
      {"dangling link", [&] { ASSERT_EQ(symlink("made", (d + "/dangling").c_str()), 0); },
       "dangling", "made", ""},
      {"folder", [&] { ASSERT_EQ(mkdir((d + "/folder").c_str(), 0700), 0); }, "folder", nullptr,
       std::strerror(EISDIR)},
      {"link to a folder", [&] { ASSERT_EQ(symlink("folder", (d + "/tofolder").c_str()), 0); },
       "tofolder", nullptr, std::strerror(EISDIR)},
      {"fifo", [&] { ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0); }, "fifo", nullptr,
       notRegular},
      {"device", [&] { ASSERT_EQ(symlink("/dev/null", (d + "/device").c_str()), 0); }, "device",
       nullptr, notRegular},
      {"loop of links",
       [&] {
         ASSERT_EQ(symlink("loop2", (d + "/loop1").c_str()), 0);
         ASSERT_EQ(symlink("loop1", (d + "/loop2").c_str()), 0);
       },
       "loop1", nullptr, std::strerror(ELOOP)},
      {"missing folder", [] {}, "none/x", nullptr, std::strerror(ENOENT)},
      {"file as folder", [] {}, "f/x", nullptr, std::strerror(ENOTDIR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    const std::vector<std::string> before = orvtest::folder_entries(d);
    std::string reason;
    EXPECT_EQ(replace_with(d + "/" + c.target, "new", &reason), c.written != nullptr);
    EXPECT_EQ(reason, c.reason);
    if (c.written != nullptr) {
      EXPECT_EQ(test_support::read_file(d + "/" + c.written), "new");
      struct stat link {};
      ASSERT_EQ(lstat((d + "/" + c.target).c_str(), &link), 0);
      // A link stays a link.
      EXPECT_EQ(S_ISLNK(link.st_mode), std::string(c.target) != c.written);
    } else {
      EXPECT_EQ(orvtest::folder_entries(d), before);
    }
  }
}

// The written file's name fits where the target's name fits, also at the
// longest names and with characters of several bytes.
TEST(FileReplacement, NamesUpToTheLongestAreWritten) {
  TempDir dir;
  const std::string twoBytes = "\xC3\xA4";
  for (const std::string& name : {std::string(1, 'a'), std::string(200, 'a'), std::string(242, 'a'),
                                  std::string(255, 'a'), std::string(1, 'b') + [&] {
                                    std::string s;
                                    for (int i = 0; i < 127; ++i) s += twoBytes;
                                    return s;
                                  }()}) {
    SCOPED_TRACE(name.size());
    const std::string target = dir.file(name);
    test_support::write_file(target, "old");
    std::string reason;
    EXPECT_TRUE(replace_with(target, "new", &reason)) << reason;
    EXPECT_EQ(test_support::read_file(target), "new");
    std::filesystem::remove(target);
  }
  EXPECT_TRUE(orvtest::folder_entries(dir.path().string()).empty());
}

// A replaced file keeps its permission bits; a new one gets the usual.
TEST(FileReplacement, KeepsThePermissionBitsOfTheFileItReplaces) {
  TempDir dir;
  const std::string target = dir.file("f");
  for (const mode_t mode : {0600, 0640, 0755, 0604}) {
    SCOPED_TRACE(mode);
    test_support::write_file(target, "old");
    ASSERT_EQ(chmod(target.c_str(), mode), 0);
    ASSERT_TRUE(replace_with(target, "new"));
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
  }
  const mode_t mask = umask(022);
  ASSERT_TRUE(replace_with(dir.file("fresh"), "new"));
  umask(mask);
  struct stat info {};
  ASSERT_EQ(stat(dir.file("fresh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// A full disk, whether the stream found it while writing or at the commit:
// the commit fails with the system's reason, the target keeps its content
// and nothing is left beside it.
TEST(FileReplacement, AFailedWriteKeepsTheTargetAndTellsWhy) {
  TempDir dir;
  const std::string target = dir.file("scene.brv");
  for (const bool flushedBefore : {false, true}) {
    SCOPED_TRACE(flushedBefore);
    test_support::write_file(target, "the earlier content");
    platform::FileReplacement file;
    ASSERT_TRUE(file.open(wide(target)));
    {
      orvtest::FileSizeLimit fullDisk(16);
      std::fputs(std::string(100, 'x').c_str(), file.stream());
      if (flushedBefore) {
        std::fflush(file.stream());
        std::fputs("y", file.stream());
      }
      EXPECT_FALSE(file.commit());
    }
    EXPECT_EQ(file.reason(), std::strerror(EFBIG));
    EXPECT_EQ(test_support::read_file(target), "the earlier content");
    EXPECT_EQ(orvtest::folder_entries(dir.path().string()), std::vector<std::string>{"scene.brv"});
  }
}

// The data reaches the disk before the new file takes the target's place:
// the system calls of a replacement show the new file synced before it is
// renamed (watched with strace, where there is one).
TEST(FileReplacement, SyncsTheNewFileBeforeItTakesThePlace) {
  if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  TempDir dir;
  const std::string target = dir.file("scene.brv"), log = dir.file("calls");
  test_support::write_file(target, "old");
  // Leak checking does not work under ptrace.
  const std::string command = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o " + log +
                              " -e trace=open,openat,fsync,fdatasync,rename,renameat,renameat2 " +
                              REPLACE_PROGRAM + " " + target + " new";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(test_support::read_file(target), "new");
  const std::string calls = test_support::read_file(log);
  // The descriptor of the new file, its sync, then its rename.
  std::smatch opened;
  const std::regex open(
      R"re(open(at)?\([^"]*"([^"]*)", O_WRONLY\|O_CREAT\|O_EXCL[^)]*\) = (\d+))re");
  ASSERT_TRUE(std::regex_search(calls, opened, open)) << calls;
  const std::string written = opened[2], fd = opened[3];
  const std::size_t synced =
      calls.find("sync(" + fd + ")", static_cast<std::size_t>(opened.position(0)));
  const std::size_t renamed = calls.find(
      "\"" + written + "\"", static_cast<std::size_t>(opened.position(0) + opened.length(0)));
  ASSERT_NE(synced, std::string::npos) << calls;
  ASSERT_NE(renamed, std::string::npos) << calls;
  EXPECT_LT(synced, renamed) << calls;
}

// Only a regular file is opened for reading: a FIFO without writer and a
// device that never ends are refused at once.
TEST(Files, OpenRegularFileOpensNothingElse) {
  TempDir dir;
  const std::string d = dir.path().string();
  test_support::write_file(d + "/f", "frames");
  ASSERT_EQ(symlink("f", (d + "/link").c_str()), 0);
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (d + "/zero").c_str()), 0);
  for (const char* name : {"f", "link"}) {
    std::FILE* file = platform::open_regular_file(wide(d + "/" + name));
    ASSERT_NE(file, nullptr) << name;
    char text[16] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, file), 6u);
    EXPECT_STREQ(text, "frames");
    std::fclose(file);
  }
  for (const std::string& path : {d + "/fifo", d + "/zero", d, d + "/missing", std::string()}) {
    EXPECT_EQ(platform::open_regular_file(wide(path)), nullptr) << path;
  }
}

// Files opened by mode never wait on what they find: a FIFO (whether some
// process reads it or not) and a folder are refused at once; a regular file,
// a link to one and a device open as the mode says.
TEST(Files, OpenFileWaitsOnNothing) {
  TempDir dir;
  const std::string d = dir.path().string();
  test_support::write_file(d + "/f", "old");
  ASSERT_EQ(symlink("f", (d + "/link").c_str()), 0);
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
  EXPECT_TRUE(orvtest::holds_within(std::chrono::seconds(10), [&] {
    bool held = true;
    for (const char* mode : {"a", "w", "r", "rb", "a+"}) {
      errno = 0;
      held = held && platform::open_file(wide(d + "/fifo"), mode) == nullptr && errno == ENXIO;
    }
    // A reader at the other end: writing would still wait once it stops reading.
    const int reader = open((d + "/fifo").c_str(), O_RDONLY | O_NONBLOCK);
    held = held && reader >= 0 && platform::open_file(wide(d + "/fifo"), "a") == nullptr;
    errno = 0;
    held = held && platform::open_file(wide(d), "r") == nullptr && errno == EISDIR;
    return held;
  }));
  std::FILE* appended = platform::open_file(wide(d + "/link"), "a");
  ASSERT_NE(appended, nullptr);
  EXPECT_EQ(std::fputs("+new", appended), 1);
  std::fclose(appended);
  EXPECT_EQ(test_support::read_file(d + "/f"), "old+new");
  std::FILE* written = platform::open_file(wide(d + "/made"), "w");
  ASSERT_NE(written, nullptr);
  std::fclose(written);
  EXPECT_TRUE(std::filesystem::is_regular_file(d + "/made"));
  std::FILE* device = platform::open_file(L"/dev/null", "a");
  EXPECT_NE(device, nullptr);
  if (device != nullptr) std::fclose(device);
  EXPECT_EQ(platform::open_file(wide(d + "/f"), "q"), nullptr);
}

}  // namespace
