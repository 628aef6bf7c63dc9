// libFuzzer target of the bounds on the live-link library's XML replies and
// of the reading behind them: the check, TinyXML, and the live-link
// factory's reading of an instance list and of scene descriptions. No reply
// may crash them, make them read outside the reply or leak, a reply that
// passes the check is one that TinyXML reads within its bounds, and a scene
// description read in pieces says what one reading of the whole says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../renderer/live_scene_whole.h"
#include "RepeatLinkFactory.h"
#include "live_xml_check.h"
#ifndef TIXML_USE_STL
#define TIXML_USE_STL  // the system's TinyXML is built with it
#endif
#include "tinyxml.h"

namespace {

// Hands out the input as the instance list and as every scene description.
class Replies : public orvQuery_api {
 public:
  explicit Replies(const char* text) : text(text) {}
  const char* list_instances() override { return text; }
  bool select_instance(std::int64_t) override { return true; }
  void reserved_q2() override {}
  void release_instance() override {}
  void reserved_q4() override {}
  void reserved_q5() override {}
  const char* scene_xml() override { return text; }

 private:
  const char* text;
};

class Factory : public orv::RepeatLinkFactory {
 public:
  using RepeatLinkFactory::choose_instance;
  using RepeatLinkFactory::parse_instances;
  Factory() {
    set_version_range(6, 9);
    set_model_name("Part");
    set_prefer_model(true);
  }
};

void check_shape(const TiXmlNode* node, int depth) {
  if (const TiXmlElement* e = node->ToElement()) {
    if (++depth > orv::max_live_xml_depth) std::abort();
    int attributes = 0;
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) ++attributes;
    if (attributes > orv::max_live_xml_attributes) std::abort();
  }
  for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) check_shape(c, depth);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A reply is a C string: a zero byte ends it.
  const std::string reply(reinterpret_cast<const char*>(data), size);
  const char* text = reply.c_str();
  if (orv::live_xml_within_bounds(text)) {
    TiXmlDocument doc;
    doc.Parse(text);
    check_shape(&doc, 0);
  }
  // Pieces cut at each '<', at a size the input picks, and as the factory
  // cuts them.
  for (int depth : {3, 4}) {
    const orv::LiveSceneFacts want = whole_reading(text, "Part", depth);
    for (const std::size_t piece : {std::size_t(0), size % 64, orv::live_scene_piece_bytes}) {
      const orv::LiveSceneFacts got = orv::read_live_scene(text, "Part", depth, piece);
      if (got.readable != want.readable || got.empty != want.empty || got.shows != want.shows) {
        std::abort();
      }
    }
  }
  Replies replies(text);
  Factory factory;
  std::vector<orv::LiveInstance> list = factory.parse_instances(&replies);
  list.push_back({9, 1, 1});
  list.push_back({6, 2, 1});
  factory.choose_instance(&replies, list);
  return 0;
}
