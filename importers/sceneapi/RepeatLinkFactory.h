// Scene factory whose interface is the live interface of a running renderer:
// it lists the running instances through the live-link library, chooses one
// (starting the renderer when none fits) and connects to it.
#ifndef ORV_REPEAT_LINK_FACTORY_H
#define ORV_REPEAT_LINK_FACTORY_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "LightFactory.h"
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
  // connects anew.
  void close() override;

  void set_version_range(int minimum, int maximum);
  void set_model_name(std::string name);
  void set_prefer_model(bool prefer);
  // Whether the instance chosen last already shows the model.
  bool model_found() const;
  // "Failed to connect. " and the reason, after a failed create_api.
  const std::string& error_text() const;

 protected:
  bool connect();
  std::vector<LiveInstance> parse_instances(orvQuery_api* query);
  LiveInstance choose_instance(orvQuery_api* query, const std::vector<LiveInstance>& list);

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
  // Process ids that did not answer in the search under way.
  std::set<std::int64_t> not_answering;
};

// The element itself when it has the name, else the first match below it.
const TiXmlElement* find_element(const TiXmlElement* element, const char* name);
// The element carrying "name" == model_name within depth levels, passing over
// every element whose "modelset" is not "active".
const TiXmlElement* find_model_element(const TiXmlElement* element, const std::string& model_name,
                                       int depth);

}  // namespace orv

#endif
