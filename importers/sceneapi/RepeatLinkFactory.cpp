/*
 * Connects a scene interface to a running renderer over the live link, choosing among the
 * instances it lists. connect() gets the scene and query interfaces, parses the query's XML list
 * of instances, and asks each instance for its scene description to rank it; when no rank holds an
 * instance, it launches the renderer and polls again. The chosen instance's own port is tried
 * first; without one, a configured port range is scanned. Scene readings are cached per process,
 * and a time budget caps the reading of large descriptions across one connect.
 */
#include "RepeatLinkFactory.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>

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
  // strtoll saturates at the long long range, and the clamp narrows to int; for example
  // "99999999999" gives INT_MAX rather than a wrapped value.
  const long long v = std::strtoll(text, nullptr, 10);
  return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, v)));
}

// The text of an element's first child node; null when it has none.
const char* element_text(const TiXmlElement* element) {
  if (!element) return nullptr;
  // Only a text node as first child counts: an element whose first child is an element or a
  // comment gives null.
  const TiXmlNode* child = element->FirstChild();
  const TiXmlText* text = child ? child->ToText() : nullptr;
  return text ? text->Value() : nullptr;
}

// The first element of a well-formed document within the bounds of a reply;
// null for anything else.
const TiXmlElement* parse_root(TiXmlDocument& doc, const char* text) {
  // The bounds check comes before parsing, so a reply outside the bounds never reaches TinyXML.
  if (!text || !live_xml_within_bounds(text)) return nullptr;
  doc.Parse(text);
  if (doc.Error()) return nullptr;
  // The returned element lives inside doc, which is why the caller owns the document and must keep
  // it alive while using the root.
  return doc.FirstChildElement();
}

TiXmlEncoding tinyxml_encoding(LiveXmlEncoding encoding) {
  switch (encoding) {
    case LiveXmlEncoding::utf8:
      return TIXML_ENCODING_UTF8;
    case LiveXmlEncoding::legacy:
      return TIXML_ENCODING_LEGACY;
    // Any other value leaves the encoding for TinyXML to work out.
    default:
      return TIXML_ENCODING_UNKNOWN;
  }
}

// Whether instance takes the place of best, the instance of its rank so far:
// a higher version, or of the same version the preferred process.
bool better(const LiveInstance& instance, const LiveInstance& best,
            const std::optional<std::int64_t>& preferred) {
  // A higher version wins outright: version 8 replaces a best of version 7 whichever processes
  // they are.
  if (instance.version_major != best.version_major) {
    return instance.version_major > best.version_major;
  }
  // On a tie, the preferred process wins only over a real occupant that is not itself preferred. A
  // rank still at version 0 never takes a version-0 instance, and otherwise the first instance
  // seen stays.
  return best.version_major != 0 && preferred && instance.process_id == *preferred &&
         best.process_id != *preferred;
}

}  // namespace

// close() returns at once when the link is already closed, so running it here after an explicit
// close does nothing.
RepeatLinkFactory::~RepeatLinkFactory() { RepeatLinkFactory::close(); }

orvScene_api* RepeatLinkFactory::create_api() {
  // error is cleared on every call, so a cached api comes back with an empty error and a failure
  // carries only this attempt's reason.
  error.clear();
  if (api) return api;
  if (!connect()) error = "Failed to connect. " + error;
  return api;
}

void RepeatLinkFactory::close() {
  // Returns early when never connected or already closed, which makes repeated calls harmless.
  if (!api) return;
  bool kept = false;
  try {
    // The result says whether the renderer kept the scene. If this throws, kept stays false and
    // delivered() reports no delivery.
    kept = api->disconnect();
  } catch (...) {
    // Ending the link ran out of memory: the confirmation was not read.
  }
  delivered_scene = kept;
  unload_live_library();
  // With api cleared, the next create_api connects anew.
  api = nullptr;
}

void RepeatLinkFactory::set_version_range(int minimum, int maximum) {
  min_version = minimum;
  max_version = maximum;
}

void RepeatLinkFactory::set_model_name(std::string name) {
  model_name = std::move(name);
  // Cached readings are dropped because their shows fact depends on the model name.
  scenes_read.clear();
}

void RepeatLinkFactory::set_prefer_model(bool prefer) { prefer_model = prefer; }

bool RepeatLinkFactory::model_found() const { return found; }

void RepeatLinkFactory::set_preferred_process(std::optional<std::int64_t> process_id) {
  preferred_process = process_id;
}

std::optional<std::int64_t> RepeatLinkFactory::connected_process() const { return connected; }

bool RepeatLinkFactory::delivered() const { return delivered_scene; }

const std::string& RepeatLinkFactory::error_text() const { return error; }

bool RepeatLinkFactory::connect() {
  // Reset first, so that a failed connect reports neither a process nor a delivery.
  delivered_scene = false;
  connected.reset();
  api = orv_get_scene_api(min_version, max_version);
  if (!api) {
    error = "Could not get a scene api. Please check your Brelvin installation.\n";
    return false;
  }
  api->id(static_cast<unsigned>(link_id));
  orvQuery_api* query = orv_get_query_api(min_version, max_version);
  if (!query) {
    error = "Could not get a query api. Please check your Brelvin installation.\n";
    // api is cleared on every failure path, so create_api returns null and a later call retries.
    api = nullptr;
    return false;
  }
  // Per-connect state: processes that timed out before are asked again, cached readings are
  // dropped, and the reading budget starts from zero.
  not_answering.clear();
  scenes_read.clear();
  reading_ms = 0;
  std::vector<LiveInstance> list = parse_instances(query);
  LiveInstance chosen = choose_instance(query, list);
  // A version of 0 means no rank found an instance; only then is the renderer launched.
  if (chosen.version_major == 0) {
    if (!launch_renderer(min_version, max_version)) {
      error = "Unabled to launch Brelvin. Please check your Brelvin installation.";
      api = nullptr;
      return false;
    }
    // This polls at most retries-1 times, sleeping poll_ms after each read; for example, with
    // retries 10 there are at most nine reads. The check at the top ends the loop on the pass
    // after one was found.
    for (int pass = 1; pass < retries; ++pass) {
      if (chosen.version_major != 0) break;
      list = parse_instances(query);
      chosen = choose_instance(query, list);
      platform::sleep_ms(static_cast<unsigned>(poll_ms));
    }
  }
  const int port = chosen.livelink_port;
  if (port > 0) {
    if (api->connect("localhost", port, 4)) {
      connected = chosen.process_id;
      return true;
    }
  } else {
    int first = -1;
    int last = -1;
    // A range left at -1..-1 passes this test, but the clamped loop then runs from 1 to -1 and
    // tries nothing.
    const int code = read_live_link_ports(first, last, 5, 20);
    if (code >= -1 && first <= last) {
      // Ports outside 1..65535 cannot accept; skipping them keeps the loop
      // short and free of overflow.
      for (int p = std::max(first, 1); p <= std::min(last, 65535); ++p) {
        // A connection found by scanning records no process, so connected_process() stays empty.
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
  // The root's child elements are the instances; find_element looks for each field at any depth
  // below them.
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
    // Instances outside the requested version range are dropped before the other fields are
    // converted.
    if (instance.version_major < min_version || instance.version_major > max_version) continue;
    // to_int has already clamped to the int range, so a larger id becomes INT_MAX rather than
    // wrapping.
    instance.process_id = static_cast<std::int64_t>(static_cast<std::int32_t>(to_int(pid)));
    instance.livelink_port = to_int(port);
    list.push_back(instance);
  }
  return list;
}

LiveInstance RepeatLinkFactory::choose_instance(orvQuery_api* query,
                                                const std::vector<LiveInstance>& list) {
  LiveInstance empty_scene, any_scene, shows_model;
  // A process listed more than once is asked once per pass.
  std::set<std::int64_t> asked;
  for (const LiveInstance& instance : list) {
    // A process found slow to answer earlier in this connect is skipped on every later pass.
    if (!asked.insert(instance.process_id).second || not_answering.count(instance.process_id)) {
      continue;
    }
    const std::uint32_t asked_at = platform::tick_count_ms();
    const bool selected = query->select_instance(instance.process_id);
    // Every successful select is followed by release_instance, including when read_scene throws.
    const char* text = selected ? query->scene_xml() : nullptr;
    if (!text) {
      if (selected) query->release_instance();
      // Only a failure that took live_no_answer_ms or longer marks the process; a quick refusal is
      // asked again on the next pass. The unsigned subtraction stays correct across a tick-counter
      // wrap.
      if (platform::tick_count_ms() - asked_at >= live_no_answer_ms) {
        not_answering.insert(instance.process_id);
      }
      continue;
    }
    LiveSceneFacts scene;
    try {
      scene = read_scene(instance, text);
    } catch (...) {
      query->release_instance();
      throw;
    }
    query->release_instance();
    // A scene that cannot be read counts in no rank.
    if (!scene.readable) continue;
    if (scene.empty && better(instance, empty_scene, preferred_process)) empty_scene = instance;
    // An instance may enter several ranks; any_scene collects readable scenes only when
    // prefer_model is set.
    if (prefer_model && better(instance, any_scene, preferred_process)) any_scene = instance;
    if (scene.shows && better(instance, shows_model, preferred_process)) shows_model = instance;
  }
  // Rank order: a scene showing the model, which sets found; then any readable scene; last an
  // empty scene. Version 0 means the rank is empty.
  if (shows_model.version_major != 0) {
    found = true;
    return shows_model;
  }
  found = false;
  return any_scene.version_major != 0 ? any_scene : empty_scene;
}

LiveSceneFacts RepeatLinkFactory::read_scene(const LiveInstance& instance, const char* text) {
  // From version 7 on, the model is searched one level deeper.
  const int depth = instance.version_major >= 7 ? 4 : 3;
  // strnlen stops one byte past the limit, so an overlong text is detected without scanning it to
  // the end, and it yields default facts.
  const std::size_t size = strnlen(text, max_live_scene_bytes + 1);
  if (size > max_live_scene_bytes) return LiveSceneFacts();
  const std::size_t hash = std::hash<std::string_view>()(std::string_view(text, size));
  const auto known = scenes_read.find(instance.process_id);
  // A cached reading is reused only when size, hash and depth all match the new text.
  if (known != scenes_read.end() && known->second.size == size && known->second.hash == hash &&
      known->second.depth == depth) {
    return known->second.facts;
  }
  // Large descriptions (a renderer that describes very many models, or whose
  // description changes on every pass) would otherwise hold the host for a
  // reading each; small ones take a few milliseconds at most.
  std::uint32_t within_ms = 0;
  // Only texts above max_live_xml_bytes draw on the budget. With a budget of 500 and 380 spent,
  // this reading gets 120 ms; once the budget is spent, large texts give default facts. Small
  // texts pass 0, meaning no limit.
  if (size > max_live_xml_bytes) {
    if (reading_ms >= live_reading_budget_ms) return LiveSceneFacts();
    within_ms = live_reading_budget_ms - reading_ms;
  }
  const std::uint32_t started = platform::tick_count_ms();
  const LiveSceneFacts facts =
      read_live_scene(text, model_name, depth, live_scene_piece_bytes, within_ms);
  // Every reading, small ones included, adds to the time spent.
  reading_ms += platform::tick_count_ms() - started;
  // The result is cached whatever it is, an unreadable one included.
  scenes_read[instance.process_id] = SceneRead{size, hash, depth, facts};
  return facts;
}

LiveSceneFacts read_live_scene(const char* text, const std::string& model_name, int depth,
                               std::size_t piece_bytes, std::uint32_t within_ms) {
  LiveSceneFacts facts;
  if (!text) return facts;
  const std::uint32_t started = platform::tick_count_ms();
  bool root = false;
  bool first_child = false;
  bool grandchild = false;
  bool failed = false;
  // Called for each piece by read_live_scene_pieces; returning false ends the reading.
  const auto take = [&](const LiveXmlPiece& piece) {
    if (within_ms > 0 && platform::tick_count_ms() - started >= within_ms) {
      failed = true;
      return false;
    }
    TiXmlDocument doc;
    const char* end = doc.Parse(piece.text.c_str(), nullptr, tinyxml_encoding(piece.encoding));
    if (doc.Error()) {
      failed = true;
      return false;
    }
    // Only a piece flagged as holding the root is searched for the model. Its first child, and
    // that child's children, decide whether the scene is empty.
    const TiXmlElement* r = piece.holds_root ? doc.FirstChildElement() : nullptr;
    if (r) {
      root = true;
      if (!model_name.empty() && find_model_element(r, model_name, depth)) facts.shows = true;
      const TiXmlElement* s = piece.holds_first_child ? r->FirstChildElement() : nullptr;
      if (s) first_child = true;
      for (const TiXmlElement* c = s ? s->FirstChildElement() : nullptr; c && !grandchild;
           c = c->NextSiblingElement()) {
        if (c->FirstChildElement()) grandchild = true;
      }
    }
    // TinyXML points past the document only where text at the top ended its
    // reading: nothing after that counts.
    return end == nullptr || *end == '\0';
  };
  const bool within = read_live_scene_pieces(text, take, piece_bytes);
  // Readable needs the pieces to end within bounds, no piece to fail, and a root to have been
  // seen.
  facts.readable = within && !failed && root;
  // The root's first child makes the scene empty until one of its children
  // has a child element of its own.
  facts.empty = facts.readable && first_child && !grandchild;
  // shows is dropped for an unreadable scene, even when a piece found the model before a later one
  // failed.
  facts.shows = facts.readable && facts.shows;
  return facts;
}

const TiXmlElement* find_element(const TiXmlElement* element, const char* name) {
  if (!element) return nullptr;
  // The search is depth-first: the element itself, then each child subtree in order, and the first
  // match wins.
  if (std::strcmp(element->Value(), name) == 0) return element;
  for (const TiXmlElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement()) {
    if (const TiXmlElement* hit = find_element(c, name)) return hit;
  }
  return nullptr;
}

const TiXmlElement* find_model_element(const TiXmlElement* element, const std::string& model_name,
                                       int depth) {
  // depth counts the element itself: depth 1 checks only this element, and depth 3 reaches its
  // grandchildren.
  if (!element || depth < 1) return nullptr;
  const char* modelset = element->Attribute("modelset");
  // Any modelset value other than "active" cuts off the whole subtree; an element without the
  // attribute is searched.
  if (modelset && std::strcmp(modelset, "active") != 0) return nullptr;
  const char* name = element->Attribute("name");
  if (name && model_name == name) return element;
  for (const TiXmlElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement()) {
    if (const TiXmlElement* hit = find_model_element(c, model_name, depth - 1)) return hit;
  }
  return nullptr;
}

}  // namespace orv
