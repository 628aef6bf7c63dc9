#include "RepeatLinkFactory.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "brelvin_install.h"
#include "brelvinlive_loader.h"
#include "live_xml_check.h"
#include "platform.h"
#ifndef TIXML_USE_STL
#define TIXML_USE_STL  // the system's TinyXML is built with it
#endif
#include "tinyxml.h"

namespace orv {

namespace {

// Base-10 number after optional white space and sign; 0 without a digit.
int to_int(const char* text) {
  if (!text) return 0;
  const long long v = std::strtoll(text, nullptr, 10);
  return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, v)));
}

// The text of an element's first child node; null when it has none.
const char* element_text(const TiXmlElement* element) {
  if (!element) return nullptr;
  const TiXmlNode* child = element->FirstChild();
  const TiXmlText* text = child ? child->ToText() : nullptr;
  return text ? text->Value() : nullptr;
}

// The first element of a well-formed document within the bounds of a reply;
// null for anything else.
const TiXmlElement* parse_root(TiXmlDocument& doc, const char* text) {
  if (!text || !live_xml_within_bounds(text)) return nullptr;
  doc.Parse(text);
  if (doc.Error()) return nullptr;
  return doc.FirstChildElement();
}

}  // namespace

RepeatLinkFactory::~RepeatLinkFactory() { RepeatLinkFactory::close(); }

orvScene_api* RepeatLinkFactory::create_api() {
  error.clear();
  if (api) return api;
  if (!connect()) error = "Failed to connect. " + error;
  return api;
}

void RepeatLinkFactory::close() {
  if (!api) return;
  api->disconnect();
  unload_live_library();
  api = nullptr;
}

void RepeatLinkFactory::set_version_range(int minimum, int maximum) {
  min_version = minimum;
  max_version = maximum;
}

void RepeatLinkFactory::set_model_name(std::string name) { model_name = std::move(name); }

void RepeatLinkFactory::set_prefer_model(bool prefer) { prefer_model = prefer; }

bool RepeatLinkFactory::model_found() const { return found; }

const std::string& RepeatLinkFactory::error_text() const { return error; }

bool RepeatLinkFactory::connect() {
  api = orv_get_scene_api(min_version, max_version);
  if (!api) {
    error = "Could not get a scene api. Please check your Brelvin installation.\n";
    return false;
  }
  api->id(static_cast<unsigned>(link_id));
  orvQuery_api* query = orv_get_query_api(min_version, max_version);
  if (!query) {
    error = "Could not get a query api. Please check your Brelvin installation.\n";
    api = nullptr;
    return false;
  }
  not_answering.clear();
  std::vector<LiveInstance> list = parse_instances(query);
  LiveInstance chosen = choose_instance(query, list);
  if (chosen.version_major == 0) {
    if (!launch_renderer(min_version, max_version)) {
      error = "Unabled to launch Brelvin. Please check your Brelvin installation.";
      api = nullptr;
      return false;
    }
    for (int pass = 1; pass < retries; ++pass) {
      if (chosen.version_major != 0) break;
      list = parse_instances(query);
      chosen = choose_instance(query, list);
      platform::sleep_ms(static_cast<unsigned>(poll_ms));
    }
  }
  const int port = chosen.livelink_port;
  if (port > 0) {
    if (api->connect("localhost", port, 4)) return true;
  } else {
    int first = -1;
    int last = -1;
    const int code = read_live_link_ports(first, last, 5, 20);
    if (code >= -1 && first <= last) {
      // Ports outside 1..65535 cannot accept; skipping them keeps the loop
      // short and free of overflow.
      for (int p = std::max(first, 1); p <= std::min(last, 65535); ++p) {
        if (api->connect("127.0.0.1", p, 1)) return true;
      }
    }
  }
  error =
      "Could not connect on any known port. Please check your Brelvin installation and Live Link "
      "settings.";
  api = nullptr;
  return false;
}

std::vector<LiveInstance> RepeatLinkFactory::parse_instances(orvQuery_api* query) {
  std::vector<LiveInstance> list;
  TiXmlDocument doc;
  const TiXmlElement* root = parse_root(doc, query->list_instances());
  if (!root) return list;
  for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const char* version = element_text(find_element(e, "version_major"));
    const char* pid = element_text(find_element(e, "process_id"));
    const char* port = element_text(find_element(e, "livelink_port"));
    // An instance that does not say all three is no instance.
    if (!version || !pid || !port) continue;
    LiveInstance instance;
    instance.version_major = to_int(version);
    if (instance.version_major < min_version || instance.version_major > max_version) continue;
    instance.process_id = static_cast<std::int64_t>(static_cast<std::int32_t>(to_int(pid)));
    instance.livelink_port = to_int(port);
    list.push_back(instance);
  }
  return list;
}

LiveInstance RepeatLinkFactory::choose_instance(orvQuery_api* query,
                                                const std::vector<LiveInstance>& list) {
  LiveInstance empty_scene, any_scene, shows_model;
  // A process listed more than once counts once, and one that did not answer
  // is not asked again in this search: each asking may hold the host.
  std::set<std::int64_t> asked;
  for (const LiveInstance& instance : list) {
    if (!asked.insert(instance.process_id).second || not_answering.count(instance.process_id)) {
      continue;
    }
    if (!query->select_instance(instance.process_id)) {
      not_answering.insert(instance.process_id);
      continue;
    }
    const char* text = query->scene_xml();
    if (!text) {
      query->release_instance();
      not_answering.insert(instance.process_id);
      continue;
    }
    TiXmlDocument doc;
    const TiXmlElement* root = parse_root(doc, text);
    // A scene that cannot be read counts in no rank.
    if (root) {
      bool empty = false;
      const TiXmlElement* s = root->FirstChildElement();
      if (s) {
        empty = true;
        for (const TiXmlElement* c = s->FirstChildElement(); c && empty;
             c = c->NextSiblingElement()) {
          if (c->FirstChildElement()) empty = false;
        }
      }
      bool shows = false;
      if (!model_name.empty()) {
        shows =
            find_model_element(root, model_name, instance.version_major >= 7 ? 4 : 3) != nullptr;
      }
      if (empty && instance.version_major > empty_scene.version_major) empty_scene = instance;
      if (prefer_model && instance.version_major > any_scene.version_major) any_scene = instance;
      if (shows && instance.version_major > shows_model.version_major) shows_model = instance;
    }
    query->release_instance();
  }
  if (shows_model.version_major != 0) {
    found = true;
    return shows_model;
  }
  found = false;
  return any_scene.version_major != 0 ? any_scene : empty_scene;
}

const TiXmlElement* find_element(const TiXmlElement* element, const char* name) {
  if (!element) return nullptr;
  if (std::strcmp(element->Value(), name) == 0) return element;
  for (const TiXmlElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement()) {
    if (const TiXmlElement* hit = find_element(c, name)) return hit;
  }
  return nullptr;
}

const TiXmlElement* find_model_element(const TiXmlElement* element, const std::string& model_name,
                                       int depth) {
  if (!element || depth < 1) return nullptr;
  const char* modelset = element->Attribute("modelset");
  if (modelset && std::strcmp(modelset, "active") != 0) return nullptr;
  const char* name = element->Attribute("name");
  if (name && model_name == name) return element;
  for (const TiXmlElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement()) {
    if (const TiXmlElement* hit = find_model_element(c, model_name, depth - 1)) return hit;
  }
  return nullptr;
}

}  // namespace orv
