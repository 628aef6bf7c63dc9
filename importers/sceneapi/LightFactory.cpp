/*
 * Supplies the abstract factory's destructor body and a header step that writes nothing.
 */
#include "LightFactory.h"

namespace orv {

LightFactory::~LightFactory() {}

void LightFactory::write_header(orvSceneapi_oo* front) { (void)front; }

}  // namespace orv
