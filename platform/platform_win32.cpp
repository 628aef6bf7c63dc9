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
    case ERROR_UNABLE_TO_REMOVE_REPLACED:  // the replace call could not take its place
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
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

namespace {

// The folder part of a path, with its last separator, or its drive ("C:")
// where it names a file in that drive's current folder; empty for a bare
// name.
std::wstring folder_of(const std::wstring& path) {
  const std::size_t slash = last_separator(path);
  if (slash != std::wstring::npos) return path.substr(0, slash + 1);
  const wchar_t drive = path.size() >= 2 && path[1] == L':' ? (path[0] | 0x20) : 0;
  return drive >= L'a' && drive <= L'z' ? path.substr(0, 2) : std::wstring();
}

// The path of an open file as the system knows it, past every link; the
// given path when the system cannot tell.
std::wstring final_path(HANDLE file, const std::wstring& given) {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD n = GetFinalPathNameByHandleW(file, &path[0], static_cast<DWORD>(path.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) break;
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n + 1);
  }
  return given;
}

// Writes the whole of bytes at the file's position. 0, or the system's
// reason as a runtime number: a write that takes a part (Wine's, on a disk
// that fills) is followed by one for the rest, which tells why.
int write_all(HANDLE file, const char* bytes, DWORD size) {
  while (size > 0) {
    DWORD put = 0;
    if (!WriteFile(file, bytes, size, &put, nullptr)) return errno_of(GetLastError());
    if (put == 0) return EIO;
    bytes += put;
    size -= put;
  }
  return 0;
}

// Why writing at the end of a file that a stream failed to write fails,
// asked of the system with one byte more (the file goes anyway): the
// runtime keeps no reason for a write that took only a part.
int write_failure_reason(HANDLE file) {
  const LARGE_INTEGER none{};
  if (!SetFilePointerEx(file, none, nullptr, FILE_END)) return errno_of(GetLastError());
  const int error = write_all(file, "", 1);
  return error != 0 ? error : EIO;
}

// Makes the file take the room of size bytes without changing its size or
// its data, so that a disk without that room fails before the earlier
// content is touched. 0, or the system's reason as a runtime number; a file
// system that cannot reserve room (Wine's) goes on without.
int reserve_room(HANDLE file, std::uint64_t size) {
  LARGE_INTEGER now{};
  if (!GetFileSizeEx(file, &now)) return errno_of(GetLastError());
  // The room of what the file holds is its own; a smaller allocation would
  // cut it.
  if (size <= static_cast<std::uint64_t>(now.QuadPart)) return 0;
  FILE_ALLOCATION_INFO room{};
  room.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (SetFileInformationByHandle(file, FileAllocationInfo, &room, sizeof room)) return 0;
  const DWORD error = GetLastError();
  const bool cannot = error == ERROR_CALL_NOT_IMPLEMENTED || error == ERROR_NOT_SUPPORTED ||
                      error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER;
  return cannot ? 0 : errno_of(error);
}

// Copies the whole file from over the file to, cuts it there and syncs it.
// 0, or the system's reason as a runtime number.
int copy_in_place(HANDLE from, HANDLE to) {
  char buffer[1 << 16];
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(to, start, nullptr, FILE_BEGIN)) return errno_of(GetLastError());
  std::uint64_t at = 0;
  for (;;) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!ReadFile(from, buffer, sizeof buffer, &got, &where)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      return errno_of(error);
    }
    if (got == 0) break;
    if (const int error = write_all(to, buffer, got)) return error;
    at += got;
  }
  if (!SetEndOfFile(to) || !FlushFileBuffers(to)) return errno_of(GetLastError());
  return 0;
}

// What identifies a file or folder: its volume and its index there. Only
// what has a status is opened, so that no pipe is connected to.
bool file_identity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
  WIN32_FILE_ATTRIBUTE_DATA status{};
  if (!file_status(path, status)) return false;
  const HANDLE file = CreateFileW(path.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  return known;
}

bool same_identity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// The full path of a path, by the current folders.
std::wstring full_path(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD n =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
    if (n == 0) return std::wstring();
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n);
  }
  return std::wstring();
}

// File attributes that the user sets and a replaced file keeps; the archive
// mark is the system's.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// A path as a user would type it: without the "\\?\" that the system's
// final path begins with, where the path means the same without it (it is
// short enough, and no part of it is one the system would read otherwise).
std::wstring user_path(const std::wstring& path) {
  std::wstring plain;
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
    plain = L"\\\\" + path.substr(8);
  } else if (path.compare(0, 4, L"\\\\?\\") == 0 && path.size() > 6 && path[5] == L':') {
    plain = path.substr(4);
  } else {
    return path;
  }
  return plain.size() < MAX_PATH && full_path(plain) == plain ? plain : path;
}

}  // namespace

FileReplacement::~FileReplacement() { abandon(); }

void FileReplacement::fail(int error) { reason_ = std::strerror(error == 0 ? EIO : error); }

// No handle of the target is held on Windows.
void FileReplacement::release_target() { target_ = -1; }

bool FileReplacement::open(const std::wstring& target) {
  abandon();
  reason_.clear();
  elsewhere_ = false;
  // A name with a colon after its drive names a stream of a file, which is
  // no file of its own.
  if (target.find(L':', folder_of(target).size()) != std::wstring::npos) {
    reason_ = "not a regular file";
    return false;
  }
  WIN32_FILE_ATTRIBUTE_DATA status{};
  const bool exists = file_status(target, status);
  if (exists) {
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
  std::wstring replaced = target;
  if (exists) {
    // Opened for writing as the runtime's "w" would be, which the read-only
    // attribute refuses, but without emptying it; through a link to the file
    // it names, which is the one replaced.
    const HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, share_all, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      fail(errno_of(GetLastError()));
      return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      reason_ = "not a regular file";
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      // Where the system lets the owner open it all the same (Wine, as root).
      fail(EACCES);
    }
    if (!reason_.empty()) {
      CloseHandle(file);
      return false;
    }
    replaced = final_path(file, target);
    // Not held: while it is open for writing, nobody may open it but with
    // leave to write it as well.
    CloseHandle(file);
  }
  const std::wstring folder = folder_of(replaced);
  const std::wstring base = replaced.substr(folder.size());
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
    // Exclusive: never write into a file that someone else made. Read back
    // when it is copied in place.
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    replaced_ = replaced;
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
  const std::wstring written = written_;
  // Nothing below throws but the reason's text.
  std::FILE* stream = stream_;
  stream_ = nullptr;
  written_.clear();
  const HANDLE data = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  const bool failedBefore = std::ferror(stream) != 0;
  // The runtime's errno after a failed write can be stale; the system tells.
  int error = std::fflush(stream) != 0 || failedBefore ? write_failure_reason(data) : 0;
  if (error == 0 && !FlushFileBuffers(data)) error = errno_of(GetLastError());
  BY_HANDLE_FILE_INFORMATION now{};
  const bool exists = file_identity(replaced_, now);
  // Every name of a file with more than one sees the new content only when
  // it goes into the file itself.
  const bool inPlace = exists && now.nNumberOfLinks > 1;
  bool kept = false;
  if (error == 0 && inPlace) {
    const HANDLE target = CreateFileW(replaced_.c_str(), GENERIC_WRITE, share_all, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER size{};
    if (target == INVALID_HANDLE_VALUE || !GetFileSizeEx(data, &size)) {
      error = errno_of(GetLastError());
    } else {
      error = reserve_room(target, static_cast<std::uint64_t>(size.QuadPart));
      if (error == 0) {
        error = copy_in_place(data, target);
        // The target may hold a part of the new content now: the complete
        // file stays for the user.
        kept = error != 0;
      }
    }
    if (target != INVALID_HANDLE_VALUE) CloseHandle(target);
  }
  if (std::fclose(stream) != 0 && error == 0) error = EIO;
  if (error == 0 && !inPlace && exists) {
    // The marks are exactly the target's, and set even where the file
    // seems to have them: Wine shows the file beside it as hidden for the
    // dot its name begins with, which the name it takes has not.
    const DWORD own = GetFileAttributesW(written.c_str());
    const DWORD marks = (own & ~kept_attributes) | (now.dwFileAttributes & kept_attributes);
    if (own == INVALID_FILE_ATTRIBUTES || !SetFileAttributesW(written.c_str(), marks)) {
      error = errno_of(GetLastError());
    }
  }
  // The system's replace call keeps what else the user set on the target
  // (its security, its streams); it takes the target's final path, which
  // Wine needs whole.
  // When the replace call fails after the target left its name (it says
  // so), the new file takes the name if it can, and is kept otherwise.
  bool moved_away = false;
  if (error == 0 && !inPlace &&
      !(exists ? ReplaceFileW(replaced_.c_str(), written.c_str(), nullptr, 0, nullptr, nullptr)
               : MoveFileExW(written.c_str(), replaced_.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))) {
    const DWORD why = GetLastError();
    moved_away = exists && (why == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
                            why == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
    if (!moved_away || !MoveFileExW(written.c_str(), replaced_.c_str(), MOVEFILE_WRITE_THROUGH)) {
      error = errno_of(why);
    }
  }
  kept = kept || (moved_away && error != 0);
  if (!kept && (error != 0 || inPlace)) DeleteFileW(written.c_str());
  if (error != 0) {
    fail(error);
    if (kept) {
      reason_ += std::string(moved_away ? "; the earlier file left its name"
                                        : "; the file is written only in part") +
                 ", the complete file is kept as \"" + wide_to_utf8(user_path(written)) + "\"";
    }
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

bool same_file(const std::wstring& a, const std::wstring& b) {
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  const bool hasA = file_identity(a, first);
  const bool hasB = file_identity(b, second);
  if (hasA || hasB) return hasA && hasB && same_identity(first, second);
  WIN32_FILE_ATTRIBUTE_DATA status{};
  if (a.empty() || b.empty() || file_status(a, status) || file_status(b, status)) return false;
  // Neither exists: the same name, whatever its case, in the same folder.
  const std::wstring fullA = full_path(a), fullB = full_path(b);
  const std::wstring folderA = folder_of(fullA), folderB = folder_of(fullB);
  const std::wstring nameA = fullA.substr(folderA.size()), nameB = fullB.substr(folderB.size());
  return !nameA.empty() &&
         CompareStringOrdinal(nameA.c_str(), static_cast<int>(nameA.size()), nameB.c_str(),
                              static_cast<int>(nameB.size()), TRUE) == CSTR_EQUAL &&
         file_identity(folderA, first) && file_identity(folderB, second) &&
         same_identity(first, second);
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

// The conversion into a code page: decomposed letters are composed, and a
// character without a form of its own becomes the default character rather
// than a look-alike (a fullwidth solidus must not become a path separator).
// A UTF-8 code page takes no flags.
int to_code_page(UINT code_page, std::wstring_view text, char* out, int size) {
  const int units = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(code_page, WC_COMPOSITECHECK | WC_NO_BEST_FIT_CHARS,
                                    text.data(), units, out, size, nullptr, nullptr);
  if (n == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
    return WideCharToMultiByte(code_page, 0, text.data(), units, out, size, nullptr, nullptr);
  }
  return n;
}

// The text with every lone surrogate as U+FFFD and, but where the code page
// is UTF-8, which has a form for it, every character beyond the Basic
// Multilingual Plane too: each becomes one default character (Wine makes two
// of a pair).
std::wstring convertible(std::wstring_view text, UINT code_page) {
  std::wstring out;
  out.reserve(text.size());
  utf::for_each_scalar(text, [&](std::uint32_t c) {
    if (code_page == CP_UTF8) {
      utf::append_scalar(out, c);
    } else {
      out.push_back(static_cast<wchar_t>(c > 0xFFFF ? utf::replacement_char : c));
    }
  });
  return out;
}

}  // namespace

bool wide_to_code_page(std::wstring_view whole, unsigned code_page, std::string& out,
                       std::size_t max_bytes) {
  out.clear();
  const std::wstring units = convertible(whole, code_page);
  const std::wstring_view text = units;
  if (text.size() > static_cast<std::size_t>(INT_MAX) / 4) return false;
  const int n = text.empty() ? 0 : to_code_page(code_page, text, nullptr, 0);
  if (n < 0 || (n == 0 && !text.empty()) || !utf::fits(std::string(), max_bytes) ||
      static_cast<std::size_t>(n) > max_bytes - 1) {
    return false;
  }
  out.resize(static_cast<std::size_t>(n));
  if (n > 0 && to_code_page(code_page, text, &out[0], n) != n) {
    out.clear();
    return false;
  }
  return true;
}

bool wide_to_ansi(std::wstring_view text, std::string& out, std::size_t max_bytes) {
  return wide_to_code_page(text, GetACP(), out, max_bytes);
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
