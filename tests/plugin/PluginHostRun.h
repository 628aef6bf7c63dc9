// The host program run on the built plug-in library and its text folder, in
// a folder of the test's own (where the settings file goes). Needs CREO_HOST,
// BRELVIN_PLUGIN and BRELVIN_BUILT_TEXT_DIR from the build.
#ifndef ORV_TESTS_PLUGIN_PLUGIN_HOST_RUN_H
#define ORV_TESTS_PLUGIN_PLUGIN_HOST_RUN_H

#include <filesystem>
#include <string>

#include "HostProgramRun.h"
#include "TestSupport.h"

// Runs the session file session.json of the folder.
inline orvtest::HostRun run_plugin_host(const std::filesystem::path& dir) {
  return orvtest::run_in(dir, CREO_HOST,
                         {"--text-dir", BRELVIN_BUILT_TEXT_DIR, BRELVIN_PLUGIN, "session.json"});
}

// Writes the session into the folder's session.json and runs it.
inline orvtest::HostRun run_plugin_session(const std::filesystem::path& dir,
                                           const std::string& json) {
  orvtest::write_file(dir / "session.json", json);
  return run_plugin_host(dir);
}

#endif
