// Source of the one scene interface a front writes through.
#ifndef ORV_LIGHT_FACTORY_H
#define ORV_LIGHT_FACTORY_H

#include "orvScene_api.h"

namespace orv {

class orvSceneapi_oo;

class LightFactory {
 public:
  // Abstract, yet every subclass destructor runs its (empty) body.
  virtual ~LightFactory() = 0;
  // The interface to write through, or null; the factory keeps ownership.
  virtual orvScene_api* create_api() = 0;
  // What the target needs before the banner; targets without a header
  // (the live link) keep this empty body.
  virtual void write_header(orvSceneapi_oo* front);
  // Releases the interface and the target.
  virtual void close() = 0;
};

}  // namespace orv

#endif
