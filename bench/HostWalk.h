// The host's share of an export, for the benchmarks that measure the
// plug-in against it: every surface of the parts tessellated at the
// plug-in's chord height, every array read and released, nothing else.
#pragma once

#include <algorithm>
#include <vector>

#include "HostSession.h"
#include "ProToolkit.h"
#include "Tessellation.h"

namespace bench {

// Visit action that appends each surface handed to it onto the std::vector<ProSurface> passed as
// app data; returning PRO_TK_NO_ERROR lets the visit go on to the next surface.
inline ProError collect_surface(ProSurface surface, ProError, ProAppData data) {
  static_cast<std::vector<ProSurface>*>(data)->push_back(surface);
  return PRO_TK_NO_ERROR;
}

// Totals over every part walked; checksum folds in one value per array so the reads have an
// observable result.
struct WalkResult {
  long long triangles = 0;
  long long largestSolidBufferBytes = 0;  // the plug-in's four buffers for one solid
  double checksum = 0.0;
};

// One surface's tessellation at the chord height of input, every array
// read and released; adds its vertex and triangle counts.
inline void tessellate(ProSurface surface, ProSurfaceTessellationInput input, double& checksum,
                       long long& vertices, long long& triangles) {
  // On a failed or empty tessellation the function returns before touching the counts or the
  // checksum, so that surface adds nothing.
  ProTessellation t = nullptr;
  if (ProSurfaceTessellationGet(surface, input, &t) != PRO_TK_NO_ERROR || t == nullptr) return;
  Pro3dPnt* v = nullptr;
  ProVector* n = nullptr;
  ProUvParam* uv = nullptr;
  ProTriangle* f = nullptr;
  ProTessellationVerticesGet(t, &v);
  ProTessellationNormalsGet(t, &n);
  ProTessellationParamsGet(t, &uv);
  ProTessellationFacetsGet(t, &f);
  int nv = 0, nf = 0;
  ProArraySizeGet(v, &nv);
  ProArraySizeGet(f, &nf);
  // Takes the first element of each of the four arrays, so every array the host handed out is
  // actually read before it is freed.
  checksum += v[0][0] + n[0][0] + uv[0][0] + f[0][0];
  vertices += nv;
  triangles += nf;
  // Each array is released, then the tessellation itself, so no host memory outlives one surface.
  ProArrayFree(reinterpret_cast<ProArray*>(&v));
  ProArrayFree(reinterpret_cast<ProArray*>(&n));
  ProArrayFree(reinterpret_cast<ProArray*>(&uv));
  ProArrayFree(reinterpret_cast<ProArray*>(&f));
  ProTessellationFree(&t);
}

// The host's part of the export: the same surfaces tessellated at the same
// chord height, every array read and released, nothing else.
inline WalkResult host_walk(const std::vector<host::Model*>& parts, double quality) {
  // Surfaces are gathered per part and tessellated with one input made for that part, then counted
  // per part so the buffer estimate is per solid.
  WalkResult result;
  std::vector<ProSurface> surfaces;
  for (host::Model* part : parts) {
    // Reusing one vector across parts keeps its capacity; clearing it stops one part's surfaces
    // from being tessellated again with the next.
    surfaces.clear();
    // No filter is passed, so every surface of the part is collected, unlike the filtered visit in
    // replay_part.
    ProSolidSurfaceVisit(part, collect_surface, nullptr, &surfaces);
    // The input depends on the part and the quality, so it is made once per part and freed only
    // after all that part's surfaces.
    ProSurfaceTessellationInput input = make_tessellation_input(part, quality);
    long long vertices = 0, triangles = 0;
    for (ProSurface surface : surfaces) {
      tessellate(surface, input, result.checksum, vertices, triangles);
    }
    ProSurfacetessellationinputFree(input);
    result.triangles += triangles;
    // Three position floats, three normal floats and two UV floats of 4 bytes per vertex, plus
    // three 4-byte indices per triangle: 100 vertices and 160 triangles give 100*32 + 160*12 =
    // 5120 bytes.
    const long long bytes = vertices * (3 + 3 + 2) * 4 + triangles * 3 * 4;
    result.largestSolidBufferBytes = std::max(result.largestSolidBufferBytes, bytes);
  }
  return result;
}

namespace detail {

// The pointer arrives by value and its local copy's address is what ProArrayFree receives, so the
// caller's pointer keeps its old value; null is skipped.
inline void free_array(void* array) {
  if (array != nullptr) ProArrayFree(reinterpret_cast<ProArray*>(&array));
}

// One accumulator shared by every callback of a replay: quality feeds each part's tessellation,
// sidesRead counts B-spline UV curves read successfully.
struct Replay {
  double quality = 0.0;
  long long sidesRead = 0;
  double checksum = 0.0;
};

// One UV curve of an edge side, read once as the host hands it out.
inline void read_uv_curve(ProCurvedata* curve, Replay& r) {
  // Null curves and curves of any type other than B-spline return here, before any array has been
  // fetched, so there is nothing to free.
  ProEnttype type = PRO_ENT_NONE;
  if (curve == nullptr || ProCurvedataTypeGet(curve, &type) != PRO_TK_NO_ERROR ||
      type != PRO_ENT_B_SPLINE) {
    return;
  }
  int degree = 0, knotCount = 0, pointCount = 0;
  double* knots = nullptr;
  double* weights = nullptr;
  Pro3dPnt* points = nullptr;
  // sidesRead grows only when the call succeeds and both knots and points are present with at
  // least one point; the checksum takes the first knot and the x of the last point.
  if (ProBsplinedataGet(curve, &degree, &knots, &weights, &points, &knotCount, &pointCount) ==
          PRO_TK_NO_ERROR &&
      knots != nullptr && points != nullptr && pointCount > 0) {
    r.checksum += knots[0] + points[pointCount - 1][0];
    ++r.sidesRead;
  }
  // Freed whatever the outcome above; free_array ignores arrays that were never filled.
  free_array(knots);
  free_array(weights);
  free_array(points);
}

// The feature and layer queries that decide whether an item is shown.
inline bool item_shown(ProGeomitem& item, ProSolid solid) {
  // Every query runs for each item; the answer is true only for an active feature whose item is
  // neither inactive nor hidden.
  ProFeature feature{};
  ProFeatStatus status = PRO_FEAT_ACTIVE;
  ProFeattype type = 0;
  ProBoolean inactive = PRO_B_FALSE;
  ProBoolean hidden = PRO_B_FALSE;
  ProGeomitemFeatureGet(&item, &feature);
  ProFeatureStatusGet(&feature, &status);
  ProFeatureTypeGet(&feature, &type);
  ProGeomitemIsInactive(&item, &inactive);
  ProModelitemIsHidden(&item, &hidden);
  ProLayerItem layerItem{};
  int layerStatus = 0;
  ProLayerItemInit(PRO_TYPE_FEATURE, feature.id, solid, &layerItem);
  ProLayeritemStatusGet(&layerItem, nullptr, &layerStatus);
  return status == PRO_FEAT_ACTIVE && !inactive && !hidden;
}

// The solid travels with the list because the filter needs it to turn each surface into a geometry
// item.
struct PartSurfaces {
  ProSolid solid = nullptr;
  std::vector<ProSurface> surfaces;
};

// Visit action: only surfaces that surface_shown let through reach here, and each is appended in
// visit order.
inline ProError keep_surface(ProSurface surface, ProError, ProAppData data) {
  auto* part = static_cast<PartSurfaces*>(data);
  int id = 0;
  ProSurfaceIdGet(surface, &id);
  part->surfaces.push_back(surface);
  return PRO_TK_NO_ERROR;
}

// Visit filter: PRO_TK_NO_ERROR passes the surface to keep_surface, PRO_TK_CONTINUE skips it.
inline ProError surface_shown(ProSurface surface, ProAppData data) {
  auto* part = static_cast<PartSurfaces*>(data);
  ProGeomitem item{};
  ProSurfaceToGeomitem(part->solid, surface, &item);
  return item_shown(item, part->solid) ? PRO_TK_NO_ERROR : PRO_TK_CONTINUE;
}

// Empty actions: these visits are made only for the host's own cost of walking quilts and facet
// sets.
inline ProError skip_quilt(ProQuilt, ProError, ProAppData) { return PRO_TK_NO_ERROR; }
inline ProError skip_facet_set(ProFacetset, ProError, ProAppData) { return PRO_TK_NO_ERROR; }

// Each edge adds id * 1e-9 to the checksum; edge id 42 adds 4.2e-8.
inline ProError edge_id(ProEdge edge, ProError, ProAppData data) {
  int id = 0;
  ProEdgeIdGet(edge, &id);
  static_cast<Replay*>(data)->checksum += id * 1e-9;
  return PRO_TK_NO_ERROR;
}

// ProContourEdgeVisit needs the surface as well as the contour, so the surface rides along with
// the accumulator.
struct ContourVisit {
  ProSurface surface = nullptr;
  Replay* replay = nullptr;
};

// Reads the contour's traversal, then visits all its edges with no filter; returning
// PRO_TK_NO_ERROR moves on to the next contour.
inline ProError contour_edges(ProContour contour, ProError, ProAppData data) {
  auto* visit = static_cast<ContourVisit*>(data);
  ProContourTraversal traversal = PRO_CONTOUR_TRAV_NONE;
  ProContourTraversalGet(contour, &traversal);
  ProContourEdgeVisit(visit->surface, contour, edge_id, nullptr, visit->replay);
  return PRO_TK_NO_ERROR;
}

// A part's own calls: surfaces with their filters, appearances,
// tessellation, interface data with each edge and each curve side read
// once, every surface's B-spline and contours.
inline void replay_part(ProSolid solid, Replay& r) {
  PartSurfaces part;
  part.solid = solid;
  // part.surfaces holds only the surfaces surface_shown passed; all later steps of this function
  // use that list.
  ProSolidSurfaceVisit(solid, keep_surface, surface_shown, &part);
  ProSolidQuiltVisit(solid, skip_quilt, nullptr, nullptr);
  ProSolidFacetsetVisit(solid, skip_facet_set, nullptr, nullptr);

  // Appearance and texture are read once for the whole solid, then again per kept surface, each
  // read overwriting the same two structs.
  ProModelitem solidItem{};
  ProMdlToModelitem(solid, &solidItem);
  ProSurfaceAppearanceProps appearance;
  ProSurfaceTextureProps texture;
  ProSurfaceAppearancepropsGet(&solidItem, &appearance);
  ProSurfaceTexturepropsGet(&solidItem, &texture);
  for (ProSurface surface : part.surfaces) {
    ProGeomitem item{};
    ProSurfaceToGeomitem(solid, surface, &item);
    ProSurfaceAppearancepropsGet(&item, &appearance);
    ProSurfaceTexturepropsGet(&item, &texture);
  }

  // Same tessellation as host_walk, but the vertex and triangle counts stay local and only the
  // checksum survives.
  ProSurfaceTessellationInput input = make_tessellation_input(solid, r.quality);
  long long vertices = 0, triangles = 0;
  for (ProSurface surface : part.surfaces)
    tessellate(surface, input, r.checksum, vertices, triangles);
  if (input != nullptr) ProSurfacetessellationinputFree(input);

  ProIntfData* data = nullptr;
  ProIntfDataAlloc(&data);
  ProIntfDataOptions options{0x3u, 2, 2};
  // If allocation or conversion fails, the data is freed when it exists and the function returns,
  // so edges, surfaces and contours of this part are not visited.
  if (data == nullptr || ProPartToProIntfData(solid, &options, data) != PRO_TK_NO_ERROR) {
    if (data != nullptr) ProIntfDataFree(data);
    return;
  }
  int edgeCount = 0;
  ProIntfDataEdgeCount(data, &edgeCount);
  // Edges are fetched by index; a failed fetch skips only that edge.
  for (int i = 0; i < edgeCount; ++i) {
    ProEdgedata* edge = nullptr;
    if (ProIntfDataEdgeGet(data, i, &edge) != PRO_TK_NO_ERROR || edge == nullptr) continue;
    // Both UV curve records are allocated before ProEdgedataGet fills them and freed after,
    // whether the get succeeded or not.
    ProCurvedata* uv[2] = {nullptr, nullptr};
    ProCurvedataAlloc(&uv[0]);
    ProCurvedataAlloc(&uv[1]);
    int id = 0;
    int surfaceIds[2] = {0, 0};
    int directions[2] = {0, 0};
    if (ProEdgedataGet(edge, &id, surfaceIds, directions, uv, nullptr) == PRO_TK_NO_ERROR) {
      for (ProCurvedata* curve : uv) read_uv_curve(curve, r);
    }
    for (ProCurvedata* curve : uv) {
      if (curve != nullptr) ProCurvedataMemoryFree(curve);
    }
    // Each edge record is released inside the loop, so at most one is held at a time.
    ProEdgedataMemoryFree(edge);
  }
  int surfaceCount = 0;
  ProIntfDataSurfaceCount(data, &surfaceCount);
  // For each interface surface whose record and shape come back, the z of the last B-spline
  // control point joins the checksum; a failure at any step skips that surface.
  for (int i = 0; i < surfaceCount; ++i) {
    ProSurfacedata* record = nullptr;
    ProSurfaceshapedata* shape = nullptr;
    int id = 0;
    if (ProIntfDataSurfaceGet(data, i, &record) != PRO_TK_NO_ERROR || record == nullptr ||
        ProSurfacedataGet(record, nullptr, nullptr, nullptr, nullptr, &shape, &id) !=
            PRO_TK_NO_ERROR) {
      continue;
    }
    int degree[2] = {0, 0};
    double* uKnots = nullptr;
    double* vKnots = nullptr;
    double* weights = nullptr;
    Pro3dPnt* points = nullptr;
    int nuk = 0, nvk = 0, pointCount = 0;
    if (ProBsplinesrfdataGet(shape, degree, &uKnots, &vKnots, &weights, &points, &nuk, &nvk,
                             &pointCount) == PRO_TK_NO_ERROR &&
        points != nullptr && pointCount > 0) {
      r.checksum += points[pointCount - 1][2];
    }
  }
  int quiltCount = 0;
  ProIntfDataQuiltCount(data, &quiltCount);
  // Contours are visited on the kept part surfaces, not on the interface surfaces read above.
  for (ProSurface surface : part.surfaces) {
    ContourVisit visit{surface, &r};
    ProSurfaceContourVisit(surface, contour_edges, nullptr, &visit);
  }
  // Released last, after the contour visits, which run while the interface data is still held.
  ProIntfDataFree(data);
}

// One per assembly depth: path holds the component ids from the top model down to this assembly,
// and replay is shared by every level.
struct Level {
  ProMdl assembly = nullptr;
  ProAsmcomppath path{};
  Replay* replay = nullptr;
};

// Feature filter: non-component features and components whose model cannot be fetched are skipped;
// the rest pass only when active and not hidden, after the layer queries have been made and their
// array released.
inline ProError component_shown(ProFeature* feature, ProAppData data) {
  auto* level = static_cast<Level*>(data);
  ProFeattype type = 0;
  ProFeatureTypeGet(feature, &type);
  if (type != PRO_FEAT_COMPONENT) return PRO_TK_CONTINUE;
  ProMdl model = nullptr;
  if (ProAsmcompMdlGet(feature, &model) != PRO_TK_NO_ERROR) return PRO_TK_CONTINUE;
  ProFeatStatus status = PRO_FEAT_ACTIVE;
  ProFeatureStatusGet(feature, &status);
  ProLayerItem item{};
  ProLayerItemInit(PRO_TYPE_FEATURE, feature->id, level->assembly, &item);
  int itemStatus = 0;
  ProLayeritemStatusGet(&item, nullptr, &itemStatus);
  ProLayer* layers = nullptr;
  if (ProLayeritemLayersGet(nullptr, &item, &layers) == PRO_TK_NO_ERROR && layers != nullptr) {
    free_array(layers);
  }
  ProBoolean hidden = PRO_B_FALSE;
  ProModelitemIsHidden(feature, &hidden);
  return status == PRO_FEAT_ACTIVE && !hidden ? PRO_TK_NO_ERROR : PRO_TK_CONTINUE;
}

// The child's path is the parent's ids with this feature's id appended, so the depth must stay
// below PRO_MAX_ASSEM_LEVEL; the placement is then read from that path.
inline ProError visit_component(ProFeature* feature, ProError, ProAppData data) {
  auto* level = static_cast<Level*>(data);
  ProMdl model = nullptr;
  ProAsmcompMdlGet(feature, &model);
  ProName name;
  ProMdlNameGet(model, name);
  int ids[PRO_MAX_ASSEM_LEVEL] = {0};
  const int count = level->path.id_count;
  for (int i = 0; i < count; ++i) ids[i] = level->path.ids[i];
  ids[count] = feature->id;
  Level child;
  child.assembly = model;
  child.replay = level->replay;
  ProAsmcomppathInit(level->path.owner, ids, count + 1, &child.path);
  ProMatrix placement;
  ProAsmcomppathTrfGet(&child.path, PRO_B_TRUE, placement);
  ProMdlType type = PRO_MDL_UNUSED;
  ProMdlTypeGet(model, &type);
  // Sub-assemblies recurse with the same filter; parts are replayed each time they are placed, so
  // a part placed twice is replayed twice; other model types are passed over.
  if (type == PRO_MDL_ASSEMBLY) {
    ProSolidFeatVisit(model, visit_component, component_shown, &child);
  } else if (type == PRO_MDL_PART) {
    replay_part(model, *level->replay);
  }
  return PRO_TK_NO_ERROR;
}

}  // namespace detail

// What survives a replay: the count of curve sides read and the checksum.
struct ReplayResult {
  long long sidesRead = 0;  // curve sides read, each once
  double checksum = 0.0;
};

// The host calls an Export with trimmed NURBS cannot do without, made
// without the plug-in: the assembly walk with the component filters and
// placements, each part's surfaces with their filters and appearances,
// their tessellation, its interface data with every edge fetched and every
// curve side read once, every interface surface's B-spline, and the part
// surfaces' contours and edges.
inline ReplayResult host_export_replay(ProMdl top, double quality) {
  detail::Replay r;
  r.quality = quality;
  detail::Level level;
  level.assembly = top;
  level.replay = &r;
  // A path owned by the top model with no ids stands for the top itself; each level below appends
  // one component id.
  ProAsmcomppathInit(top, nullptr, 0, &level.path);
  ProSolidFeatVisit(top, detail::visit_component, detail::component_shown, &level);
  return {r.sidesRead, r.checksum};
}

}  // namespace bench
