// The user's persistent choices and their XML settings file.
#ifndef BRELVIN_PLUGIN_SETTINGS_H
#define BRELVIN_PLUGIN_SETTINGS_H

#include <cstddef>
#include <string>

// Renderer release whose number goes into the settings file's name.
constexpr int kBrelvinVersion = 8;

// Plain value record; copies are handed out by value.
struct PluginSettings {
  double tessellationQuality = 0.2;
  int upAxis = 1;         // 0 x, 1 y, 2 z, 3 -x, 4 -y, 5 -z
  int selectionMode = 0;  // 0 automatic, 1 manual
  bool promptForMechanism = false;
  std::wstring exportPath;
  std::wstring fraPath;
  bool includeNURBS = true;
  bool separateMaterials = true;
};

// The qualities the plug-in works with. The dialog offers 0 to 1; beyond
// the bounds a quality asks the host for nothing new (below 1e-6 every
// quality gives the coarsest chord height, above 1 every one a negative
// height, which the retries walk back down from), so the settings file
// takes no quality outside them, and the tessellation retries start from
// within them.
constexpr double kLowestQuality = -1.0;
constexpr double kHighestQuality = 2.0;

// Size of the text buffers of the settings file, terminator included.
constexpr std::size_t kSettingsTextBuffer = 1024;

// Largest settings file read. A file the plug-in writes takes a few
// kilobytes, even with both paths at the longest the buffer allows and every
// character escaped.
constexpr std::size_t kMaxSettingsFileBytes = 16 * 1024;

// "brelvin8_plugin_settings.xml": no folder, so it lies in the current
// (Creo's working) directory.
std::string settings_file_name();

// Whether path names the settings file (see platform::same_file), which a
// scene file must not replace.
bool is_settings_file(const std::wstring& path);

// Writes the record to the settings file, replacing it; returns whether the
// file was written. A path whose ANSI form does not fit the text buffer is
// written as an empty element rather than cut into a different path.
bool save_settings_file(const PluginSettings& settings);

// Reads the settings file over the record. A missing or ill-formed file, and
// anything at its path that is not a regular file of at most
// kMaxSettingsFileBytes, leave it as it is; fields the file does not supply
// keep their values.
// A quality that is not a number from kLowestQuality to kHighestQuality is
// not taken. Paths keep their white space as written; in the other values blanks at
// either end are dropped and inner runs of white space count as one blank.
// A stored path that reads as what the record's path is written as leaves
// the record's path as it is, characters outside the code page included.
void load_settings_file(PluginSettings& settings);

#endif
