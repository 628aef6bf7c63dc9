// Toolkit calls on curve data, interface data (edges, surfaces, quilts and
// their contours) and the B-spline records within.
#include "HostSessionImpl.h"

#include <algorithm>

using namespace host;

namespace {

// Kind tags passed to handOut, find and release. Each family of handles in this file uses one tag
// for all three calls, so an alloc, its queries and its free must name the same constant.
constexpr const char* kCurve = "curve data";
constexpr const char* kIntfData = "interface data";
constexpr const char* kIntfEdge = "interface edge";
constexpr const char* kIntfQuilt = "interface quilt";
constexpr const char* kGeomitemData = "geometry item data";

// Owns the public geometry item together with the surface record it points into. Handing out one
// shared record therefore keeps pub.surface pointing at live data for as long as the record is
// held.
struct GeomitemdataRecord {
  ProGeomitemdata pub{};
  ProSurfacedataRecord surface;
};

// Makes the curve record match the optional curve. With a value the record becomes a B-spline
// copy; without one it becomes PRO_ENT_NONE with an empty curve, so no data from an earlier call
// remains.
void set_curve(ProCurvedataRecord& record, const std::optional<BsplineCurve>& curve) {
  record.type = curve ? PRO_ENT_B_SPLINE : PRO_ENT_NONE;
  record.curve = curve ? *curve : BsplineCurve{};
}

}  // namespace

// ---- curve data

ProError ProCurvedataAlloc(ProCurvedata** data) {
  SESSION_OR_FAIL(s);
  if (!data) return PRO_TK_BAD_INPUTS;
  *data = s->impl().handOut(kCurve, std::make_shared<ProCurvedataRecord>());
  return PRO_TK_NO_ERROR;
}

ProError ProCurvedataMemoryFree(ProCurvedata* data) {
  SESSION_OR_FAIL(s);
  // release's boolean becomes the status: a pointer it does not accept under kCurve gives
  // PRO_TK_BAD_INPUTS.
  return s->impl().release(data, kCurve) ? PRO_TK_NO_ERROR : PRO_TK_BAD_INPUTS;
}

// Reports whatever type ProBsplinedataInit or set_curve in ProEdgedataGet last stored in the
// record.
ProError ProCurvedataTypeGet(ProCurvedata* data, ProEnttype* type) {
  SESSION_OR_FAIL(s);
  const auto* record = s->impl().find<ProCurvedataRecord>(data, kCurve);
  if (!record || !type) return PRO_TK_BAD_INPUTS;
  *type = record->type;
  return PRO_TK_NO_ERROR;
}

ProError ProBsplinedataInit(int degree, double* knots, double* weights, Pro3dPnt* points,
                            int num_knots, int num_points, ProCurvedata* data) {
  SESSION_OR_FAIL(s);
  auto* record = s->impl().find<ProCurvedataRecord>(data, kCurve);
  // Input checks run before the refusal check, so bad inputs are reported as bad even when the
  // call is set to refuse. weights may be null, which leaves the curve's weights empty.
  if (!record || !knots || !points || degree < 1 || num_points < 1) return PRO_TK_BAD_INPUTS;
  if (s->impl().refuses("ProBsplinedataInit")) return PRO_TK_GENERAL_ERROR;
  // Knot count rule: degree 3 with 4 points needs 4 + 3 + 1 = 8 knots, so 7 or 9 knots are
  // rejected.
  if (num_knots != num_points + degree + 1) return PRO_TK_BAD_INPUTS;
  // Knots must be non-decreasing. Repeated values such as 0,0,0,0,1,1,1,1 pass, because is_sorted
  // accepts equal neighbours.
  if (!std::is_sorted(knots, knots + num_knots)) return PRO_TK_BAD_INPUTS;
  BsplineCurve curve;
  curve.degree = degree;
  curve.knots.assign(knots, knots + num_knots);
  // When weights are given they are read as num_points values, one per point.
  if (weights) curve.weights.assign(weights, weights + num_points);
  // Each Pro3dPnt row is copied component by component into the record's own point type.
  for (int i = 0; i < num_points; ++i)
    curve.points.push_back({points[i][0], points[i][1], points[i][2]});
  // The record changes only after every check has passed, so a rejected call leaves an earlier
  // curve intact.
  record->type = PRO_ENT_B_SPLINE;
  record->curve = std::move(curve);
  // Arrays of the caller's that came from ProArrayAlloc pass to the record;
  // the record keeps its own copy, so they are released here.
  for (const void* array : {static_cast<const void*>(knots), static_cast<const void*>(weights),
                            static_cast<const void*>(points)}) {
    // Only arrays still listed in handedOut are erased. Plain caller memory and a null weights
    // pointer are skipped, so stack arrays can be passed as well.
    if (array && s->impl().isHandedOutArray(array)) s->impl().handedOut.erase(array);
  }
  return PRO_TK_NO_ERROR;
}

ProError ProBsplinedataGet(ProCurvedata* data, int* degree, double** knots, double** weights,
                           Pro3dPnt** points, int* num_knots, int* num_points) {
  SESSION_OR_FAIL(s);
  const auto* record = s->impl().find<ProCurvedataRecord>(data, kCurve);
  if (!record) return PRO_TK_BAD_INPUTS;
  // A record with no B-spline, such as a fresh one or one set to PRO_ENT_NONE, is a context error
  // rather than bad input.
  if (record->type != PRO_ENT_B_SPLINE) return PRO_TK_BAD_CONTEXT;
  if (s->impl().refuses("ProBsplinedataGet")) return PRO_TK_GENERAL_ERROR;
  const BsplineCurve& c = record->curve;
  const int nk = static_cast<int>(c.knots.size());
  const int np = static_cast<int>(c.points.size());
  // Every output pointer is optional, and a null one is skipped.
  if (degree) *degree = c.degree;
  if (num_knots) *num_knots = nk;
  if (num_points) *num_points = np;
  // Each array is a new session array sized from the stored counts. The caller owns it and frees
  // it with ProArrayFree.
  if (knots) {
    *knots = static_cast<double*>(s->impl().newArray(nk, sizeof(double), "B-spline knots"));
    std::copy(c.knots.begin(), c.knots.end(), *knots);
  }
  // weights is set to null when the curve has none, so a curve without weights can be told apart
  // from one with them.
  if (weights) {
    *weights = nullptr;
    if (!c.weights.empty()) {
      *weights = static_cast<double*>(s->impl().newArray(np, sizeof(double), "B-spline weights"));
      std::copy(c.weights.begin(), c.weights.end(), *weights);
    }
  }
  if (points) {
    *points = static_cast<Pro3dPnt*>(s->impl().newArray(np, sizeof(Pro3dPnt), "B-spline points"));
    for (int i = 0; i < np; ++i) {
      // Copies x, y and z of each stored point into the caller's Pro3dPnt rows.
      for (int k = 0; k < 3; ++k) (*points)[i][k] = c.points[i][k];
    }
  }
  return PRO_TK_NO_ERROR;
}

// ---- interface data

ProError ProIntfDataAlloc(ProIntfData** data) {
  SESSION_OR_FAIL(s);
  if (!data) return PRO_TK_BAD_INPUTS;
  *data = s->impl().handOut(kIntfData, std::make_shared<ProIntfDataRecord>());
  return PRO_TK_NO_ERROR;
}

ProError ProIntfDataFree(ProIntfData* data) {
  SESSION_OR_FAIL(s);
  return s->impl().release(data, kIntfData) ? PRO_TK_NO_ERROR : PRO_TK_BAD_INPUTS;
}

ProError ProPartToProIntfData(ProPart part, ProIntfDataOptions* options, ProIntfData* data) {
  SESSION_OR_FAIL(s);
  auto* record = s->impl().find<ProIntfDataRecord>(data, kIntfData);
  // options must be non-null, and part must be a model the session knows.
  if (!record || !options || !s->impl().isModel(part)) return PRO_TK_BAD_INPUTS;
  // intfFails makes conversion fail for that part, and this is checked before the options are
  // compared.
  if (part->intfFails) return PRO_TK_GENERAL_ERROR;
  // The session holds B-splines only, so it converts with exactly the
  // options that ask for them.
  if (options->flags != part->intfOptions.flags ||
      options->surface_form != part->intfOptions.surface_form ||
      options->curve_form != part->intfOptions.curve_form) {
    // A mismatch in the flags or in either form is reported as bad input, and the record is left
    // untouched.
    return PRO_TK_BAD_INPUTS;
  }
  // Maps a surface id through the part's renumbering table; an id without an entry keeps its
  // value. For example, with {5 → 12}, id 5 becomes 12 and id 7 stays 7.
  auto converted_id = [part](int id) {
    const auto it = part->intfRenumbered.find(id);
    return it == part->intfRenumbered.end() ? id : it->second;
  };
  *record = ProIntfDataRecord{};
  // The record was reset just above, so a second conversion into the same data replaces the
  // earlier one instead of appending to it. Edges are the part's edges followed by its extra
  // interface edges, copied so that renumbering does not touch the part.
  record->edges.assign(part->edges.begin(), part->edges.end());
  record->edges.insert(record->edges.end(), part->extraIntfEdges.begin(),
                       part->extraIntfEdges.end());
  // Both sides of every edge go through the same mapping that the part's own surfaces use below.
  if (!part->intfRenumbered.empty()) {
    for (ProEdgeHandle& edge : record->edges) {
      for (ProEdgeHandle::Side& side : edge.sides) side.surfaceId = converted_id(side.surfaceId);
    }
  }
  for (const ProSurfaceHandle& surface : part->surfaces) {
    // Surfaces that belong to a quilt are left out here. They appear only as quilt members, in
    // quiltSurfaces.
    if (surface.quiltId >= 0) continue;
    auto r = std::make_unique<ProSurfacedataRecord>();
    fill_surface_record(*r, converted_id(surface.id), surface.type, surface.orient, surface.bspline,
                        surface.contours);
    record->surfaces.push_back(std::move(r));
  }
  // Extra interface surfaces keep their ids unmapped and get type PRO_SRF_NONE with outward
  // orientation.
  for (const IntfSurface& extra : part->extraIntfSurfaces) {
    auto r = std::make_unique<ProSurfacedataRecord>();
    fill_surface_record(*r, extra.id, PRO_SRF_NONE, PRO_SURF_ORIENT_OUT, extra.bspline,
                        extra.contours);
    record->surfaces.push_back(std::move(r));
  }
  for (const ProQuiltHandle& quilt : part->quilts) {
    std::vector<ProSurfacedataRecord*> members;
    // With intfNullEntry set, a null pointer is placed first in the quilt's member list, ahead of
    // the real surfaces.
    if (quilt.intfNullEntry) members.push_back(nullptr);
    for (const ProSurfaceHandle* surface : quilt.surfaces) {
      auto r = std::make_unique<ProSurfacedataRecord>();
      fill_surface_record(*r, converted_id(surface->id), surface->type, surface->orient,
                          surface->bspline, surface->contours);
      // The raw pointer stays valid because moving the unique_ptr into quiltSurfaces does not move
      // the record it owns.
      members.push_back(r.get());
      record->quiltSurfaces.push_back(std::move(r));
    }
    record->quilts.push_back(std::move(members));
  }
  // Set last. converted() rejects data that no conversion has filled yet; a failed later
  // conversion returns before the reset and so leaves an earlier one in place.
  record->converted = true;
  return PRO_TK_NO_ERROR;
}

namespace {

// Requires both a handle found under kIntfData and a completed conversion. It returns null for
// either failure, so callers give one status for both.
ProIntfDataRecord* converted(HostSession& s, ProIntfData* data) {
  auto* record = s.impl().find<ProIntfDataRecord>(data, kIntfData);
  return record && record->converted ? record : nullptr;
}

}  // namespace

ProError ProIntfDataEdgeCount(ProIntfData* data, int* count) {
  SESSION_OR_FAIL(s);
  const auto* record = converted(*s, data);
  if (!record || !count) return PRO_TK_BAD_INPUTS;
  *count = static_cast<int>(record->edges.size());
  return PRO_TK_NO_ERROR;
}

ProError ProIntfDataEdgeGet(ProIntfData* data, int index, ProEdgedata** edge) {
  SESSION_OR_FAIL(s);
  const auto* record = converted(*s, data);
  // index must lie in [0, count): with 3 edges, index 3 is rejected.
  if (!record || !edge || index < 0 || index >= static_cast<int>(record->edges.size())) {
    return PRO_TK_BAD_INPUTS;
  }
  // Each call hands out a fresh copy, freed with ProEdgedataMemoryFree. Two gets of the same index
  // give two separate handles, and a later reconversion does not change them.
  auto copy = std::make_shared<ProEdgedataRecord>();
  copy->edge = record->edges[static_cast<std::size_t>(index)];
  *edge = s->impl().handOut(kIntfEdge, copy);
  return PRO_TK_NO_ERROR;
}

ProError ProEdgedataMemoryFree(ProEdgedata* edge) {
  SESSION_OR_FAIL(s);
  return s->impl().release(edge, kIntfEdge) ? PRO_TK_NO_ERROR : PRO_TK_BAD_INPUTS;
}

ProError ProIntfDataSurfaceCount(ProIntfData* data, int* count) {
  SESSION_OR_FAIL(s);
  const auto* record = converted(*s, data);
  if (!record || !count) return PRO_TK_BAD_INPUTS;
  *count = static_cast<int>(record->surfaces.size());
  return PRO_TK_NO_ERROR;
}

// Unlike edges, surfaces are lent rather than copied. The pointer refers into the interface data
// record and has no free call of its own.
ProError ProIntfDataSurfaceGet(ProIntfData* data, int index, ProSurfacedata** surface) {
  SESSION_OR_FAIL(s);
  const auto* record = converted(*s, data);
  if (!record || !surface || index < 0 || index >= static_cast<int>(record->surfaces.size())) {
    return PRO_TK_BAD_INPUTS;
  }
  *surface = record->surfaces[static_cast<std::size_t>(index)].get();
  return PRO_TK_NO_ERROR;
}

ProError ProIntfDataQuiltCount(ProIntfData* data, int* count) {
  SESSION_OR_FAIL(s);
  const auto* record = converted(*s, data);
  if (!record || !count) return PRO_TK_BAD_INPUTS;
  *count = static_cast<int>(record->quilts.size());
  return PRO_TK_NO_ERROR;
}

ProError ProIntfDataQuiltGet(ProIntfData* data, int index, ProQuiltdata** quilt) {
  SESSION_OR_FAIL(s);
  const auto* record = converted(*s, data);
  if (!record || !quilt || index < 0 || index >= static_cast<int>(record->quilts.size())) {
    return PRO_TK_BAD_INPUTS;
  }
  const auto& members = record->quilts[static_cast<std::size_t>(index)];
  // The quilt handle carries its own array of member pointers. The pointers in it still point into
  // the interface data's quiltSurfaces.
  auto out = std::make_shared<ProQuiltdataRecord>();
  // Sized to the member count, so a quilt with a null entry has one more element than it has
  // surfaces.
  out->surfaces = HostArray(static_cast<int>(members.size()), sizeof(ProSurfacedata*));
  std::copy(members.begin(), members.end(), out->surfaces.as<ProSurfacedata*>());
  *quilt = s->impl().handOut(kIntfQuilt, out);
  return PRO_TK_NO_ERROR;
}

ProError ProQuiltdataMemoryFree(ProQuiltdata* quilt) {
  SESSION_OR_FAIL(s);
  return s->impl().release(quilt, kIntfQuilt) ? PRO_TK_NO_ERROR : PRO_TK_BAD_INPUTS;
}

ProError ProQuiltdataGet(ProQuiltdata* quilt, ProSurfacedata*** surfaces) {
  SESSION_OR_FAIL(s);
  const auto* record = s->impl().find<ProQuiltdataRecord>(quilt, kIntfQuilt);
  // The returned array belongs to the quilt record; it is not a copy.
  if (!record || !surfaces) return PRO_TK_BAD_INPUTS;
  *surfaces = record->surfaces.as<ProSurfacedata*>();
  return PRO_TK_NO_ERROR;
}

ProError ProEdgedataGet(ProEdgedata* edge, int* id, int surface_ids[2], int directions[2],
                        ProCurvedata* uv_curves[2], ProCurvedata* xyz_curve) {
  SESSION_OR_FAIL(s);
  const auto* record = s->impl().find<ProEdgedataRecord>(edge, kIntfEdge);
  if (!record) return PRO_TK_BAD_INPUTS;
  // Check every curve record first, so that a bad one changes nothing.
  auto curve_record = [&](ProCurvedata* c) {
    return s->impl().find<ProCurvedataRecord>(c, kCurve);
  };
  // uv_curves may be null as a whole, and either of its entries may also be null; null entries are
  // skipped.
  if (uv_curves) {
    for (int k = 0; k < 2; ++k) {
      if (uv_curves[k] && !curve_record(uv_curves[k])) return PRO_TK_BAD_INPUTS;
    }
  }
  if (xyz_curve && !curve_record(xyz_curve)) return PRO_TK_BAD_INPUTS;
  const ProEdgeHandle& e = record->edge;
  if (id) *id = e.id;
  // Sides are filled as 0 then 1. A side without a uv curve sets the caller's curve record to
  // PRO_ENT_NONE through set_curve.
  for (int k = 0; k < 2; ++k) {
    if (surface_ids) surface_ids[k] = e.sides[k].surfaceId;
    if (directions) directions[k] = e.sides[k].direction;
    if (uv_curves && uv_curves[k]) set_curve(*curve_record(uv_curves[k]), e.sides[k].uv);
  }
  if (xyz_curve) set_curve(*curve_record(xyz_curve), e.xyz);
  return PRO_TK_NO_ERROR;
}

// ---- surface data

ProError ProSurfacedataGet(ProSurfacedata* data, ProSrftype* type, ProUvParam uv_min,
                           ProUvParam uv_max, ProSurfaceOrient* orient, ProSurfaceshapedata** shape,
                           int* id) {
  SESSION_OR_FAIL(s);
  // data is not looked up in the handed-out table. It must point at a live surface record lent by
  // another call.
  if (!data) return PRO_TK_BAD_INPUTS;
  if (type) *type = data->type;
  for (int k = 0; k < 2; ++k) {
    if (uv_min) uv_min[k] = data->uvMin[k];
    if (uv_max) uv_max[k] = data->uvMax[k];
  }
  if (orient) *orient = data->orient;
  // The shape points into the surface record, so it is usable only while that record exists.
  if (shape) *shape = &data->shape;
  if (id) *id = data->id;
  return PRO_TK_NO_ERROR;
}

ProError ProSurfacedataContourArrayGet(ProSurfacedata* data, ProContourdata** contours) {
  SESSION_OR_FAIL(s);
  // The contour array is lent from the surface record; it is not a copy.
  if (!data || !contours) return PRO_TK_BAD_INPUTS;
  *contours = data->contours.as<ProContourdata>();
  return PRO_TK_NO_ERROR;
}

ProError ProBsplinesrfdataGet(ProSurfaceshapedata* shape, int degree[2], double** u_knots,
                              double** v_knots, double** weights, Pro3dPnt** points,
                              int* num_u_knots, int* num_v_knots, int* num_points) {
  SESSION_OR_FAIL(s);
  if (!shape) return PRO_TK_BAD_INPUTS;
  // A surface without B-spline geometry gives PRO_TK_E_NOT_FOUND rather than bad input.
  if (!shape->bspline) return PRO_TK_E_NOT_FOUND;
  BsplineSurface& b = *shape->bspline;
  // Points are flattened into a cached x,y,z array. The cache is rebuilt only when its length
  // differs from three times the point count; for example, 16 points need 48 doubles.
  if (shape->flatPoints.size() != 3 * b.points.size()) {
    shape->flatPoints.clear();
    for (const Point& p : b.points)
      shape->flatPoints.insert(shape->flatPoints.end(), p.begin(), p.end());
  }
  if (degree) {
    degree[0] = b.uDegree;
    degree[1] = b.vDegree;
  }
  // Every returned array is lent from the shape rather than copied, so it reflects the shape's
  // current B-spline.
  if (u_knots) *u_knots = b.uKnots.data();
  if (v_knots) *v_knots = b.vKnots.data();
  if (weights) *weights = b.weights.empty() ? nullptr : b.weights.data();
  // The cast relies on flatPoints holding three consecutive doubles per point, matching a Pro3dPnt
  // row.
  if (points) *points = reinterpret_cast<Pro3dPnt*>(shape->flatPoints.data());
  if (num_u_knots) *num_u_knots = static_cast<int>(b.uKnots.size());
  if (num_v_knots) *num_v_knots = static_cast<int>(b.vKnots.size());
  if (num_points) *num_points = static_cast<int>(b.points.size());
  return PRO_TK_NO_ERROR;
}

ProError ProSurfaceDataGet(ProSurface surface, ProGeomitemdata** data) {
  SESSION_OR_FAIL(s);
  if (!surface || !data) return PRO_TK_BAD_INPUTS;
  // A new record is made on each call; the caller frees it with ProGeomitemdataFree.
  auto record = std::make_shared<GeomitemdataRecord>();
  fill_surface_record(record->surface, surface->id, surface->type, surface->orient,
                      surface->bspline, surface->contours);
  record->pub.type = PRO_TYPE_SURFACE;
  record->pub.surface = &record->surface;
  // The record is handed out under &record->pub, so the pointer given to the caller is also the
  // key that release looks up.
  s->impl().handOut(kGeomitemData, record, &record->pub);
  *data = &record->pub;
  return PRO_TK_NO_ERROR;
}

ProError ProGeomitemdataFree(ProGeomitemdata** data) {
  SESSION_OR_FAIL(s);
  // The caller's pointer is nulled only after release accepts it; on failure it is left as it was.
  if (!data || !s->impl().release(*data, kGeomitemData)) return PRO_TK_BAD_INPUTS;
  *data = nullptr;
  return PRO_TK_NO_ERROR;
}
