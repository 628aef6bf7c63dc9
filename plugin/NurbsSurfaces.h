// A part's interface data matched to its surfaces, and each surface as
// trimmed NURBS objects.
#ifndef BRELVIN_NURBS_SURFACES_H
#define BRELVIN_NURBS_SURFACES_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ProToolkit.h"
#include "TrimLoops.h"

struct SurfaceMaterial;

// Collected surface id to its interface surfaces, in match order; the
// records belong to the interface data.
using SurfaceMatchMap = std::map<int, std::vector<ProSurfacedata*>>;

// Converts the part (*intfData receives the data, which the caller frees
// with ProIntfDataFree) and fills both maps.
void prepare_interface_data(ProSolid model, ProIntfData** intfData, const std::set<int>& surfaceIds,
                            const std::vector<ProSurface>& surfaces, EdgeIndexMap& edgeIndex,
                            SurfaceMatchMap& matches);

// The ids of these interface surfaces, sorted, each once. For a collected
// surface's list in SurfaceMatchMap: an edge side that carries one of them
// lies on that surface.
std::vector<int> interface_surface_ids(const std::vector<ProSurfacedata*>& records);

// One "nurbs" object for one interface surface of a collected surface;
// ownIds are the interface_surface_ids of the surface's list in
// SurfaceMatchMap.
void write_nurbs_object(ProSurface partSurface, ProSurfacedata* intfSurface,
                        const std::string& modelName, const SurfaceMaterial& material,
                        ProIntfData* intfData, const EdgeIndexMap& edgeIndex,
                        const std::set<int>& surfaceIds, const std::vector<int>& ownIds);

#endif
