#include "PluginSettings.h"

#include <cctype>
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

// TinyXML folds the white space of element texts by default, which would
// read a saved path back as another path ("a  b" as "a b", blanks at either
// end dropped). The guard keeps white space while the file is read, then
// puts back the previous setting, on which other readers of XML rely.
class KeepWhiteSpace {
 public:
  KeepWhiteSpace() : previous_(TiXmlBase::IsWhiteSpaceCondensed()) {
    TiXmlBase::SetCondenseWhiteSpace(false);
  }
  ~KeepWhiteSpace() { TiXmlBase::SetCondenseWhiteSpace(previous_); }
  KeepWhiteSpace(const KeepWhiteSpace&) = delete;
  KeepWhiteSpace& operator=(const KeepWhiteSpace&) = delete;

 private:
  bool previous_;
};

// The text as TinyXML's default reading gives it: blanks at either end
// dropped, every inner run of white space one blank. The values other than
// the paths are read in that form.
std::string folded(const char* text) {
  std::string out;
  bool blank = false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (std::isspace(static_cast<unsigned char>(*p))) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += *p;
  }
  return out;
}

// The file's text with every line end a line feed, up to its first NUL: what
// TinyXML's own file loading hands its parser.
std::string with_line_feeds(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\0'; ++i) {
    if (bytes[i] == '\r') {
      text += '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      text += bytes[i];
    }
  }
  return text;
}

}  // namespace

std::string settings_file_name() { return root_name() + ".xml"; }

bool is_settings_file(const std::wstring& path) {
  return platform::same_file(path, platform::ansi_to_wide(settings_file_name()));
}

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
  // Written beside the file and put in its place once complete, so that a
  // save that fails (a full disk) leaves the earlier settings whole.
  platform::FileReplacement file;
  if (!file.open(platform::ansi_to_wide(settings_file_name()))) return false;
  if (!document.SaveFile(file.stream())) {
    file.abandon();
    return false;
  }
  return file.commit();
}

void load_settings_file(PluginSettings& settings) {
  // Only a regular file of modest size reaches the parser: a folder or a
  // device would make TinyXML allocate without bound, a FIFO would block, and
  // a large file can nest deep enough to exhaust the stack or hold enough
  // attributes to take minutes.
  std::string bytes;
  if (!platform::read_regular_file(platform::ansi_to_wide(settings_file_name()),
                                   kMaxSettingsFileBytes, bytes)) {
    return;
  }
  TiXmlDocument document;
  {
    const KeepWhiteSpace keep;
    // The paths are ANSI code page text: read the bytes as they are, since
    // the declaration names no encoding and a UTF-8 reading would misparse
    // them.
    document.Parse(with_line_feeds(bytes).c_str(), nullptr, TIXML_ENCODING_LEGACY);
    if (document.Error()) return;
  }
  const TiXmlElement* root = document.FirstChildElement();
  if (root == nullptr) return;

  // First element of the name with text, or null. An element of white space
  // only holds no text.
  auto text_of = [root](const char* key) -> const char* {
    const TiXmlElement* element = root->FirstChildElement(key);
    if (element == nullptr) return nullptr;
    const char* text = element->GetText();
    return (text != nullptr && *text != '\0') ? text : nullptr;
  };
  // The same, folded; empty when there is none.
  auto value_of = [&text_of](const char* key) -> std::string {
    const char* text = text_of(key);
    return text != nullptr ? folded(text) : std::string();
  };

  std::string text = value_of(kKeys[0]);
  if (!text.empty()) {
    // Not a number, infinite, or beyond what any quality means: the
    // quality stays as it was.
    const double quality = std::strtod(text.c_str(), nullptr);
    if (quality >= kLowestQuality && quality <= kHighestQuality) {
      settings.tessellationQuality = quality;
    }
  }
  text = value_of(kKeys[1]);
  if (!text.empty()) settings.upAxis = text_to_int(text.c_str());
  text = value_of(kKeys[2]);
  if (text == "automatic") {
    settings.selectionMode = 0;
  } else if (text == "manual") {
    settings.selectionMode = 1;
  }
  text = value_of(kKeys[3]);
  if (!text.empty()) settings.includeNURBS = text == "true";
  text = value_of(kKeys[4]);
  if (!text.empty()) settings.separateMaterials = text == "true";
  text = value_of(kKeys[5]);
  if (!text.empty()) settings.promptForMechanism = text == "true";
  // A path too long for the conversion buffer is not taken at all. A stored
  // text that is just what the path in memory is written as keeps that path:
  // characters the code page lacks were written as '?', and reading them
  // back would name another file.
  auto load_path = [&text_of](const char* key, std::wstring& path) {
    const char* stored = text_of(key);
    if (stored == nullptr || std::strlen(stored) >= kSettingsTextBuffer) return;
    if (path_text(path) == stored) return;
    path = platform::ansi_to_wide(stored);
  };
  load_path(kKeys[6], settings.exportPath);
  load_path(kKeys[7], settings.fraPath);
}
