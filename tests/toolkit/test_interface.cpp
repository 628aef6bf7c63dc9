// Interface data agrees with the model's surfaces: B-spline surfaces pass
// through the tessellation, edges' UV curves on both sides meet the edge's
// own curve, contours close and run the way their traversal says. Checked
// for the built-in box, cylinder and prism, placed off the origin.
#include "ToolkitTestSupport.h"

#include "ProToolkit.h"

#include <cmath>
#include <map>
#include <set>
#include <vector>

namespace {

using host::Point;

// Copies a surface record's B-spline shape into a host::BsplineSurface, so host::evaluate can be
// used on it. The checks use EXPECT, not ASSERT, because gtest's ASSERT macros only work in
// functions returning void. After a failed call np stays 0, and the surface comes back with no
// points. Weights are copied only when the record hands back a non-null weight array, so an empty
// weights vector means the record gave none.
host::BsplineSurface read_surface(ProSurfacedata* data) {
  ProSurfaceshapedata* shape = nullptr;
  EXPECT_EQ(ProSurfacedataGet(data, nullptr, nullptr, nullptr, nullptr, &shape, nullptr),
            PRO_TK_NO_ERROR);
  host::BsplineSurface s;
  int degree[2] = {0, 0};
  double *uk = nullptr, *vk = nullptr, *w = nullptr;
  Pro3dPnt* p = nullptr;
  int nuk = 0, nvk = 0, np = 0;
  EXPECT_EQ(ProBsplinesrfdataGet(shape, degree, &uk, &vk, &w, &p, &nuk, &nvk, &np),
            PRO_TK_NO_ERROR);
  s.uDegree = degree[0];
  s.vDegree = degree[1];
  s.uKnots.assign(uk, uk + nuk);
  s.vKnots.assign(vk, vk + nvk);
  if (w) s.weights.assign(w, w + np);
  for (int i = 0; i < np; ++i) s.points.push_back({p[i][0], p[i][1], p[i][2]});
  return s;
}

// Checks each coordinate on its own to 1e-9, so a failure names both the coordinate that drifted
// and the caller's label.
void expect_same_point(const Point& a, const Point& b, const std::string& what) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], 1e-9) << what << " coordinate " << c;
}

// The suite's parameter: name becomes the test-name suffix through the generator below, and build
// adds the shape to a model and returns its surfaces.
struct Shape {
  const char* name;
  std::vector<host::Surface*> (*build)(host::Model&);
};

// Both a rotation and a translation, so agreement between records and tessellation cannot come
// from an identity placement.
const host::Matrix kPlacement = host::multiply(host::rotation(0, 0.3), host::translation(4, -2, 7));

// Each test gets a fresh part holding one shape, already converted into interface data. TearDown
// frees that data before the base class tears down.
class InterfaceTest : public ToolkitTest, public ::testing::WithParamInterface<Shape> {
 protected:
  void SetUp() override {
    part = &session.addPart(L"PART");
    surfaces = GetParam().build(*part);
    // ASSERT here ends the test before its body runs if allocation or conversion fails. {3u, 2, 2}
    // is the one option set that PlateTest.ConvertsOnlyWithTheOptionsItAsksFor shows converting.
    ASSERT_EQ(ProIntfDataAlloc(&data), PRO_TK_NO_ERROR);
    ProIntfDataOptions options{3u, 2, 2};
    ASSERT_EQ(ProPartToProIntfData(part, &options, data), PRO_TK_NO_ERROR);
  }
  void TearDown() override {
    EXPECT_EQ(ProIntfDataFree(data), PRO_TK_NO_ERROR);
    ToolkitTest::TearDown();
  }
  // A linear search of the surface records by id, returning null when none matches. The statuses
  // of the count and get calls are ignored, so a failed count also ends in null.
  ProSurfacedata* record_of(int id) {
    int n = 0;
    ProIntfDataSurfaceCount(data, &n);
    for (int i = 0; i < n; ++i) {
      ProSurfacedata* s = nullptr;
      ProIntfDataSurfaceGet(data, i, &s);
      int sid = -1;
      ProSurfacedataGet(s, nullptr, nullptr, nullptr, nullptr, nullptr, &sid);
      if (sid == id) return s;
    }
    return nullptr;
  }
  host::Model* part = nullptr;
  std::vector<host::Surface*> surfaces;
  // Allocated in SetUp and freed in TearDown; null until SetUp gets that far.
  ProIntfData* data = nullptr;
};

// Evaluates each record's B-spline at every mesh vertex's own (u, v) and expects the vertex back.
// This holds only if records and tessellation share one parameterization. There must be exactly
// one record per part surface.
TEST_P(InterfaceTest, BsplineSurfacesPassThroughTheTessellation) {
  int n = 0;
  ProIntfDataSurfaceCount(data, &n);
  EXPECT_EQ(n, static_cast<int>(surfaces.size()));
  for (host::Surface* s : surfaces) {
    ProSurfacedata* record = record_of(s->id);
    ASSERT_NE(record, nullptr) << "surface " << s->id;
    const host::BsplineSurface b = read_surface(record);
    const host::Mesh mesh = s->tessellate(0.01);
    ASSERT_EQ(mesh.params.size(), mesh.vertices.size());
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
      expect_same_point(host::evaluate(b, mesh.params[i][0], mesh.params[i][1]), mesh.vertices[i],
                        "vertex " + std::to_string(i) + " of surface " + std::to_string(s->id));
    }
  }
}

TEST_P(InterfaceTest, EdgeCurvesOnBothSidesMeetTheEdge) {
  int n = 0;
  // The conversion must yield exactly one edge record per part edge.
  ASSERT_EQ(ProIntfDataEdgeCount(data, &n), PRO_TK_NO_ERROR);
  EXPECT_EQ(n, static_cast<int>(part->edges.size()));
  for (int i = 0; i < n; ++i) {
    ProEdgedata* edge = nullptr;
    ASSERT_EQ(ProIntfDataEdgeGet(data, i, &edge), PRO_TK_NO_ERROR);
    ProCurvedata* uv[2] = {nullptr, nullptr};
    ProCurvedata* xyz = nullptr;
    // ProEdgedataGet fills records the caller supplies, so all three are allocated here and freed
    // at the end of each iteration.
    ProCurvedataAlloc(&uv[0]);
    ProCurvedataAlloc(&uv[1]);
    ProCurvedataAlloc(&xyz);
    int id = 0, surfaceIds[2] = {0, 0}, directions[2] = {0, 0};
    ASSERT_EQ(ProEdgedataGet(edge, &id, surfaceIds, directions, uv, xyz), PRO_TK_NO_ERROR);
    EXPECT_NE(surfaceIds[0], surfaceIds[1]);
    // Given as ints, the two direction flags must add up to 1, for example 0 on one face and 1 on
    // the other.
    EXPECT_EQ(directions[0] + directions[1], 1) << "the two faces run the edge both ways";
    const host::BsplineCurve edgeCurve = read_curve(xyz);
    for (int side = 0; side < 2; ++side) {
      ProEnttype type = PRO_ENT_NONE;
      ProCurvedataTypeGet(uv[side], &type);
      ASSERT_EQ(type, PRO_ENT_B_SPLINE);
      const host::BsplineCurve c = read_curve(uv[side]);
      const host::BsplineSurface s = read_surface(record_of(surfaceIds[side]));
      for (double f : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        // The same fraction of each curve's knot range is used for the UV curve and the edge's xyz
        // curve. For example, knots 0 to 2 with f = 0.25 give t = 0.5 on both. The check therefore
        // also needs both curves to share one parameter range.
        const double t = c.knots.front() + f * (c.knots.back() - c.knots.front());
        const Point p = host::evaluate(c, t);
        // The UV curve's first two coordinates are (u, v) on that side's surface; its third is
        // unused.
        expect_same_point(host::evaluate(s, p[0], p[1]), host::evaluate(edgeCurve, t),
                          "edge " + std::to_string(id) + " side " + std::to_string(side));
      }
    }
    for (ProCurvedata* c : {uv[0], uv[1], xyz}) ProCurvedataMemoryFree(c);
    EXPECT_EQ(ProEdgedataMemoryFree(edge), PRO_TK_NO_ERROR);
  }
}

// A contour of a part surface, walked with the toolkit's visits.
struct Walk {
  // The surface whose contours are walked. walk_edge reads its model to find edges by id.
  host::Surface* surface = nullptr;
  // walk_contour opens a new entry for each contour, and walk_edge appends to the last one. The
  // two visits must therefore run in that order.
  std::vector<std::vector<Point>> loops;  // UV samples per contour, in order
  // One traversal per contour, kept in step with loops.
  std::vector<int> traversals;
};

// Takes the side of the edge that lies on the walked surface; when side 0 belongs to the other
// face, side 1 is used. An edge with both sides on the surface always yields side 0 here. Eight
// samples at k/8 leave out the curve's far end, which the next edge's first sample supplies.
// Direction 1 runs backwards, with f = 1, 0.875, …, 0.125.
ProError walk_edge(ProEdge edge, ProError, ProAppData appData) {
  auto* w = static_cast<Walk*>(appData);
  int id = 0;
  ProEdgeIdGet(edge, &id);
  const host::Edge& e = *w->surface->model->edge(id);
  const int side = e.sides[0].surfaceId == w->surface->id ? 0 : 1;
  const host::BsplineCurve& c = *e.sides[side].uv;
  std::vector<Point> samples;
  for (int k = 0; k < 8; ++k) {
    const double f = e.sides[side].direction == 1 ? 1.0 - k / 8.0 : k / 8.0;
    samples.push_back(host::evaluate(c, c.knots.front() + f * (c.knots.back() - c.knots.front())));
  }
  w->loops.back().insert(w->loops.back().end(), samples.begin(), samples.end());
  return PRO_TK_NO_ERROR;
}

// Records the contour's traversal and opens its loop before visiting the edges, because walk_edge
// writes into loops.back(). The edge visit's status is returned to the contour visit.
ProError walk_contour(ProContour contour, ProError, ProAppData appData) {
  auto* w = static_cast<Walk*>(appData);
  ProContourTraversal t = 0;
  ProContourTraversalGet(contour, &t);
  w->traversals.push_back(t);
  w->loops.emplace_back();
  return ProContourEdgeVisit(w->surface, contour, walk_edge, nullptr, appData);
}

// Each surface of these shapes has exactly one contour, and it must be external. The sum of
// a[0]·b[1] − b[0]·a[1] is twice the signed (u, v) area, which is positive for a counter-clockwise
// loop. For the unit square (0,0), (1,0), (1,1), (0,1) it gives 0 + 1 + 1 + 0 = 2.
TEST_P(InterfaceTest, ContoursCloseAndOuterLoopsRunCounterClockwise) {
  for (host::Surface* s : surfaces) {
    Walk w;
    w.surface = s;
    ASSERT_EQ(ProSurfaceContourVisit(s, walk_contour, nullptr, &w), PRO_TK_NO_ERROR);
    ASSERT_EQ(w.loops.size(), 1u);
    EXPECT_EQ(w.traversals[0], PRO_CONTOUR_TRAV_EXTERNAL);
    const std::vector<Point>& loop = w.loops[0];
    // Consecutive curves join: every 8th sample starts where the curve
    // before ended, so jumps between samples stay small.
    double area = 0.0;
    for (std::size_t i = 0; i < loop.size(); ++i) {
      const Point& a = loop[i];
      // The modulo pairs the last sample with the first, so the step that closes the loop is
      // checked too.
      const Point& b = loop[(i + 1) % loop.size()];
      EXPECT_LT(std::hypot(b[0] - a[0], b[1] - a[1]), 0.5) << "gap in loop of " << s->id;
      area += a[0] * b[1] - b[0] * a[1];
    }
    EXPECT_GT(area, 0.0) << "surface " << s->id;
  }
}

// Counts how often each edge id appears in the surfaces' contour data. Each edge must appear
// exactly twice, and there must be as many distinct ids as the part has edges.
TEST_P(InterfaceTest, ContourEdgeIdsAgreeBetweenSurfaceDataAndEdges) {
  std::map<int, int> uses;
  for (host::Surface* s : surfaces) {
    ProGeomitemdata* item = nullptr;
    ASSERT_EQ(ProSurfaceDataGet(s, &item), PRO_TK_NO_ERROR);
    ProContourdata* contours = nullptr;
    ASSERT_EQ(ProSurfacedataContourArrayGet(item->surface, &contours), PRO_TK_NO_ERROR);
    int n = 0;
    ProArraySizeGet(contours, &n);
    ASSERT_EQ(n, 1);
    // Lent arrays stay the record's.
    ProArray lent = contours;
    EXPECT_EQ(ProArrayFree(&lent), PRO_TK_BAD_CONTEXT);
    int m = 0;
    ProArraySizeGet(contours[0].edge_ids, &m);
    for (int k = 0; k < m; ++k) ++uses[contours[0].edge_ids[k]];
    // The contours belong to the item, so they are read before it is freed. Freeing also nulls the
    // caller's pointer, which the next line checks.
    ASSERT_EQ(ProGeomitemdataFree(&item), PRO_TK_NO_ERROR);
    EXPECT_EQ(item, nullptr);
  }
  EXPECT_EQ(uses.size(), part->edges.size());
  for (const auto& [id, count] : uses) EXPECT_EQ(count, 2) << "edge " << id;
}

std::vector<host::Surface*> build_box(host::Model& m) {
  return m.addBox({-1, -2, -3}, {2, 1, 5}, kPlacement);
}
std::vector<host::Surface*> build_cylinder(host::Model& m) {
  return m.addCylinder(1.5, 4.0, kPlacement);
}

// A clockwise, concave outline. The contour test still expects a counter-clockwise external loop
// from it.
std::vector<host::Surface*> build_prism(host::Model& m) {
  // A U, clockwise.
  return m.addPrism({{0, 0}, {0, 3}, {1, 3}, {1, 1}, {2, 1}, {2, 3}, {3, 3}, {3, 0}}, -1.0, 2.0,
                    kPlacement);
}

// Names the instances after Shape::name, for example Shapes/InterfaceTest.…/box.
INSTANTIATE_TEST_SUITE_P(Shapes, InterfaceTest,
                         ::testing::Values(Shape{"box", build_box},
                                           Shape{"cylinder", build_cylinder},
                                           Shape{"prism", build_prism}),
                         [](const auto& info) { return std::string(info.param.name); });

// The box's first two faces go into a quilt. An extra interface surface with id 999 has one
// contour on edge 0, and a copy of edge 0 is added as an extra edge. That gives 6 − 2 + 1 = 5
// surface records and 12 + 1 = 13 edges.
TEST(InterfaceData, QuiltsExtrasAndFailures) {
  host::HostSession session;
  host::Model& part = session.addPart(L"P");
  auto box = part.addBox({0, 0, 0}, {1, 1, 1});
  part.addQuilt({box[0], box[1]});
  host::IntfSurface extra;
  extra.id = 999;
  ProContourHandle contour;
  contour.edgeIds = {part.edges[0].id};
  extra.contours.push_back(contour);
  part.extraIntfSurfaces.push_back(extra);
  part.extraIntfEdges.push_back(part.edges[0]);

  ProIntfData* data = nullptr;
  ProIntfDataAlloc(&data);
  // Before any conversion, both a null output and a fresh record are refused with
  // PRO_TK_BAD_INPUTS.
  EXPECT_EQ(ProIntfDataEdgeCount(data, nullptr), PRO_TK_BAD_INPUTS);
  int n = 0;
  EXPECT_EQ(ProIntfDataSurfaceCount(data, &n), PRO_TK_BAD_INPUTS);  // not converted yet
  ProIntfDataOptions options{3u, 2, 2};
  ASSERT_EQ(ProPartToProIntfData(&part, &options, data), PRO_TK_NO_ERROR);
  ProIntfDataSurfaceCount(data, &n);
  EXPECT_EQ(n, 5);  // four outside the quilt and the extra one
  ProSurfacedata* last = nullptr;
  ProIntfDataSurfaceGet(data, 4, &last);
  int id = 0;
  ProSurfacedataGet(last, nullptr, nullptr, nullptr, nullptr, nullptr, &id);
  EXPECT_EQ(id, 999);
  ProSurfaceshapedata* shape = nullptr;
  ProSurfacedataGet(last, nullptr, nullptr, nullptr, nullptr, &shape, nullptr);
  // The extra surface was given no shape, so no B-spline data can be read from it, even with every
  // output null.
  int degree[2];
  EXPECT_NE(ProBsplinesrfdataGet(shape, degree, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr),
            PRO_TK_NO_ERROR);
  // Valid indices are 0 to 4, so 5 is refused.
  EXPECT_EQ(ProIntfDataSurfaceGet(data, 5, &last), PRO_TK_BAD_INPUTS);
  ProIntfDataEdgeCount(data, &n);
  EXPECT_EQ(n, 13);

  ProIntfDataQuiltCount(data, &n);
  ASSERT_EQ(n, 1);
  ProQuiltdata* quilt = nullptr;
  ASSERT_EQ(ProIntfDataQuiltGet(data, 0, &quilt), PRO_TK_NO_ERROR);
  ProSurfacedata** members = nullptr;
  ProQuiltdataGet(quilt, &members);
  ProArraySizeGet(members, &n);
  ASSERT_EQ(n, 2);
  ProSurfacedata* member = members[1];
  ASSERT_EQ(ProQuiltdataMemoryFree(quilt), PRO_TK_NO_ERROR);
  // The quilt's surfaces belong to the interface data and outlive the quilt
  // record.
  ProSurfacedataGet(member, nullptr, nullptr, nullptr, nullptr, nullptr, &id);
  EXPECT_EQ(id, box[1]->id);
  ProIntfDataFree(data);

  // With intfFails set the conversion must fail. The record is still freed, and nothing may remain
  // unreleased afterwards.
  part.intfFails = true;
  ProIntfDataAlloc(&data);
  EXPECT_NE(ProPartToProIntfData(&part, &options, data), PRO_TK_NO_ERROR);
  ProIntfDataFree(data);
  EXPECT_TRUE(session.unreleased().empty());
}

// A fresh curve record has type PRO_ENT_NONE, and reading B-spline data from it fails.
TEST(CurveData, BsplineInitValidatesCopiesAndTakesOverArrays) {
  host::HostSession session;
  ProCurvedata* curve = nullptr;
  ProCurvedataAlloc(&curve);
  ProEnttype type = -1;
  ProCurvedataTypeGet(curve, &type);
  EXPECT_EQ(type, PRO_ENT_NONE);
  int degree = 0;
  EXPECT_NE(ProBsplinedataGet(curve, &degree, nullptr, nullptr, nullptr, nullptr, nullptr),
            PRO_TK_NO_ERROR);

  // A straight bridge from local arrays.
  double knots[4] = {0, 0, 1, 1};
  Pro3dPnt points[2] = {{0, 0, 0}, {1, 2, 0}};
  // Degree 1 with 2 points needs 2 + 1 + 1 = 4 knots. Passing 5 is refused, and so is a knot
  // vector that is not sorted.
  ASSERT_EQ(ProBsplinedataInit(1, knots, nullptr, points, 4, 2, curve), PRO_TK_NO_ERROR);
  EXPECT_NE(ProBsplinedataInit(1, knots, nullptr, points, 5, 2, curve), PRO_TK_NO_ERROR);
  double unsorted[4] = {0, 1, 0, 1};
  EXPECT_NE(ProBsplinedataInit(1, unsorted, nullptr, points, 4, 2, curve), PRO_TK_NO_ERROR);
  // Both refused inits left the first curve in place: point 1 still has y = 2 and no weights.
  host::BsplineCurve c = read_curve(curve);
  EXPECT_TRUE(c.weights.empty());
  EXPECT_EQ(c.points[1][1], 2.0);

  // Arrays from ProArrayAlloc pass to the record: nothing is left to free.
  double* k = nullptr;
  double* w = nullptr;
  Pro3dPnt* p = nullptr;
  ProArrayAlloc(4, sizeof(double), 1, reinterpret_cast<ProArray*>(&k));
  ProArrayAlloc(2, sizeof(double), 1, reinterpret_cast<ProArray*>(&w));
  ProArrayAlloc(2, sizeof(Pro3dPnt), 1, reinterpret_cast<ProArray*>(&p));
  k[2] = k[3] = 1.0;
  w[0] = w[1] = 0.5;
  // These arrays are handed over to the record and never freed here. unreleased() is still empty
  // once the curve is freed.
  ASSERT_EQ(ProBsplinedataInit(1, k, w, p, 4, 2, curve), PRO_TK_NO_ERROR);
  c = read_curve(curve);
  EXPECT_EQ(c.weights, (std::vector<double>{0.5, 0.5}));
  ProCurvedataMemoryFree(curve);
  EXPECT_TRUE(session.unreleased().empty());
}

}  // namespace
