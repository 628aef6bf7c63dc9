// Windows implementation of the platform services.

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform.h"
#include "platform_names.h"
#include "platform_utf8.h"

namespace platform {

namespace {

// The C runtime's number for a system error, for callers that report errno.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_PIPE_BUSY:  // a pipe whose every end is taken
      return ENXIO;
    default:
      return EIO;
  }
}

bool is_folder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The status of what a path names, without opening it. Devices and pipes
// have none: the system reports them as no file at all.
bool file_status(const std::wstring& path, WIN32_FILE_ATTRIBUTE_DATA& status) {
  return !path.empty() && GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &status) != 0;
}

bool status_is_regular(const WIN32_FILE_ATTRIBUTE_DATA& status) {
  return (status.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens a regular file for reading; INVALID_HANDLE_VALUE for anything else.
// Its status is looked at first, so that no device or pipe is opened; the
// type of the open handle decides, so nothing can be swapped in between.
HANDLE open_regular(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA status{};
  if (!file_status(path, status) || !status_is_regular(status)) return INVALID_HANDLE_VALUE;
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE && GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

// A C stream on a system handle; the handle goes with the stream, and is
// closed when no stream can be made.
std::FILE* stream_of(HANDLE file, int flags, const char* mode) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags);
  if (fd < 0) {
    CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, mode);
  if (stream == nullptr) _close(fd);
  return stream;
}

}  // namespace

// ---------------------------------------------------------------- registry

struct RegistryKey {
  HKEY key;
};

// No file is read, so there is nothing to share between opens.
RegistryReading::RegistryReading() = default;
RegistryReading::~RegistryReading() = default;

RegistryKey* registry_open(Hive hive, const std::wstring& path) {
  HKEY base = hive == Hive::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  std::wstring subkey = path;
  wchar_t root[1024];
  const DWORD length = GetEnvironmentVariableW(L"ORV_REGISTRY_ROOT", root, 1024);
  if (length >= 1024) return nullptr;  // a root that is no key name reads as an empty registry
  if (length > 0) {
    subkey = std::wstring(root, length) +
             (hive == Hive::current_user ? L"\\HKEY_CURRENT_USER" : L"\\HKEY_LOCAL_MACHINE") +
             (path.empty() ? L"" : L"\\" + path);
    base = HKEY_CURRENT_USER;
  }
  HKEY key = nullptr;
  if (RegOpenKeyExW(base, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  return new RegistryKey{key};
}

bool registry_read_number(const RegistryKey* key, const std::wstring& name, std::uint32_t& value) {
  if (key == nullptr) return false;
  DWORD type = 0, number = 0, size = sizeof number;
  if (RegQueryValueExW(key->key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&number),
                       &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof number) {
    return false;
  }
  value = number;
  return true;
}

bool registry_read_text(const RegistryKey* key, const std::wstring& name, std::size_t buffer_bytes,
                        std::wstring& value) {
  if (key == nullptr) return false;
  const std::size_t bytes = std::min<std::size_t>(buffer_bytes, MAXDWORD - 1) & ~std::size_t(1);
  std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
  DWORD type = 0, size = static_cast<DWORD>(bytes);
  if (RegQueryValueExW(key->key, name.c_str(), nullptr, &type,
                       reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return false;
  }
  // The text ends at its first NUL; one stored without must still leave
  // room for it.
  const std::size_t units = size / sizeof(wchar_t);
  const auto end = std::find(buffer.begin(), buffer.begin() + units, L'\0');
  const auto length = static_cast<std::size_t>(end - buffer.begin());
  if ((length + 1) * sizeof(wchar_t) > buffer_bytes) return false;
  value.assign(buffer.data(), length);
  return true;
}

void registry_close(RegistryKey* key) {
  if (key == nullptr) return;
  RegCloseKey(key->key);
  delete key;
}

// ---------------------------------------------------------------- libraries

LibraryHandle load_library(const std::wstring& path) {
  // A library that fails to load must not stop the host with a message box.
  DWORD before = 0;
  const bool quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &before) != 0;
  const HMODULE module = path.empty() ? nullptr : LoadLibraryW(path.c_str());
  if (quiet) SetThreadErrorMode(before, nullptr);
  return reinterpret_cast<LibraryHandle>(module);
}

void* library_symbol(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  const FARPROC symbol = GetProcAddress(static_cast<HMODULE>(library), name);
  return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(symbol));
}

void free_library(LibraryHandle library) {
  if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

// ---------------------------------------------------------------- processes and time

bool start_process(const std::wstring& path) {
  if (path.empty()) return false;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // No command line, no inherited handles, the caller's environment and
  // folder; the program runs on its own and is never waited for.
  if (!CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

void sleep_ms(unsigned milliseconds) { Sleep(milliseconds); }

std::uint32_t tick_count_ms() { return GetTickCount(); }

bool time_of_day_text(std::string& text) {
  wchar_t buffer[200];
  const int n = GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, nullptr, L"HH':'mm':'ss", buffer, 200);
  if (n <= 0) return false;
  text = wide_to_ansi(std::wstring_view(buffer, static_cast<std::size_t>(n - 1)));
  return true;
}

// ---------------------------------------------------------------- files and paths

std::FILE* open_file(const std::wstring& path, const char* mode) {
  const bool update = std::strchr(mode, '+') != nullptr;
  DWORD access = 0, disposition = 0;
  int flags = std::strchr(mode, 'b') != nullptr ? _O_BINARY : _O_TEXT;
  switch (mode[0]) {
    case 'r':
      access = GENERIC_READ | (update ? GENERIC_WRITE : 0);
      disposition = OPEN_EXISTING;
      flags |= update ? _O_RDWR : _O_RDONLY;
      break;
    case 'w':
    case 'a':
      // Emptied only once it is known to be a file: see below.
      access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
      disposition = OPEN_ALWAYS;
      flags |= (update ? _O_RDWR : _O_WRONLY) | (mode[0] == 'a' ? _O_APPEND : 0);
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  if (path.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  const HANDLE file = CreateFileW(path.c_str(), access, share_all, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A folder is no file; the system only says that access was denied.
    errno = error == ERROR_ACCESS_DENIED && is_folder(path) ? EISDIR : errno_of(error);
    return nullptr;
  }
  const DWORD type = GetFileType(file);
  int refused = 0;
  if (type == FILE_TYPE_PIPE) {
    // Writes into a pipe wait for its reader, reads for its writer.
    refused = ENXIO;
  } else if (type == FILE_TYPE_DISK && mode[0] == 'w' && !SetEndOfFile(file)) {
    refused = errno_of(GetLastError());
  }
  if (refused != 0) {
    CloseHandle(file);
    errno = refused;
    return nullptr;
  }
  return stream_of(file, flags, mode);
}

PathKind path_kind(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA status{};
  if (!file_status(path, status)) {
    const DWORD error = GetLastError();
    // A device or a pipe is there, but has no status.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || path.empty()
               ? PathKind::missing
               : PathKind::other;
  }
  if ((status.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::folder;
  // A link is no file of its own: replacing it would cut the link.
  if ((status.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return PathKind::other;
  }
  return PathKind::regular;
}

FileReplacement::~FileReplacement() { abandon(); }

void FileReplacement::fail(int error) { reason_ = std::strerror(error == 0 ? EIO : error); }

bool FileReplacement::open(const std::wstring& target) {
  abandon();
  reason_.clear();
  keepMode_ = false;
  WIN32_FILE_ATTRIBUTE_DATA status{};
  if (file_status(target, status)) {
    if ((status.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      fail(EISDIR);
      return false;
    }
    if (!status_is_regular(status)) {
      reason_ = "not a regular file";
      return false;
    }
  } else {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) {
      // A device or a pipe has no status; a folder that is missing has no
      // room for the file.
      if (error == ERROR_PATH_NOT_FOUND || target.empty()) {
        fail(ENOENT);
      } else {
        reason_ = "not a regular file";
      }
      return false;
    }
  }
  const std::size_t slash = last_separator(target);
  const std::wstring folder =
      slash == std::wstring::npos ? std::wstring() : target.substr(0, slash + 1);
  const std::wstring base = slash == std::wstring::npos ? target : target.substr(slash + 1);
  if (base.empty()) {
    fail(ENOENT);
    return false;
  }
  static unsigned long counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring name =
        folder + names::name_beside(base,
                                    names::base36<std::wstring>(GetCurrentProcessId()) + L"-" +
                                        names::base36<std::wstring>(++counter),
                                    [](wchar_t c) { return utf::is_low_surrogate(utf::unit(c)); });
    // Exclusive: never write into a file that someone else made.
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      fail(errno_of(error));
      return false;
    }
    stream_ = stream_of(file, _O_WRONLY | _O_BINARY, "wb");
    if (stream_ == nullptr) {
      fail(errno);
      DeleteFileW(name.c_str());
      return false;
    }
    written_ = name;
    replaced_ = target;
    return true;
  }
  fail(EEXIST);
  return false;
}

bool FileReplacement::commit() {
  if (stream_ == nullptr) {
    fail(EBADF);
    return false;
  }
  std::FILE* stream = stream_;
  stream_ = nullptr;
  const std::wstring written = written_;
  written_.clear();
  const bool failedBefore = std::ferror(stream) != 0;
  int error = std::fflush(stream) != 0 ? (errno != 0 ? errno : EIO) : 0;
  // A write that failed while the stream flushed on its own took its
  // reason with it.
  if (error == 0 && failedBefore) error = EIO;
  if (error == 0 && !FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))))) {
    error = errno_of(GetLastError());
  }
  if (std::fclose(stream) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  // ReplaceFileW would keep more of the old file, but fails on relative paths
  // under Wine; the new file is on the disk, so the move is all that is left.
  if (error == 0 && !MoveFileExW(written.c_str(), replaced_.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = errno_of(GetLastError());
  }
  if (error != 0) {
    DeleteFileW(written.c_str());
    fail(error);
    return false;
  }
  return true;
}

void FileReplacement::abandon() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (!written_.empty()) DeleteFileW(written_.c_str());
  written_.clear();
}

std::FILE* open_regular_file(const std::wstring& path) {
  const HANDLE file = open_regular(path);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return stream_of(file, _O_RDONLY | _O_TEXT, "r");
}

std::FILE* redirect_standard_output() {
  std::fflush(stdout);
  const int own = _dup(_fileno(stdout));
  if (own < 0) return nullptr;
  // The caller's bytes go out as they are: no line ends are added.
  _setmode(own, _O_BINARY);
  std::FILE* stream = _fdopen(own, "wb");
  if (stream == nullptr) {
    _close(own);
    return nullptr;
  }
  _dup2(_fileno(stderr), _fileno(stdout));
  return stream;
}

bool read_regular_file(const std::wstring& path, std::size_t max_bytes, std::string& bytes) {
  bytes.clear();
  const HANDLE file = open_regular(path);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart >= 0 &&
            static_cast<std::uint64_t>(size.QuadPart) <= max_bytes;
  std::size_t used = 0;
  if (ok) {
    // One byte more than the file held shows that it has grown since.
    bytes.resize(static_cast<std::size_t>(size.QuadPart) + 1);
    for (;;) {
      if (used == bytes.size()) bytes.resize(std::max(used + 1, std::min(max_bytes, 2 * used)));
      DWORD got = 0;
      const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - used, 1u << 30));
      if (!ReadFile(file, &bytes[used], ask, &got, nullptr)) {
        ok = false;
        break;
      }
      if (got == 0) break;
      used += got;
      if (used > max_bytes) {
        ok = false;
        break;
      }
    }
  }
  CloseHandle(file);
  bytes.resize(ok ? used : 0);
  if (!ok) bytes.shrink_to_fit();
  return ok;
}

bool regular_file_readable(const std::wstring& path) {
  // Opened for reading and shared with everyone, as a reader would.
  const HANDLE file = open_regular(path);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

std::uint64_t regular_file_size(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA status{};
  if (!file_status(path, status) || !status_is_regular(status)) return 0;
  return (static_cast<std::uint64_t>(status.nFileSizeHigh) << 32) | status.nFileSizeLow;
}

std::size_t last_separator(const std::wstring& path) { return path.find_last_of(L"\\/"); }

// ---------------------------------------------------------------- text

namespace {

// The conversion into the ANSI code page: decomposed letters are composed,
// and a character without a form of its own becomes the default character
// rather than a look-alike (a fullwidth solidus must not become a path
// separator). A UTF-8 code page takes no flags.
int to_ansi(std::wstring_view text, char* out, int size) {
  const int units = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_ACP, WC_COMPOSITECHECK | WC_NO_BEST_FIT_CHARS, text.data(),
                                    units, out, size, nullptr, nullptr);
  if (n == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
    return WideCharToMultiByte(CP_ACP, 0, text.data(), units, out, size, nullptr, nullptr);
  }
  return n;
}

// The text with every character beyond the Basic Multilingual Plane and
// every lone surrogate as U+FFFD, so that each becomes one default
// character (Wine makes two of a pair).
std::wstring plane_zero(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  utf::for_each_scalar(text, [&](std::uint32_t c) {
    out.push_back(static_cast<wchar_t>(c > 0xFFFF ? utf::replacement_char : c));
  });
  return out;
}

}  // namespace

bool wide_to_ansi(std::wstring_view whole, std::string& out, std::size_t max_bytes) {
  out.clear();
  const std::wstring plane = plane_zero(whole);
  const std::wstring_view text = plane;
  if (text.size() > static_cast<std::size_t>(INT_MAX) / 4) return false;
  const int n = text.empty() ? 0 : to_ansi(text, nullptr, 0);
  if (n < 0 || (n == 0 && !text.empty()) || !utf::fits(std::string(), max_bytes) ||
      static_cast<std::size_t>(n) > max_bytes - 1) {
    return false;
  }
  out.resize(static_cast<std::size_t>(n));
  if (n > 0 && to_ansi(text, &out[0], n) != n) {
    out.clear();
    return false;
  }
  return true;
}

std::wstring ansi_to_wide(const std::string& text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return std::wstring();
  const int bytes = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), bytes, &out[0], n);
  return out;
}

}  // namespace platform
