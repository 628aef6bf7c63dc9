// POSIX implementation of the platform services.

#include "platform.h"
#include "platform_names.h"
#include "platform_utf8.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <utility>
#include <vector>
#include <thread>
#include <chrono>

namespace platform {

namespace {

// Windows-1252 bytes 0x80..0x9F. The five bytes the code page leaves
// undefined map to the C1 controls of the same value, as Windows does.
constexpr std::uint16_t cp1252_high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The ANSI byte of a scalar value, or '?'.
char to_cp1252(std::uint32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (int i = 0; i < 32; ++i) {
    if (cp1252_high[i] == c) return static_cast<char>(0x80 + i);
  }
  return '?';
}

// Base letters and the precomposed letters of the code page that a
// combining mark makes of them.
struct Composition {
  wchar_t mark;
  const wchar_t* bases;
  const wchar_t* composed;
};
const Composition compositions[] = {
    {0x0300, L"AEIOUaeiou", L"ÀÈÌÒÙàèìòù"},
    {0x0301, L"AEIOUYaeiouy", L"ÁÉÍÓÚÝáéíóúý"},
    {0x0302, L"AEIOUaeiou", L"ÂÊÎÔÛâêîôû"},
    {0x0303, L"ANOano", L"ÃÑÕãñõ"},
    {0x0308, L"AEIOUYaeiouy", L"ÄËÏÖÜŸäëïöüÿ"},
    {0x030A, L"Aa", L"Åå"},
    {0x030C, L"SZsz", L"ŠŽšž"},
    {0x0327, L"Cc", L"Çç"},
};

// The precomposed form of base and mark, or 0.
wchar_t compose(wchar_t base, wchar_t mark) {
  for (const Composition& c : compositions) {
    if (c.mark != mark) continue;
    const wchar_t* hit = std::wcschr(c.bases, base);
    if (hit != nullptr && base != 0) return c.composed[hit - c.bases];
  }
  return 0;
}

// ------------------------------------------------------------ registry file

wchar_t fold(wchar_t c) {
  if (c >= L'A' && c <= L'Z') return c + (L'a' - L'A');
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  return c;
}

std::wstring fold(const std::wstring& s) {
  std::wstring out(s);
  for (wchar_t& c : out) c = fold(c);
  return out;
}

// A key path as stored: folded, without leading or trailing backslashes.
std::wstring normal_key_path(const std::wstring& path) {
  std::size_t b = path.find_first_not_of(L'\\');
  if (b == std::wstring::npos) return std::wstring();
  std::size_t e = path.find_last_not_of(L'\\');
  return fold(path.substr(b, e - b + 1));
}

struct Value {
  bool is_number = false;
  std::uint32_t number = 0;
  std::wstring text;
};

using Values = std::map<std::wstring, Value>;  // by folded name

// Where the value lines of one key lie in the file: byte offsets of the lines
// after each of its headers (a key may be recorded more than once).
struct Section {
  std::size_t begin;
  std::size_t end;
};
using Keys = std::map<std::wstring, std::vector<Section>>;  // by normal key path

// One reading of the registry file: its bytes and an index of its keys. The
// values of a key are parsed only when the key is opened, so a large file
// costs one pass over its key headers.
struct Registry {
  std::string bytes;
  bool utf16 = false;
  Keys hives[2];
};

std::string registry_file_path() {
  const char* file = std::getenv("ORV_REGISTRY_FILE");
  if (file != nullptr && *file != '\0') return file;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::string();
  return std::string(home) + "/.config/orvane/registry.reg";
}

// Opens a regular file for reading; -1 for anything else, with its status
// in info. Opened without blocking, so that a FIFO does not wait for a
// writer; the status of the open file decides, so nothing can be swapped in
// between.
int open_regular(const std::string& path, struct stat& info) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads a regular file of at most max_bytes bytes whole.
bool read_regular_bytes(const std::string& path, std::size_t max_bytes, std::string& bytes) {
  bytes.clear();
  struct stat info {};
  const int fd = open_regular(path, info);
  if (fd < 0) return false;
  bool ok = info.st_size >= 0 && static_cast<std::uint64_t>(info.st_size) <= max_bytes;
  std::size_t used = 0;
  if (ok) {
    // One byte more than the file held shows that it has grown since.
    bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    for (;;) {
      if (used == bytes.size()) bytes.resize(std::max(used + 1, std::min(max_bytes, 2 * used)));
      const ssize_t n = read(fd, &bytes[used], bytes.size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      used += static_cast<std::size_t>(n);
      if (used > max_bytes) {
        ok = false;
        break;
      }
    }
  }
  bytes.resize(used);
  close(fd);
  if (!ok) {
    bytes.clear();
    bytes.shrink_to_fit();
  }
  return ok;
}

bool is_line_blank(std::uint32_t c) { return c == ' ' || c == '\t' || c == '\r'; }

// The code unit at byte offset i: a byte in UTF-8, a 16-bit unit in UTF-16LE.
std::uint32_t unit_at(const Registry& r, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(r.bytes.data());
  return r.utf16 ? static_cast<std::uint32_t>(p[i] | (p[i + 1] << 8)) : p[i];
}

// Calls line(first, begin, end, next) for every line in [from, to) of the
// text: first is its first unit after leading blanks, [begin, end) its bytes
// from there to its line feed, next the offset of the following line.
template <typename Line>
void for_each_line(const Registry& r, std::size_t from, std::size_t to, Line line) {
  const std::size_t step = r.utf16 ? 2 : 1;
  const char* p = r.bytes.data();
  std::size_t i = from;
  while (i + step <= to) {
    std::size_t end = i;
    if (r.utf16) {
      while (end + 2 <= to && unit_at(r, end) != '\n') end += 2;
    } else {
      const void* found = std::memchr(p + i, '\n', to - i);
      end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - p) : to;
    }
    std::size_t begin = i;
    while (begin + step <= end && is_line_blank(unit_at(r, begin))) begin += step;
    if (begin + step <= end) line(unit_at(r, begin), begin, end, std::min(end + step, to));
    i = end + step;
  }
}

// The text of [begin, end) without the blanks at its end.
std::wstring line_text(const Registry& r, std::size_t begin, std::size_t end) {
  std::wstring text;
  if (r.utf16) {
    std::wstring units;
    for (std::size_t i = begin; i + 2 <= end; i += 2) {
      units.push_back(static_cast<wchar_t>(unit_at(r, i)));
    }
    utf::for_each_scalar(units, [&](std::uint32_t c) { utf::append_scalar(text, c); });
  } else {
    text = utf::decode(reinterpret_cast<const unsigned char*>(r.bytes.data()) + begin, end - begin);
  }
  const std::size_t last = text.find_last_not_of(L" \t\r");
  text.erase(last == std::wstring::npos ? 0 : last + 1);
  return text;
}

// Reads a quoted text starting at s[i] == '"' with the escapes \\ and \";
// i ends after the closing quote. False when it is not closed.
bool read_quoted(const std::wstring& s, std::size_t& i, std::wstring& out) {
  if (i >= s.size() || s[i] != L'"') return false;
  for (++i; i < s.size(); ++i) {
    if (s[i] == L'"') {
      ++i;
      return true;
    }
    if (s[i] == L'\\') {
      if (++i >= s.size()) return false;
    }
    out.push_back(s[i]);
  }
  return false;
}

bool parse_dword(const std::wstring& digits, std::uint32_t& value) {
  if (digits.empty() || digits.size() > 8) return false;
  value = 0;
  for (wchar_t c : digits) {
    int d;
    if (c >= L'0' && c <= L'9') {
      d = c - L'0';
    } else if (c >= L'a' && c <= L'f') {
      d = c - L'a' + 10;
    } else if (c >= L'A' && c <= L'F') {
      d = c - L'A' + 10;
    } else {
      return false;
    }
    value = (value << 4) | static_cast<std::uint32_t>(d);
  }
  return true;
}

// Parses `"Name"="text"` or `"Name"=dword:0000138a`.
bool parse_value_line(const std::wstring& line, std::wstring& name, Value& value) {
  std::size_t i = 0;
  if (!read_quoted(line, i, name)) return false;
  if (i >= line.size() || line[i] != L'=') return false;
  ++i;
  if (i < line.size() && line[i] == L'"') {
    if (!read_quoted(line, i, value.text)) return false;
    return i == line.size();
  }
  static const std::wstring dword_prefix = L"dword:";
  if (fold(line.substr(i, dword_prefix.size())) != dword_prefix) return false;
  value.is_number = true;
  return parse_dword(line.substr(i + dword_prefix.size()), value.number);
}

// Indexes the key headers of the file's text: UTF-16LE with its byte-order
// mark as the registry editor writes it, else UTF-8 (with or without a mark).
Registry index_registry(std::string bytes) {
  Registry registry;
  registry.bytes = std::move(bytes);
  const auto* p = reinterpret_cast<const unsigned char*>(registry.bytes.data());
  const std::size_t n = registry.bytes.size();
  std::size_t start = 0;
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    registry.utf16 = true;
    start = 2;
    registry.bytes.resize(n & ~std::size_t(1));  // a lone last byte is no unit
  } else if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
    start = 3;
  }
  std::vector<Section>* open = nullptr;  // null: outside any known key
  std::size_t body = 0;
  for_each_line(registry, start, registry.bytes.size(),
                [&](std::uint32_t first, std::size_t begin, std::size_t end, std::size_t next) {
                  if (first != '[') return;
                  if (open != nullptr) open->push_back({body, begin});
                  open = nullptr;
                  const std::wstring line = line_text(registry, begin, end);
                  if (line.back() != L']') return;
                  const std::wstring path = line.substr(1, line.size() - 2);
                  const std::size_t cut = path.find(L'\\');
                  const std::wstring hive = fold(path.substr(0, cut));
                  const std::wstring rest =
                      cut == std::wstring::npos ? std::wstring() : path.substr(cut + 1);
                  if (hive == L"hkey_current_user") {
                    open = &registry.hives[0][normal_key_path(rest)];
                  } else if (hive == L"hkey_local_machine") {
                    open = &registry.hives[1][normal_key_path(rest)];
                  }
                  body = next;
                });
  if (open != nullptr) open->push_back({body, registry.bytes.size()});
  return registry;
}

// The values of a key, from every section that records it; a later one
// wins.
Values key_values(const Registry& registry, const std::vector<Section>& sections) {
  Values values;
  for (const Section& section : sections) {
    for_each_line(registry, section.begin, section.end,
                  [&](std::uint32_t first, std::size_t begin, std::size_t end, std::size_t) {
                    if (first != '"') return;
                    std::wstring name;
                    Value value;
                    if (parse_value_line(line_text(registry, begin, end), name, value)) {
                      values[fold(name)] = value;
                    }
                  });
  }
  return values;
}

Registry load_registry() {
  std::string bytes;
  // Anything but a regular file of bounded size is an empty registry.
  if (!read_regular_bytes(registry_file_path(), max_registry_file_bytes, bytes)) return Registry();
  return index_registry(std::move(bytes));
}

// The reading that the RegistryReading scopes of this thread share.
thread_local int reading_depth = 0;
thread_local std::shared_ptr<const Registry> shared_reading;

std::shared_ptr<const Registry> current_registry() {
  if (reading_depth == 0) return std::make_shared<const Registry>(load_registry());
  if (!shared_reading) shared_reading = std::make_shared<const Registry>(load_registry());
  return shared_reading;
}

// Closes every descriptor above the standard streams but keep. Runs between
// fork and exec, so it makes only async-signal-safe calls.
void close_other_files(int keep, long max_fd) {
  bool closed = keep <= 3 || close_range(3, static_cast<unsigned>(keep) - 1, 0) == 0;
  if (closed && close_range(static_cast<unsigned>(keep) + 1, ~0u, 0) == 0) return;
  for (long fd = 3; fd < max_fd; ++fd) {
    if (fd != keep) close(static_cast<int>(fd));
  }
}

}  // namespace

struct RegistryKey {
  Values values;
};

RegistryReading::RegistryReading() { ++reading_depth; }

RegistryReading::~RegistryReading() {
  if (--reading_depth == 0) shared_reading.reset();
}

RegistryKey* registry_open(Hive hive, const std::wstring& path) {
  const std::shared_ptr<const Registry> registry = current_registry();
  const Keys& keys = registry->hives[hive == Hive::current_user ? 0 : 1];
  const std::wstring wanted = normal_key_path(path);
  auto it = keys.find(wanted);
  if (it != keys.end()) return new RegistryKey{key_values(*registry, it->second)};
  // A key recorded only through the keys below it exists too.
  const std::wstring prefix = wanted + L'\\';
  it = keys.lower_bound(prefix);
  if (wanted.empty() || (it != keys.end() && it->first.compare(0, prefix.size(), prefix) == 0)) {
    return new RegistryKey{};
  }
  return nullptr;
}

bool registry_read_number(const RegistryKey* key, const std::wstring& name, std::uint32_t& value) {
  if (key == nullptr) return false;
  auto it = key->values.find(fold(name));
  if (it == key->values.end() || !it->second.is_number) return false;
  value = it->second.number;
  return true;
}

bool registry_read_text(const RegistryKey* key, const std::wstring& name, std::size_t buffer_bytes,
                        std::wstring& value) {
  if (key == nullptr) return false;
  auto it = key->values.find(fold(name));
  if (it == key->values.end() || it->second.is_number) return false;
  // The size the text takes as UTF-16 with its terminator.
  std::size_t units = 1;
  for (wchar_t c : it->second.text) units += static_cast<std::uint32_t>(c) > 0xFFFF ? 2 : 1;
  if (units * 2 > buffer_bytes) return false;
  value = it->second.text;
  return true;
}

void registry_close(RegistryKey* key) { delete key; }

// ---------------------------------------------------------------- libraries

LibraryHandle load_library(const std::wstring& path) {
  return dlopen(wide_to_utf8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* library_symbol(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(library, name);
}

void free_library(LibraryHandle library) {
  if (library != nullptr) dlclose(library);
}

// ---------------------------------------------------------------- processes and time

bool start_process(const std::wstring& path) {
  // Everything the children need is made before forking: after fork only
  // async-signal-safe calls are allowed.
  const std::string file = wide_to_utf8(path);
  char* const argv[] = {const_cast<char*>(file.c_str()), nullptr};
  const long max_fd = sysconf(_SC_OPEN_MAX);
  // The grandchild reports a failed exec through this pipe; a successful exec
  // closes it.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;

  const pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (child == 0) {
    // The intermediate exits at once, so the program is adopted by init and
    // never becomes our zombie.
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      close_other_files(report[1], max_fd);
      execv(argv[0], argv);
      const int error = errno;
      ssize_t ignored = write(report[1], &error, sizeof error);
      (void)ignored;
      _exit(127);
    }
    if (grandchild < 0) {
      const int error = errno;
      ssize_t ignored = write(report[1], &error, sizeof error);
      (void)ignored;
    }
    _exit(0);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  return got == 0;
}

void sleep_ms(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::uint32_t tick_count_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

bool time_of_day_text(std::string& text) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) return false;
  char buffer[200];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%H:%M:%S", &local);
  if (n == 0) return false;
  text.assign(buffer, n);
  return true;
}

// ---------------------------------------------------------------- files and paths

std::FILE* open_file(const std::wstring& path, const char* mode) {
  const bool update = std::strchr(mode, '+') != nullptr;
  int flags = O_CLOEXEC | O_NONBLOCK;
  switch (mode[0]) {
    case 'r':
      flags |= update ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  // Opened without waiting: a FIFO at the path would hold the caller until
  // some other process opened its other end.
  const int fd = ::open(wide_to_utf8(path).c_str(), flags, 0666);
  if (fd < 0) return nullptr;
  struct stat info {};
  int refused = 0;
  if (fstat(fd, &info) != 0) {
    refused = errno;
  } else if (S_ISDIR(info.st_mode)) {
    // A folder is no file, as on Windows, though POSIX lets it be opened.
    refused = EISDIR;
  } else if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
    // Writes into a pipe wait for its reader, reads for its writer.
    refused = ENXIO;
  }
  const int fdFlags = refused == 0 ? fcntl(fd, F_GETFL) : -1;
  std::FILE* file = nullptr;
  if (refused == 0 && fdFlags >= 0 && fcntl(fd, F_SETFL, fdFlags & ~O_NONBLOCK) == 0) {
    file = fdopen(fd, mode);
  }
  if (file == nullptr) {
    if (refused == 0) refused = errno;
    close(fd);
    errno = refused;
  }
  return file;
}

PathKind path_kind(const std::wstring& path) {
  struct stat info {};
  const std::string name = wide_to_utf8(path);
  if (path.empty() || stat(name.c_str(), &info) != 0) return PathKind::missing;
  // A link is no file of its own: replacing it would cut the link.
  struct stat link {};
  if (lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && !S_ISDIR(info.st_mode)) {
    return PathKind::other;
  }
  if (S_ISREG(info.st_mode)) return PathKind::regular;
  if (S_ISDIR(info.st_mode)) return PathKind::folder;
  return PathKind::other;
}

namespace {

// Follows the symbolic links at path to the name of the file they lead to;
// that name need not exist. False, with errno set, on a loop of links or a
// status that cannot be read.
bool resolve_links(std::string& path, struct stat& info, bool& exists) {
  // As many links as the system itself follows in one path.
  for (int links = 0; links < 40; ++links) {
    if (lstat(path.c_str(), &info) != 0) {
      exists = false;
      return errno == ENOENT;
    }
    if (!S_ISLNK(info.st_mode)) {
      exists = true;
      return true;
    }
    std::string to(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    const ssize_t n = readlink(path.c_str(), &to[0], to.size());
    if (n < 0) return false;
    // A link that changed under us is read again.
    if (static_cast<std::size_t>(n) == to.size()) continue;
    to.resize(static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    path = to.front() == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
  }
  errno = ELOOP;
  return false;
}

// The folder part of a path, with its last slash; empty for a bare name.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Creates a new file of a name of its own beside base in folder, open for
// reading and writing; -1, with errno set, when none can be made.
int create_beside(const std::string& folder, const std::string& base, mode_t mode,
                  std::string& name) {
  static unsigned long counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = folder + names::name_beside(
                        base,
                        names::base36<std::string>(static_cast<unsigned long>(getpid())) + "-" +
                            names::base36<std::string>(++counter),
                        [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; });
    // Exclusive: never write into a file that someone else made.
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The folder for files of the process's own: $TMPDIR, else /tmp.
std::string temporary_folder() {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

// Gives back the room of a file beyond its end, up to size bytes: room
// reserved for a copy that did not take place or failed part-way.
void give_back_room(int fd, off_t size) {
  struct stat info {};
  if (fstat(fd, &info) == 0 && info.st_size < size) {
    const int ignored = fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, info.st_size,
                                  size - info.st_size);
    (void)ignored;
  }
}

// Makes the file take the room of size bytes without changing its size or
// its data, so that a disk without that room fails before the earlier
// content is touched. 0, or the system's reason; a file system that cannot
// reserve room goes on without.
int reserve_room(int fd, off_t size) {
  if (size <= 0) return 0;
  int done;
  while ((done = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size)) != 0 && errno == EINTR) {
  }
  const int error = done == 0 ? 0 : errno;
  if (error == 0 || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL) return 0;
  give_back_room(fd, size);
  return error;
}

// Copies the whole file at from over the file at to, cuts to there and
// syncs it. 0, or the system's reason.
int copy_in_place(int from, int to) {
  char buffer[1 << 16];
  off_t at = 0;
  for (;;) {
    const ssize_t got = pread(from, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put =
          pwrite(to, buffer + done, static_cast<std::size_t>(got - done), at + done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return put < 0 ? errno : EIO;
      done += put;
    }
    at += got;
  }
  if (ftruncate(to, at) != 0 || fsync(to) != 0) return errno;
  return 0;
}

// What read(buffer, size) gives, into out: its size is asked for first, and
// asked again when what it gives grew meanwhile. False, with errno set, when
// it cannot be read.
template <class Read>
bool read_sized(std::string& out, Read read) {
  for (;;) {
    const ssize_t size = read(nullptr, 0);
    if (size < 0) return false;
    out.assign(static_cast<std::size_t>(size), '\0');
    const ssize_t got = read(&out[0], out.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    out.resize(static_cast<std::size_t>(got));
    return true;
  }
}

// The names of a file's extended attributes. False, with errno set, when
// they cannot be listed; a file system without any lists none.
bool attribute_names(int fd, std::vector<std::string>& names) {
  names.clear();
  std::string list;
  if (!read_sized(list, [fd](char* into, std::size_t n) { return flistxattr(fd, into, n); })) {
    return errno == ENOTSUP;
  }
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find('\0', at);
    names.push_back(list.substr(at, end - at));
    at = end == std::string::npos ? list.size() : end + 1;
  }
  return true;
}

// The value of an extended attribute. False, with errno set, when it cannot
// be read (ENODATA: there is none).
bool attribute_value(int fd, const std::string& name, std::string& value) {
  return read_sized(value, [fd, &name](char* into, std::size_t n) {
    return fgetxattr(fd, name.c_str(), into, n);
  });
}

// Gives the file open as to exactly the extended attributes of the file
// open as from, the access control list (system.posix_acl_access) among
// them: those it took from its folder's default list go. False where one cannot be read, set or
// removed (an attribute only the system may set, a file this process may not
// read).
bool take_extended_attributes(int to, int from) {
  std::vector<std::string> theirs, mine;
  if (!attribute_names(from, theirs) || !attribute_names(to, mine)) return false;
  for (const std::string& name : mine) {
    if (std::find(theirs.begin(), theirs.end(), name) == theirs.end() &&
        fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) {
      return false;
    }
  }
  std::string value, own;
  for (const std::string& name : theirs) {
    if (!attribute_value(from, name, value)) {
      if (errno == ENODATA) continue;  // gone meanwhile
      return false;
    }
    // One the file has already (a security label) need not be set.
    if (attribute_value(to, name, own) && own == value) continue;
    if (fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  return true;
}

// Gives the new file what the user set on the file it replaces: its owner
// and group where the system lets this process set them (a plain user may
// still set a group it belongs to), its extended attributes and its
// permission bits, in that order: a change of owner clears the set-id bits,
// an access control list sets the group bits. False where an attribute or
// the permission bits cannot be given; the owner that cannot be kept is the
// process's, as the rename makes it.
bool take_what_the_user_set(int fd, int target, const struct stat& info) {
  struct stat mine {};
  if (fstat(fd, &mine) != 0) return false;
  const bool groupDiffers = mine.st_gid != info.st_gid;
  if ((mine.st_uid != info.st_uid || groupDiffers) && fchown(fd, info.st_uid, info.st_gid) != 0 &&
      groupDiffers) {
    const int ignored = fchown(fd, static_cast<uid_t>(-1), info.st_gid);
    (void)ignored;
  }
  return take_extended_attributes(fd, target) && fchmod(fd, info.st_mode & 07777) == 0;
}

// Whether a rename refused over an existing file leaves the copy in place:
// a sticky folder keeps another user's file from being renamed over (EACCES,
// EPERM), a file with a file system mounted on it (EBUSY) or lying on
// another one (EXDEV) cannot be renamed over either; whoever may write the
// file may still write it.
bool rename_refused_over_file(int error) {
  return error == EACCES || error == EPERM || error == EBUSY || error == EXDEV;
}

// Removes the file at path that open() made through a dangling link, when it
// is still that file (fd) and still empty: a replacement that is not
// committed leaves no file that was not there.
void remove_made(int fd, const std::string& path) {
  struct stat mine {
  }, there{};
  if (fstat(fd, &mine) == 0 && lstat(path.c_str(), &there) == 0 && mine.st_dev == there.st_dev &&
      mine.st_ino == there.st_ino && mine.st_size == 0) {
    unlink(path.c_str());
  }
}

// Makes a rename in folder reach the disk. A file system that cannot sync a
// folder has the file in place all the same, so nothing here fails.
void sync_folder(const std::string& folder) {
  const int fd =
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  const int ignored = fsync(fd);
  (void)ignored;
  close(fd);
}

}  // namespace

FileReplacement::~FileReplacement() { abandon(); }

void FileReplacement::fail(int error) {
  reason_ = error == 0 ? std::strerror(EIO) : std::strerror(error);
}

void FileReplacement::release_target() {
  if (target_ >= 0) {
    if (made_) remove_made(static_cast<int>(target_), wide_to_utf8(replaced_));
    close(static_cast<int>(target_));
  }
  target_ = -1;
  made_ = false;
}

bool FileReplacement::open(const std::wstring& target) {
  abandon();
  reason_.clear();
  elsewhere_ = false;
  const std::string given = wide_to_utf8(target);
  std::string path = given;
  struct stat info {};
  bool exists = false;
  if (!resolve_links(path, info, exists)) {
    fail(errno);
    return false;
  }
  if (exists && S_ISDIR(info.st_mode)) {
    fail(EISDIR);
    return false;
  }
  if (exists && !S_ISREG(info.st_mode)) {
    // A FIFO would block the writer, a device is not a scene file.
    reason_ = "not a regular file";
    return false;
  }
  const std::string folder = folder_of(path);
  const std::string base = path.substr(folder.size());
  if (base.empty()) {
    fail(ENOENT);
    return false;
  }
  replaced_ = utf8_to_wide(path);
  if (exists || path != given) {
    // Whether this process may write the file is asked of the system, by
    // opening it for writing as the user's own "> file" would (creating it
    // where it is missing), but without emptying it; by the path as given,
    // so that the system applies the protections it keeps for links and
    // files in shared sticky folders (another user's link, or file, left
    // there). A link that dangles makes the file it names, as "> file"
    // would; that file goes again unless the replacement is committed.
    const int fd =
        ::open(given.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
      fail(errno);
      return false;
    }
    target_ = fd;
    made_ = !exists;
    // It must be the file looked at, or the one made where the link leads.
    struct stat opened {};
    int error = fstat(fd, &opened) != 0 ? errno : 0;
    if (error == 0 && made_ && lstat(path.c_str(), &info) != 0) error = errno;
    if (error != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != info.st_dev ||
        opened.st_ino != info.st_ino) {
      release_target();
      if (error != 0) {
        fail(error);
      } else {
        reason_ = "not a regular file";
      }
      return false;
    }
  }
  // Until it takes the place of an existing file and its permission bits,
  // the new content is the owner's alone.
  std::string name;
  int fd = create_beside(folder, base, target_ >= 0 ? 0600 : 0666, name);
  if (fd < 0 && target_ >= 0 && (errno == EACCES || errno == EPERM)) {
    // A folder this process may not write, holding a file it may: the
    // content goes into the file in place, from a complete copy.
    fd = create_beside(temporary_folder(), base, 0600, name);
    elsewhere_ = fd >= 0;
    if (fd < 0) errno = EACCES;
  }
  if (fd >= 0) stream_ = fdopen(fd, "wb");
  if (stream_ == nullptr) {
    fail(errno);
    if (fd >= 0) {
      close(fd);
      unlink(name.c_str());
    }
    release_target();
    return false;
  }
  written_ = utf8_to_wide(name);
  return true;
}

bool FileReplacement::commit() {
  if (stream_ == nullptr) {
    fail(EBADF);
    return false;
  }
  const std::string written = wide_to_utf8(written_);
  const std::string replaced = wide_to_utf8(replaced_);
  // Nothing below throws.
  std::FILE* stream = stream_;
  stream_ = nullptr;
  written_.clear();
  const int fd = fileno(stream);
  const bool failedBefore = std::ferror(stream) != 0;
  int error = std::fflush(stream) != 0 ? errno : 0;
  if (error == 0 && failedBefore) {
    // A write that failed while the stream flushed on its own took its
    // data and its reason with it; one more byte at the end tells the
    // reason (the file goes anyway).
    const off_t end = lseek(fd, 0, SEEK_END);
    error = end >= 0 && pwrite(fd, "", 1, end) < 0 ? errno : EIO;
  }
  const int target = static_cast<int>(target_);
  struct stat now {};
  if (error == 0 && target >= 0 && fstat(target, &now) != 0) error = errno;
  // Every name of a file with more than one sees the new content only when
  // it goes into the file itself; so does what the user set on the file
  // that the new one cannot be given.
  bool inPlace = elsewhere_ || (target >= 0 && now.st_nlink > 1);
  if (error == 0 && !inPlace && target >= 0) inPlace = !take_what_the_user_set(fd, target, now);
  if (error == 0 && fsync(fd) != 0) error = errno;
  // The complete file, read again when it is copied in place.
  const int data = error == 0 ? dup(fd) : -1;
  if (error == 0 && data < 0) error = errno;
  if (std::fclose(stream) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  bool renamed = false;
  if (error == 0 && !inPlace) {
    if (std::rename(written.c_str(), replaced.c_str()) == 0) {
      renamed = true;
      sync_folder(folder_of(replaced));
    } else if (target >= 0 && rename_refused_over_file(errno)) {
      inPlace = true;
    } else {
      error = errno;
    }
  }
  bool kept = false;
  if (error == 0 && inPlace) {
    struct stat complete {};
    error = fstat(data, &complete) != 0 ? errno : reserve_room(target, complete.st_size);
    if (error == 0) {
      error = copy_in_place(data, target);
      // The target may hold a part of the new content now: the complete
      // file stays for the user.
      kept = error != 0;
      if (kept) give_back_room(target, complete.st_size);
    }
  }
  if (!renamed && !kept) unlink(written.c_str());
  if (data >= 0) close(data);
  if (error == 0) made_ = false;
  release_target();
  if (error != 0) {
    fail(error);
    if (kept) {
      reason_ +=
          "; the file is written only in part, the complete file is kept as \"" + written + "\"";
    }
    return false;
  }
  return true;
}

void FileReplacement::abandon() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (!written_.empty()) unlink(wide_to_utf8(written_).c_str());
  written_.clear();
  release_target();
}

bool same_file(const std::wstring& a, const std::wstring& b) {
  struct stat first {
  }, second{};
  const std::string pathA = wide_to_utf8(a), pathB = wide_to_utf8(b);
  const bool hasA = !pathA.empty() && stat(pathA.c_str(), &first) == 0;
  const bool hasB = !pathB.empty() && stat(pathB.c_str(), &second) == 0;
  if (hasA || hasB) {
    return hasA && hasB && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }
  // Neither exists: the names that writing them would make, by where their
  // links lead.
  std::string finalA = pathA, finalB = pathB;
  bool existsA = false, existsB = false;
  if (pathA.empty() || pathB.empty() || !resolve_links(finalA, first, existsA) ||
      !resolve_links(finalB, second, existsB) || existsA || existsB) {
    return false;
  }
  const std::string folderA = folder_of(finalA), folderB = folder_of(finalB);
  if (finalA.substr(folderA.size()) != finalB.substr(folderB.size())) return false;
  return stat(folderA.empty() ? "." : folderA.c_str(), &first) == 0 &&
         stat(folderB.empty() ? "." : folderB.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::FILE* open_regular_file(const std::wstring& path) {
  struct stat info {};
  const int fd = open_regular(wide_to_utf8(path), info);
  if (fd < 0) return nullptr;
  // Reads wait as on any file from here on.
  const int flags = fcntl(fd, F_GETFL);
  std::FILE* file = nullptr;
  if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) file = fdopen(fd, "r");
  if (file == nullptr) close(fd);
  return file;
}

std::FILE* redirect_standard_output() {
  std::fflush(stdout);
  const int own = dup(fileno(stdout));
  if (own < 0) return nullptr;
  std::FILE* stream = fdopen(own, "wb");
  if (stream == nullptr) {
    close(own);
    return nullptr;
  }
  dup2(fileno(stderr), fileno(stdout));
  // POSIX streams make no line-end translation; there is no binary mode.
  return stream;
}

bool read_regular_file(const std::wstring& path, std::size_t max_bytes, std::string& bytes) {
  return read_regular_bytes(wide_to_utf8(path), max_bytes, bytes);
}

bool regular_file_readable(const std::wstring& path) {
  const std::string file = wide_to_utf8(path);
  struct stat info {};
  return stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(file.c_str(), R_OK) == 0;
}

std::uint64_t regular_file_size(const std::wstring& path) {
  struct stat info {};
  if (stat(wide_to_utf8(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

std::size_t last_separator(const std::wstring& path) { return path.rfind(path_separator); }

// ---------------------------------------------------------------- text

bool wide_to_ansi(std::wstring_view text, std::string& out, std::size_t max_bytes) {
  out.clear();
  // Plain ASCII is its own bytes: no mark can join a letter of it.
  bool ascii = true;
  for (wchar_t c : text) ascii = ascii && c >= 0 && c < 0x80;
  if (ascii) {
    out.assign(text.begin(), text.end());
    if (utf::fits(out, max_bytes)) return true;
    out.clear();
    return false;
  }
  std::uint32_t pending = 0;  // a base letter that a following mark may join
  bool has_pending = false;
  utf::for_each_scalar(text, [&](std::uint32_t c) {
    if (has_pending) {
      const wchar_t joined =
          c <= 0xFFFF ? compose(static_cast<wchar_t>(pending), static_cast<wchar_t>(c)) : 0;
      out.push_back(to_cp1252(joined != 0 ? static_cast<std::uint32_t>(joined) : pending));
      has_pending = false;
      if (joined != 0) return;
    }
    pending = c;
    has_pending = true;
  });
  if (has_pending) out.push_back(to_cp1252(pending));
  if (!utf::fits(out, max_bytes)) {
    out.clear();
    return false;
  }
  return true;
}

std::wstring ansi_to_wide(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    out.push_back(b >= 0x80 && b <= 0x9F ? static_cast<wchar_t>(cp1252_high[b - 0x80])
                                         : static_cast<wchar_t>(b));
  }
  return out;
}

}  // namespace platform
