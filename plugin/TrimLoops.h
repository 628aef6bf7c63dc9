// Trim loops of a surface in (u, v): collected edge by edge, ordered,
// bridged, oriented and written as the trim arrays.
#ifndef BRELVIN_TRIM_LOOPS_H
#define BRELVIN_TRIM_LOOPS_H

#include <array>
#include <list>
#include <map>
#include <optional>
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

// One interface edge as the trim loops need it: per side a surface id, a
// direction value and the UV curve, absent when the side has no B-spline
// that reads with counts that agree with its degree.
struct TrimEdge {
  int index = 0;  // in the interface data's edge list
  int surfaceIds[2] = {0, 0};
  int directions[2] = {0, 0};
  std::optional<TrimCurve> uv[2];
};

// Edge id to that edge of the interface data, read once per solid; a later
// edge with the same id replaces an earlier one.
using EdgeIndexMap = std::map<int, TrimEdge>;

// What the contour and edge visits of one NURBS object share.
struct TrimContext {
  ProSurface surface = nullptr;
  int surfaceId = 0;  // of surface
  const EdgeIndexMap& edgeIndex;
  // Held by reference: the set does not change while the visits run, and a
  // copy per object would cost time in the number of the model's surfaces.
  const std::set<int>& surfaceIds;
  // The id of the interface surface being written: a conversion that
  // renumbers faces gives the edge sides of the part surface this id.
  int intfSurfaceId = 0;
  TrimCurveList curves;  // the current contour's curves; empty between contours
};

// Reads the interface edge record: its id and both sides. False, with
// nothing read, when the host cannot give them.
bool read_trim_edge(ProEdgedata* record, int& id, TrimEdge& edge);
// Reads a host curve record that holds a B-spline whose counts agree with
// its degree; false otherwise.
bool read_trim_curve(ProCurvedata* data, TrimCurve& out);

// Visit actions of ProSurfaceContourVisit and ProContourEdgeVisit; data is
// the TrimContext. Both return 0, or, when they fail, a failure status that
// stops the visit with the exception kept for raise_pending_visit_error.
ProError collect_trim_loop(ProContour contour, ProError status, ProAppData data);
ProError collect_trim_edge(ProEdge edge, ProError status, ProAppData data);

// The curves in loop order: chains one after the other, bridged when the
// curves fall apart into several.
TrimCurveList order_trim_loop(TrimCurveList curves);
// Takes one chain's curves out of remaining and returns the chain.
TrimCurveList extract_trim_chain(TrimCurveList& remaining);
// Appends to each of two or more chains a straight bridge to the next.
void bridge_trim_chains(std::vector<TrimCurveList>& chains);
// Runs the loop backwards when the traversal asks for the other
// orientation.
void orient_trim_loop(TrimCurveList& loop, int traversal);
// Runs the curve backwards: the same knot interval, its spans mirrored.
void reverse_bspline(TrimCurve& curve);

#endif
