// Runs a test in a fresh temporary working directory, since the settings
// file lies in the current directory.
#ifndef TESTS_PLUGIN_TEMP_WORK_DIR_H
#define TESTS_PLUGIN_TEMP_WORK_DIR_H

#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"

using orvtest::read_file;
using orvtest::write_file;

class TempWorkDir : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  // Back out of the folder before it goes with the fixture.
  void TearDown() override { std::filesystem::current_path(previous_); }

  std::filesystem::path previous_;
  orvtest::TempDir dir_{"plugin_test"};
};

#endif
