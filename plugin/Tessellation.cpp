#include "Tessellation.h"

#include "CreoPlugin.h"

GeometryCollector collect_model_geometry(ProSolid solid) {
  GeometryCollector collector;
  collector.solid = solid;
  return collector;
}

double model_size(ProSolid) { return 1.0; }

ProSurfaceTessellationInput make_tessellation_input(ProSolid, double) { return nullptr; }

void CreoPlugin::tessellate_surface(ProSurface, const SurfaceMaterial&, ProSolid,
                                    const std::string&, ProIntfData*, const EdgeIndexMap&,
                                    const std::set<int>&, ProSurfaceTessellationInput, int&,
                                    const SurfaceMatchMap&) {}
