// Helpers shared by the platform and installation tests: an own registry
// file and the mark left by mark_program, beside the common helpers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "TestSupport.h"

namespace test_support {

using orvtest::read_file;
using orvtest::TempDir;
using orvtest::write_file;

// Points ORV_REGISTRY_FILE at a file of the test's own while it lives.
class RegistryFile {
 public:
  explicit RegistryFile(std::string path)
      : path_(std::move(path)), env_("ORV_REGISTRY_FILE", path_) {}
  // Writes the registry editor's header line and then body, with CRLF line
  // ends as the editor writes them.
  void write(const std::string& body) const {
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
    for (char c : body) {
      if (c == '\n') text += '\r';
      text += c;
    }
    write_file(path_, text);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  orvtest::ScopedEnv env_;
};

// A path as a .reg file writes it: backslashes and quotes escaped.
inline std::string reg_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// Waits up to five seconds for mark_program's mark file; its content or "".
inline std::string wait_for_mark(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    std::string mark = read_file(path);
    if (mark.find("end\n") != std::string::npos) return mark;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::string();
}

}  // namespace test_support
