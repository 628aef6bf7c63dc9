#include "renderer_scene.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#ifndef TIXML_USE_STL
#define TIXML_USE_STL  // the system's TinyXML is built with it
#endif
#include "tinyxml.h"

namespace orvrender {

namespace {

constexpr std::uint32_t model_flag = 0x8000;

// Whether text may be the beginning of word, or begins with it.
bool may_begin(const std::string& text, const char* word) {
  const std::size_t n = std::min(text.size(), std::strlen(word));
  return text.compare(0, n, word, n) == 0;
}

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

bool StreamModels::feed(const char* data, std::size_t size, std::size_t limit) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  const auto* end = p + size;
  while (p < end && !full) {
    if (const std::uint64_t left = scanner.chunk_left()) {
      // Binary values: passed over whole, and no line of interest holds them.
      const auto k = static_cast<std::size_t>(
          std::min<std::uint64_t>(left, static_cast<std::uint64_t>(end - p)));
      scanner.skip(k);
      p += k;
      if (reading == Reading::head) group = false;
      reading = Reading::nothing;
      continue;
    }
    // Bytes that change nothing, outside the lines it reads, go by in bulk.
    if (reading == Reading::nothing) {
      p += scanner.inert(p, static_cast<std::size_t>(end - p));
      if (p == end) break;
    }
    if (!take(*p++, limit)) full = true;
  }
  return !full;
}

bool StreamModels::take(unsigned char c, std::size_t limit) {
  const bool text = c != '\n' && !is_blank(c);
  const bool starts = text && (!scanner.in_statement() || scanner.after_modify());
  const bool child = text && group && !decided && scanner.depth() == 1 && scanner.line_start();
  const bool ended = scanner.step(c);
  if (starts) {
    reading = Reading::head;
    group = decided = model = false;
    line.clear();
  } else if (child) {
    reading = Reading::flags;
    line.clear();
  }
  if (reading != Reading::nothing) {
    if (line.size() == line.capacity()) {
      // Grown by hand, so that what it would hold is known before it holds it.
      const std::size_t more = std::max<std::size_t>(64, line.capacity());
      if (held() + more > limit) return false;
      line.reserve(line.capacity() + more);
    }
    line.push_back(static_cast<char>(c));
    // A word stands alone when a delimiter follows it, as the reader has it.
    const bool wanted =
        reading == Reading::flags
            ? may_begin(line, "flags") &&
                  (line.size() < 6 || (line[5] != '\0' && std::strchr(" \t\r\n,]{", line[5])))
            : may_begin(line, "group") || may_begin(line, "#define");
    if (!wanted) {
      reading = Reading::nothing;
    } else if (c == '\n') {
      line_read();
    }
  }
  if (ended) {
    if (group && model) {
      const std::size_t more =
          models.size() < models.capacity() ? 0 : std::max<std::size_t>(1, models.size());
      if (held() + more * sizeof(std::string) > limit) return false;
      names_bytes += name.size();
      models.push_back(std::move(name));
    }
    group = false;
    reading = Reading::nothing;
  }
  return true;
}

// A whole line: the first line of a statement, or a "flags" line of a group.
// The reader of whole scenes decides what it is.
void StreamModels::line_read() {
  const Reading what = reading;
  reading = Reading::nothing;
  try {
    if (what == Reading::head) {
      // The group's first line, closed at once.
      line += "}\n";
      scenefile::Statement root = scenefile::read(line);
      group = root.children.size() == 1 && root.children[0].is_block("group");
      if (group) name = std::move(root.children[0].name);
    } else {
      const scenefile::Statement root = scenefile::read(line);
      if (root.children.size() == 1 && root.children[0].kind == scenefile::Statement::Kind::Flags) {
        decided = true;
        model = (root.children[0].integer & model_flag) != 0;
      }
    }
  } catch (const scenefile::ParseError&) {
    // A malformed first line, or "flags" line, makes no model.
    decided = true;
    model = false;
  }
  // A long line (a long name) is not held on for the next one.
  if (line.capacity() > 4096) std::string().swap(line);
}

std::vector<std::string> StreamModels::finish() { return std::move(models); }

std::size_t StreamModels::held() const {
  return line.capacity() + name.capacity() + names_bytes + models.capacity() * sizeof(std::string);
}

void SceneModels::keep(std::vector<std::string> incoming) {
  for (std::string& name : incoming) {
    if (known.count(name) != 0) continue;
    names.push_back(std::move(name));
    known.insert(names.back());
    fresh = false;
  }
}

const std::string& SceneModels::xml() const {
  if (fresh) return described;
  TiXmlDocument doc;
  auto* scene = new TiXmlElement("scene");
  doc.LinkEndChild(scene);
  auto* modelsets = new TiXmlElement("modelsets");
  scene->LinkEndChild(modelsets);
  auto* active = new TiXmlElement("modelset");
  active->SetAttribute("modelset", "active");
  modelsets->LinkEndChild(active);
  for (const std::string& name : names) {
    auto* model = new TiXmlElement("model");
    model->SetAttribute("name", name);
    active->LinkEndChild(model);
  }
  TiXmlPrinter printer;
  doc.Accept(&printer);
  described = printer.Str();
  fresh = true;
  return described;
}

}  // namespace orvrender
