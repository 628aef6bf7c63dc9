// Loads the renderer's live-link library of the best installation and hands
// out its live scene interface and its query interface. The library is loaded
// once and serves every later call until it is unloaded.
#ifndef ORV_BRELVINLIVE_LOADER_H
#define ORV_BRELVINLIVE_LOADER_H

#include <string>

#include "orvLive_api.h"
#include "platform.h"

struct LiveLoader {
  orvLive_api* live = nullptr;               // owned; deleted before the module is freed
  platform::LibraryHandle module = nullptr;  // the loaded library file
};

// The process-wide loader record; null when nothing is loaded.
extern LiveLoader* live_loader;

// Null when the library cannot be loaded or gives no interface. The version
// range only matters for the call that loads the library.
orvScene_api* orv_get_scene_api(int minimum, int maximum);
orvQuery_api* orv_get_query_api(int minimum, int maximum);

// Deletes the root object and frees the library; interfaces obtained before
// are invalid afterwards.
void unload_live_library();

// Used inside the loader, visible for tests.
bool load_live_library(LiveLoader* record, int minimum, int maximum);
void log_bin_folder(const std::wstring& folder);

#endif
