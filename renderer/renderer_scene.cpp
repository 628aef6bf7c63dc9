#include "renderer_scene.h"

#include <algorithm>

#ifndef TIXML_USE_STL
#define TIXML_USE_STL  // the system's TinyXML is built with it
#endif
#include "tinyxml.h"

namespace orvrender {

namespace {
constexpr std::uint32_t model_flag = 0x8000;
}

void StreamModels::feed(const char* data, std::size_t size) {
  if (failed) return;
  try {
    reader.feed(data, size);
    take();
  } catch (const std::exception&) {
    failed = true;
  }
}

std::vector<std::string> StreamModels::finish() {
  if (!failed) {
    try {
      reader.finish();
      take();
    } catch (const std::exception&) {
      // An unfinished last statement: the models before it stand.
    }
  }
  return models;
}

void StreamModels::take() {
  scenefile::Statement s;
  // Only the names are kept; the statements themselves are let go at once.
  while (reader.next(s)) {
    if (s.is_block("group")) {
      const auto flags = s.flags();
      if (flags && (*flags & model_flag)) models.push_back(s.name);
    }
    s = scenefile::Statement();
  }
}

void SceneModels::keep(const std::vector<std::string>& incoming) {
  for (const std::string& name : incoming) {
    if (known.insert(name).second) {
      names.push_back(name);
      fresh = false;
    }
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
