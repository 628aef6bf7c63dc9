#include "PluginSettings.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <tinyxml.h>

#include "platform.h"

namespace {

const char* const kKeys[] = {
    "tessellationQuality", "upAxis",     "selectionMode", "includeNURBS", "separateMaterials",
    "promptForMechanism",  "exportPath", "fraPath"};

std::string root_name() {
  char name[64];
  std::snprintf(name, sizeof name, "brelvin%d_plugin_settings", kBrelvinVersion);
  return name;
}

const char* bool_text(bool value) { return value ? "true" : "false"; }

// ANSI form of a path for the file; empty when it would not fit the buffer,
// so that an oversized path is dropped whole instead of cut.
std::string path_text(const std::wstring& path) {
  std::string ansi;
  if (!platform::wide_to_ansi(path, ansi, kSettingsTextBuffer)) ansi.clear();
  return ansi;
}

void append_element(TiXmlElement& root, const char* key, const std::string& text) {
  TiXmlElement* element = new TiXmlElement(key);
  element->LinkEndChild(new TiXmlText(text));
  root.LinkEndChild(element);
}

// Like the runtime's text-to-int conversion, but an out-of-range number
// saturates instead of being undefined.
int text_to_int(const char* text) {
  long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

std::string settings_file_name() { return root_name() + ".xml"; }

bool save_settings_file(const PluginSettings& settings) {
  TiXmlDocument document;
  document.LinkEndChild(new TiXmlDeclaration("1.0", "", ""));
  TiXmlElement* root = new TiXmlElement(root_name());

  char buffer[kSettingsTextBuffer];
  std::snprintf(buffer, sizeof buffer, "%f", settings.tessellationQuality);
  append_element(*root, kKeys[0], buffer);
  std::snprintf(buffer, sizeof buffer, "%d", settings.upAxis);
  append_element(*root, kKeys[1], buffer);
  append_element(*root, kKeys[2], settings.selectionMode != 0 ? "manual" : "automatic");
  append_element(*root, kKeys[3], bool_text(settings.includeNURBS));
  append_element(*root, kKeys[4], bool_text(settings.separateMaterials));
  append_element(*root, kKeys[5], bool_text(settings.promptForMechanism));
  append_element(*root, kKeys[6], path_text(settings.exportPath));
  append_element(*root, kKeys[7], path_text(settings.fraPath));

  document.LinkEndChild(root);
  return document.SaveFile(settings_file_name());
}

void load_settings_file(PluginSettings& settings) {
  TiXmlDocument document;
  // The paths are ANSI code page text: read the bytes as they are, since
  // the declaration names no encoding and a UTF-8 reading would misparse them.
  if (!document.LoadFile(settings_file_name(), TIXML_ENCODING_LEGACY)) return;
  const TiXmlElement* root = document.FirstChildElement();
  if (root == nullptr) return;

  // First element of the name with text, or null.
  auto text_of = [root](const char* key) -> const char* {
    const TiXmlElement* element = root->FirstChildElement(key);
    if (element == nullptr) return nullptr;
    const char* text = element->GetText();
    return (text != nullptr && *text != '\0') ? text : nullptr;
  };

  if (const char* text = text_of(kKeys[0]))
    settings.tessellationQuality = std::strtod(text, nullptr);
  if (const char* text = text_of(kKeys[1])) settings.upAxis = text_to_int(text);
  if (const char* text = text_of(kKeys[2])) {
    if (std::strcmp(text, "automatic") == 0) {
      settings.selectionMode = 0;
    } else if (std::strcmp(text, "manual") == 0) {
      settings.selectionMode = 1;
    }
  }
  if (const char* text = text_of(kKeys[3])) settings.includeNURBS = std::strcmp(text, "true") == 0;
  if (const char* text = text_of(kKeys[4]))
    settings.separateMaterials = std::strcmp(text, "true") == 0;
  if (const char* text = text_of(kKeys[5]))
    settings.promptForMechanism = std::strcmp(text, "true") == 0;
  // A path too long for the conversion buffer is not taken at all.
  if (const char* text = text_of(kKeys[6])) {
    if (std::strlen(text) < kSettingsTextBuffer) settings.exportPath = platform::ansi_to_wide(text);
  }
  if (const char* text = text_of(kKeys[7])) {
    if (std::strlen(text) < kSettingsTextBuffer) settings.fraPath = platform::ansi_to_wide(text);
  }
}
