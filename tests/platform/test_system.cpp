// System services on every platform: processes, libraries, time, files
// and paths. What only one platform has is tested in test_system_posix.cpp
// and test_system_win32.cpp.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "FileLinks.h"
#include "platform.h"
#include "small_disk.h"
#include "system_test.h"
#include "test_support.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using system_test::replace_with;
using system_test::wide;
using test_support::TempDir;

// A file open in this process that a careless start would hand on to the
// program: on Windows an inheritable handle of 1234 bytes, named to the
// program in ORV_HELD_HANDLE.
class HeldFile {
 public:
  explicit HeldFile(const std::string& path) {
#ifdef _WIN32
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    handle_ = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const std::string bytes(1234, 'x');
    open_ = handle_ != INVALID_HANDLE_VALUE &&
            WriteFile(handle_, bytes.data(), 1234, &written, nullptr) && written == 1234;
    env_.emplace("ORV_HELD_HANDLE", std::to_string(reinterpret_cast<std::uintptr_t>(handle_)));
#else
    fd_ = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    open_ = fd_ >= 0;
#endif
  }
  ~HeldFile() {
#ifdef _WIN32
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
#else
    if (fd_ >= 0) close(fd_);
#endif
  }
  bool open() const { return open_; }

 private:
  bool open_ = false;
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::optional<orvtest::ScopedEnv> env_;
#else
  int fd_ = -1;
#endif
};

#ifndef _WIN32
// Nothing that start_process made is left as our child to reap.
void expect_no_child() {
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}
#endif

TEST(StartProcess, StartsDetachedWithoutInheritedFiles) {
  TempDir dir;
  orvtest::ScopedEnv mark("ORV_MARK_FILE", dir.file("mark"));
#ifndef _WIN32
  struct sigaction before {};
  sigaction(SIGCHLD, nullptr, &before);
#endif
  std::string written;
  {
    HeldFile held(dir.file("held"));
    ASSERT_TRUE(held.open());
    ASSERT_TRUE(platform::start_process(wide(MARK_PROGRAM)));
    written = test_support::wait_for_mark(dir.file("mark"));
  }
  ASSERT_FALSE(written.empty()) << "the program left no mark";
  EXPECT_NE(written.find("argc 1\n"), std::string::npos) << written;
  EXPECT_NE(written.find("fds \n"), std::string::npos) << written;
  const long pid = std::stol(written.substr(written.find("pid ") + 4));
#ifdef _WIN32
  EXPECT_NE(pid, static_cast<long>(GetCurrentProcessId()));
#else
  EXPECT_NE(pid, static_cast<long>(getpid()));
  // Neither the program nor an intermediate is our child: nothing to reap,
  // now or later; and our signal handling is as it was.
  expect_no_child();
  struct sigaction after {};
  sigaction(SIGCHLD, nullptr, &after);
  EXPECT_EQ(before.sa_handler, after.sa_handler);
#endif
}

TEST(StartProcess, FailsForAMissingOrNonExecutableFile) {
  TempDir dir;
  test_support::write_file(dir.file("plain"), "not a program");
  EXPECT_FALSE(platform::start_process(wide(dir.file("missing"))));
  EXPECT_FALSE(platform::start_process(wide(dir.file("plain"))));
  EXPECT_FALSE(platform::start_process(L""));
#ifndef _WIN32
  expect_no_child();
#endif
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
#ifdef _WIN32
  // The system's tick moves in steps of up to 16 ms.
  EXPECT_GE(elapsed + 16, 50u);
#else
  EXPECT_GE(elapsed, 50u);
#endif
  EXPECT_LT(elapsed, 10000u);
}

TEST(Files, OpensByWidePathButNotFolders) {
  TempDir dir;
  // Built wide: the test's own narrow paths are in the ANSI code page on
  // Windows.
  const std::wstring name = wide(dir.path().string()) + L"/Gr\u00FC\u00DFe.log";
  std::FILE* file = platform::open_file(name, "w");
  ASSERT_NE(file, nullptr);
  std::fputs("x", file);
  std::fclose(file);
  EXPECT_EQ(test_support::read_file(system_test::fs_path(name)), "x");
#ifndef _WIN32
  // The wide name is the UTF-8 name on disk.
  EXPECT_EQ(test_support::read_file(dir.file("Gr\xC3\xBC\xC3\x9F"
                                             "e.log")),
            "x");
#endif
  errno = 0;
  EXPECT_EQ(platform::open_file(wide(dir.path().string()), "rb"), nullptr);
  EXPECT_EQ(errno, EISDIR);
  errno = 0;
  EXPECT_EQ(platform::open_file(wide(dir.file("missing")), "rb"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(platform::open_file(wide(dir.file("none/x")), "w"), nullptr);
}

// The modes of the C runtime: "w" empties, "a" appends, "r" reads, and
// text that is read or written in binary mode keeps every byte.
TEST(Files, OpenFileByMode) {
  TempDir dir;
  const std::wstring path = wide(dir.file("f"));
  test_support::write_file(dir.file("f"), "old");
  std::FILE* appended = platform::open_file(path, "a");
  ASSERT_NE(appended, nullptr);
  std::fputs("+new", appended);
  std::fclose(appended);
  EXPECT_EQ(test_support::read_file(system_test::fs_path(path)), "old+new");
  std::FILE* written = platform::open_file(path, "wb");
  ASSERT_NE(written, nullptr);
  std::fputs("a\nb", written);
  std::fclose(written);
  EXPECT_EQ(test_support::read_file(system_test::fs_path(path)), "a\nb");
  std::FILE* read = platform::open_file(path, "rb");
  ASSERT_NE(read, nullptr);
  char text[8] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text, read), 3u);
  std::fclose(read);
  EXPECT_STREQ(text, "a\nb");
  errno = 0;
  EXPECT_EQ(platform::open_file(path, "q"), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST(Paths, Separators) {
#ifdef _WIN32
  EXPECT_EQ(platform::path_separator, L'\\');
  EXPECT_EQ(platform::last_separator(L"C:\\Program Files\\Orvane"), 16u);
  EXPECT_EQ(platform::last_separator(L"C:\\Orvane/bin"), 9u);
  EXPECT_EQ(platform::last_separator(L"C:/Orvane\\bin"), 9u);
  EXPECT_EQ(platform::last_separator(L"scene.brv"), std::wstring::npos);
#else
  EXPECT_EQ(platform::path_separator, L'/');
  EXPECT_EQ(platform::last_separator(L"/opt/orvane/bin"), 11u);
  EXPECT_EQ(platform::last_separator(L"C:\\no\\slash"), std::wstring::npos);
#endif
  EXPECT_EQ(platform::last_separator(L""), std::wstring::npos);
}

TEST(Files, KindsOfPaths) {
  TempDir dir;
  test_support::write_file(dir.file("f"), "x");
  const struct {
    std::string path;
    platform::PathKind kind;
  } cases[] = {{dir.file("f"), platform::PathKind::regular},
               {dir.path().string(), platform::PathKind::folder},
               {dir.file("missing"), platform::PathKind::missing},
               {dir.file("missing/x"), platform::PathKind::missing},
               {"", platform::PathKind::missing}};
  for (const auto& c : cases) {
    EXPECT_EQ(platform::path_kind(wide(c.path)), c.kind) << c.path;
  }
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
// written, a folder is refused with the system's reason and left as it was.
TEST(FileReplacement, WritesFilesAndRefusesFolders) {
  TempDir dir;
  const std::string d = dir.path().string();
  test_support::write_file(d + "/f", "old");
  std::filesystem::create_directory(d + "/folder");
  const struct {
    const char* target;
    bool written;
    std::string reason;
  } cases[] = {
      {"f", true, ""},
      {"new", true, ""},
      {"folder", false, std::strerror(EISDIR)},
      {"none/x", false, std::strerror(ENOENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const std::vector<std::string> before = orvtest::folder_entries(d);
    std::string reason;
    EXPECT_EQ(replace_with(d + "/" + c.target, "new", &reason), c.written);
    EXPECT_EQ(reason, c.reason);
    if (c.written) {
      EXPECT_EQ(test_support::read_file(d + "/" + c.target), "new");
    } else {
      EXPECT_EQ(orvtest::folder_entries(d), before);
    }
  }
}

// The written file's name fits where the target's name fits, also at the
// longest names and with characters of several bytes (and of two UTF-16
// units, where names are counted in them).
TEST(FileReplacement, NamesUpToTheLongestAreWritten) {
  TempDir dir;
  auto repeated = [](const std::wstring& unit, std::size_t count) {
    std::wstring s;
    for (std::size_t i = 0; i < count; ++i) s += unit;
    return s;
  };
  // 255 bytes of UTF-8 at most: Wine keeps names in UTF-8 on the disk.
  const std::wstring names[] = {
      L"a",
      std::wstring(200, L'a'),
      std::wstring(242, L'a'),
      std::wstring(255, L'a'),
      L"b" + repeated(L"\u00E4", 127),
      L"b" + repeated(L"\U0001F600", 63) + L"ab",
  };
  for (const std::wstring& name : names) {
    SCOPED_TRACE(name.size());
    const std::wstring wide_target = wide(dir.path().string()) + L"/" + name;
    const std::filesystem::path target = system_test::fs_path(wide_target);
    test_support::write_file(target, "old");
    std::string reason;
    EXPECT_TRUE(replace_with(wide_target, "new", &reason)) << reason;
    EXPECT_EQ(test_support::read_file(target), "new");
    std::filesystem::remove(target);
  }
  EXPECT_TRUE(orvtest::folder_entries(dir.path().string()).empty());
}

// A file with more than one name keeps them all: every name sees the new
// content, and nothing is left beside it.
TEST(FileReplacement, EveryNameOfAHardLinkedFileSeesTheNewContent) {
  TempDir dir;
  const std::filesystem::path a = dir.path() / "a.brv", b = dir.path() / "b.brv";
  std::filesystem::create_directory(dir.path() / "sub");
  const std::filesystem::path c = dir.path() / "sub" / "c.brv";
  test_support::write_file(a, "the earlier, longer content");
  std::filesystem::create_hard_link(a, b);
  std::filesystem::create_hard_link(a, c);
  for (const std::string text : {"new", "a new content longer than the earlier one"}) {
    std::string reason;
    ASSERT_TRUE(replace_with(wide(a.u8string()), text, &reason)) << reason;
    for (const auto& name : {a, b, c}) EXPECT_EQ(test_support::read_file(name), text) << name;
    EXPECT_EQ(orvtest::hard_links(a), 3u);
    EXPECT_TRUE(platform::same_file(wide(a.u8string()), wide(c.u8string())));
    EXPECT_EQ(orvtest::folder_entries(dir.path()),
              (std::vector<std::string>{"a.brv", "b.brv", "sub"}));
  }
}

// Whether the system reserves room in a file ahead of writing it: Wine has
// no call for it.
bool reserves_room() {
#ifdef _WIN32
  return !system_test::under_wine();
#else
  return true;
#endif
}

// A disk that fills while the new content is put in place: the replacement
// fails with the system's reason, and the target keeps its earlier content
// where that can be foreseen: a file of one name because the new file
// beside it cannot be written whole, a file of two names because the room
// for the copy into it is reserved first. Where the system cannot reserve
// room, the copy fails part-way and names the complete file as a user would
// type it. The new content waits in the stream's buffer until the commit,
// as a scene does.
TEST(FileReplacement, ADiskThatFillsFailsWithTheSystemsReason) {
  TempDir dir;
  const std::filesystem::path small = dir.path() / "small";
  system_test::SmallDisk disk(small);
  if (!disk.made()) GTEST_SKIP() << disk.why();
  const std::string earlier = "the earlier content";
  const std::string full = std::strerror(ENOSPC);
  // 16 pages: the target takes one, the filling eleven.
  const struct {
    const char* name;
    bool linked;
    std::size_t bytes;
  } cases[] = {
      {"one name, no room for the new file", false, 20 * 1024},
      {"two names, room for the new file but not for the copy", true, 12 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path a = small / "a.brv", b = small / "b.brv";
    test_support::write_file(a, earlier);
    if (c.linked) std::filesystem::create_hard_link(a, b);
    test_support::write_file(small / "fill", std::string(11 * 4096, 'f'));
    const std::string content(c.bytes, 'x');
    std::vector<char> buffer(1 << 16);
    platform::FileReplacement file;
    ASSERT_TRUE(file.open(wide(a.u8string()))) << file.reason();
    std::setvbuf(file.stream(), buffer.data(), _IOFBF, buffer.size());
    std::fputs(content.c_str(), file.stream());
    EXPECT_FALSE(file.commit());
    std::vector<std::string> entries = {"a.brv", "fill"};
    if (c.linked) entries.insert(entries.begin() + 1, "b.brv");
    if (!c.linked || reserves_room()) {
      EXPECT_EQ(file.reason(), full);
      const std::string now = test_support::read_file(a);
      EXPECT_TRUE(now == earlier) << "the target holds " << now.size() << " bytes";
      EXPECT_EQ(orvtest::folder_entries(small), entries);
    } else {
      const std::string prefix =
          full + "; the file is written only in part, the complete file is kept as \"";
      ASSERT_EQ(file.reason().compare(0, prefix.size(), prefix), 0) << file.reason();
      const std::string kept =
          file.reason().substr(prefix.size(), file.reason().size() - prefix.size() - 1);
      EXPECT_NE(kept.compare(0, 4, "\\\\?\\"), 0) << kept;
      EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::u8path(kept).parent_path(), small));
      EXPECT_TRUE(test_support::read_file(std::filesystem::u8path(kept)) == content);
    }
    if (c.linked) {
      EXPECT_TRUE(test_support::read_file(b) == test_support::read_file(a));
    }
    for (const std::string& name : orvtest::folder_entries(small)) {
      std::filesystem::remove(small / name);
    }
  }
}

// Two paths name the same file when they lead to one file, however spelt,
// or, where neither exists, to one name in one folder.
TEST(Files, SameFileByIdentityOrByName) {
  TempDir dir;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::filesystem::create_directory("sub");
  test_support::write_file("f.xml", "x");
  test_support::write_file("other.xml", "x");
  std::filesystem::create_hard_link("f.xml", "linked.xml");
  const std::wstring full = wide((dir.path() / "f.xml").u8string());
  const std::wstring sep(1, platform::path_separator);
  const struct {
    std::wstring a, b;
    bool same;
  } cases[] = {
      {L"f.xml", L"f.xml", true},
      {L"f.xml", L"." + sep + L"f.xml", true},
      {L"f.xml", L"sub" + sep + L".." + sep + L"f.xml", true},
      {L"f.xml", full, true},
      {L"f.xml", L"linked.xml", true},
      {L"f.xml", L"other.xml", false},
      {L"f.xml", L"missing.xml", false},
      {L"missing.xml", L"missing.xml", true},
      {L"missing.xml", L"." + sep + L"sub" + sep + L".." + sep + L"missing.xml", true},
      {L"missing.xml", wide((dir.path() / "missing.xml").u8string()), true},
      {L"missing.xml", L"sub" + sep + L"missing.xml", false},
      {L"missing.xml", L"missing.brv", false},
      {L"none" + sep + L"x", L"none" + sep + L"x", false},
      {L"", L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::wide_to_utf8(c.a) + " / " + platform::wide_to_utf8(c.b));
    EXPECT_EQ(platform::same_file(c.a, c.b), c.same);
    EXPECT_EQ(platform::same_file(c.b, c.a), c.same);
  }
  std::filesystem::current_path(before);
}

// Only a regular file is opened for reading.
TEST(Files, OpenRegularFileOpensOnlyFiles) {
  TempDir dir;
  const std::string d = dir.path().string();
  test_support::write_file(d + "/f", "frames");
  std::FILE* file = platform::open_regular_file(wide(d + "/f"));
  ASSERT_NE(file, nullptr);
  char text[16] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text, file), 6u);
  EXPECT_STREQ(text, "frames");
  std::fclose(file);
  for (const std::string& path : {d, d + "/missing", std::string()}) {
    EXPECT_EQ(platform::open_regular_file(wide(path)), nullptr) << path;
  }
  std::string bytes = "x";
  EXPECT_TRUE(platform::read_regular_file(wide(d + "/f"), 6, bytes));
  EXPECT_EQ(bytes, "frames");
  EXPECT_FALSE(platform::read_regular_file(wide(d + "/f"), 5, bytes));
  EXPECT_EQ(bytes, "");
  EXPECT_FALSE(platform::read_regular_file(wide(d), 100, bytes));
  EXPECT_TRUE(platform::regular_file_readable(wide(d + "/f")));
  EXPECT_FALSE(platform::regular_file_readable(wide(d)));
  EXPECT_FALSE(platform::regular_file_readable(wide(d + "/missing")));
  EXPECT_EQ(platform::regular_file_size(wide(d + "/f")), 6u);
  EXPECT_EQ(platform::regular_file_size(wide(d)), 0u);
}

// After the redirection, what the process prints goes to standard error,
// and the stream it got writes every byte as given (no line ends added).
TEST(StandardOutput, RedirectionSendsPrintsToStandardError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::FILE* own = platform::redirect_standard_output();
        if (own == nullptr) std::exit(2);
        std::printf("stray print");
        std::fflush(stdout);
#ifdef _WIN32
        // Setting the mode again tells the mode it had.
        if (_setmode(_fileno(own), _O_BINARY) != _O_BINARY) std::exit(3);
#endif
        std::exit(std::fputs("a\nb", own) >= 0 && std::fflush(own) == 0 ? 0 : 4);
      },
      testing::ExitedWithCode(0), "stray print");
}

}  // namespace
