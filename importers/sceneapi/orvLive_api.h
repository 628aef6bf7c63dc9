// The renderer's live-link library as the scene library sees it. The library
// is loaded at run time and reached only through these tables of virtual
// operations, so their slot order is a binary contract with it.
#ifndef ORV_LIVE_API_H
#define ORV_LIVE_API_H

#include <cstdint>

#include "orvScene_api.h"

// Finds running renderer instances and reads their scenes. Owned by the
// library; the system never deletes it.
class orvQuery_api {
 public:
  virtual const char* list_instances() = 0;                   // 0: XML, or null
  virtual bool select_instance(std::int64_t process_id) = 0;  // 1
  virtual void reserved_q2() = 0;                             // 2: not called
  virtual void release_instance() = 0;                        // 3
  virtual void reserved_q4() = 0;                             // 4: not called
  virtual void reserved_q5() = 0;                             // 5: not called
  virtual const char* scene_xml() = 0;                        // 6: XML, or null

 protected:
  ~orvQuery_api() {}
};

// The library's root object; deleting it releases every interface it handed
// out.
class orvLive_api {
 public:
  virtual ~orvLive_api() {}                   // 0
  virtual orvScene_api* get_scene_api() = 0;  // 1: owned by the library
  virtual orvQuery_api* get_query_api() = 0;  // 2: owned by the library
};

// The library's entry point, looked up by this name.
#define ORV_LIVE_ENTRY_POINT "brelvin_live_initialize"
typedef orvLive_api* (*orv_live_initialize_fn)();

#endif
