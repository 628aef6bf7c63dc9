// Shared helpers of the toolkit tests: a fresh host session per test and a
// temporary folder of its own.
#pragma once

#include "HostSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "toolkit_test_XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& relative, const std::string& content) const {
    const auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }

 private:
  std::filesystem::path path_;
};

// Every test gets its own session and must give back all host memory.
class ToolkitTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(session.unreleased().empty())
        << "host memory never released: " << testing::PrintToString(session.unreleased());
  }
  host::HostSession session;
};
