// A live-link library whose root object gives a scene interface but no
// query interface.
#include "orvLive_api.h"
#include "orvScene_api_file.h"

namespace {

class Root : public orvLive_api {
 public:
  orvScene_api* get_scene_api() override { return &scene; }
  orvQuery_api* get_query_api() override { return nullptr; }

 private:
  orvScene_api_file scene{nullptr, true};  // writes nothing
};

}  // namespace

#ifdef _WIN32
#define ORV_TEST_EXPORT __declspec(dllexport)
#else
#define ORV_TEST_EXPORT __attribute__((visibility("default")))
#endif

extern "C" ORV_TEST_EXPORT orvLive_api* brelvin_live_initialize() { return new Root(); }
