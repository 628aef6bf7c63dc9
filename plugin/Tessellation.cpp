#include "Tessellation.h"

// The logarithm and square root that decide a tessellation give the same bits
// on every build (the C runtimes' own differ in the last bit).
#include <musl_libm.h>

#include <algorithm>
#include <cmath>

#include "CreoPlugin.h"
#include "VisitErrors.h"

namespace {

constexpr ProFeattype kSkippedFeatureType = 1070;
constexpr ProType kQuiltLayerItem = 57;
constexpr ProType kFeatureLayerItem = 3;
constexpr int kLayerStatusHidden = 0;

GeometryCollector& collector_of(ProAppData data) { return *static_cast<GeometryCollector*>(data); }

// What both filters ask of a geometry item's feature, in the host's order;
// false when a query fails (the item is then skipped).
struct ItemFeature {
  ProFeature feature{};
  ProFeatStatus status = PRO_FEAT_ACTIVE;
  ProFeattype type = 0;
  ProBoolean inactive = PRO_B_FALSE;

  bool read(ProGeomitem& item) {
    return ProGeomitemFeatureGet(&item, &feature) == PRO_TK_NO_ERROR &&
           ProFeatureStatusGet(&feature, &status) == PRO_TK_NO_ERROR &&
           ProFeatureTypeGet(&feature, &type) == PRO_TK_NO_ERROR &&
           ProGeomitemIsInactive(&item, &inactive) == PRO_TK_NO_ERROR;
  }
  // A suppressed or otherwise inactive item, or one of the skipped type.
  bool left_out() const {
    return status != PRO_FEAT_ACTIVE || inactive || type == kSkippedFeatureType;
  }
};

// Host arrays and the tessellation of one attempt, released however the
// surface's step ends.
struct TessellationArrays {
  ProTessellation tessellation = nullptr;
  Pro3dPnt* vertices = nullptr;
  ProVector* normals = nullptr;
  ProUvParam* params = nullptr;
  ProTriangle* facets = nullptr;

  TessellationArrays() = default;
  TessellationArrays(const TessellationArrays&) = delete;
  TessellationArrays& operator=(const TessellationArrays&) = delete;
  ~TessellationArrays() {
    free_array(vertices);
    free_array(normals);
    free_array(params);
    free_array(facets);
    if (tessellation != nullptr) ProTessellationFree(&tessellation);
  }

  template <class T>
  static void free_array(T*& array) {
    if (array != nullptr) ProArrayFree(reinterpret_cast<ProArray*>(&array));
  }
};

// Appends the first n rows of K doubles, narrowed to single precision. The
// rows lie one after another; the buffer grows as a vector does and keeps
// its storage for the next surface and solid.
template <std::size_t K>
void append_narrowed(std::vector<float>& buffer, const double (*rows)[K], std::size_t n) {
  const double* values = rows[0];
  buffer.insert(buffer.end(), values, values + K * n);
}

// Appends to `normals` the normals of the vertices from the first without
// one up to `to`: at each vertex the normalised sum of the faces of the
// given triangles that use it, weighted by their areas; +z at a vertex that
// no triangle with an area uses. The corners count over `vertices`; a
// triangle with a corner beyond them is passed over.
void append_face_normals(std::vector<float>& normals, const std::vector<float>& vertices,
                         const int* corners, std::size_t cornerCount, std::size_t to) {
  const std::size_t from = normals.size() / 3;
  const std::size_t count = vertices.size() / 3;
  if (from >= to || to > count) return;
  std::vector<double> sums(3 * (to - from), 0.0);
  auto at = [&](int corner, int axis) {
    return static_cast<double>(
        vertices[3 * static_cast<std::size_t>(corner) + static_cast<std::size_t>(axis)]);
  };
  for (std::size_t t = 0; t + 2 < cornerCount; t += 3) {
    const int a = corners[t], b = corners[t + 1], c = corners[t + 2];
    const auto inside = [&](int k) { return k >= 0 && static_cast<std::size_t>(k) < count; };
    if (!inside(a) || !inside(b) || !inside(c)) continue;
    const double u[3] = {at(b, 0) - at(a, 0), at(b, 1) - at(a, 1), at(b, 2) - at(a, 2)};
    const double v[3] = {at(c, 0) - at(a, 0), at(c, 1) - at(a, 1), at(c, 2) - at(a, 2)};
    const double face[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                            u[0] * v[1] - u[1] * v[0]};
    for (int corner : {a, b, c}) {
      const std::size_t k = static_cast<std::size_t>(corner);
      if (k < from || k >= to) continue;
      for (int axis = 0; axis < 3; ++axis) sums[3 * (k - from) + axis] += face[axis];
    }
  }
  for (std::size_t k = 0; k < sums.size(); k += 3) {
    const double length =
        musl_sqrt(sums[k] * sums[k] + sums[k + 1] * sums[k + 1] + sums[k + 2] * sums[k + 2]);
    if (!(length > 0.0) || !std::isfinite(length)) {
      normals.insert(normals.end(), {0.0f, 0.0f, 1.0f});
      continue;
    }
    for (int axis = 0; axis < 3; ++axis) {
      normals.push_back(static_cast<float>(sums[k + axis] / length));
    }
  }
}

// Element count of an array a getter handed out; 0 when it gave none.
int array_count(ProError rc, const void* array) {
  int n = 0;
  if (rc != PRO_TK_NO_ERROR || array == nullptr) return 0;
  if (ProArraySizeGet(const_cast<void*>(array), &n) != PRO_TK_NO_ERROR || n < 0) return 0;
  return n;
}

}  // namespace

ProError collect_surface(ProSurface surface, ProError, ProAppData data) {
  GeometryCollector& collector = collector_of(data);
  try {
    collector.surfaces.push_back(surface);
    int id = 0;
    ProSurfaceIdGet(surface, &id);
    collector.surfaceIds.insert(id);
  } catch (...) {
    keep_visit_error();
    return PRO_TK_GENERAL_ERROR;
  }
  return PRO_TK_NO_ERROR;
}

// The inner visits end the outer one as well when one of their actions failed.
ProError collect_quilt_surfaces(ProQuilt quilt, ProError, ProAppData data) {
  ProQuiltSurfaceVisit(quilt, collect_surface, filter_surface, data);
  return visit_error_pending() ? PRO_TK_GENERAL_ERROR : PRO_TK_NO_ERROR;
}

ProError collect_facet_set(ProFacetset set, ProError, ProAppData data) {
  ProFacetsetFacetVisit(set, collect_facet, accept_all_filter<ProFacet>, data);
  return visit_error_pending() ? PRO_TK_GENERAL_ERROR : PRO_TK_NO_ERROR;
}

ProError collect_facet(ProFacet facet, ProError, ProAppData data) {
  try {
    collector_of(data).facets.push_back(facet);
  } catch (...) {
    keep_visit_error();
    return PRO_TK_GENERAL_ERROR;
  }
  return PRO_TK_NO_ERROR;
}

ProError filter_surface(ProSurface surface, ProAppData data) {
  const GeometryCollector& collector = collector_of(data);
  ProGeomitem item{};
  ItemFeature f;
  if (ProSurfaceToGeomitem(collector.solid, surface, &item) != PRO_TK_NO_ERROR || !f.read(item) ||
      f.left_out()) {
    return PRO_TK_CONTINUE;
  }
  return PRO_TK_NO_ERROR;
}

ProError filter_quilt(ProQuilt quilt, ProAppData data) {
  const GeometryCollector& collector = collector_of(data);
  ProGeomitem item{};
  ItemFeature f;
  ProBoolean itemHidden = PRO_B_FALSE;
  ProBoolean featureHidden = PRO_B_FALSE;
  int quiltId = 0;
  if (ProQuiltToGeomitem(collector.solid, quilt, &item) != PRO_TK_NO_ERROR || !f.read(item) ||
      ProModelitemIsHidden(&item, &itemHidden) != PRO_TK_NO_ERROR ||
      ProModelitemIsHidden(&f.feature, &featureHidden) != PRO_TK_NO_ERROR) {
    return PRO_TK_CONTINUE;
  }
  // The backup flag alone has a value of its own when the host cannot say.
  ProBoolean backup = PRO_B_FALSE;
  if (ProQuiltIsBackupgeometry(quilt, &backup) != PRO_TK_NO_ERROR) backup = PRO_B_FALSE;
  if (ProQuiltIdGet(quilt, &quiltId) != PRO_TK_NO_ERROR) return PRO_TK_CONTINUE;

  ProLayerItem layerItem{};
  int layerStatus = 0;
  if (ProLayerItemInit(kQuiltLayerItem, quiltId, collector.solid, &layerItem) != PRO_TK_NO_ERROR ||
      ProLayeritemStatusGet(&layerItem, nullptr, &layerStatus) != PRO_TK_NO_ERROR ||
      layerStatus == kLayerStatusHidden) {
    return PRO_TK_CONTINUE;
  }
  if (ProLayerItemInit(kFeatureLayerItem, f.feature.id, collector.solid, &layerItem) !=
          PRO_TK_NO_ERROR ||
      ProLayeritemStatusGet(&layerItem, nullptr, &layerStatus) != PRO_TK_NO_ERROR ||
      layerStatus == kLayerStatusHidden) {
    return PRO_TK_CONTINUE;
  }
  if (f.left_out() || itemHidden || featureHidden || backup) return PRO_TK_CONTINUE;
  return PRO_TK_NO_ERROR;
}

GeometryCollector collect_model_geometry(ProSolid solid) {
  GeometryCollector collector;
  collector.solid = solid;
  // A solid collected in part must not be written as if whole.
  ProSolidSurfaceVisit(solid, collect_surface, filter_surface, &collector);
  raise_pending_visit_error();
  ProSolidQuiltVisit(solid, collect_quilt_surfaces, filter_quilt, &collector);
  raise_pending_visit_error();
  ProSolidFacetsetVisit(solid, collect_facet_set, accept_all_filter<ProFacetset>, &collector);
  raise_pending_visit_error();
  return collector;
}

double model_size(ProSolid solid) {
  ProOutline outline = {};
  if (ProSolidOutlineGet(solid, outline) != PRO_TK_NO_ERROR) return 1.0;
  const double dx = outline[1][0] - outline[0][0];
  const double dy = outline[1][1] - outline[0][1];
  const double dz = outline[1][2] - outline[0][2];
  return musl_sqrt(dx * dx + dy * dy + dz * dz);
}

ProSurfaceTessellationInput make_tessellation_input(ProSolid solid, double quality) {
  ProSurfaceTessellationInput input = nullptr;
  if (ProSurfacetessellationinputAlloc(&input) != PRO_TK_NO_ERROR) return nullptr;
  const double b = model_size(solid) * 0.01;
  const double c = quality < 0.000001 ? 0.0 : 1.0 + 0.2 * musl_log(quality);
  const double height = b * 0.05 - c * (b * 0.05 - b * 0.00001);
  ProSurfacetessellationinputChordheightSet(input, height);
  ProSurfacetessellationinputUvprojectionSet(input, PRO_SRFTESS_NO_PROJECTION, nullptr);
  return input;
}

void CreoPlugin::tessellate_surface(ProSurface surface, const SurfaceMaterial& material,
                                    ProSolid solid, const std::string& modelName,
                                    ProIntfData* intfData, const EdgeIndexMap& edgeIndex,
                                    const std::set<int>& surfaceIds,
                                    ProSurfaceTessellationInput input, int& indexOffset,
                                    const SurfaceMatchMap& matches) {
  int id = 0;
  ProSurfaceIdGet(surface, &id);

  TessellationArrays got;
  bool succeeded = false;
  bool givenUp = false;  // the host answered without a tessellation
  auto attempt = [&](ProSurfaceTessellationInput with) {
    ProTessellation tessellation = nullptr;
    const ProError rc = ProSurfaceTessellationGet(surface, with, &tessellation);
    if (rc == PRO_TK_NO_ERROR && tessellation != nullptr) {
      got.tessellation = tessellation;
      succeeded = true;
    } else if (rc == PRO_TK_NO_ERROR) {
      givenUp = true;
    } else if (tessellation != nullptr) {
      ProTessellationFree(&tessellation);
    }
  };
  auto attempt_at = [&](double quality) {
    ProSurfaceTessellationInput retry = make_tessellation_input(solid, quality);
    if (retry == nullptr) return;
    attempt(retry);
    ProSurfacetessellationinputFree(retry);
  };

  attempt(input);
  // Both series start from a quality within the bounds: beyond them each
  // step asks for the height the bound asks for (the coarsest below, a
  // negative one above), so the outcome is the same, and a surface ends
  // within two dozen attempts however large the quality (at 1e6 the series
  // would take ten million). The step is added to the running value, as the
  // schedule is defined.
  const double q = std::clamp(pluginSettings.tessellationQuality, kLowestQuality, kHighestQuality);
  for (double next = q + 0.1; !succeeded && !givenUp && next < 1.0; next += 0.1) attempt_at(next);
  for (double next = q + 0.1; !succeeded && !givenUp && next >= 0.0; next -= 0.1) attempt_at(next);
  if (!succeeded) return;

  // Each getter runs before its array is looked at.
  const ProError vertexStatus = ProTessellationVerticesGet(got.tessellation, &got.vertices);
  const ProError normalStatus = ProTessellationNormalsGet(got.tessellation, &got.normals);
  const ProError paramStatus = ProTessellationParamsGet(got.tessellation, &got.params);
  const ProError facetStatus = ProTessellationFacetsGet(got.tessellation, &got.facets);
  const int vertexCount = array_count(vertexStatus, got.vertices);
  const int normalCount = array_count(normalStatus, got.normals);
  const int paramCount = array_count(paramStatus, got.params);
  const int facetCount = array_count(facetStatus, got.facets);

  if (got.vertices != nullptr && got.facets != nullptr) {
    const std::size_t n = static_cast<std::size_t>(vertexCount);
    const std::size_t withNormal = std::min(n, static_cast<std::size_t>(normalCount));
    const std::size_t withParam = std::min(n, static_cast<std::size_t>(paramCount));
    const std::size_t first = vertexBuffer.size() / 3;
    append_narrowed(vertexBuffer, got.vertices, n);
    const std::size_t triangles = static_cast<std::size_t>(facetCount);
    const std::size_t base = indexBuffer.size();
    if (triangles > 0) {
      const int* corners = got.facets[0];
      indexBuffer.insert(indexBuffer.end(), corners, corners + 3 * triangles);
      for (std::size_t k = base; k < indexBuffer.size(); ++k) indexBuffer[k] += indexOffset;
    }
    // The renderer pairs the i-th normal and UV with the i-th vertex, so a
    // surface without them must not let the next surface's slide onto its
    // vertices: once any vertex of the group has one, every vertex has one,
    // made from the triangles (normals) or zero (UVs) where the host gave
    // none. A group where no surface has them keeps them out altogether.
    if (withNormal > 0 || !normalBuffer.empty()) {
      // Earlier surfaces of the group without normals (only before the
      // first that has them), then this one's own.
      append_face_normals(normalBuffer, vertexBuffer, indexBuffer.data(), base, first);
      if (withNormal > 0) append_narrowed(normalBuffer, got.normals, withNormal);
      append_face_normals(normalBuffer, vertexBuffer, indexBuffer.data() + base,
                          indexBuffer.size() - base, first + n);
    }
    if (withParam > 0 || !uvBuffer.empty()) {
      uvBuffer.resize(2 * first, 0.0f);
      if (withParam > 0) append_narrowed(uvBuffer, got.params, withParam);
      uvBuffer.resize(2 * (first + n), 0.0f);
    }
    indexOffset += vertexCount;
  }

  if (!pluginSettings.includeNURBS) return;
  const auto found = matches.find(id);
  if (found == matches.end()) return;
  const std::vector<int> ownIds = interface_surface_ids(found->second);
  for (ProSurfacedata* intfSurface : found->second) {
    write_nurbs_object(surface, intfSurface, modelName, material, intfData, edgeIndex, surfaceIds,
                       ownIds);
  }
}
