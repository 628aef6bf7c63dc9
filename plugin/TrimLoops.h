// Trim loops of a surface in (u, v): collected edge by edge, ordered,
// bridged, oriented and written as the trim arrays.
#ifndef BRELVIN_TRIM_LOOPS_H
#define BRELVIN_TRIM_LOOPS_H

#include <list>
#include <set>
#include <vector>

#include "CreoPlugin.h"

// A UV curve record with its first and last control point (u, v), read
// once so that ordering compares points without asking the host again.
struct TrimCurve {
  ProCurvedata* data = nullptr;  // owned by the list that holds it
  double start[2] = {0.0, 0.0};
  double end[2] = {0.0, 0.0};
};

using TrimCurveList = std::list<TrimCurve>;

// What the contour and edge visits of one NURBS object share.
struct TrimContext {
  ProSurface surface = nullptr;
  ProIntfData* intfData = nullptr;
  const EdgeIndexMap& edgeIndex;
  // Held by reference: the set does not change while the visits run, and a
  // copy per object would cost time in the number of the model's surfaces.
  const std::set<int>& surfaceIds;
  // The id of the interface surface being written: a conversion that
  // renumbers faces gives the edge sides of the part surface this id.
  int intfSurfaceId = 0;
  TrimCurveList curves;  // the current contour's curves; empty between contours
};

// Visit actions of ProSurfaceContourVisit and ProContourEdgeVisit; data is
// the TrimContext. Both return 0 always.
ProError collect_trim_loop(ProContour contour, ProError status, ProAppData data);
ProError collect_trim_edge(ProEdge edge, ProError status, ProAppData data);

// The curves in loop order: chains one after the other, bridged when the
// curves fall apart into several.
TrimCurveList order_trim_loop(TrimCurveList curves);
// Takes one chain's curves out of remaining and returns the chain.
TrimCurveList extract_trim_chain(TrimCurveList& remaining);
// Appends to each of two or more chains a straight bridge to the next.
void bridge_trim_chains(std::vector<TrimCurveList>& chains);
// Reverses every curve of the loop when the traversal asks for the other
// orientation.
void orient_trim_loop(TrimCurveList& loop, int traversal);
// Fills the empty record reversed with curve run backwards.
void reverse_bspline(ProCurvedata* curve, ProCurvedata* reversed);

// The curve's end points when it reads as a B-spline whose counts agree
// with its degree; false otherwise.
bool read_trim_curve(ProCurvedata* data, TrimCurve& out);
// Releases every record of the list and empties it.
void release_trim_curves(TrimCurveList& curves);

#endif
