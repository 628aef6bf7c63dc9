// Collection of a solid's surfaces, quilts and facets, and the
// tessellation of one surface into the mesh buffers.
#ifndef BRELVIN_TESSELLATION_H
#define BRELVIN_TESSELLATION_H

#include <set>
#include <vector>

#include "ProToolkit.h"

struct GeometryCollector {
  std::vector<ProSurface> surfaces;  // visit order; a surface reached twice is listed twice
  std::vector<ProFacet> facets;
  std::set<int> surfaceIds;
  ProSolid solid = nullptr;
};

GeometryCollector collect_model_geometry(ProSolid solid);

// The solid's outline diagonal; 1.0 when the host cannot give it.
double model_size(ProSolid solid);
// A new tessellation input with the chord height of that quality; the
// caller releases it.
ProSurfaceTessellationInput make_tessellation_input(ProSolid solid, double quality);

#endif
