// Trim loops of a surface in (u, v): collected edge by edge, ordered,
// bridged, oriented and written as the trim arrays.
#ifndef BRELVIN_TRIM_LOOPS_H
#define BRELVIN_TRIM_LOOPS_H

#include <algorithm>
#include <array>
#include <list>
#include <map>
#include <cstddef>
#include <set>
#include <vector>

#include "ProToolkit.h"

// A UV curve in the plug-in's own arrays: read from the host once, then
// ordered, reversed, bridged and written without asking the host again.
// Its knot count is the point count plus degree + 1.
struct TrimCurve {
  int degree = 1;
  std::vector<double> knots;
  std::vector<double> weights;  // empty when the curve is not rational
  // u, v and the third coordinate, which is carried along but not used.
  std::vector<std::array<double, 3>> points;

  const double* start() const { return points.front().data(); }
  const double* end() const { return points.back().data(); }
};

using TrimCurveList = std::list<TrimCurve>;

// The UV curves of one solid's interface edges in flat arrays, each read
// from the host once; a loop refers to a curve here instead of copying it.
class TrimCurveStore {
 public:
  struct Curve {
    int degree = 1;
    std::size_t firstKnot = 0;
    std::size_t knotCount = 0;
    std::size_t firstPoint = 0;  // in points of three values: u, v and weight
    std::size_t pointCount = 0;
  };

  // Reads a host curve record as read_trim_curve does; its index, or -1.
  int add(ProCurvedata* data);

  const Curve& curve(int index) const { return curves_[static_cast<std::size_t>(index)]; }
  const double* knots(const Curve& c) const { return knots_.data() + c.firstKnot; }
  // u, v and the weight (1.0 when the curve is not rational) of each point.
  const double* uvw(const Curve& c) const { return uvw_.data() + 3 * c.firstPoint; }

 private:
  std::vector<Curve> curves_;
  std::vector<double> knots_;
  std::vector<double> uvw_;
  TrimCurve read_;  // reused, so that a read allocates nothing once warm
};

// A curve of a loop: a stored curve run forwards or backwards, or a straight
// bridge between two points. Its ends are kept at hand for the ordering.
struct TrimRef {
  const TrimCurveStore* store = nullptr;
  int curve = -1;  // in store; -1 for a bridge
  // Times the curve was run backwards: each mirrors its knots once more.
  int reversals = 0;
  std::array<double, 2> from{};
  std::array<double, 2> to{};

  const double* start() const { return from.data(); }
  const double* end() const { return to.data(); }
};

using TrimRefList = std::list<TrimRef>;

// One interface edge as the trim loops need it: per side a surface id, a
// direction value and the UV curve's index in the solid's store, -1 when the
// side has no B-spline that reads with counts that agree with its degree.
struct TrimEdge {
  int index = 0;  // in the interface data's edge list
  int surfaceIds[2] = {0, 0};
  int directions[2] = {0, 0};
  int uv[2] = {-1, -1};
};

// Edge id to that edge of the interface data, read once per solid; a later
// edge with the same id replaces an earlier one. Holds the edges' curves.
struct EdgeIndexMap : std::map<int, TrimEdge> {
  TrimCurveStore curves;
};

// A visit of an edge whose two sides both lie on the surface (the seam of a
// closed surface): its place in the contour's curves, which it takes once
// the contour's other curves are known.
struct SeamVisit {
  TrimRefList::iterator at;
  const TrimEdge* edge = nullptr;
};

// What the contour and edge visits of one NURBS object share.
struct TrimContext {
  ProSurface surface = nullptr;
  int surfaceId = 0;  // of surface
  const EdgeIndexMap& edgeIndex;
  // Held by reference: the set does not change while the visits run, and a
  // copy per object would cost time in the number of the model's surfaces.
  const std::set<int>& surfaceIds;
  // The ids of all interface surfaces that represent the surface (the one
  // being written among them), sorted: a conversion that renumbers faces
  // gives the surface's edge sides one of these instead of the surface's own
  // id, and a copy of the surface under another id must still take the
  // surface's sides.
  const std::vector<int>& ownIds;
  TrimRefList curves;            // the current contour's curves; empty between contours
  std::vector<SeamVisit> seams;  // the current contour's seam visits, in order

  // Whether an edge side with this surface id lies on the surface.
  bool owns(int id) const {
    return id == surfaceId || std::binary_search(ownIds.begin(), ownIds.end(), id);
  }
};

// Reads the interface edge record: its id and both sides, whose curves go
// into curves. False, with nothing read, when the host cannot give them.
bool read_trim_edge(ProEdgedata* record, int& id, TrimEdge& edge, TrimCurveStore& curves);
// Reads a host curve record that holds a B-spline whose counts agree with
// its degree; false otherwise.
bool read_trim_curve(ProCurvedata* data, TrimCurve& out);

// Visit actions of ProSurfaceContourVisit and ProContourEdgeVisit; data is
// the TrimContext. Both return 0, or, when they fail, a failure status that
// stops the visit with the exception kept for raise_pending_visit_error.
ProError collect_trim_loop(ProContour contour, ProError status, ProAppData data);
ProError collect_trim_edge(ProEdge edge, ProError status, ProAppData data);

// The loop operations work alike on curves of their own (TrimCurve) and on
// references to stored curves (TrimRef).
// The curves in loop order: chains one after the other, bridged where the
// curves fall apart (into several chains, or one that does not close).
template <class Curve>
std::list<Curve> order_trim_loop(std::list<Curve> curves);
// Takes one chain's curves out of remaining and returns the chain.
template <class Curve>
std::list<Curve> extract_trim_chain(std::list<Curve>& remaining);
// Appends to each of two or more chains a straight bridge to the next; one
// chain that does not close gets a bridge back to its start.
template <class Curve>
void bridge_trim_chains(std::vector<std::list<Curve>>& chains);
// Runs the loop backwards when the traversal asks for the other
// orientation.
template <class Curve>
void orient_trim_loop(std::list<Curve>& loop, int traversal);
// Runs the curve backwards: the same knot interval, its spans mirrored.
void reverse_bspline(TrimCurve& curve);

#endif
