// Scene factory whose interface is the live interface of a running renderer:
// it lists the running instances through the live-link library, chooses one
// (starting the renderer when none fits) and connects to it.
#ifndef ORV_REPEAT_LINK_FACTORY_H
#define ORV_REPEAT_LINK_FACTORY_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LightFactory.h"
#include "live_xml_check.h"
#include "orvLive_api.h"

class TiXmlElement;

namespace orv {

// One running renderer instance as the instance list describes it; a
// version_major of 0 stands for none.
struct LiveInstance {
  int version_major = 0;
  std::int64_t process_id = 0;
  int livelink_port = 0;
};

// A select or scene query that failed after this long used up the reply's
// time without an answer: asking again would cost as much on every pass. A
// renderer that refuses (not yet taking queries, say) does so at once.
constexpr std::uint32_t live_no_answer_ms = 500;
// What one search may spend reading scene descriptions larger than an
// instance list may be: one not read by then counts as unreadable (one that
// is the same as the description the renderer gave before is not read again).
constexpr std::uint32_t live_reading_budget_ms = 1500;

// What a scene description says, as the choice of an instance reads it.
struct LiveSceneFacts {
  bool readable = false;  // within bounds, well-formed, with a root element
  bool empty = false;     // the root's first child holds no element with children
  bool shows = false;     // the model within depth levels, in active model sets only
};

// Reads a scene description (TinyXML, a piece at a time, see
// read_live_scene_pieces) for the model. An empty model name is never shown.
// With within_ms above 0, a reading not done in that time stops, and the
// description counts as unreadable.
LiveSceneFacts read_live_scene(const char* text, const std::string& model_name, int depth,
                               std::size_t piece_bytes = live_scene_piece_bytes,
                               std::uint32_t within_ms = 0);

class RepeatLinkFactory : public LightFactory {
 public:
  RepeatLinkFactory() = default;
  // Ends the link and unloads the live-link library, as close().
  ~RepeatLinkFactory() override;
  RepeatLinkFactory(const RepeatLinkFactory&) = delete;
  RepeatLinkFactory& operator=(const RepeatLinkFactory&) = delete;

  // The connected live interface, connecting first when none is held; null
  // when no connection could be made (error() then tells why).
  orvScene_api* create_api() override;
  // Disconnects and unloads the live-link library; a later create_api
  // connects anew. delivered() then tells whether the scene arrived.
  void close() override;

  void set_version_range(int minimum, int maximum);
  void set_model_name(std::string name);
  void set_prefer_model(bool prefer);
  // Whether the instance chosen last already shows the model.
  bool model_found() const;
  // Of instances that rank equal (in rank and version), this process is
  // chosen; none by default.
  void set_preferred_process(std::optional<std::int64_t> process_id);
  // The process of the renderer connected to; none when the connection went
  // through the registry's ports (whichever renderer took it) or failed.
  std::optional<std::int64_t> connected_process() const;
  // Whether the renderer confirmed that it took the whole scene of the link
  // that close() ended last; false when it dropped the scene, went away, or
  // there was no link.
  bool delivered() const;
  // "Failed to connect. " and the reason, after a failed create_api.
  const std::string& error_text() const;

 protected:
  bool connect();
  std::vector<LiveInstance> parse_instances(orvQuery_api* query);
  LiveInstance choose_instance(orvQuery_api* query, const std::vector<LiveInstance>& list);

  // The description an instance gave, read; one that is the same as the one
  // it gave before in this search is not read again.
  LiveSceneFacts read_scene(const LiveInstance& instance, const char* text);

  int retries = 20;
  int poll_ms = 1000;
  orvScene_api* api = nullptr;  // owned by the live-link library
  int min_version = 7;
  int max_version = 20;
  std::string model_name;
  bool prefer_model = false;
  bool found = false;
  std::string error;
  int link_id = 1;
  std::optional<std::int64_t> preferred_process;
  std::optional<std::int64_t> connected;
  bool delivered_scene = false;
  // Process ids that used up the reply's time without answering, in the
  // search under way.
  std::set<std::int64_t> not_answering;
  // The description each process gave last in the search under way, by size
  // and hash, with what it said.
  struct SceneRead {
    std::size_t size = 0;
    std::size_t hash = 0;
    int depth = 0;
    LiveSceneFacts facts;
  };
  std::map<std::int64_t, SceneRead> scenes_read;
  // Milliseconds spent reading descriptions in the search under way.
  std::uint32_t reading_ms = 0;
};

// The element itself when it has the name, else the first match below it.
const TiXmlElement* find_element(const TiXmlElement* element, const char* name);
// The element carrying "name" == model_name within depth levels, passing over
// every element whose "modelset" is not "active".
const TiXmlElement* find_model_element(const TiXmlElement* element, const std::string& model_name,
                                       int depth);

}  // namespace orv

#endif
