// Helpers every test suite needs: a temporary folder of its own, whole files
// read and written as bytes, an environment variable set for a while, and
// what calls wrote to a memory stream.
#ifndef ORV_TESTS_SUPPORT_TEST_SUPPORT_H
#define ORV_TESTS_SUPPORT_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <stdlib.h>
#ifdef _WIN32
#include <process.h>

#include <random>
#endif

namespace orvtest {

// A new folder prefix_XXXXXX in the system's temporary folder; empty when
// none could be made.
inline std::string make_temp_dir(const std::string& prefix) {
#ifdef _WIN32
  // No mkdtemp: a folder that did not exist before is ours alone.
  static std::mt19937_64 random(std::random_device{}() ^ static_cast<unsigned>(_getpid()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        (prefix + "_" + std::to_string(_getpid()) + "_" + std::to_string(random() % 1000000000));
    std::error_code error;
    if (std::filesystem::create_directory(dir, error)) return dir.string();
  }
  return std::string();
#else
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
#endif
}

// Sets (or, with value null, removes) an environment variable of this
// process, seen by the processes it starts.
inline void set_env(const std::string& name, const char* value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv(name.c_str(), value, 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

// Removes a file or a folder with everything in it; what cannot go stays.
inline void remove_tree(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "orv_test") : path_(make_temp_dir(prefix)) {
    if (path_.empty()) throw std::runtime_error("mkdtemp failed");
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() { remove_tree(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable while it lives and then gives back what was
// there before, unset included.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    const char* old = std::getenv(name_.c_str());
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    set_env(name_, value.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { set_env(name_, had_old_ ? old_.c_str() : nullptr); }

 private:
  std::string name_;
  std::string old_;
  bool had_old_ = false;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Names of the entries of a folder in UTF-8, sorted: what a test finds left
// there.
inline std::vector<std::string> folder_entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().u8string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Hands a memory stream to fill and returns what reached it once fill is
// done; a writer made inside fill has flushed and gone by then.
inline std::string capture_stream(const std::function<void(FILE*)>& fill) {
#ifdef _WIN32
  // No memory streams: a temporary file, read back.
  TempDir dir("orv_capture");
  std::string path = dir.file("stream");
  FILE* stream = std::fopen(path.c_str(), "wb");
  EXPECT_NE(stream, nullptr);
  fill(stream);
  if (stream != nullptr) std::fclose(stream);
  return read_file(path);
#else
  char* data = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&data, &size);
  EXPECT_NE(stream, nullptr);
  fill(stream);
  if (stream != nullptr) std::fclose(stream);
  std::string out(data != nullptr ? data : "", size);
  std::free(data);
  return out;
#endif
}

}  // namespace orvtest

#endif
