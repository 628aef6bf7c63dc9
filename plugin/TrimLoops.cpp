#include "TrimLoops.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "orvSceneapi_oo.h"

namespace {

// Two end points meet when both coordinates differ by less than this.
constexpr double kMeet = 1e-10;

bool meets(const double* a, const double* b) {
  return std::fabs(a[0] - b[0]) < kMeet && std::fabs(a[1] - b[1]) < kMeet;
}

template <class T>
void free_array(T*& array) {
  if (array != nullptr) {
    ProArray a = array;
    ProArrayFree(&a);
    array = nullptr;
  }
}

// The arrays of one ProBsplinedataGet, released when it goes.
class BsplineArrays {
 public:
  BsplineArrays() = default;
  BsplineArrays(const BsplineArrays&) = delete;
  BsplineArrays& operator=(const BsplineArrays&) = delete;
  ~BsplineArrays() {
    free_array(knots);
    free_array(weights);
    free_array(points);
  }

  // True when the curve reads as a B-spline whose knot and point counts
  // agree with its degree, so that every index below stays in its array.
  bool read(ProCurvedata* data) {
    if (ProBsplinedataGet(data, &degree, &knots, &weights, &points, &knotCount, &pointCount) !=
        PRO_TK_NO_ERROR) {
      return false;
    }
    return knots != nullptr && points != nullptr && degree >= 1 && pointCount >= 1 &&
           knotCount == pointCount + degree + 1;
  }

  int degree = 0;
  double* knots = nullptr;
  double* weights = nullptr;
  Pro3dPnt* points = nullptr;
  int knotCount = 0;
  int pointCount = 0;
};

void release(ProCurvedata*& data) {
  if (data != nullptr) ProCurvedataMemoryFree(data);
  data = nullptr;
}

}  // namespace

bool read_trim_curve(ProCurvedata* data, TrimCurve& out) {
  BsplineArrays b;
  if (!b.read(data)) return false;
  out.data = data;
  for (int c = 0; c < 2; ++c) {
    out.start[c] = b.points[0][c];
    out.end[c] = b.points[b.pointCount - 1][c];
  }
  return true;
}

void release_trim_curves(TrimCurveList& curves) {
  for (TrimCurve& c : curves) release(c.data);
  curves.clear();
}

void reverse_bspline(ProCurvedata* curve, ProCurvedata* reversed) {
  BsplineArrays b;
  if (!b.read(curve)) return;
  const int n = b.knotCount;
  const int m = b.pointCount;
  double* knots = nullptr;
  double* weights = nullptr;
  Pro3dPnt* points = nullptr;
  bool allocated =
      ProArrayAlloc(n, sizeof(double), 1, reinterpret_cast<ProArray*>(&knots)) == PRO_TK_NO_ERROR &&
      ProArrayAlloc(m, sizeof(Pro3dPnt), 1, reinterpret_cast<ProArray*>(&points)) ==
          PRO_TK_NO_ERROR &&
      knots != nullptr && points != nullptr;
  if (allocated && b.weights != nullptr) {
    allocated = ProArrayAlloc(m, sizeof(double), 1, reinterpret_cast<ProArray*>(&weights)) ==
                    PRO_TK_NO_ERROR &&
                weights != nullptr;
  }
  if (allocated) {
    // The knot spans in mirrored order, starting from the same first knot.
    knots[0] = b.knots[0];
    for (int i = 1; i < n; ++i) knots[i] = knots[i - 1] + (b.knots[n - i] - b.knots[n - i - 1]);
    for (int i = 0; i < m; ++i) {
      for (int c = 0; c < 3; ++c) points[i][c] = b.points[m - 1 - i][c];
      if (weights != nullptr) weights[i] = b.weights[m - 1 - i];
    }
    if (ProBsplinedataInit(b.degree, knots, weights, points, n, m, reversed) == PRO_TK_NO_ERROR) {
      return;  // the arrays passed to the record
    }
  }
  // Refused: the arrays are still ours.
  free_array(knots);
  free_array(weights);
  free_array(points);
}

TrimCurveList extract_trim_chain(TrimCurveList& remaining) {
  TrimCurveList chain;
  TrimCurveList leftovers;
  bool stalled = false;
  while (!remaining.empty()) {
    const std::size_t before = chain.size();
    for (auto b = remaining.begin(); b != remaining.end();) {
      const auto next = std::next(b);
      if (chain.empty()) {
        chain.splice(chain.end(), remaining, b);
      } else {
        bool inserted = false;
        for (auto c = chain.begin(); c != chain.end() && !inserted; ++c) {
          if (meets(c->end, b->start)) {
            chain.splice(std::next(c), remaining, b);
            inserted = true;
          } else if (meets(c->start, b->end)) {
            chain.splice(c, remaining, b);
            inserted = true;
          }
        }
        if (!inserted && stalled) leftovers.splice(leftovers.end(), remaining, b);
      }
      b = next;
    }
    if (chain.size() == before) stalled = true;
  }
  remaining.splice(remaining.end(), leftovers);
  return chain;
}

void bridge_trim_chains(std::vector<TrimCurveList>& chains) {
  const std::size_t n = chains.size();
  if (n < 2) return;
  for (std::size_t i = 0; i < n; ++i) {
    if (chains[i].empty() || chains[(i + 1) % n].empty()) continue;
    ProCurvedata* bridge = nullptr;
    if (ProCurvedataAlloc(&bridge) != PRO_TK_NO_ERROR || bridge == nullptr) continue;
    const TrimCurve& from = chains[i].back();
    const TrimCurve& to = chains[(i + 1) % n].front();
    // All three coordinates of both points, read from the curves.
    Pro3dPnt points[2] = {{from.end[0], from.end[1], 0.0}, {to.start[0], to.start[1], 0.0}};
    {
      BsplineArrays a;
      if (a.read(from.data)) {
        for (int c = 0; c < 3; ++c) points[0][c] = a.points[a.pointCount - 1][c];
      }
      BsplineArrays b;
      if (b.read(to.data)) {
        for (int c = 0; c < 3; ++c) points[1][c] = b.points[0][c];
      }
    }
    double knots[4] = {0.0, 0.0, 1.0, 1.0};
    if (ProBsplinedataInit(1, knots, nullptr, points, 4, 2, bridge) != PRO_TK_NO_ERROR) {
      release(bridge);  // the chain stays open here
      continue;
    }
    TrimCurve curve;
    curve.data = bridge;
    for (int c = 0; c < 2; ++c) {
      curve.start[c] = points[0][c];
      curve.end[c] = points[1][c];
    }
    chains[i].push_back(curve);
  }
}

TrimCurveList order_trim_loop(TrimCurveList curves) {
  std::vector<TrimCurveList> chains;
  while (!curves.empty()) chains.push_back(extract_trim_chain(curves));
  if (chains.size() >= 2) bridge_trim_chains(chains);
  TrimCurveList loop;
  for (TrimCurveList& chain : chains) loop.splice(loop.end(), chain);
  return loop;
}

void orient_trim_loop(TrimCurveList& loop, int traversal) {
  // The control polygon, with points that meet their predecessor merged:
  // neighbouring curves share their end points.
  std::vector<std::array<double, 2>> polygon;
  for (const TrimCurve& curve : loop) {
    BsplineArrays b;
    if (!b.read(curve.data)) continue;
    for (int i = 0; i < b.pointCount; ++i) {
      const std::array<double, 2> p{b.points[i][0], b.points[i][1]};
      if (!polygon.empty() && meets(polygon.back().data(), p.data())) continue;
      polygon.push_back(p);
    }
  }
  while (polygon.size() > 1 && meets(polygon.back().data(), polygon.front().data())) {
    polygon.pop_back();
  }
  // The sign of the enclosed area (twice it, by the shoelace sum) says which
  // way the loop runs, however many turns it takes each way: positive is
  // counter-clockwise with u to the right and v upwards.
  double area = 0.0;
  const std::size_t n = polygon.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& a = polygon[i];
    const auto& b = polygon[(i + 1) % n];
    area += a[0] * b[1] - b[0] * a[1];
  }
  const bool reverse = (traversal == PRO_CONTOUR_TRAV_EXTERNAL && area <= 0.0) ||
                       (traversal == PRO_CONTOUR_TRAV_INTERNAL && area > 0.0);
  if (!reverse) return;
  for (TrimCurve& curve : loop) {
    ProCurvedata* reversed = nullptr;
    if (ProCurvedataAlloc(&reversed) != PRO_TK_NO_ERROR || reversed == nullptr) continue;
    reverse_bspline(curve.data, reversed);
    release(curve.data);
    curve.data = reversed;
    std::swap(curve.start, curve.end);
  }
}

ProError collect_trim_edge(ProEdge edge, ProError, ProAppData data) {
  ProEdgedata* record = nullptr;
  ProCurvedata* uv[2] = {nullptr, nullptr};
  ProCurvedata* chosen = nullptr;
  try {
    obtain_plugin();
    auto* context = static_cast<TrimContext*>(data);
    int id = 0;
    if (ProEdgeIdGet(edge, &id) != PRO_TK_NO_ERROR) return PRO_TK_NO_ERROR;
    const auto index = context->edgeIndex.find(id);
    if (index == context->edgeIndex.end()) return PRO_TK_NO_ERROR;
    if (ProIntfDataEdgeGet(context->intfData, index->second, &record) != PRO_TK_NO_ERROR ||
        record == nullptr) {
      return PRO_TK_NO_ERROR;
    }
    ProCurvedataAlloc(&uv[0]);
    ProCurvedataAlloc(&uv[1]);
    int surfaceIds[2] = {0, 0};
    int directions[2] = {0, 0};
    int side = -1;
    if (ProEdgedataGet(record, nullptr, surfaceIds, directions, uv, nullptr) == PRO_TK_NO_ERROR) {
      int own = 0;
      ProSurfaceIdGet(context->surface, &own);
      if (surfaceIds[0] == own) {
        side = 0;
      } else if (surfaceIds[1] == own) {
        side = 1;
      } else if (surfaceIds[0] == context->intfSurfaceId) {
        side = 0;
      } else if (surfaceIds[1] == context->intfSurfaceId) {
        side = 1;
      } else if (context->surfaceIds.count(surfaceIds[0]) == 0) {
        side = 0;
      } else if (context->surfaceIds.count(surfaceIds[1]) == 0) {
        side = 1;
      }
    }
    if (side >= 0) std::swap(chosen, uv[side]);
    release(uv[0]);
    release(uv[1]);
    ProEnttype type = PRO_ENT_NONE;
    TrimCurve curve;
    if (chosen != nullptr && ProCurvedataTypeGet(chosen, &type) == PRO_TK_NO_ERROR &&
        type == PRO_ENT_B_SPLINE && read_trim_curve(chosen, curve)) {
      if (directions[side] == 1) {
        ProCurvedata* reversed = nullptr;
        if (ProCurvedataAlloc(&reversed) == PRO_TK_NO_ERROR && reversed != nullptr) {
          reverse_bspline(chosen, reversed);
        }
        release(chosen);
        // A reversal the host refused leaves an empty record: no curve.
        if (reversed != nullptr && read_trim_curve(reversed, curve)) {
          context->curves.push_back(curve);
        } else {
          release(reversed);
        }
      } else {
        context->curves.push_back(curve);
        chosen = nullptr;
      }
    }
    release(chosen);
  } catch (...) {
    release(uv[0]);
    release(uv[1]);
    release(chosen);
  }
  if (record != nullptr) ProEdgedataMemoryFree(record);
  return PRO_TK_NO_ERROR;
}

ProError collect_trim_loop(ProContour contour, ProError, ProAppData data) {
  try {
    CreoPlugin* plugin = obtain_plugin();
    auto* context = static_cast<TrimContext*>(data);
    ProContourTraversal traversal = PRO_CONTOUR_TRAV_NONE;
    ProContourTraversalGet(contour, &traversal);
    plugin->trim_nedges.push_back(0);
    ProContourEdgeVisit(context->surface, contour, collect_trim_edge, nullptr, context);
    TrimCurveList loop = order_trim_loop(std::move(context->curves));
    context->curves.clear();
    orient_trim_loop(loop, traversal);
    for (TrimCurve& curve : loop) {
      BsplineArrays b;
      // A curve that no longer reads (a reversal the host refused) is left
      // out; the loop's count says how many curves it really has.
      if (b.read(curve.data)) {
        plugin->edge_order.push_back(b.degree + 1);
        double lowest = std::numeric_limits<double>::max();
        double highest = -std::numeric_limits<double>::max();
        for (int i = 0; i < b.knotCount; ++i) {
          plugin->edge_knot.push_back(b.knots[i]);
          if (b.knots[i] < lowest) lowest = b.knots[i];
          if (b.knots[i] > highest) highest = b.knots[i];
        }
        plugin->edge_nknots.push_back(b.knotCount);
        ++plugin->trim_nedges.back();
        plugin->edge_min.push_back(lowest);
        plugin->edge_max.push_back(highest);
        for (int i = 0; i < b.pointCount; ++i) {
          plugin->edge_uvw.push_back(b.points[i][0]);
          plugin->edge_uvw.push_back(b.points[i][1]);
          plugin->edge_uvw.push_back(b.weights != nullptr ? b.weights[i] : 1.0);
        }
      }
      release(curve.data);
    }
    plugin->trim_inside.push_back(traversal == PRO_CONTOUR_TRAV_INTERNAL ? 0 : 1);
  } catch (...) {
    // Nothing may reach the host; what was collected stays as it is.
  }
  return PRO_TK_NO_ERROR;
}

void CreoPlugin::write_trims() {
  if (trim_nedges.empty() || trim_inside.empty() || edge_order.empty() || edge_nknots.empty()) {
    return;
  }
  orvScene_api* api = scene != nullptr ? scene->api() : nullptr;
  if (api == nullptr) return;
  auto ints = [api](const char* name, const std::vector<int>& values) {
    const ParamArray a{values.data(), static_cast<int>(values.size())};
    api->param(name, PARAM_INT | PARAM_ARRAY, &a);
  };
  auto doubles = [api](const char* name, const std::vector<double>& values) {
    const ParamArray a{values.data(), static_cast<int>(values.size())};
    api->param(name, PARAM_DOUBLE | PARAM_ARRAY, &a);
  };
  ints("trim_nedges", trim_nedges);
  ints("trim_inside", trim_inside);
  ints("edge_order", edge_order);
  ints("edge_nknots", edge_nknots);
  doubles("edge_min", edge_min);
  doubles("edge_max", edge_max);
  doubles("edge_knot", edge_knot);
  doubles("edge_uvw", edge_uvw);
}
