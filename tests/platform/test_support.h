// Helpers shared by the platform and installation tests: an own registry
// (a file on POSIX, a scratch key on Windows) and the mark left by
// mark_program, beside the common helpers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "TestSupport.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cwchar>
#endif

namespace test_support {

using orvtest::read_file;
using orvtest::TempDir;
using orvtest::write_file;

#ifdef _WIN32

// The registry of a test on Windows: a scratch key of its own below
// HKEY_CURRENT_USER\Software\OrvTest, named by ORV_REGISTRY_ROOT while it
// lives and deleted with everything below it when it goes. write() puts the
// keys and values of a .reg body there (and the text into the file at
// path(), as on POSIX).
class RegistryFile {
 public:
  explicit RegistryFile(std::string path)
      : path_(std::move(path)), root_(next_root()), env_("ORV_REGISTRY_ROOT", root_) {}
  RegistryFile(const RegistryFile&) = delete;
  RegistryFile& operator=(const RegistryFile&) = delete;
  ~RegistryFile() { remove(); }

  // Replaces what the scratch key holds with the keys of body: headers
  // [HKEY_CURRENT_USER\...] and [HKEY_LOCAL_MACHINE\...], values
  // "Name"="text" (with the escapes \\ and \"), "Name"=dword:xxxxxxxx and
  // @= for the default value. Other lines are skipped.
  void write(const std::string& body) const {
    write_file(path_, "Windows Registry Editor Version 5.00\r\n\r\n" + body);
    remove();
    HKEY key = nullptr;
    std::size_t at = 0;
    while (at < body.size()) {
      std::size_t end = body.find('\n', at);
      if (end == std::string::npos) end = body.size();
      std::wstring line = wide(body.substr(at, end - at));
      at = end + 1;
      const std::size_t first = line.find_first_not_of(L" \t");
      line.erase(0, first == std::wstring::npos ? line.size() : first);
      while (!line.empty() && (line.back() == L'\r' || line.back() == L' ')) line.pop_back();
      if (line.empty()) continue;
      if (line.front() == L'[') {
        if (key != nullptr) RegCloseKey(key);
        key = line.back() == L']' ? create_key(line.substr(1, line.size() - 2)) : nullptr;
      } else if (key != nullptr) {
        set_value(key, line);
      }
    }
    if (key != nullptr) RegCloseKey(key);
  }
  const std::string& path() const { return path_; }
  // The scratch key, below HKEY_CURRENT_USER.
  const std::string& root() const { return root_; }

 private:
  static std::string next_root() {
    static int count = 0;
    return "Software\\OrvTest\\" + std::to_string(GetCurrentProcessId()) + "_" +
           std::to_string(++count);
  }
  static std::wstring wide(const std::string& text) {
    std::wstring out(text.size(), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      &out[0], static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
  }
  void remove() const { RegDeleteTreeW(HKEY_CURRENT_USER, wide(root_).c_str()); }
  // Creates the key of a header below the scratch key; null for a hive the
  // platform does not read.
  HKEY create_key(const std::wstring& path) const {
    const std::size_t cut = path.find(L'\\');
    const std::wstring hive = path.substr(0, cut);
    if (_wcsicmp(hive.c_str(), L"HKEY_CURRENT_USER") != 0 &&
        _wcsicmp(hive.c_str(), L"HKEY_LOCAL_MACHINE") != 0) {
      return nullptr;
    }
    const std::wstring name = wide(root_) + L"\\" + path;
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    return key;
  }
  // A quoted .reg text from line[i] on; i ends after its closing quote.
  static bool quoted(const std::wstring& line, std::size_t& i, std::wstring& out) {
    if (i >= line.size() || line[i] != L'"') return false;
    for (++i; i < line.size(); ++i) {
      if (line[i] == L'"') {
        ++i;
        return true;
      }
      if (line[i] == L'\\' && ++i >= line.size()) return false;
      out.push_back(line[i]);
    }
    return false;
  }
  static void set_value(HKEY key, const std::wstring& line) {
    std::wstring name;
    std::size_t i = 0;
    if (line.front() == L'@') {
      i = 1;
    } else if (!quoted(line, i, name)) {
      return;
    }
    if (i >= line.size() || line[i] != L'=') return;
    ++i;
    std::wstring text;
    if (quoted(line, i, text)) {
      RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    } else if (_wcsnicmp(line.c_str() + i, L"dword:", 6) == 0) {
      const DWORD number = static_cast<DWORD>(std::wcstoul(line.c_str() + i + 6, nullptr, 16));
      RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                     sizeof number);
    }
  }

  std::string path_;
  std::string root_;
  orvtest::ScopedEnv env_;
};

#else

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

#endif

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
