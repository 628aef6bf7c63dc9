// Shared helpers of the toolkit tests: a fresh host session per test and a
// temporary folder of its own.
#pragma once

#include "HostSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"

// A temporary folder of the toolkit tests, which also lays out files in it.
class TempDir : public orvtest::TempDir {
 public:
  TempDir() : orvtest::TempDir("toolkit_test") {}
  void write(const std::string& relative, const std::string& content) const {
    const auto file = path() / relative;
    std::filesystem::create_directories(file.parent_path());
    orvtest::write_file(file, content);
  }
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
