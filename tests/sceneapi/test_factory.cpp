// The scene-file factory: opening, header, standard output, closing.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LightFileFactory.h"
#include "orvSceneapi_oo.h"
#include "FileSizeLimit.h"
#include "TestSupport.h"
#include "WordStorageLimit.h"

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

TEST_F(FileFactory, UnopenablePathsReportTheQuotedPath) {
  const std::string paths[] = {"", dir + "/missing/dir/x.brv", dir};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    ::testing::internal::CaptureStderr();
    try {
      orv::LightFileFactory factory(path);
      ::testing::internal::GetCapturedStderr();
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
      const std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(std::string(e.what()), "could not open file: \"" + path + "\"");
      EXPECT_EQ(err.rfind("opening file: ", 0), 0u) << err;
    }
  }
}

TEST_F(FileFactory, Utf8PathNamesTheFileByItsUtf8Bytes) {
  const std::string name = "Getriebe \xC3\xA4\xC3\xB6\xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC.brv";
  {
    orv::LightFileFactory factory(dir + "/" + name);
    factory.write_header(nullptr);
  }
  EXPECT_EQ(orvtest::read_file(dir + "/" + name), kHeader);
  // The same name in Windows-1252 is another file, which was not made.
  struct stat st;
  EXPECT_NE(stat((dir + "/Getriebe \xE4\xF6\xFC \xE6\x97\xA5\xE6\x9C\xAC.brv").c_str(), &st), 0);
}

// Sends standard error to a file of the test. Unlike gtest's capture it
// flushes no other stream, so a pending write failure stays for close.
class StderrToFile {
 public:
  explicit StderrToFile(const std::string& path) : path(path) {
    std::fflush(stderr);
    saved = dup(2);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    ::close(fd);
  }
  ~StderrToFile() { restore(); }
  std::string text() {
    restore();
    return orvtest::read_file(path);
  }

 private:
  void restore() {
    if (saved < 0) return;
    std::fflush(stderr);
    dup2(saved, 2);
    ::close(saved);
    saved = -1;
  }
  std::string path;
  int saved = -1;
};

// /dev/full accepts the open and fails every write that reaches it: either
// when close flushes, or earlier when the stream flushes on its own.
TEST_F(FileFactory, ExplicitCloseReportsAFailedClose) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  for (const bool flushed_before : {false, true}) {
    SCOPED_TRACE(flushed_before ? "write failed before close" : "write fails in close");
    orv::LightFileFactory factory("/dev/full");
    factory.write_header(nullptr);
    if (flushed_before) std::fflush(nullptr);
    StderrToFile err(dir + "/stderr");
    try {
      factory.close();
      ADD_FAILURE() << "close succeeded";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "could not close file");
    }
    const std::string text = err.text();
    EXPECT_EQ(text.rfind("closing file: ", 0), 0u) << text;
    // The stream is forgotten: nothing is closed twice.
    EXPECT_EQ(factory.create_api(), nullptr);
    EXPECT_NO_THROW(factory.close());
  }
}

TEST_F(FileFactory, DestructorReportsAFailedCloseWithoutThrowing) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  StderrToFile err(dir + "/stderr");
  EXPECT_NO_THROW({
    orv::LightFileFactory factory("/dev/full");
    factory.write_header(nullptr);
  });
  const std::string text = err.text();
  EXPECT_EQ(text.rfind("closing file: ", 0), 0u) << text;
  EXPECT_NE(text.find("could not close file"), std::string::npos) << text;
}

// "-" rewires the process's standard output, so it runs in a child whose
// standard output and error are files of this test.
TEST_F(FileFactory, DashWritesTheSceneToStandardOutputAndLaterOutputToStandardError) {
  const std::string out_path = dir + "/out", err_path = dir + "/err";
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(10);
    std::printf("before|");  // still buffered when the factory opens
    int code = 0;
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
    } catch (...) {
      code = 11;
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  const std::string out = orvtest::read_file(out_path), err = orvtest::read_file(err_path);
  ASSERT_EQ(out.rfind(std::string("before|") + kHeader, 0), 0u) << out;
  EXPECT_NE(out.find("#print \"Brelvin SceneApi oo "), std::string::npos);
  const std::string tail = "version 9\n\n\ngroup \"g\" {\n}\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
  EXPECT_EQ(out.find("after|"), std::string::npos);
  EXPECT_EQ(err, "after|closed|");
}

// Files of the folder, so that a test sees what a factory left behind.
std::vector<std::string> folder_entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The scene goes beside the target and replaces it only once complete: an
// earlier file survives a full disk, an array the writer could not hold and
// an abandoned scene, and nothing is left beside it.
TEST_F(FileFactory, TargetKeepsItsOldFileUntilTheSceneIsComplete) {
  const std::string path = dir + "/scene.brv";
  const std::string old = "the scene that was there";
  orvtest::TempDir errors{"factory_err"};
  enum class End { closed, discarded, full_disk, array_lost };
  for (const End end : {End::closed, End::discarded, End::full_disk, End::array_lost}) {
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
      StderrToFile err(errors.file("stderr"));
      orvtest::FileSizeLimit limit(16);
      EXPECT_THROW(factory.close(), std::runtime_error);
    } else {
      orvtest::WordStorageLimit noMemory(0);
      orvScene_api* api = factory.create_api();
      api->begin_array("timestamps");
      const int time = 0;
      api->array_value(PARAM_INT, &time);
      api->end_array();
      StderrToFile err(errors.file("stderr"));
      try {
        factory.close();
        ADD_FAILURE() << "close succeeded";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "an array of the scene could not be held in memory");
      }
    }
    if (end == End::full_disk || end == End::array_lost) {
      EXPECT_EQ(orvtest::read_file(path), old);
    }
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"scene.brv"});
    EXPECT_EQ(factory.create_api(), nullptr);
    EXPECT_NO_THROW(factory.close());
  }
}

// Many small pieces go to the disk in large blocks: half a megabyte of them
// is still all in the stream's buffer, none of it in the file yet.
TEST_F(FileFactory, SmallPiecesAreHeldUntilTheBufferFills) {
  const std::string path = dir + "/scene.brv";
  orv::LightFileFactory factory(path);
  factory.write_header(nullptr);
  const std::string piece(99, 'x');
  for (int i = 0; i < 5000; ++i) factory.create_api()->raw((piece + "\n").c_str());
  const std::vector<std::string> names = folder_entries(dir);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(dir + "/" + names[0]), 0u);
  factory.close();
  EXPECT_EQ(std::filesystem::file_size(path), sizeof(kHeader) - 1 + 5000 * 100);
}

}  // namespace
