// System services as only Windows has them: named pipes and devices at a
// path, text-mode line ends, relative paths and library file names.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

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

// The replacement works on a path relative to the current folder, where
// the system's replace call fails under Wine.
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
