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

// Raises what an action raised (running out of memory) once the host has
// returned, rather than giving the solid in part.
GeometryCollector collect_model_geometry(ProSolid solid);

// Visit actions; data is the GeometryCollector. They return 0 so that the
// visit goes on; when one fails (memory ran out) it keeps its exception and
// ends the visit with an error status.
ProError collect_surface(ProSurface surface, ProError status, ProAppData data);
ProError collect_quilt_surfaces(ProQuilt quilt, ProError status, ProAppData data);
ProError collect_facet_set(ProFacetset set, ProError status, ProAppData data);
ProError collect_facet(ProFacet facet, ProError status, ProAppData data);

// Visit filters: 0 visits the item, PRO_TK_CONTINUE skips it. An item whose
// state the host cannot tell (a failed query) is skipped.
ProError filter_surface(ProSurface surface, ProAppData data);
ProError filter_quilt(ProQuilt quilt, ProAppData data);
template <class Item>
ProError accept_all_filter(Item, ProAppData) {
  return PRO_TK_NO_ERROR;
}

// The solid's outline diagonal; 1.0 when the host cannot give it.
double model_size(ProSolid solid);
// A new tessellation input with the chord height of that quality; the
// caller releases it. Null when the host cannot make one.
ProSurfaceTessellationInput make_tessellation_input(ProSolid solid, double quality);

#endif
