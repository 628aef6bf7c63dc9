// System services as only Windows has them: named pipes and devices at a
// path, text-mode line ends, relative and drive-relative paths, file
// attributes, symbolic links, streams of files and library file names.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform.h"
#include "system_test.h"
#include "test_support.h"

namespace {

using system_test::wide;
using test_support::TempDir;

// A named pipe of this process that waits for a client, so that opening
// its name would connect at once.
class NamedPipe {
 public:
  NamedPipe()
      : name_(L"\\\\.\\pipe\\orv_test_" + std::to_wstring(GetCurrentProcessId())),
        pipe_(CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                               PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr)) {
    connect_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    listening_ = pipe_ != INVALID_HANDLE_VALUE && !ConnectNamedPipe(pipe_, &connect_) &&
                 GetLastError() == ERROR_IO_PENDING;
  }
  ~NamedPipe() {
    if (pipe_ != INVALID_HANDLE_VALUE) {
      CancelIo(pipe_);
      CloseHandle(pipe_);
    }
    CloseHandle(connect_.hEvent);
  }
  bool listening() const { return listening_; }
  const std::wstring& name() const { return name_; }

 private:
  std::wstring name_;
  HANDLE pipe_;
  OVERLAPPED connect_{};
  bool listening_ = false;
};

// What is refused at a pipe or a device, each within the bound.
void expect_no_regular_file(const std::wstring& path, bool opens_by_mode) {
  SCOPED_TRACE(platform::wide_to_utf8(path));
  auto checks = std::async(std::launch::async, [&] {
    EXPECT_EQ(platform::path_kind(path), platform::PathKind::other);
    EXPECT_EQ(platform::open_regular_file(path), nullptr);
    std::string bytes = "x";
    EXPECT_FALSE(platform::read_regular_file(path, 100, bytes));
    EXPECT_EQ(bytes, "");
    EXPECT_FALSE(platform::regular_file_readable(path));
    EXPECT_EQ(platform::regular_file_size(path), 0u);
    platform::FileReplacement replacement;
    EXPECT_FALSE(replacement.open(path));
    EXPECT_EQ(replacement.reason(), "not a regular file");
    for (const char* mode : {"a", "w", "r"}) {
      errno = 0;
      std::FILE* file = platform::open_file(path, mode);
      EXPECT_EQ(file != nullptr, opens_by_mode) << mode;
      if (file != nullptr) std::fclose(file);
      if (!opens_by_mode) {
        EXPECT_EQ(errno, ENXIO) << mode;
      }
    }
  });
  EXPECT_EQ(checks.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "blocked";
  checks.get();
}

TEST(WindowsFiles, APipeIsNoFileAndNeverWaitedOn) {
  NamedPipe pipe;
  ASSERT_TRUE(pipe.listening());
  expect_no_regular_file(pipe.name(), false);
}

TEST(WindowsFiles, ADeviceOpensByModeButIsNoRegularFile) { expect_no_regular_file(L"NUL", true); }

// Files opened without "b" are text files, as the C runtime makes them.
TEST(WindowsFiles, TextModeWritesAndReadsLineEnds) {
  TempDir dir;
  const std::wstring path = wide(dir.file("log"));
  std::FILE* file = platform::open_file(path, "a");
  ASSERT_NE(file, nullptr);
  std::fputs("one\ntwo\n", file);
  std::fclose(file);
  EXPECT_EQ(test_support::read_file(dir.file("log")), "one\r\ntwo\r\n");
  file = platform::open_regular_file(path);
  ASSERT_NE(file, nullptr);
  char text[16] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text, file), 8u);
  std::fclose(file);
  EXPECT_STREQ(text, "one\ntwo\n");
}

// The replacement works on a path relative to the current folder, which the
// system's replace call refuses under Wine: it is given the final path.
TEST(WindowsFiles, ReplacesAFileByARelativePath) {
  TempDir dir;
  test_support::write_file(dir.file("scene.brv"), "old");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::string reason;
  const bool done = system_test::replace_with(std::wstring(L"scene.brv"), "new", &reason);
  std::filesystem::current_path(before);
  EXPECT_TRUE(done) << reason;
  EXPECT_EQ(test_support::read_file(dir.file("scene.brv")), "new");
  EXPECT_EQ(orvtest::folder_entries(dir.path()), std::vector<std::string>{"scene.brv"});
}

// A file marked read-only is refused before anything is written beside it,
// with the system's reason; it keeps its content and its marks.
TEST(WindowsFiles, AReadOnlyFileIsRefusedAndKeepsItsMarks) {
  TempDir dir;
  const std::wstring target = wide(dir.file("cart.brv"));
  test_support::write_file(dir.file("cart.brv"), "the user's data");
  const DWORD marks = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  ASSERT_TRUE(SetFileAttributesW(target.c_str(), marks));
  std::string reason;
  EXPECT_FALSE(system_test::replace_with(target, "new", &reason));
  EXPECT_EQ(reason, std::strerror(EACCES));
  EXPECT_EQ(test_support::read_file(dir.file("cart.brv")), "the user's data");
  EXPECT_EQ(GetFileAttributesW(target.c_str()) & marks, marks);
  EXPECT_EQ(orvtest::folder_entries(dir.path()), std::vector<std::string>{"cart.brv"});
  SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A replaced file has exactly the hidden and system marks it had (Wine shows
// the file written beside it, whose name begins with a dot, as hidden); the
// archive mark is the system's, which sets it on a file written.
TEST(WindowsFiles, AReplacedFileKeepsItsHiddenAndSystemMarks) {
  TempDir dir;
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  for (const DWORD marks : {kept, DWORD(FILE_ATTRIBUTE_HIDDEN), DWORD(FILE_ATTRIBUTE_SYSTEM),
                            DWORD(FILE_ATTRIBUTE_NORMAL)}) {
    SCOPED_TRACE(marks);
    const std::wstring target = wide(dir.file("cart.brv"));
    test_support::write_file(dir.file("cart.brv"), "old");
    ASSERT_TRUE(SetFileAttributesW(target.c_str(), marks));
    std::string reason;
    ASSERT_TRUE(system_test::replace_with(target, "new", &reason)) << reason;
    EXPECT_EQ(test_support::read_file(dir.file("cart.brv")), "new");
    const DWORD now = GetFileAttributesW(target.c_str());
    EXPECT_EQ(now & kept, marks & kept);
    EXPECT_NE(now & FILE_ATTRIBUTE_ARCHIVE, 0u);
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    std::filesystem::remove(dir.path() / "cart.brv");
  }
}

// A folder holding real.brv and link.brv, a symbolic link to it: a reparse
// point where the system makes one; else, under Wine (whose
// CreateSymbolicLinkW makes nothing), a link of the file system below it,
// made by that system's own ln, which Wine shows as the file it names. how()
// tells which; empty when neither can be made. The link goes first: removing
// the folder with it in does not end under Wine.
class LinkedFolder {
 public:
  LinkedFolder() {
    test_support::write_file(dir_.file("real.brv"), "old");
    if (CreateSymbolicLinkW(link_.c_str(), L"real.brv",
                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
      const DWORD attributes = GetFileAttributesW(link_.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES &&
          (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        how_ = "a reparse point";
        return;
      }
    }
    if (!system_test::start_below_wine("ln", {"-s", "real.brv", "link.brv"}, dir_.path())) return;
    // The link shows when it is made.
    for (int i = 0; i < 500 && GetFileAttributesW(link_.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) {
      Sleep(10);
    }
    if (GetFileAttributesW(link_.c_str()) != INVALID_FILE_ATTRIBUTES) {
      how_ = "a link of the file system below Wine";
    }
  }
  ~LinkedFolder() { DeleteFileW(link_.c_str()); }
  const TempDir& dir() const { return dir_; }
  const std::string& how() const { return how_; }

 private:
  TempDir dir_;
  std::wstring link_ = wide(dir_.file("link.brv"));
  std::string how_;
};

// A symbolic link at the target leads to the file it names, which is
// replaced; the link stays a link. Where no link can be made, there is
// nothing to try.
TEST(WindowsFiles, ASymbolicLinkLeadsToTheFileItNames) {
  const LinkedFolder linked;
  if (linked.how().empty()) GTEST_SKIP() << "no symbolic link can be made here";
  SCOPED_TRACE(linked.how());
  const TempDir& dir = linked.dir();
  std::string reason;
  ASSERT_TRUE(system_test::replace_with(wide(dir.file("link.brv")), "new", &reason)) << reason;
  EXPECT_EQ(test_support::read_file(dir.file("real.brv")), "new");
  EXPECT_EQ(orvtest::folder_entries(dir.path()),
            (std::vector<std::string>{"link.brv", "real.brv"}));
  // Still a link: what the file it names holds next shows through it.
  test_support::write_file(dir.file("real.brv"), "newer");
  EXPECT_EQ(test_support::read_file(dir.file("link.brv")), "newer");
}

// A link whose file is missing: the system refuses it, as its link names no
// file; Wine shows a dangling link of the file system below it as no file
// at all, so there the link is replaced by a plain file.
TEST(WindowsFiles, ADanglingLinkIsRefusedOrUnderWineReplaced) {
  const LinkedFolder linked;
  if (linked.how().empty()) GTEST_SKIP() << "no symbolic link can be made here";
  SCOPED_TRACE(linked.how());
  const TempDir& dir = linked.dir();
  ASSERT_TRUE(DeleteFileW(wide(dir.file("real.brv")).c_str()));
  std::string reason;
  const bool done = system_test::replace_with(wide(dir.file("link.brv")), "new", &reason);
  EXPECT_EQ(orvtest::folder_entries(dir.path()), std::vector<std::string>{"link.brv"});
  if (linked.how() == "a reparse point") {
    EXPECT_FALSE(done);
    EXPECT_EQ(reason, std::strerror(ENOENT));
  } else {
    EXPECT_TRUE(done) << reason;
    EXPECT_EQ(test_support::read_file(dir.file("link.brv")), "new");
  }
}

// A folder of this test's own on the drive Z: (Wine's view of the whole
// file system), or nothing where there is none.
class OtherDriveFolder {
 public:
  OtherDriveFolder()
      : path_(L"Z:\\tmp\\orv_drive_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
              std::to_wstring(GetTickCount())) {
    made_ = CreateDirectoryW(path_.c_str(), nullptr) != 0;
  }
  ~OtherDriveFolder() {
    if (made_) std::filesystem::remove_all(path_);
  }
  bool made() const { return made_; }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
  bool made_ = false;
};

// A target on a drive's current folder ("C:cart.brv" while the working
// folder lies on another drive) is written there, the file beside it too.
TEST(WindowsFiles, ADriveRelativeTargetIsWrittenInThatDrivesFolder) {
  TempDir dir;
  const std::wstring folder = wide(dir.path().string());
  ASSERT_GE(folder.size(), 3u);
  ASSERT_EQ(folder[1], L':');
  OtherDriveFolder other;
  if (!other.made() || (folder[0] | 0x20) == L'z') GTEST_SKIP() << "no second drive here";
  const std::wstring drive = folder.substr(0, 2);
  const orvtest::ScopedEnv driveFolder("=" + platform::wide_to_utf8(drive),
                                       platform::wide_to_utf8(folder));
  wchar_t before[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, before);
  ASSERT_TRUE(SetCurrentDirectoryW(other.path().c_str()));
  wchar_t full[MAX_PATH];
  GetFullPathNameW((drive + L"cart.brv").c_str(), MAX_PATH, full, nullptr);
  const bool known = std::wstring(full) == folder + L"\\cart.brv";
  // Where the file beside the target lies while it is written, and whether
  // it took the target's place: once made anew, once over the file.
  std::vector<std::string> beside[2];
  bool otherEmpty[2] = {false, false};
  std::string reasons[2];
  bool done[2] = {false, false};
  for (int existing = 0; known && existing < 2; ++existing) {
    platform::FileReplacement file;
    if (!file.open(drive + L"cart.brv")) {
      reasons[existing] = file.reason();
      continue;
    }
    beside[existing] = orvtest::folder_entries(dir.path());
    otherEmpty[existing] = std::filesystem::is_empty(other.path());
    std::fputs(existing ? "newer" : "new", file.stream());
    done[existing] = file.commit();
    reasons[existing] = file.reason();
  }
  SetCurrentDirectoryW(before);
  if (!known) {
    GTEST_SKIP() << "the system keeps no current folder of " << platform::wide_to_utf8(drive);
  }
  for (int existing = 0; existing < 2; ++existing) {
    SCOPED_TRACE(existing);
    EXPECT_TRUE(done[existing]) << reasons[existing];
    EXPECT_EQ(beside[existing].size(), existing + 1u);
    EXPECT_TRUE(otherEmpty[existing]);
  }
  EXPECT_EQ(test_support::read_file(dir.file("cart.brv")), "newer");
  EXPECT_EQ(orvtest::folder_entries(dir.path()), std::vector<std::string>{"cart.brv"});
  EXPECT_TRUE(std::filesystem::is_empty(other.path()));
}

// A name with a colon names a stream of a file, which is no file of its own:
// refused, and nothing is made.
TEST(WindowsFiles, AStreamOfAFileIsRefused) {
  TempDir dir;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  for (const bool exists : {false, true}) {
    if (exists) test_support::write_file(dir.file("x.brv"), "old");
    for (const std::wstring& target :
         {std::wstring(L"x.brv:stream"), wide(dir.file("x.brv")) + L":stream",
          wide(dir.file("x.brv")) + L"::$DATA"}) {
      SCOPED_TRACE(platform::wide_to_utf8(target));
      std::string reason;
      EXPECT_FALSE(system_test::replace_with(target, "new", &reason));
      EXPECT_EQ(reason, "not a regular file");
      EXPECT_EQ(orvtest::folder_entries(dir.path()),
                exists ? std::vector<std::string>{"x.brv"} : std::vector<std::string>{});
    }
  }
  std::filesystem::current_path(before);
  EXPECT_EQ(test_support::read_file(dir.file("x.brv")), "old");
}

// Names are the same whatever their case, existing or not.
TEST(WindowsFiles, SameFileWhateverTheCase) {
  TempDir dir;
  test_support::write_file(dir.file("f.xml"), "x");
  const std::wstring d = wide(dir.path().string()) + L"\\";
  EXPECT_TRUE(platform::same_file(d + L"f.xml", d + L"F.XML"));
  EXPECT_TRUE(platform::same_file(d + L"missing.xml", d + L"MISSING.Xml"));
  EXPECT_FALSE(platform::same_file(d + L"missing.xml", d + L"missing.xm"));
}

// A library loads whatever its file's extension, as the live-link
// library's file names end in "64.so".
TEST(WindowsLibraries, LoadsAFileNamedSo) {
  TempDir dir;
  const std::filesystem::path copy = dir.path() / "orvbrelvinlive6_64.so";
  std::filesystem::copy_file(SAMPLE_LIBRARY, copy);
  platform::LibraryHandle library = platform::load_library(copy.wstring());
  ASSERT_NE(library, nullptr);
  auto answer = reinterpret_cast<int (*)()>(platform::library_symbol(library, "orv_sample_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  platform::free_library(library);
  // A file that is no library fails quietly.
  test_support::write_file(dir.path() / "plain64.so", "no library");
  EXPECT_EQ(platform::load_library((dir.path() / "plain64.so").wstring()), nullptr);
}

}  // namespace
