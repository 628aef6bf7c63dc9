// The scene-file factory: opening, header, standard output, closing.
#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#ifdef _WIN32
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include "FileSizeLimit.h"
#endif

#include "ChildProcess.h"
#include "LightFileFactory.h"
#include "orvSceneapi_oo.h"
#include "TestSupport.h"
#include "WriterStorageLimit.h"

#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace {

const char kHeader[] =
    "//---orvane:dal:7---\n"
    "//---import:dal:1---\n"
    "//---id:1---\n"
    "// This is a Brelvin scene file\n\n";

class FileFactory : public ::testing::Test {
 protected:
  orvtest::TempDir temp{"factory"};
  const std::string dir = temp.path().string();
};

TEST_F(FileFactory, HeaderIsFourLinesAndAnEmptyLine) {
  const std::string path = dir + "/h.brv";
  orvtest::write_file(path, "old contents that must go");
  orv::LightFileFactory factory(path);
  factory.write_header(nullptr);
  factory.close();
  EXPECT_EQ(orvtest::read_file(path), kHeader);
}

TEST_F(FileFactory, CreateApiGivesTheSameWriterUntilClosed) {
  orv::LightFileFactory factory(dir + "/a.brv");
  orvScene_api* api = factory.create_api();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(factory.create_api(), api);
  factory.close();
  EXPECT_EQ(factory.create_api(), nullptr);
  EXPECT_NO_THROW(factory.close());  // nothing left to release
  EXPECT_EQ(factory.create_api(), nullptr);
}

// The error names the path and the system's reason; a FIFO or a device is
// refused before anything is opened there, so nothing can block on it.
TEST_F(FileFactory, UnopenablePathsReportTheQuotedPathAndWhy) {
  const std::string notRegular = "not a regular file";
  struct Case {
    std::string path;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"", std::strerror(ENOENT)},
      {dir + "/missing/dir/x.brv", std::strerror(ENOENT)},
      {dir, std::strerror(EISDIR)},
  };
  std::vector<std::string> left;
#ifdef _WIN32
  cases.push_back({"NUL", notRegular});
#else
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo", (dir + "/tofifo").c_str()), 0);
  cases.insert(
      cases.end(),
      {{dir + "/fifo", notRegular}, {dir + "/tofifo", notRegular}, {"/dev/null", notRegular}});
  left = {"fifo", "tofifo"};
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ::testing::internal::CaptureStderr();
    try {
      orv::LightFileFactory factory(c.path);
      ::testing::internal::GetCapturedStderr();
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
      const std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(std::string(e.what()), "could not open file: \"" + c.path + "\": " + c.reason);
      EXPECT_EQ(err, "opening file: " + c.reason + "\n");
    }
  }
  EXPECT_EQ(orvtest::folder_entries(dir), left);
}

TEST_F(FileFactory, Utf8PathNamesTheFileByItsUtf8Bytes) {
  const std::string name = "Getriebe \xC3\xA4\xC3\xB6\xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC.brv";
  {
    orv::LightFileFactory factory(dir + "/" + name);
    factory.write_header(nullptr);
  }
  EXPECT_EQ(orvtest::read_file(std::filesystem::u8path(dir + "/" + name)), kHeader);
  // No other name (the same bytes read as Windows-1252) was made.
  EXPECT_EQ(orvtest::folder_entries(dir), std::vector<std::string>{name});
}

// Sends a standard stream (standard error unless told) to a file of the
// test. Unlike gtest's capture it flushes no other stream, so a pending write
// failure stays for close.
class StreamToFile {
 public:
  explicit StreamToFile(const std::string& path, int fd = 2, FILE* stream = stderr)
      : path(path), fd(fd), stream(stream) {
    std::fflush(stream);
    saved = dup(fd);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0600);
    dup2(file, fd);
    ::close(file);
  }
  ~StreamToFile() { restore(); }
  std::string text() {
    restore();
    return orvtest::read_file(path);
  }

 private:
  void restore() {
    if (saved < 0) return;
    std::fflush(stream);
    dup2(saved, fd);
    ::close(saved);
    saved = -1;
  }
  std::string path;
  int fd;
  FILE* stream;
  int saved = -1;
};

#ifndef _WIN32
// A full disk (a file size limit) fails the writes that reach it: either when close flushes,
// or earlier when the stream flushes on its own.
TEST_F(FileFactory, ExplicitCloseReportsAFailedCloseAndWhy) {
  for (const bool flushed_before : {false, true}) {
    SCOPED_TRACE(flushed_before ? "write failed before close" : "write fails in close");
    orv::LightFileFactory factory(dir + "/full.brv");
    factory.write_header(nullptr);
    factory.create_api()->raw(std::string(1000, 'x').c_str());
    StreamToFile err(dir + "/stderr");
    {
      // Room for what goes to standard error, not for the scene.
      orvtest::FileSizeLimit limit(256);
      if (flushed_before) std::fflush(nullptr);
      try {
        factory.close();
        ADD_FAILURE() << "close succeeded";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("could not close file: ") + std::strerror(EFBIG));
      }
    }
    EXPECT_EQ(err.text(), std::string("closing file: ") + std::strerror(EFBIG) + "\n");
    // The stream is forgotten: nothing is closed twice.
    EXPECT_EQ(factory.create_api(), nullptr);
    EXPECT_NO_THROW(factory.close());
  }
}

TEST_F(FileFactory, DestructorReportsAFailedCloseWithoutThrowing) {
  StreamToFile err(dir + "/stderr");
  auto factory = std::make_unique<orv::LightFileFactory>(dir + "/full.brv");
  factory->write_header(nullptr);
  factory->create_api()->raw(std::string(1000, 'x').c_str());
  {
    orvtest::FileSizeLimit limit(256);
    EXPECT_NO_THROW(factory.reset());
  }
  const std::string text = err.text();
  EXPECT_EQ(text.rfind("closing file: ", 0), 0u) << text;
  EXPECT_NE(text.find(std::string("could not close file: ") + std::strerror(EFBIG)),
            std::string::npos)
      << text;
}
#endif

// Writes a small scene to "-" with standard output and error on the files
// out and err of the folder, and gives them back to the test framework.
void write_scene_to_standard_output(const std::string& folder) {
  bool written = false;
  {
    std::fflush(nullptr);
    StreamToFile out(folder + "/out", 1, stdout);
    StreamToFile err(folder + "/err");
    std::printf("before|");  // still buffered when the factory opens
    try {
      orv::LightFileFactory factory("-");
      {
        orv::orvSceneapi_oo front(&factory);
        std::printf("after|");
        std::fflush(stdout);
        front.begin_group("g");
        front.end_group();
      }
      factory.close();
      std::printf("closed|");
      std::fflush(stdout);
      written = true;
    } catch (...) {
    }
  }
  EXPECT_TRUE(written);
}

// "-" rewires the process's standard output, so it runs in a child process.
TEST_F(FileFactory, DashWritesTheSceneToStandardOutputAndLaterOutputToStandardError) {
  const std::string child = orvtest::child_folder();
  if (!child.empty()) return write_scene_to_standard_output(child);
  ASSERT_EQ(orvtest::run_test_in_child(dir), 0) << orvtest::read_file(dir + "/child.out");

  const std::string out = orvtest::read_file(dir + "/out"), err = orvtest::read_file(dir + "/err");
  ASSERT_EQ(out.rfind(std::string("before|") + kHeader, 0), 0u) << out;
  EXPECT_NE(out.find("#print \"Brelvin SceneApi oo "), std::string::npos);
  const std::string tail = "version 9\n\n\ngroup \"g\" {\n}\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
  EXPECT_EQ(out.find("after|"), std::string::npos);
  EXPECT_EQ(err, "after|closed|");
}

// The scene goes beside the target and replaces it only once complete: an
// earlier file survives a full disk, an array the writer could not hold and
// an abandoned scene, and nothing is left beside it.
TEST_F(FileFactory, TargetKeepsItsOldFileUntilTheSceneIsComplete) {
  const std::string path = dir + "/scene.brv";
  const std::string old = "the scene that was there";
  orvtest::TempDir errors{"factory_err"};
  enum class End { closed, discarded, full_disk, array_lost };
  std::vector<End> ends = {End::closed, End::discarded, End::array_lost};
#ifndef _WIN32
  ends.push_back(End::full_disk);  // a file size limit
#endif
  for (const End end : ends) {
    SCOPED_TRACE(static_cast<int>(end));
    orvtest::write_file(path, old);
    orv::LightFileFactory factory(path);
    factory.write_header(nullptr);
    if (end != End::full_disk) std::fflush(nullptr);  // else the disk fills when it flushes
    EXPECT_EQ(orvtest::read_file(path), old) << "replaced before it was complete";
    if (end == End::closed) {
      factory.close();
      EXPECT_EQ(orvtest::read_file(path), kHeader);
    } else if (end == End::discarded) {
      factory.discard();
      EXPECT_EQ(orvtest::read_file(path), old);
    } else if (end == End::full_disk) {
#ifndef _WIN32
      StreamToFile err(errors.file("stderr"));
      orvtest::FileSizeLimit limit(16);
      EXPECT_THROW(factory.close(), std::runtime_error);
#endif
    } else {
      orvtest::WriterStorageLimit noMemory(WriterStorage::words, 0);
      orvScene_api* api = factory.create_api();
      api->begin_array("timestamps");
      const int time = 0;
      api->array_value(PARAM_INT, &time);
      api->end_array();
      StreamToFile err(errors.file("stderr"));
      try {
        factory.close();
        ADD_FAILURE() << "close succeeded";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "a part of the scene could not be held in memory");
      }
    }
    if (end == End::full_disk || end == End::array_lost) {
      EXPECT_EQ(orvtest::read_file(path), old);
    }
    EXPECT_EQ(orvtest::folder_entries(dir), std::vector<std::string>{"scene.brv"});
    EXPECT_EQ(factory.create_api(), nullptr);
    EXPECT_NO_THROW(factory.close());
  }
}

#ifndef _WIN32
// A link at the target stays a link: the scene goes beside the file it
// names and replaces that file only once complete, so a full disk leaves
// the file whole; a dangling link gets the file it names.
TEST_F(FileFactory, ALinkStaysAndTheFileItNamesIsReplacedWhole) {
  orvtest::TempDir errors{"factory_err"};
  const std::string link = dir + "/link.brv", real = dir + "/real.brv";
  ASSERT_EQ(symlink("real.brv", link.c_str()), 0);
  const std::string old = "the scene that was there";
  for (const bool fullDisk : {true, false}) {
    SCOPED_TRACE(fullDisk ? "full disk" : "written");
    orvtest::write_file(real, old);
    orv::LightFileFactory factory(link);
    factory.write_header(nullptr);
    if (fullDisk) {
      StreamToFile err(errors.file("stderr"));
      orvtest::FileSizeLimit limit(16);
      EXPECT_THROW(factory.close(), std::runtime_error);
    } else {
      factory.close();
    }
    EXPECT_EQ(orvtest::read_file(real), fullDisk ? old : std::string(kHeader));
    struct stat info {};
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(orvtest::folder_entries(dir), (std::vector<std::string>{"link.brv", "real.brv"}));
  }
  ASSERT_EQ(symlink("made.brv", (dir + "/dangling.brv").c_str()), 0);
  orv::LightFileFactory(dir + "/dangling.brv").write_header(nullptr);
  EXPECT_EQ(orvtest::read_file(dir + "/made.brv"), kHeader);
}
#endif

// Many small pieces go to the disk in large blocks: half a megabyte of them
// is still all in the stream's buffer, none of it in the file yet.
TEST_F(FileFactory, SmallPiecesAreHeldUntilTheBufferFills) {
  const std::string path = dir + "/scene.brv";
  orv::LightFileFactory factory(path);
  factory.write_header(nullptr);
  const std::string piece(99, 'x');
  for (int i = 0; i < 5000; ++i) factory.create_api()->raw((piece + "\n").c_str());
  const std::vector<std::string> names = orvtest::folder_entries(dir);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(dir + "/" + names[0]), 0u);
  factory.close();
  EXPECT_EQ(std::filesystem::file_size(path), sizeof(kHeader) - 1 + 5000 * 100);
}

}  // namespace
