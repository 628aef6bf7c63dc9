#include "brelvinlive_loader.h"

#include <cstdint>

#include "Log.h"
#include "brelvin_install.h"

LiveLoader* live_loader = nullptr;

namespace {

// Makes the loader record and loads the library when there is none; false
// when no library could be loaded (and no record is left behind). Memory
// running out on the way leaves no record either: a record without library
// would stand for a loaded one, and no later request would load it.
bool ensure_loaded(int minimum, int maximum) {
  if (live_loader) return true;
  live_loader = new LiveLoader();
  bool loaded = false;
  try {
    loaded = load_live_library(live_loader, minimum, maximum);
  } catch (...) {
    unload_live_library();
    throw;
  }
  if (!loaded) unload_live_library();
  return loaded;
}

}  // namespace

orvScene_api* orv_get_scene_api(int minimum, int maximum) {
  if (!ensure_loaded(minimum, maximum)) return nullptr;
  return live_loader->live ? live_loader->live->get_scene_api() : nullptr;
}

orvQuery_api* orv_get_query_api(int minimum, int maximum) {
  ORV_LOG(orv::log_debug4) << "orv_get_query_api -> brelvin_live_loader: "
                           << static_cast<const void*>(live_loader);
  if (!ensure_loaded(minimum, maximum)) return nullptr;
  return live_loader->live ? live_loader->live->get_query_api() : nullptr;
}

void unload_live_library() {
  if (live_loader) {
    delete live_loader->live;
    platform::free_library(live_loader->module);
    delete live_loader;
  }
  live_loader = nullptr;
}

bool load_live_library(LiveLoader* record, int minimum, int maximum) {
  if (record->live) return false;
  int version = -1;
  const std::wstring folder = orv::bin_folder(minimum, maximum, version);
  if (folder.empty()) return false;
  const std::wstring stem = version >= 6 ? L"orvbrelvinlive6_" : L"orvbrelvinlive";
  const std::wstring candidates[] = {
      orv::join_path(folder, stem) + L"32.so",
      orv::join_path(folder, stem) + L"64.so",
      orv::join_path(L".", stem) + L"32.so",
      orv::join_path(L".", stem) + L"64.so",
  };
  log_bin_folder(folder);
  if (!record->module) {
    for (const auto& path : candidates) {
      record->module = platform::load_library(path);
      if (record->module) break;
    }
  }
  ORV_LOG(orv::log_debug4) << "initialize shared handle: " << record->module;
  if (!record->module) {
    ORV_LOG(orv::log_warning) << "NO shared handle";
    return false;
  }
  auto initialize = reinterpret_cast<orv_live_initialize_fn>(
      platform::library_symbol(record->module, ORV_LIVE_ENTRY_POINT));
  if (initialize) record->live = initialize();
  ORV_LOG(orv::log_debug4) << "Brelvin live: " << static_cast<const void*>(record->live);
  return record->live != nullptr;
}

void log_bin_folder(const std::wstring& folder) {
  // The low byte of each UTF-16 unit, as the folder is on Windows. A unit
  // above U+00FF has no byte of its own (its low byte may be 0x00, which ends
  // the line) and is written '?', and so is a unit U+0000; a character
  // beyond U+FFFF is two such units there, so "??" on every system.
  std::string narrow;
  narrow.reserve(folder.size());
  for (wchar_t c : folder) {
    const auto u = static_cast<std::uint32_t>(c);
    if (u > 0xffff && u <= 0x10ffff) {
      narrow += "??";
    } else {
      narrow.push_back(u == 0 || u > 0xff ? '?' : static_cast<char>(u));
    }
  }
  ORV_LOG(orv::log_debug4) << narrow;
}
