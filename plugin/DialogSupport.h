// What the dialogs and commands share: the message file, the grid options
// every component is placed with, the split of a stored path into the file
// dialog's folder and name, and the guard that keeps exceptions out of the
// host.
#ifndef BRELVIN_DIALOG_SUPPORT_H
#define BRELVIN_DIALOG_SUPPORT_H

#include <cstddef>
#include <exception>
#include <string>

#include "CreoPlugin.h"
#include "ProToolkit.h"

// The plug-in's message file in the application's text directory.
constexpr const wchar_t* kMessageFile = L"brelvin_plugin_msg.txt";

// The text of a message key; for an unknown key whatever the host returns.
inline std::wstring message_text(const char* key) {
  wchar_t buffer[PRO_LINE_SIZE] = {0};
  ProMessageToBuffer(buffer, kMessageFile, key);
  buffer[PRO_LINE_SIZE - 1] = 0;
  return buffer;
}

// One cell at row and column, attached on all four sides, resizable both
// ways, offsets -1.
inline ProUIGridopts grid_cell(int row, int column, int horizontalCells = 1) {
  ProUIGridopts grid{};
  grid.row = row;
  grid.column = column;
  grid.horz_cells = horizontalCells;
  grid.vert_cells = 1;
  grid.attach_top = PRO_B_TRUE;
  grid.attach_bottom = PRO_B_TRUE;
  grid.attach_left = PRO_B_TRUE;
  grid.attach_right = PRO_B_TRUE;
  grid.horz_resize = PRO_B_TRUE;
  grid.vert_resize = PRO_B_TRUE;
  grid.top_offset = -1;
  grid.bottom_offset = -1;
  grid.left_offset = -1;
  grid.right_offset = -1;
  return grid;
}

// Default folder and name that a file dialog is opened with.
struct FileDialogDefaults {
  std::wstring folder;
  std::wstring name;
};

// The host's default folder and name hold at most this many characters.
constexpr std::size_t kDefaultFolderMax = 259;
constexpr std::size_t kDefaultNameMax = 39;

// A stored path split at its last separator, '/' or '\', so that Windows
// and POSIX paths both open the dialog in their folder with their name. A
// path without a separator is taken as the folder. A part that does not fit
// the host's default is left empty rather than cut into another folder or
// name.
inline FileDialogDefaults file_dialog_defaults(const std::wstring& path) {
  FileDialogDefaults defaults;
  const std::size_t cut = path.find_last_of(L"/\\");
  if (cut == std::wstring::npos) {
    defaults.folder = path;
  } else {
    defaults.folder = path.substr(0, cut);
    defaults.name = path.substr(cut + 1);
  }
  if (defaults.folder.size() > kDefaultFolderMax) defaults.folder.clear();
  if (defaults.name.size() > kDefaultNameMax) defaults.name.clear();
  return defaults;
}

// Runs body; an exception ends it there and never reaches the host. A
// request broken off this way leaves no scene and no Update behind. plugin
// is looked at only then, so body may create it first.
template <class Body>
bool run_guarded(CreoPlugin* const& plugin, Body body) noexcept {
  try {
    body();
    return true;
  } catch (...) {
    if (plugin != nullptr) {
      plugin->scene = nullptr;
      plugin->updating = false;
    }
    return false;
  }
}

#endif
