/*
 * Finds the renderer's installation below registry_root in the current-user and local-machine
 * hives, and reads single values from its key. find_installation compares the two hives. Within
 * each hive, find_installation_in_hive tries three ways: the active path value, then the version
 * value, then a scan from maximum down to minimum. Each way accepts a key only through
 * open_install_key, which needs a "BinName" naming an existing file. Every reader searches afresh,
 * and a key that is not handed out closes when its RegistryKeyPtr leaves scope.
 */
#include "brelvin_install.h"

#include <climits>
#include <cstdio>
#include <utility>

namespace orv {

using platform::Hive;
using platform::RegistryKeyPtr;

const std::wstring registry_root = L"SOFTWARE\\Orvane\\";

namespace {

// Buffer sizes in bytes of UTF-16 text, terminator included.
constexpr std::size_t tested_text_bytes = 2048;
constexpr std::size_t value_text_bytes = 520;
constexpr std::size_t port_text_bytes = 512;

// Followed by a version number, this gives the name of an installation's key, so version 9 is
// looked up at registry_root + "Brelvin 9".
const std::wstring install_key_prefix = L"Brelvin ";

// Both bounds are inclusive, and a minimum above maximum accepts nothing.
bool in_range(int version, int minimum, int maximum) {
  return minimum <= version && version <= maximum;
}

RegistryKeyPtr open_key(Hive hive, const std::wstring& path) {
  return RegistryKeyPtr(platform::registry_open(hive, path));
}

}  // namespace

int find_installation(int minimum, int maximum, RegistryKeyPtr& key, int& version) {
  // The many keys of one search come from one reading of the registry.
  const platform::RegistryReading reading;
  RegistryKeyPtr best;
  int best_version = 0;
  // The current user is searched first, so a tie keeps its key.
  for (Hive hive : {Hive::current_user, Hive::local_machine}) {
    RegistryKeyPtr found;
    int found_version = 0;
    // A strictly greater version replaces the best, so of equal versions the
    // current user's stays; the other key closes at the end of the pass.
    if (find_installation_in_hive(hive, minimum, maximum, found, found_version) == install_found &&
        found_version > best_version) {
      best = std::move(found);
      best_version = found_version;
    }
  }
  // best_version starts at 0, so an installation whose version is 0 or below never becomes the
  // best and counts as not found.
  if (!best) {
    key.reset();
    return install_not_found;
  }
  key = std::move(best);
  version = best_version;
  return install_found;
}

int find_installation_in_hive(Hive hive, int minimum, int maximum, RegistryKeyPtr& key,
                              int& version) {
  const platform::RegistryReading reading;
  RegistryKeyPtr active, named, scanned;
  int active_version = 0, named_version = 0, scanned_version = 0;
  // All three ways run before one is chosen, and the order of the branches below sets the
  // preference. Only the scan applies the range itself, so its result needs no check.
  const int active_status = install_from_active_path(hive, active, active_version);
  const int named_status = install_from_version_value(hive, named, named_version);
  const int scanned_status =
      install_from_version_scan(hive, minimum, maximum, scanned, scanned_version);
  // The keys not taken close when this returns.
  if (active_status == install_found && in_range(active_version, minimum, maximum)) {
    key = std::move(active);
    version = active_version;
  } else if (named_status == install_found && in_range(named_version, minimum, maximum)) {
    key = std::move(named);
    version = named_version;
  } else if (scanned_status == install_found) {
    key = std::move(scanned);
    version = scanned_version;
  } else {
    key.reset();
    return install_not_found;
  }
  return install_found;
}

int install_from_active_path(Hive hive, RegistryKeyPtr& key, int& version) {
  key.reset();
  RegistryKeyPtr root = open_key(hive, registry_root);
  std::wstring path;
  if (!root ||
      !platform::registry_read_text(root.get(), L"BrelvinActivePath", tested_text_bytes, path)) {
    return install_not_found;
  }
  // A path such as "C:\Apps\Brelvin9" gives 9. The digits are taken after the last character that
  // is any of the letters of "Brelvin" and before a later separator, if there is one.
  const int found_version = version_from_path(path);
  RegistryKeyPtr found;
  if (open_install_key(registry_root + install_key_prefix + int_to_text(found_version), hive,
                       found) != install_found) {
    return install_not_found;
  }
  key = std::move(found);
  version = found_version;
  return install_found;
}

int install_from_version_value(Hive hive, RegistryKeyPtr& key, int& version) {
  key.reset();
  RegistryKeyPtr root = open_key(hive, registry_root);
  std::wstring name;
  if (!root ||
      !platform::registry_read_text(root.get(), L"BrelvinVersion", tested_text_bytes, name)) {
    return install_not_found;
  }
  RegistryKeyPtr found;
  if (open_install_key(registry_root + name, hive, found) != install_found) {
    return install_not_found;
  }
  // A value such as "Brelvin 12" gives 12 from the text after the first blank. Without a blank,
  // the whole name is parsed.
  const std::size_t blank = name.find(L' ');
  const int found_version =
      text_to_int(blank == std::wstring::npos ? name : name.substr(blank + 1));
  // The key is opened before the number is checked, so a name without a positive number fails even
  // when its key exists.
  if (found_version <= 0) return install_not_found;
  key = std::move(found);
  version = found_version;
  return install_found;
}

int install_from_version_scan(Hive hive, int minimum, int maximum, RegistryKeyPtr& key,
                              int& version) {
  key.reset();
  // When the root key is missing, every candidate would fail, so the loop is skipped.
  if (!open_key(hive, registry_root)) return install_not_found;
  // Counted in a wider type so that a range reaching INT_MIN ends.
  for (long long v = maximum; v >= minimum; --v) {
    const int candidate = static_cast<int>(v);
    RegistryKeyPtr found;
    if (open_install_key(registry_root + install_key_prefix + int_to_text(candidate), hive,
                         found) == install_found) {
      key = std::move(found);
      version = candidate;
      return install_found;
    }
  }
  return install_not_found;
}

int open_install_key(const std::wstring& key_path, Hive hive, RegistryKeyPtr& key) {
  // The key is reset before the lookup, so every failure returns an empty key.
  key.reset();
  RegistryKeyPtr found = open_key(hive, key_path);
  std::wstring bin;
  if (!found || !platform::registry_read_text(found.get(), L"BinName", tested_text_bytes, bin) ||
      !file_exists(bin)) {
    return install_not_found;
  }
  key = std::move(found);
  return install_found;
}

int version_from_path(const std::wstring& path) {
  // find_last_of matches any one of the listed characters, not the word as a whole.
  const std::size_t k = path.find_last_of(L"Brelvin");
  if (k == std::wstring::npos) return -1;
  std::size_t s = path.rfind(L'/');
  if (s == std::wstring::npos) s = path.rfind(L'\\');
  // A separator right after the matched character leaves no digits, so -1 is returned.
  if (s == std::wstring::npos || s == k + 1) return -1;
  const std::wstring number = s > k ? path.substr(k + 1, s - k - 1) : path.substr(k + 1);
  return text_to_int(number);
}

std::wstring bin_folder(int minimum, int maximum, int& version) {
  RegistryKeyPtr key;
  int found_version = 0;
  if (find_installation(minimum, maximum, key, found_version) != install_found) {
    return std::wstring();
  }
  // version is set before BinFolder is read, so it holds the found version even when the folder
  // comes back empty.
  version = found_version;
  std::wstring folder;
  if (!platform::registry_read_text(key.get(), L"BinFolder", value_text_bytes, folder)) {
    folder.clear();
  }
  return folder;
}

std::wstring bin_name(int minimum, int maximum) {
  RegistryKeyPtr key;
  int version = 0;
  std::wstring name;
  if (find_installation(minimum, maximum, key, version) != install_found ||
      !platform::registry_read_text(key.get(), L"BinName", value_text_bytes, name)) {
    name.clear();
  }
  return name;
}

std::wstring resource_folder(int minimum, int maximum) {
  RegistryKeyPtr key;
  int version = 0;
  if (find_installation(minimum, maximum, key, version) != install_found) return std::wstring();
  std::wstring folder;
  if (!platform::registry_read_text(key.get(), L"ResourceFolder", value_text_bytes, folder)) {
    // Only this reader reports a missing value on stdout.
    std::fputs("Could not find Brelvin resource folder\n", stdout);
    return std::wstring();
  }
  return folder;
}

int read_live_link_ports(int& port, int& max_port, int minimum, int maximum) {
  RegistryKeyPtr key;
  int version = 0;
  if (find_installation(minimum, maximum, key, version) != install_found) return no_installation;
  std::uint32_t number = 0;
  // The number form of the value is tried first and the text form second. port is written before
  // the maximum is read, so on max_port_unreadable port already holds the new value.
  if (platform::registry_read_number(key.get(), L"LiveLinkPort", number)) {
    port = static_cast<int>(number);
    if (!platform::registry_read_number(key.get(), L"LiveLinkMaxPort", number)) {
      return max_port_unreadable;
    }
    max_port = static_cast<int>(number);
    return ports_read;
  }
  std::wstring text;
  if (!platform::registry_read_text(key.get(), L"LiveLinkPort", port_text_bytes, text)) {
    return port_unreadable;
  }
  port = text_to_int(text);
  // The whole buffer again, so a maximum port longer than the port still fits.
  if (!platform::registry_read_text(key.get(), L"LiveLinkMaxPort", port_text_bytes, text)) {
    return max_port_unreadable;
  }
  max_port = text_to_int(text);
  return ports_read;
}

bool launch_renderer(int minimum, int maximum) {
  const std::wstring path = bin_name(minimum, maximum);
  if (path.empty()) return false;
  return platform::start_process(path);
}

std::wstring join_path(const std::wstring& a, const std::wstring& b) {
  return a + platform::path_separator + b;
}

std::wstring int_to_text(int value) { return std::to_wstring(value); }

int text_to_int(const std::wstring& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  // " -42abc" gives 42 with the sign applied afterwards, so -42. A digit-free text stays 0.
  long long value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    // Saturate rather than overflow on absurdly long digit runs.
    if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (text[i] - L'0');
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Both answer from the file's status: opening a FIFO would wait for a writer,
// and a device or a socket is no installation.
bool file_exists(const std::wstring& path) { return platform::regular_file_readable(path); }

long long file_size(const std::wstring& path) {
  // platform::regular_file_size gives 0 for anything other than a regular file, and the cast only
  // widens that value to the declared return type.
  return static_cast<long long>(platform::regular_file_size(path));
}

}  // namespace orv
