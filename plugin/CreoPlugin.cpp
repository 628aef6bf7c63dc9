#include "CreoPlugin.h"

#include <new>

#include "Traversal.h"

CreoPlugin* thePlugin = nullptr;

CreoPlugin* obtain_plugin() {
  if (thePlugin == nullptr) thePlugin = new CreoPlugin();
  return thePlugin;
}

CreoPlugin::CreoPlugin() {
  load_settings();
  previousQuality = pluginSettings.tessellationQuality;
}

CreoPlugin::~CreoPlugin() { clear_version_stamps(); }

void CreoPlugin::load_settings() { load_settings_file(pluginSettings); }

// The outcome is not reported: a settings file that cannot be written must
// not disturb the user's work.
void CreoPlugin::save_settings() { save_settings_file(pluginSettings); }

void CreoPlugin::set_export_path(const wchar_t* path) {
  pluginSettings.exportPath = path != nullptr ? path : L"";
}

void CreoPlugin::set_fra_path(const wchar_t* path) {
  pluginSettings.fraPath = path != nullptr ? path : L"";
}

void CreoPlugin::set_tessellation_quality(float quality) {
  previousQuality = pluginSettings.tessellationQuality;
  pluginSettings.tessellationQuality = quality;
}

void CreoPlugin::restore_tessellation_quality() {
  pluginSettings.tessellationQuality = previousQuality;
}

void CreoPlugin::set_up_axis(int axis) { pluginSettings.upAxis = axis; }

void CreoPlugin::set_selection_mode(bool manual) {
  pluginSettings.selectionMode = manual ? 1 : 0;
  show_selection_mode();
}

void CreoPlugin::set_include_nurbs(bool include) { pluginSettings.includeNURBS = include; }

void CreoPlugin::set_separate_materials(bool separate) {
  pluginSettings.separateMaterials = separate;
}

void CreoPlugin::set_prompt_for_mechanism(bool prompt) {
  pluginSettings.promptForMechanism = prompt;
}

void CreoPlugin::clear_version_stamps() {
  release_version_stamps(versionStamps);
  stampsRenderer.reset();
}

void CreoPlugin::keep_sent_stamps(VersionStampMap& sent, bool newScene,
                                  std::optional<std::int64_t> renderer) {
  if (newScene) clear_version_stamps();
  // Named first: should an entry fail for memory, the stamps kept still
  // describe this renderer, and the ones left in sent only cost a resend.
  stampsRenderer = renderer;
  try {
    for (auto it = sent.begin(); it != sent.end(); it = sent.erase(it)) {
      store_version_stamp(versionStamps, it->first, it->second);
    }
  } catch (const std::bad_alloc&) {
  }
}
