// Finds the renderer's installation in the registry and reads what the scene
// library needs from it. Stateless: every call searches the registry afresh.
#pragma once

#include <string>

#include "platform.h"

namespace orv {

// "SOFTWARE\Orvane\" below either hive; key paths are formed by appending.
extern const std::wstring registry_root;

// Status of a search: found, or the one failure code for every failure.
constexpr int install_found = 0;
constexpr int install_not_found = 1168;

// Best installation with minimum <= version <= maximum over both hives: the
// highest version wins, of equal versions the current user's. On 0 the key
// and version are set and the caller owns the key; otherwise key is reset and
// version untouched.
int find_installation(int minimum, int maximum, platform::RegistryKeyPtr& key, int& version);

int find_installation_in_hive(platform::Hive hive, int minimum, int maximum,
                              platform::RegistryKeyPtr& key, int& version);

// The three ways of one hive. The first two leave the range to the caller.
int install_from_active_path(platform::Hive hive, platform::RegistryKeyPtr& key, int& version);
int install_from_version_value(platform::Hive hive, platform::RegistryKeyPtr& key, int& version);
int install_from_version_scan(platform::Hive hive, int minimum, int maximum,
                              platform::RegistryKeyPtr& key, int& version);

// Opens key_path below the hive when its "BinName" names an existing file.
int open_install_key(const std::wstring& key_path, platform::Hive hive,
                     platform::RegistryKeyPtr& key);

// The version number in an installation path, or -1.
int version_from_path(const std::wstring& path);

// "BinFolder" of the best installation, empty when none; version receives the
// installation's version and stays untouched when none is found.
std::wstring bin_folder(int minimum, int maximum, int& version);
// "BinName" of the best installation, empty when none.
std::wstring bin_name(int minimum, int maximum);
// "ResourceFolder" of the best installation, empty when none.
std::wstring resource_folder(int minimum, int maximum);

// Codes of read_live_link_ports.
constexpr int ports_read = 0;
constexpr int max_port_unreadable = -1;
constexpr int port_unreadable = -2;
constexpr int no_installation = -3;

// Reads "LiveLinkPort" and "LiveLinkMaxPort" of the best installation into
// port and max_port; an int that is not read keeps the caller's value.
int read_live_link_ports(int& port, int& max_port, int minimum, int maximum);

// Starts the best installation's "BinName", detached. True when started.
bool launch_renderer(int minimum, int maximum);

// a, the platform's path separator, b.
std::wstring join_path(const std::wstring& a, const std::wstring& b);
// Decimal text, "%d".
std::wstring int_to_text(int value);
// The leading decimal integer after optional white space and sign; 0 when
// there is none; clamped to the int range.
int text_to_int(const std::wstring& text);
// True when path names a regular file that can be read; a folder, FIFO,
// socket or device is none.
bool file_exists(const std::wstring& path);
// Size in bytes of a regular file; 0 for anything else.
long long file_size(const std::wstring& path);

}  // namespace orv
