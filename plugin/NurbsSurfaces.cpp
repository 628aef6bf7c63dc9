#include "NurbsSurfaces.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "CreoPlugin.h"
#include "VisitErrors.h"
#include "TrimLoops.h"
#include "orvSceneapi_oo.h"

namespace {

int array_size(const void* array) {
  int n = 0;
  if (array == nullptr || ProArraySizeGet(const_cast<void*>(array), &n) != PRO_TK_NO_ERROR) {
    return 0;
  }
  return std::max(n, 0);
}

struct EdgeRecordFree {
  void operator()(ProEdgedata* record) const { ProEdgedataMemoryFree(record); }
};

int surface_record_id(ProSurfacedata* record) {
  int id = 0;
  ProSurfacedataGet(record, nullptr, nullptr, nullptr, nullptr, nullptr, &id);
  return id;
}

// The edge ids of each contour of a surface record, in contour order.
std::vector<std::vector<int>> contour_edge_ids(ProSurfacedata* record) {
  std::vector<std::vector<int>> result;
  ProContourdata* contours = nullptr;
  if (record == nullptr || ProSurfacedataContourArrayGet(record, &contours) != PRO_TK_NO_ERROR) {
    return result;
  }
  const int n = array_size(contours);
  for (int c = 0; c < n; ++c) {
    const int m = array_size(contours[c].edge_ids);
    result.emplace_back(contours[c].edge_ids, contours[c].edge_ids + m);
  }
  return result;
}

// The contours of the collected surfaces, indexed by edge id once, so that
// an interface surface is tied to its collected surface without a search
// over every surface and edge.
class ContourIndex {
 public:
  explicit ContourIndex(const std::vector<ProSurface>& surfaces) {
    contours_.resize(surfaces.size());
    for (std::size_t s = 0; s < surfaces.size(); ++s) {
      ProGeomitemdata* item = nullptr;
      if (ProSurfaceDataGet(surfaces[s], &item) != PRO_TK_NO_ERROR || item == nullptr) continue;
      for (const std::vector<int>& ids : contour_edge_ids(item->surface)) {
        const std::size_t c = contours_[s].size();
        contours_[s].emplace_back(ids.begin(), ids.end());
        for (int id : ids) {
          std::vector<Place>& places = byEdge_[id];
          if (places.empty() || places.back().surface != s || places.back().contour != c) {
            places.push_back({s, c});
          }
        }
      }
      if (firstWithContours_ == kNone && !contours_[s].empty()) firstWithContours_ = s;
      ProGeomitemdataFree(&item);
    }
  }

  // The first collected surface, in collection order, that has a contour of
  // exactly the edges of one of these contours; failing that, the first that
  // has a contour holding every edge id of one of them (a face bounded by one
  // edge that its neighbour's contour holds as well goes to itself, not to
  // the neighbour); kNone when there is none. A contour without ids fits the
  // first surface with any contour.
  std::size_t match(const std::vector<std::vector<int>>& contours) const {
    std::size_t holding = kNone;
    std::size_t same = kNone;
    for (const std::vector<int>& ids : contours) {
      if (ids.empty()) {
        holding = std::min(holding, firstWithContours_);
        continue;
      }
      const auto places = byEdge_.find(ids.front());
      if (places == byEdge_.end()) continue;
      std::size_t distinct = 0;  // edge ids of the contour, each once; 0 until needed
      for (const Place& place : places->second) {
        if (place.surface >= same) break;  // places run in collection order
        const std::unordered_set<int>& own = contours_[place.surface][place.contour];
        if (!std::all_of(ids.begin(), ids.end(), [&](int id) { return own.count(id) > 0; })) {
          continue;
        }
        holding = std::min(holding, place.surface);
        if (distinct == 0) distinct = std::unordered_set<int>(ids.begin(), ids.end()).size();
        if (own.size() == distinct) {
          same = place.surface;
          break;
        }
      }
    }
    return same != kNone ? same : holding;
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

 private:
  struct Place {
    std::size_t surface;
    std::size_t contour;
  };
  std::vector<std::vector<std::unordered_set<int>>> contours_;
  std::unordered_map<int, std::vector<Place>> byEdge_;
  std::size_t firstWithContours_ = kNone;
};

}  // namespace

void prepare_interface_data(ProSolid model, ProIntfData** intfData, const std::set<int>& surfaceIds,
                            const std::vector<ProSurface>& surfaces, EdgeIndexMap& edgeIndex,
                            SurfaceMatchMap& matches) {
  if (intfData == nullptr) return;
  ProIntfDataAlloc(intfData);
  // Bits 0 and 1 of the flags, then B-spline surfaces and B-spline curves.
  ProIntfDataOptions options{0x3u, 2, 2};
  if (ProPartToProIntfData(model, &options, *intfData) != PRO_TK_NO_ERROR || *intfData == nullptr) {
    return;
  }

  // Each edge is fetched once, with both sides read: the trim loops of the
  // two surfaces it bounds take their curves from here.
  int edgeCount = 0;
  ProIntfDataEdgeCount(*intfData, &edgeCount);
  for (int i = 0; i < edgeCount; ++i) {
    ProEdgedata* record = nullptr;
    if (ProIntfDataEdgeGet(*intfData, i, &record) != PRO_TK_NO_ERROR || record == nullptr) {
      continue;
    }
    const std::unique_ptr<ProEdgedata, EdgeRecordFree> held(record);
    int id = 0;
    TrimEdge edge;
    edge.index = i;
    if (read_trim_edge(record, id, edge, edgeIndex.curves)) edgeIndex[id] = edge;
  }

  std::vector<ProSurfacedata*> unmatched;
  auto place = [&](ProSurfacedata* record) {
    const int id = surface_record_id(record);
    if (surfaceIds.count(id) > 0) {
      matches[id].push_back(record);
    } else {
      unmatched.push_back(record);
    }
  };
  int surfaceCount = 0;
  ProIntfDataSurfaceCount(*intfData, &surfaceCount);
  for (int i = 0; i < surfaceCount; ++i) {
    ProSurfacedata* record = nullptr;
    if (ProIntfDataSurfaceGet(*intfData, i, &record) == PRO_TK_NO_ERROR && record != nullptr) {
      place(record);
    }
  }
  int quiltCount = 0;
  ProIntfDataQuiltCount(*intfData, &quiltCount);
  for (int i = 0; i < quiltCount; ++i) {
    ProQuiltdata* quilt = nullptr;
    if (ProIntfDataQuiltGet(*intfData, i, &quilt) != PRO_TK_NO_ERROR || quilt == nullptr) continue;
    ProSurfacedata** members = nullptr;
    if (ProQuiltdataGet(quilt, &members) == PRO_TK_NO_ERROR) {
      const int n = array_size(members);
      for (int k = 0; k < n; ++k) {
        if (members[k] != nullptr) place(members[k]);
      }
    }
    ProQuiltdataMemoryFree(quilt);
  }

  if (unmatched.empty()) return;
  const ContourIndex index(surfaces);
  for (ProSurfacedata* record : unmatched) {
    const std::size_t s = index.match(contour_edge_ids(record));
    if (s == ContourIndex::kNone) continue;  // tied to no collected surface: left out
    int id = 0;
    ProSurfaceIdGet(surfaces[s], &id);
    matches[id].push_back(record);
  }
}

std::vector<int> interface_surface_ids(const std::vector<ProSurfacedata*>& records) {
  std::vector<int> ids;
  ids.reserve(records.size());
  for (ProSurfacedata* record : records) {
    if (record != nullptr) ids.push_back(surface_record_id(record));
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

void write_nurbs_object(ProSurface partSurface, ProSurfacedata* intfSurface,
                        const std::string& modelName, const SurfaceMaterial& material,
                        ProIntfData* /*intfData: its edges are in edgeIndex*/,
                        const EdgeIndexMap& edgeIndex, const std::set<int>& surfaceIds,
                        const std::vector<int>& ownIds) {
  CreoPlugin* plugin = obtain_plugin();
  for (auto* buffer :
       {&plugin->trim_nedges, &plugin->trim_inside, &plugin->edge_order, &plugin->edge_nknots}) {
    buffer->clear();
  }
  for (auto* buffer :
       {&plugin->edge_min, &plugin->edge_max, &plugin->edge_knot, &plugin->edge_uvw}) {
    buffer->clear();
  }
  if (intfSurface == nullptr) return;
  orvScene_api* api = plugin->scene != nullptr ? plugin->scene->api() : nullptr;
  if (api == nullptr) return;

  int partSurfaceId = 0;
  ProSurfaceIdGet(partSurface, &partSurfaceId);
  TrimContext context{partSurface, partSurfaceId, edgeIndex, surfaceIds, ownIds, {}, {}};
  ProSurfaceContourVisit(partSurface, collect_trim_loop, nullptr, &context);
  raise_pending_visit_error();

  api->begin_object(modelName.c_str(), true);
  api->begin_geometry("nurbs");
  plugin->write_nurbs_surface(intfSurface);
  plugin->write_trims();
  api->end_geometry();
  plugin->write_material(modelName, SurfaceMaterial(material));
  api->end_object();
}

void CreoPlugin::write_nurbs_surface(ProSurfacedata* intfSurface) {
  orvScene_api* api = scene != nullptr ? scene->api() : nullptr;
  if (api == nullptr || intfSurface == nullptr) return;
  ProSurfaceshapedata* shape = nullptr;
  ProSurfacedataGet(intfSurface, nullptr, nullptr, nullptr, nullptr, &shape, nullptr);
  int degree[2] = {0, 0};
  double* uKnots = nullptr;
  double* vKnots = nullptr;
  double* weights = nullptr;
  Pro3dPnt* points = nullptr;
  int nuk = 0;
  int nvk = 0;
  int pointCount = 0;
  if (shape == nullptr || ProBsplinesrfdataGet(shape, degree, &uKnots, &vKnots, &weights, &points,
                                               &nuk, &nvk, &pointCount) != PRO_TK_NO_ERROR) {
    return;
  }
  const int p = degree[0];
  const int q = degree[1];
  const int nu = nuk - p - 1;
  const int nv = nvk - q - 1;
  // Counts that disagree with the degrees would index past the host's
  // arrays: such a surface is written without surface parameters.
  if (uKnots == nullptr || vKnots == nullptr || points == nullptr || p < 0 || q < 0 || nu < 1 ||
      nv < 1 || static_cast<long long>(nu) * nv != pointCount) {
    return;
  }
  const std::vector<double> u(uKnots, uKnots + nuk);
  const std::vector<double> v(vKnots, vKnots + nvk);
  // The host's points run fastest in v; "Pw" runs fastest in u.
  std::vector<double> pw;
  pw.reserve(4 * static_cast<std::size_t>(nu) * static_cast<std::size_t>(nv));
  for (int i = 0; i < nv; ++i) {
    for (int j = 0; j < nu; ++j) {
      const int k = j * nv + i;
      pw.insert(pw.end(),
                {points[k][0], points[k][1], points[k][2], weights != nullptr ? weights[k] : 1.0});
    }
  }
  const double umin = u[static_cast<std::size_t>(p)];
  const double umax = u[static_cast<std::size_t>(nuk - p - 1)];
  const double vmin = v[static_cast<std::size_t>(q)];
  const double vmax = v[static_cast<std::size_t>(nvk - q - 1)];
  const int uorder = p + 1;
  const int vorder = q + 1;
  api->param("umin", PARAM_DOUBLE, &umin);
  api->param("umax", PARAM_DOUBLE, &umax);
  api->param("vmin", PARAM_DOUBLE, &vmin);
  api->param("vmax", PARAM_DOUBLE, &vmax);
  api->param("uorder", PARAM_INT, &uorder);
  api->param("vorder", PARAM_INT, &vorder);
  const ParamArray uArray{u.data(), nuk};
  const ParamArray vArray{v.data(), nvk};
  const ParamArray pwArray{pw.data(), static_cast<int>(pw.size())};
  api->param("uknot", PARAM_DOUBLE | PARAM_ARRAY, &uArray);
  api->param("vknot", PARAM_DOUBLE | PARAM_ARRAY, &vArray);
  api->param("Pw", PARAM_DOUBLE | PARAM_ARRAY, &pwArray);
}
