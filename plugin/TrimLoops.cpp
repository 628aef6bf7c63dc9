#include "TrimLoops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "CreoPlugin.h"
#include "VisitErrors.h"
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

// The two empty curve records an edge's sides are read into, released when
// they go.
struct SideRecords {
  ProCurvedata* uv[2] = {nullptr, nullptr};
  SideRecords() {
    // The first is given back when the second cannot be had.
    try {
      ProCurvedataAlloc(&uv[0]);
      ProCurvedataAlloc(&uv[1]);
    } catch (...) {
      release();
      throw;
    }
  }
  SideRecords(const SideRecords&) = delete;
  SideRecords& operator=(const SideRecords&) = delete;
  ~SideRecords() { release(); }
  void release() {
    for (ProCurvedata* record : uv) {
      if (record != nullptr) ProCurvedataMemoryFree(record);
    }
  }
};

}  // namespace

bool read_trim_curve(ProCurvedata* data, TrimCurve& out) {
  ProEnttype type = PRO_ENT_NONE;
  if (data == nullptr || ProCurvedataTypeGet(data, &type) != PRO_TK_NO_ERROR ||
      type != PRO_ENT_B_SPLINE) {
    return false;
  }
  BsplineArrays b;
  if (!b.read(data)) return false;
  out.degree = b.degree;
  out.knots.assign(b.knots, b.knots + b.knotCount);
  if (b.weights != nullptr) {
    out.weights.assign(b.weights, b.weights + b.pointCount);
  } else {
    out.weights.clear();
  }
  out.points.resize(static_cast<std::size_t>(b.pointCount));
  for (int i = 0; i < b.pointCount; ++i) {
    for (int c = 0; c < 3; ++c) out.points[static_cast<std::size_t>(i)][c] = b.points[i][c];
  }
  return true;
}

int TrimCurveStore::add(ProCurvedata* data) {
  if (!read_trim_curve(data, read_)) return -1;
  Curve c;
  c.degree = read_.degree;
  c.firstKnot = knots_.size();
  c.knotCount = read_.knots.size();
  c.firstPoint = uvw_.size() / 3;
  c.pointCount = read_.points.size();
  knots_.insert(knots_.end(), read_.knots.begin(), read_.knots.end());
  for (std::size_t i = 0; i < read_.points.size(); ++i) {
    uvw_.insert(uvw_.end(), {read_.points[i][0], read_.points[i][1],
                             read_.weights.empty() ? 1.0 : read_.weights[i]});
  }
  curves_.push_back(c);
  return static_cast<int>(curves_.size() - 1);
}

bool read_trim_edge(ProEdgedata* record, int& id, TrimEdge& edge, TrimCurveStore& curves) {
  SideRecords sides;
  if (ProEdgedataGet(record, &id, edge.surfaceIds, edge.directions, sides.uv, nullptr) !=
      PRO_TK_NO_ERROR) {
    return false;
  }
  for (int s = 0; s < 2; ++s) edge.uv[s] = curves.add(sides.uv[s]);
  return true;
}

namespace {

// k'0 = k0 and k'i = k'i-1 + (kn-i - kn-i-1): the spans, then the spans in
// mirrored order, then their running sum from the same first knot.
void reverse_knots(double* k, std::size_t n) {
  if (n > 1) {
    for (std::size_t i = n - 1; i >= 1; --i) k[i] -= k[i - 1];
    std::reverse(k + 1, k + n);
    for (std::size_t i = 1; i < n; ++i) k[i] = k[i - 1] + k[i];
  }
}

// What the loop operations need of a curve of either kind: its (u, v)
// points in order, running it backwards, and a bridge between two points.
template <class F>
void for_each_uv(const TrimCurve& curve, F f) {
  for (const std::array<double, 3>& point : curve.points) f(point[0], point[1]);
}

template <class F>
void for_each_uv(const TrimRef& ref, F f) {
  if (ref.curve < 0) {
    f(ref.from[0], ref.from[1]);
    f(ref.to[0], ref.to[1]);
    return;
  }
  const TrimCurveStore::Curve& c = ref.store->curve(ref.curve);
  const double* uvw = ref.store->uvw(c);
  if (ref.reversals % 2 == 0) {
    for (std::size_t i = 0; i < c.pointCount; ++i) f(uvw[3 * i], uvw[3 * i + 1]);
  } else {
    for (std::size_t i = c.pointCount; i-- > 0;) f(uvw[3 * i], uvw[3 * i + 1]);
  }
}

void run_backwards(TrimCurve& curve) { reverse_bspline(curve); }

void run_backwards(TrimRef& ref) {
  ++ref.reversals;
  std::swap(ref.from, ref.to);
}

// A straight line between the two points, all three coordinates kept.
TrimCurve bridge_between(const TrimCurve& from, const TrimCurve& to) {
  TrimCurve bridge;
  bridge.degree = 1;
  bridge.knots = {0.0, 0.0, 1.0, 1.0};
  bridge.points = {from.points.back(), to.points.front()};
  return bridge;
}

TrimRef bridge_between(const TrimRef& from, const TrimRef& to) {
  TrimRef bridge;
  bridge.store = from.store;
  bridge.from = from.to;
  bridge.to = to.from;
  return bridge;
}

}  // namespace

void reverse_bspline(TrimCurve& curve) {
  reverse_knots(curve.knots.data(), curve.knots.size());
  std::reverse(curve.weights.begin(), curve.weights.end());
  std::reverse(curve.points.begin(), curve.points.end());
}

template <class Curve>
std::list<Curve> extract_trim_chain(std::list<Curve>& remaining) {
  std::list<Curve> chain;
  std::list<Curve> leftovers;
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
          if (meets(c->end(), b->start())) {
            chain.splice(std::next(c), remaining, b);
            inserted = true;
          } else if (meets(c->start(), b->end())) {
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

template <class Curve>
void bridge_trim_chains(std::vector<std::list<Curve>>& chains) {
  const std::size_t n = chains.size();
  if (n == 0) return;
  if (n == 1) {
    // One chain that does not close (an edge without a curve, say) is closed
    // by a bridge back to its start.
    std::list<Curve>& chain = chains[0];
    if (!chain.empty() && !meets(chain.back().end(), chain.front().start())) {
      chain.push_back(bridge_between(chain.back(), chain.front()));
    }
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (chains[i].empty() || chains[(i + 1) % n].empty()) continue;
    chains[i].push_back(bridge_between(chains[i].back(), chains[(i + 1) % n].front()));
  }
}

template <class Curve>
std::list<Curve> order_trim_loop(std::list<Curve> curves) {
  std::vector<std::list<Curve>> chains;
  while (!curves.empty()) chains.push_back(extract_trim_chain(curves));
  bridge_trim_chains(chains);
  std::list<Curve> loop;
  for (std::list<Curve>& chain : chains) loop.splice(loop.end(), chain);
  return loop;
}

template <class Curve>
void orient_trim_loop(std::list<Curve>& loop, int traversal) {
  // The control polygon, with points that meet their predecessor merged:
  // neighbouring curves share their end points.
  std::vector<std::array<double, 2>> polygon;
  for (const Curve& curve : loop) {
    for_each_uv(curve, [&polygon](double u, double v) {
      const std::array<double, 2> p{u, v};
      if (!polygon.empty() && meets(polygon.back().data(), p.data())) return;
      polygon.push_back(p);
    });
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
  // Backwards means the curves in the opposite order as well, each run from
  // its end to its start: the loop still chains.
  loop.reverse();
  for (Curve& curve : loop) run_backwards(curve);
}

template std::list<TrimCurve> order_trim_loop(std::list<TrimCurve>);
template std::list<TrimRef> order_trim_loop(std::list<TrimRef>);
template std::list<TrimCurve> extract_trim_chain(std::list<TrimCurve>&);
template std::list<TrimRef> extract_trim_chain(std::list<TrimRef>&);
template void bridge_trim_chains(std::vector<std::list<TrimCurve>>&);
template void bridge_trim_chains(std::vector<std::list<TrimRef>>&);
template void orient_trim_loop(std::list<TrimCurve>&, int);
template void orient_trim_loop(std::list<TrimRef>&, int);

namespace {

// Appends one curve of a loop to the trim buffers, run backwards as often as
// the loop turned it.
void append_trim_curve(CreoPlugin& plugin, const TrimRef& ref) {
  static const double kBridgeKnots[] = {0.0, 0.0, 1.0, 1.0};
  int degree = 1;
  const double* knots = kBridgeKnots;
  std::size_t knotCount = 4;
  if (ref.curve >= 0) {
    const TrimCurveStore::Curve& c = ref.store->curve(ref.curve);
    degree = c.degree;
    knots = ref.store->knots(c);
    knotCount = c.knotCount;
  }
  plugin.edge_order.push_back(degree + 1);
  const std::size_t first = plugin.edge_knot.size();
  plugin.edge_knot.insert(plugin.edge_knot.end(), knots, knots + knotCount);
  for (int r = 0; r < ref.reversals; ++r) reverse_knots(plugin.edge_knot.data() + first, knotCount);
  double lowest = std::numeric_limits<double>::max();
  double highest = -std::numeric_limits<double>::max();
  for (std::size_t i = first; i < plugin.edge_knot.size(); ++i) {
    const double knot = plugin.edge_knot[i];
    if (knot < lowest) lowest = knot;
    if (knot > highest) highest = knot;
  }
  plugin.edge_nknots.push_back(static_cast<int>(knotCount));
  ++plugin.trim_nedges.back();
  plugin.edge_min.push_back(lowest);
  plugin.edge_max.push_back(highest);
  if (ref.curve < 0) {
    plugin.edge_uvw.insert(plugin.edge_uvw.end(),
                           {ref.from[0], ref.from[1], 1.0, ref.to[0], ref.to[1], 1.0});
    return;
  }
  const TrimCurveStore::Curve& c = ref.store->curve(ref.curve);
  const double* uvw = ref.store->uvw(c);
  if (ref.reversals % 2 == 0) {
    plugin.edge_uvw.insert(plugin.edge_uvw.end(), uvw, uvw + 3 * c.pointCount);
  } else {
    for (std::size_t i = c.pointCount; i-- > 0;) {
      plugin.edge_uvw.insert(plugin.edge_uvw.end(), uvw + 3 * i, uvw + 3 * i + 3);
    }
  }
}

// The curve that a side of the edge gives the loop, run the way the contour
// runs; false when the side has no curve.
bool side_curve(const TrimCurveStore& store, const TrimEdge& e, int side, TrimRef& ref) {
  if (e.uv[side] < 0) return false;
  const TrimCurveStore::Curve& c = store.curve(e.uv[side]);
  const double* uvw = store.uvw(c);
  ref = TrimRef{};
  ref.store = &store;
  ref.curve = e.uv[side];
  ref.from = {uvw[0], uvw[1]};
  ref.to = {uvw[3 * (c.pointCount - 1)], uvw[3 * (c.pointCount - 1) + 1]};
  if (e.directions[side] == 1) run_backwards(ref);
  return true;
}

// The curve next to at in the contour (before it, or after it), counted
// round; null when there is none or it is a seam visit still without its
// side.
const TrimRef* neighbour(const TrimRefList& curves, TrimRefList::iterator at, bool before) {
  TrimRefList::const_iterator n = at;
  if (before) {
    n = n == curves.begin() ? std::prev(curves.end()) : std::prev(n);
  } else {
    n = std::next(n) == curves.end() ? curves.begin() : std::next(n);
  }
  return n == TrimRefList::const_iterator(at) || n->store == nullptr ? nullptr : &*n;
}

// Gives each seam visit of a contour its side. The visits of one seam edge
// take its two sides in turn, so that the loop runs down one side and up the
// other, wherever the contour lists them; of the sides a visit may take, it
// takes the one whose curve continues the curve before it, else the one that
// leads into the curve after it, else the lower one. A side without a curve
// gives none, and the loop is bridged there.
void place_seam_visits(TrimRefList& curves, const std::vector<SeamVisit>& seams,
                       const TrimCurveStore& store) {
  if (seams.empty()) return;
  std::map<const TrimEdge*, int> taken;  // per seam edge the sides taken so far, a bit each
  for (const SeamVisit& visit : seams) {
    int& mask = taken[visit.edge];
    if (mask == 3) mask = 0;  // a further visit starts the pairs over
    TrimRef candidate[2];
    bool has[2] = {false, false};
    for (int s = 0; s < 2; ++s) {
      has[s] = (mask & (1 << s)) == 0 && side_curve(store, *visit.edge, s, candidate[s]);
    }
    const TrimRef* before = neighbour(curves, visit.at, true);
    const TrimRef* after = neighbour(curves, visit.at, false);
    int side = -1;
    for (int s = 0; s < 2 && side < 0; ++s) {
      if (has[s] && before != nullptr && meets(before->end(), candidate[s].start())) side = s;
    }
    for (int s = 0; s < 2 && side < 0; ++s) {
      if (has[s] && after != nullptr && meets(candidate[s].end(), after->start())) side = s;
    }
    if (side < 0) side = (mask & 1) == 0 ? 0 : 1;
    mask |= 1 << side;
    if (has[side]) {
      *visit.at = candidate[side];
    } else {
      curves.erase(visit.at);
    }
  }
}

}  // namespace

ProError collect_trim_edge(ProEdge edge, ProError, ProAppData data) {
  try {
    obtain_plugin();
    auto* context = static_cast<TrimContext*>(data);
    int id = 0;
    if (ProEdgeIdGet(edge, &id) != PRO_TK_NO_ERROR) return PRO_TK_NO_ERROR;
    const auto found = context->edgeIndex.find(id);
    if (found == context->edgeIndex.end()) return PRO_TK_NO_ERROR;
    const TrimEdge& e = found->second;
    const bool own[2] = {context->owns(e.surfaceIds[0]), context->owns(e.surfaceIds[1])};
    if (own[0] && own[1]) {
      // A seam: its side depends on the contour's other curves.
      context->curves.emplace_back();
      context->seams.push_back({std::prev(context->curves.end()), &e});
      return PRO_TK_NO_ERROR;
    }
    int side = -1;
    if (own[0] || own[1]) {
      side = own[0] ? 0 : 1;
    } else if (context->surfaceIds.count(e.surfaceIds[0]) == 0) {
      side = 0;
    } else if (context->surfaceIds.count(e.surfaceIds[1]) == 0) {
      side = 1;
    }
    TrimRef ref;
    if (side >= 0 && side_curve(context->edgeIndex.curves, e, side, ref)) {
      context->curves.push_back(ref);
    }
  } catch (...) {
    // Raised again by whoever started the visit; the loop is incomplete.
    keep_visit_error();
    return PRO_TK_GENERAL_ERROR;
  }
  return PRO_TK_NO_ERROR;
}

ProError collect_trim_loop(ProContour contour, ProError, ProAppData data) {
  try {
    CreoPlugin* plugin = obtain_plugin();
    auto* context = static_cast<TrimContext*>(data);
    ProContourTraversal traversal = PRO_CONTOUR_TRAV_NONE;
    ProContourTraversalGet(contour, &traversal);
    plugin->trim_nedges.push_back(0);
    context->curves.clear();
    context->seams.clear();
    ProContourEdgeVisit(context->surface, contour, collect_trim_edge, nullptr, context);
    raise_pending_visit_error();
    place_seam_visits(context->curves, context->seams, context->edgeIndex.curves);
    context->seams.clear();
    TrimRefList loop = order_trim_loop(std::move(context->curves));
    context->curves.clear();
    orient_trim_loop(loop, traversal);
    for (const TrimRef& ref : loop) append_trim_curve(*plugin, ref);
    plugin->trim_inside.push_back(traversal == PRO_CONTOUR_TRAV_INTERNAL ? 0 : 1);
  } catch (...) {
    // Raised again by whoever started the visit: the trim arrays are
    // incomplete and must not be written.
    keep_visit_error();
    return PRO_TK_GENERAL_ERROR;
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
