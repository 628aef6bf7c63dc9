// Operating-system services of the scene library and the plug-in.
//
// One interface, one implementation per platform. On POSIX the registry is a
// text file in the registry editor's export format, the ANSI code page is
// Windows-1252 and paths use '/'. On Windows they are the system's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// ---------------------------------------------------------------- registry

enum class Hive { current_user, local_machine };

// An open registry key: a snapshot of the key's values, taken when opened.
// On POSIX the registry is the file named by $ORV_REGISTRY_FILE, else
// $HOME/.config/orvane/registry.reg, read afresh on every open (see
// RegistryReading); a missing file, a path that is no regular file and a file
// larger than max_registry_file_bytes are an empty registry, and a line it
// cannot read is skipped.
// On Windows it is the system's registry, and the key is the system's open
// key: its values are read when asked for. When $ORV_REGISTRY_ROOT names a
// key below HKEY_CURRENT_USER (read afresh on every open), the hives are its
// subkeys "HKEY_CURRENT_USER" and "HKEY_LOCAL_MACHINE" instead.
struct RegistryKey;

// Largest registry file read. The installation keys take a few hundred bytes;
// the bound keeps a wrong path (a disk image, /dev/zero) from costing memory.
constexpr std::size_t max_registry_file_bytes = std::size_t(32) << 20;

// While one lives on a thread, the registry opens of that thread share one
// reading of the registry file, taken at the first open: a lookup that opens
// many keys reads and parses the file once and sees one state of it. On
// Windows it does nothing: there is no file, and the system reads each key
// as it is opened.
class RegistryReading {
 public:
  RegistryReading();
  ~RegistryReading();
  RegistryReading(const RegistryReading&) = delete;
  RegistryReading& operator=(const RegistryReading&) = delete;
};

// Opens a key by its path below the hive (read-only). Names are compared
// without regard to case; a trailing backslash is allowed. A key exists when
// it or any key below it is recorded (on Windows: when it exists). Null when
// there is no such key.
RegistryKey* registry_open(Hive hive, const std::wstring& path);

// Reads a 32-bit number value (a dword). False when the value is missing or
// holds text.
bool registry_read_number(const RegistryKey* key, const std::wstring& name, std::uint32_t& value);

// Reads a text value as if into a buffer of buffer_bytes bytes of UTF-16 text.
// False when the value is missing, is a number, or does not fit with its
// terminating NUL; value is then left untouched.
bool registry_read_text(const RegistryKey* key, const std::wstring& name, std::size_t buffer_bytes,
                        std::wstring& value);

// Closes a key; null is allowed.
void registry_close(RegistryKey* key);

struct RegistryKeyCloser {
  void operator()(RegistryKey* key) const { registry_close(key); }
};
using RegistryKeyPtr = std::unique_ptr<RegistryKey, RegistryKeyCloser>;

// ---------------------------------------------------------------- libraries

using LibraryHandle = void*;

// Null when the library cannot be loaded.
LibraryHandle load_library(const std::wstring& path);
// Null when the symbol is missing or the handle is null.
void* library_symbol(LibraryHandle library, const char* name);
// Null is allowed.
void free_library(LibraryHandle library);

// ---------------------------------------------------------------- processes and time

// Starts the program at path with no arguments, in the caller's environment
// and current folder, inheriting no open files but the standard streams. The
// process is detached: not waited for and never left as a zombie, and the
// caller's signal handling is untouched. True when the program was started.
bool start_process(const std::wstring& path);

void sleep_ms(unsigned milliseconds);

// Milliseconds since an arbitrary start, wrapping at 2^32.
std::uint32_t tick_count_ms();

// The local time of day as "HH:mm:ss" (24-hour, two digits each) in the
// user's locale. False on failure.
bool time_of_day_text(std::string& text);

// ---------------------------------------------------------------- files and paths

// Opens a file by wide path with a C runtime mode ("rb", "a", "w", ...).
// Null, with errno set, for a folder and for a FIFO or socket, which are
// never waited on: writing into one would hold the caller until another
// process read it.
std::FILE* open_file(const std::wstring& path, const char* mode);

// Reads a whole regular file of at most max_bytes bytes into bytes. False,
// with bytes emptied, when the path names no regular file (a folder, FIFO,
// socket or device), cannot be read or holds more. Never blocks on what it
// finds at the path.
bool read_regular_file(const std::wstring& path, std::size_t max_bytes, std::string& bytes);

// True when path names a regular file that this process may read. Only the
// file's status is looked at: a FIFO, a socket or a device is never opened.
bool regular_file_readable(const std::wstring& path);

// Size of a regular file from its status; 0 for anything else.
std::uint64_t regular_file_size(const std::wstring& path);

// What a path names: nothing (or nothing that can be told), a regular file,
// a folder, or something else (a device, a pipe, a link to a file).
enum class PathKind { missing, regular, folder, other };
PathKind path_kind(const std::wstring& path);

// Opens a regular file for reading in text mode. Null for anything else at
// the path (a folder, a FIFO, a socket, a device), which is never waited on
// or read: what is opened is what was checked.
std::FILE* open_regular_file(const std::wstring& path);

// A file written whole before it takes its target's place, so that a write
// that fails half-way (a full disk) leaves the earlier file whole, and never
// at the cost of what the user set on the earlier file:
// - A target that exists but that this process may not write (permission
//   bits, Windows' read-only attribute) is refused before anything is
//   written, as is anything that is no regular file (a folder, a FIFO, a
//   device, a Windows alternate data stream: nothing is opened there).
// - A symbolic link at the target stays a link: the file it names is the one
//   replaced. On POSIX the target is opened by the path as given, as a
//   shell's "> file" opens it, so the system applies the protections it
//   keeps (a link or a file that another user left in a shared sticky folder
//   is refused where the system protects them); a link that dangles makes
//   the file it names there, which goes again when the replacement is not
//   committed.
// - Usually the new file is written beside the target, given what the user
//   set on the target and synced, then put in its place: on POSIX the
//   target's owner and group where the system lets this process set them,
//   its extended attributes (its access control list among them) and its
//   permission bits, then renamed, and the folder synced; on Windows its
//   hidden and system attributes (the archive mark is the system's), then
//   the system's replace call keeps the rest (its security, its streams).
// - Otherwise the complete new file is written and synced beside the target,
//   then copied into the target in place and synced, then removed: for a
//   target with more than one hard link, so that every name sees it, and on
//   POSIX for a target this process may write whose attributes the new file
//   cannot be given, in a folder where the file beside it cannot be made
//   (then it is written in the temporary folder), or that cannot be renamed
//   over (a sticky folder holding another user's file, a file with a file
//   system mounted on it). The target is first made to take the room of the
//   new content where the file system can (its size and data untouched), so
//   that a disk without room fails before the earlier content is touched.
//   When the copy fails all the same, the target holds a part of the new
//   content and the complete file stays where it was written; the reason
//   names it.
// The name of the file written beside the target is no longer than the
// target's (or a dozen bytes), so it fits wherever the target's name fits.
class FileReplacement {
 public:
  FileReplacement() = default;
  // Abandons a replacement that was not committed.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Checks the target and creates the new file, open for binary writing.
  // False, with reason() set, when the target is refused (see above) or the
  // new file cannot be made.
  bool open(const std::wstring& target);
  // The open stream; null before open and after commit or abandon.
  std::FILE* stream() const { return stream_; }
  // Writes out and closes the stream, makes the data reach the disk and puts
  // it in the target's place as described above. False, with reason() set,
  // when any step or an earlier write failed; the new file is then removed
  // and the target holds what it held before, but for a copy in place that
  // failed part-way (see above), and on Windows a replace call that failed
  // after the target left its name: there the complete file is kept and the
  // reason names it.
  bool commit();
  // Closes the stream and removes the new file; the target is untouched.
  void abandon();
  // The system's reason for the last failure, as text.
  const std::string& reason() const { return reason_; }

 private:
  void fail(int error);
  // Releases the target opened by open(); an empty file that open() made
  // through a dangling link goes with it unless it was committed (POSIX).
  void release_target();

  std::FILE* stream_ = nullptr;
  std::wstring written_;   // the new file
  std::wstring replaced_;  // the file it replaces: the target, or what its link names
  // The existing target, held open for writing from open() on (POSIX; a
  // handle held on Windows would keep others from opening the file); -1 when
  // there is none.
  std::intptr_t target_ = -1;
  // The new file lies elsewhere than beside the target (POSIX): it can only
  // be copied in place.
  bool elsewhere_ = false;
  // open() made the target through a link that dangled (POSIX).
  bool made_ = false;
  std::string reason_;
};

// True when the two paths name the same file: one file, however the paths
// are spelled and whatever links lead there, or, where neither exists yet,
// the same name in the same folder (without regard to case on Windows), so
// that writing the one would write the other.
bool same_file(const std::wstring& a, const std::wstring& b);

// Gives the caller a stream of its own on the process's standard output and
// sends everything the process writes to standard output from then on to
// standard error; the redirection is never undone. What was printed before
// is flushed first. Null, with nothing redirected, on failure.
std::FILE* redirect_standard_output();

// The platform's path separator: '/' on POSIX, a backslash on Windows.
#ifdef _WIN32
constexpr wchar_t path_separator = L'\\';
#else
constexpr wchar_t path_separator = L'/';
#endif

// Position of the last path separator in path, or npos. Windows takes '/'
// as a separator too.
std::size_t last_separator(const std::wstring& path);

// ---------------------------------------------------------------- text

constexpr std::size_t no_limit = std::numeric_limits<std::size_t>::max();

// Wide text to the ANSI code page (Windows-1252 on POSIX) with the composite
// check: a Latin letter followed by a combining mark is precomposed; a
// character without an ANSI form becomes the code page's default character
// ('?'), never a look-alike. False, with out emptied, when
// the result and its terminating NUL need more than max_bytes.
bool wide_to_ansi(std::wstring_view text, std::string& out, std::size_t max_bytes = no_limit);
std::string wide_to_ansi(std::wstring_view text);

#ifdef _WIN32
// wide_to_ansi into the given code page rather than the system's: where it
// is UTF-8 (65001) every character has a form of its own, and no composite
// check is made.
bool wide_to_code_page(std::wstring_view text, unsigned code_page, std::string& out,
                       std::size_t max_bytes = no_limit);
#endif

// ANSI code page text to wide text; every byte has a wide form.
std::wstring ansi_to_wide(const std::string& text);

// Wide text to UTF-8; a surrogate pair is joined, anything else that is no
// Unicode scalar value becomes U+FFFD. False, with out emptied, when the
// result and its terminating NUL need more than max_bytes.
bool wide_to_utf8(const std::wstring& text, std::string& out, std::size_t max_bytes = no_limit);
std::string wide_to_utf8(const std::wstring& text);

// UTF-8 to wide text; each invalid sequence becomes U+FFFD. Where wide text
// is UTF-16 (Windows), a character beyond U+FFFF becomes a surrogate pair.
std::wstring utf8_to_wide(const std::string& text);

}  // namespace platform
