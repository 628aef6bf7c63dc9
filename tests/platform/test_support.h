// Helpers shared by the platform and installation tests: an own temporary
// folder per test, an own registry file, and the mark left by mark_program.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace test_support {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "orv_test_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Points ORV_REGISTRY_FILE at a file of the test's own while it lives.
class RegistryFile {
 public:
  explicit RegistryFile(std::string path) : path_(std::move(path)) {
    const char* old = std::getenv("ORV_REGISTRY_FILE");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    setenv("ORV_REGISTRY_FILE", path_.c_str(), 1);
  }
  RegistryFile(const RegistryFile&) = delete;
  RegistryFile& operator=(const RegistryFile&) = delete;
  ~RegistryFile() {
    if (had_old_) {
      setenv("ORV_REGISTRY_FILE", old_.c_str(), 1);
    } else {
      unsetenv("ORV_REGISTRY_FILE");
    }
  }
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
  std::string old_;
  bool had_old_ = false;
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
