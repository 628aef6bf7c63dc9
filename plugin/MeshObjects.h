// A solid's own geometry as mesh objects: one per material for surfaces,
// one for faceted geometry.
#ifndef BRELVIN_MESH_OBJECTS_H
#define BRELVIN_MESH_OBJECTS_H

#include "CreoPlugin.h"

#endif
