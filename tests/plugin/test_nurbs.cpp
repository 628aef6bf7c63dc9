// Trimmed NURBS objects of a part, read back from the scene file and checked
// the way a renderer uses them: the surfaces evaluated at a grid of (u, v)
// lie on the shape they came from, the trim loops close, stay inside the
// parameter range and turn the way their kind asks for, and the trim arrays
// agree with each other.
#include "PluginTestSupport.h"

#include "AllocationFailure.h"
#include "NurbsCheck.h"
#include "NurbsSurfaces.h"
#include "TrimLoops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

// The host's edge visit, stepped into by the tests (the program links with
// --wrap=ProContourEdgeVisit): when failFirstEdge is set, the first
// allocation in the plug-in's action for the next edge visited fails.
extern "C" {
ProError __real_ProContourEdgeVisit(ProSurface surface, ProContour contour,
                                    ProEdgeVisitAction action, ProEdgeFilterAction filter,
                                    ProAppData data);
ProError __wrap_ProContourEdgeVisit(ProSurface surface, ProContour contour,
                                    ProEdgeVisitAction action, ProEdgeFilterAction filter,
                                    ProAppData data);
}

namespace {

bool failFirstEdge = false;
ProEdgeVisitAction steppedAction = nullptr;

ProError failing_edge_action(ProEdge edge, ProError status, ProAppData data) {
  if (!failFirstEdge) return steppedAction(edge, status, data);
  failFirstEdge = false;
  const orvtest::AllocationFailure failing(0);
  return steppedAction(edge, status, data);
}

}  // namespace

ProError __wrap_ProContourEdgeVisit(ProSurface surface, ProContour contour,
                                    ProEdgeVisitAction action, ProEdgeFilterAction filter,
                                    ProAppData data) {
  if (!failFirstEdge) return __real_ProContourEdgeVisit(surface, contour, action, filter, data);
  steppedAction = action;
  return __real_ProContourEdgeVisit(surface, contour, failing_edge_action, filter, data);
}

namespace {

using host::Point;
using namespace nurbscheck;

// ---- the shapes ------------------------------------------------------------

const host::Matrix kPlacement = host::multiply(host::rotation(2, 0.4), host::translation(3, -1, 2));

// Local coordinates of a written point.
Point local(const Point& p) { return host::transform_point(p, host::rigid_inverse(kPlacement)); }

using Face = std::function<bool(const Point&)>;

bool near(double a, double b) { return std::fabs(a - b) < 1e-7; }
bool within(double x, double lo, double hi) { return x > lo - 1e-7 && x < hi + 1e-7; }

// The six planes of a box, each within the box's extent.
std::vector<Face> box_faces(const Point& lo, const Point& hi) {
  std::vector<Face> faces;
  for (int axis = 0; axis < 3; ++axis) {
    for (const double level : {lo[axis], hi[axis]}) {
      faces.push_back([=](const Point& p) {
        if (!near(p[axis], level)) return false;
        for (int c = 0; c < 3; ++c) {
          if (!within(p[c], lo[c], hi[c])) return false;
        }
        return true;
      });
    }
  }
  return faces;
}

Face cylinder_wall(double cx, double cy, double r, double z0, double z1) {
  return [=](const Point& p) {
    return near(std::hypot(p[0] - cx, p[1] - cy), r) && within(p[2], z0, z1);
  };
}

struct ShapeCase {
  const char* name;
  std::function<std::vector<host::Surface*>(host::Model&)> build;
  std::vector<Face> faces;
  std::vector<int> loopsPerSurface;  // in surface order
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

std::vector<ShapeCase> shape_cases() {
  std::vector<ShapeCase> cases;
  cases.push_back({"box",
                   [](host::Model& m) {
                     return m.addBox({-1, -2, 0}, {3, 1, 5}, kPlacement);
                   },
                   box_faces({-1, -2, 0}, {3, 1, 5}),
                   {1, 1, 1, 1, 1, 1}});
  std::vector<Face> cylinder = {cylinder_wall(0, 0, 1.5, 0, 4)};
  for (const double z : {0.0, 4.0}) {
    cylinder.push_back([=](const Point& p) {
      return near(p[2], z) && within(p[0], -1.5, 1.5) && within(p[1], -1.5, 1.5);
    });
  }
  cases.push_back({"cylinder",
                   [](host::Model& m) { return m.addCylinder(1.5, 4, kPlacement); },
                   cylinder,
                   {1, 1, 1, 1}});
  // One side face, its contour through the seam twice.
  cases.push_back({"cylinder_seam",
                   [](host::Model& m) { return m.addCylinder(1.5, 4, kPlacement, true); },
                   cylinder,
                   {1, 1, 1}});
  std::vector<Face> plate = box_faces({0, 0, 0}, {6, 4, 1});
  plate.push_back(cylinder_wall(3, 2, 1.2, 0, 1));
  cases.push_back({"plate",
                   [](host::Model& m) {
                     return m.addPlate({0, 0, 0}, {6, 4, 1}, 1.2, kPlacement);
                   },
                   plate,
                   {1, 1, 1, 1, 2, 2, 1, 1}});
  return cases;
}

// ---- the fixture -------------------------------------------------------------

// Interface data of one part, freed when it goes.
struct Prepared {
  ProIntfData* data = nullptr;
  EdgeIndexMap edgeIndex;
  SurfaceMatchMap matches;
  std::set<int> ids;
  std::vector<ProSurface> surfaces;
  Prepared() = default;
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  ~Prepared() {
    if (data != nullptr) ProIntfDataFree(data);
  }
  std::size_t matched(const host::Surface* s) const {
    auto it = matches.find(s->id);
    return it == matches.end() ? 0 : it->second.size();
  }
};

class NurbsTest : public PluginSceneTest {
 protected:
  // Collects the given surfaces (all of the part's when empty) and prepares
  // the interface data for them.
  void prepare(Prepared& p, std::vector<host::Surface*> collected = {}) {
    if (collected.empty()) {
      for (host::Surface& s : part->surfaces) collected.push_back(&s);
    }
    for (host::Surface* s : collected) {
      p.surfaces.push_back(s);
      p.ids.insert(s->id);
    }
    prepare_interface_data(part, &p.data, p.ids, p.surfaces, p.edgeIndex, p.matches);
  }

  // Writes the NURBS objects of the given collected surfaces (all when
  // empty), in order, and reads them back.
  std::vector<WrittenNurbs> write(const Prepared& p, std::vector<ProSurface> only = {}) {
    if (only.empty()) only = p.surfaces;
    begin_scene();
    for (ProSurface s : only) {
      auto it = p.matches.find(s->id);
      if (it == p.matches.end()) continue;
      const std::vector<int> own = interface_surface_ids(it->second);
      for (ProSurfacedata* record : it->second) {
        write_nurbs_object(s, record, "PART", SurfaceMaterial{}, p.data, p.edgeIndex, p.ids, own);
      }
    }
    return nurbs_objects(finish_scene());
  }

  host::Model* part = &session.addPart(L"PART");
};

class NurbsShapeTest : public NurbsTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(NurbsShapeTest, SurfacesLieOnTheShapeAndLoopsAreSound) {
  const ShapeCase& shape = GetParam();
  const std::vector<host::Surface*> surfaces = shape.build(*part);
  Prepared p;
  prepare(p);
  for (host::Surface* s : surfaces) EXPECT_EQ(p.matched(s), 1u) << "surface " << s->id;
  const std::vector<WrittenNurbs> objects = write(p);
  ASSERT_EQ(objects.size(), surfaces.size());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    SCOPED_TRACE("surface " + std::to_string(i));
    const WrittenNurbs& n = objects[i];
    ASSERT_TRUE(n.hasSurface);
    ASSERT_EQ(n.pw.size(), 4 * (n.uknot.size() - static_cast<std::size_t>(n.uorder)) *
                               (n.vknot.size() - static_cast<std::size_t>(n.vorder)));
    std::vector<Point> grid;
    for (int a = 0; a <= 6; ++a) {
      for (int b = 0; b <= 6; ++b) {
        grid.push_back(local(n.surface_at(n.umin + (n.umax - n.umin) * a / 6.0,
                                          n.vmin + (n.vmax - n.vmin) * b / 6.0)));
      }
    }
    const bool onOneFace = std::any_of(shape.faces.begin(), shape.faces.end(), [&](const Face& f) {
      return std::all_of(grid.begin(), grid.end(), f);
    });
    EXPECT_TRUE(onOneFace) << "a point at (" << grid[8][0] << ", " << grid[8][1] << ", "
                           << grid[8][2] << ") is off the shape";
    EXPECT_EQ(n.nedges.size(), static_cast<std::size_t>(shape.loopsPerSurface[i]));
    expect_sound_trims(n);
    // The trim curves run on the face's own boundary: mapped through the
    // surface they stay on the shape.
    for (const auto& loop : n.loops()) {
      for (const auto& c : loop) {
        const auto m = c.at((c.knots.front() + c.knots.back()) / 2);
        const Point q = local(n.surface_at(m[0], m[1]));
        EXPECT_TRUE(std::any_of(shape.faces.begin(), shape.faces.end(),
                                [&](const Face& f) { return f(q); }));
      }
    }
  }
  // The plate's faces with a hole hold an outer loop and a hole.
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (shape.loopsPerSurface[i] == 2) {
      EXPECT_EQ(objects[i].inside, (std::vector<int>{1, 0}));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, NurbsShapeTest, ::testing::ValuesIn(shape_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- whole exports of prisms -------------------------------------------------

std::vector<host::UV> star_outline() {
  std::vector<host::UV> outline;
  for (int k = 0; k < 10; ++k) {
    const double r = k % 2 == 0 ? 2.0 : 0.8;
    const double a = 2.0 * std::acos(-1.0) * k / 10.0;
    outline.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return outline;
}

TEST_F(NurbsTest, ExportedPrismsOfAnyOutlineHaveClosedLoopsThatTurnCounterClockwise) {
  struct Case {
    const char* name;
    std::vector<host::UV> outline;
    bool renumbered;  // the conversion hands every face out under a new id
  };
  const std::vector<host::UV> star = star_outline();
  const std::vector<host::UV> ell = {{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}};
  const std::vector<Case> cases = {
      {"star", star, false},
      {"star given clockwise", {star.rbegin(), star.rend()}, false},
      {"L", ell, false},
      {"L given clockwise", {ell.rbegin(), ell.rend()}, false},
      {"star renumbered", star, true},
      {"L renumbered", ell, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    part = &session.addPart(L"PRISM" + std::to_wstring(++round));
    const auto faces = part->addPrism(c.outline, 0.0, 1.5, kPlacement);
    if (c.renumbered) {
      for (const host::Surface* face : faces) part->intfRenumbered[face->id] = part->nextId++;
    }
    session.setCurrentModel(part);
    const std::filesystem::path scene = dir_.path() / "prism.brv";
    plugin->set_export_path(scene.wstring().c_str());
    plugin->export_to_file();
    ASSERT_EQ(plugin->exportFailure, "");
    const auto objects = nurbs_objects(scenefile::read_file(scene.string()));
    ASSERT_EQ(objects.size(), faces.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
      SCOPED_TRACE("object " + std::to_string(i));
      EXPECT_TRUE(objects[i].hasSurface);
      EXPECT_EQ(objects[i].inside, std::vector<int>{1});
      ASSERT_EQ(objects[i].nedges.size(), 1u);
      // The side faces have four edges, the caps one per outline point.
      EXPECT_TRUE(objects[i].nedges[0] == 4 ||
                  objects[i].nedges[0] == static_cast<int>(c.outline.size()));
      expect_sound_trims(objects[i]);
    }
  }
}

TEST_F(NurbsTest, SurfaceParametersFollowTheDegreesAndRunFastestInU) {
  // Degrees 3 and 3 with 8 u knots and 9 v knots: 4 x 5 points, rational.
  host::Surface& s = *part->addBox({0, 0, 0}, {1, 1, 1})[0];
  host::BsplineSurface b;
  b.uDegree = 3;
  b.vDegree = 3;
  b.uKnots = {0, 0, 0, 0, 1, 1, 1, 1};
  b.vKnots = {0, 0, 0, 0, 0.5, 1, 1, 1, 1};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 5; ++j) {
      b.points.push_back({static_cast<double>(i), static_cast<double>(j), 7.0});
      b.weights.push_back(1.0 + i + 10.0 * j);
    }
  }
  s.bspline = b;
  Prepared p;
  prepare(p);
  const auto objects = write(p, {&s});
  ASSERT_EQ(objects.size(), 1u);
  const WrittenNurbs& n = objects[0];
  EXPECT_EQ(n.uorder, 4);
  EXPECT_EQ(n.vorder, 4);
  EXPECT_EQ(n.umin, 0.0);
  EXPECT_EQ(n.umax, 1.0);
  EXPECT_EQ(n.vmin, 0.0);
  EXPECT_EQ(n.vmax, 1.0);
  EXPECT_EQ(n.uknot, b.uKnots);
  EXPECT_EQ(n.vknot, b.vKnots);
  ASSERT_EQ(n.pw.size(), 80u);
  for (int i = 0; i < 5; ++i) {    // v
    for (int j = 0; j < 4; ++j) {  // u
      const double* q = &n.pw[4 * static_cast<std::size_t>(i * 4 + j)];
      EXPECT_EQ(q[0], j);
      EXPECT_EQ(q[1], i);
      EXPECT_EQ(q[2], 7.0) << "not scaled by the weight";
      EXPECT_EQ(q[3], 1.0 + j + 10.0 * i);
    }
  }
}

TEST_F(NurbsTest, SurfacesWhoseCountsDisagreeWithTheirDegreesGetNoParameters) {
  auto faces = part->addBox({0, 0, 0}, {1, 1, 1});
  faces[0]->bspline->uKnots = {0, 1};    // fewer knots than order + 1
  faces[1]->bspline->vDegree = 5;        // nv below 1
  faces[2]->bspline->points.pop_back();  // fewer points than nu x nv
  faces[3]->bspline->uDegree = -1;       // no degree at all
  Prepared p;
  prepare(p);
  const auto objects = write(p, {faces[0], faces[1], faces[2], faces[3], faces[4]});
  ASSERT_EQ(objects.size(), 5u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(objects[static_cast<std::size_t>(i)].hasSurface) << i;
    EXPECT_TRUE(objects[static_cast<std::size_t>(i)].hasTrims) << i;
  }
  EXPECT_TRUE(objects[4].hasSurface);
}

// ---- matching ------------------------------------------------------------------

TEST_F(NurbsTest, InterfaceSurfacesAreMatchedByIdThenByContourEdges) {
  auto faces = part->addBox({0, 0, 0}, {2, 2, 2});
  // A new id with face 2's contours: tied to face 2 through its edges.
  part->addIntfSurface(*faces[2], 900);
  // One edge shared by faces 0 and 2: both qualify, the first collected wins.
  const int shared = faces[0]->contours[0].edgeIds[0];
  ASSERT_TRUE(faces[2]->contours[0].edgeIds.end() !=
              std::find(faces[2]->contours[0].edgeIds.begin(), faces[2]->contours[0].edgeIds.end(),
                        shared));
  host::IntfSurface& partial = part->addIntfSurface(*faces[4], 901);
  partial.contours[0].edgeIds = {shared};
  // Contours that no collected contour holds, and no contours at all.
  host::IntfSurface& loose = part->addIntfSurface(*faces[4], 902);
  loose.contours[0].edgeIds.push_back(faces[5]->contours[0].edgeIds[0]);
  host::IntfSurface& bare = part->addIntfSurface(*faces[4], 903);
  bare.contours.clear();
  // The id of a surface that was not collected goes the same way.
  part->addIntfSurface(*faces[1], faces[1]->id);

  Prepared p;
  prepare(p, {faces[2], faces[0], faces[3], faces[4], faces[5]});
  EXPECT_EQ(p.matched(faces[0]), 1u);
  ASSERT_EQ(p.matched(faces[2]), 3u);  // its own, the new id, the partial one
  auto id_of = [](ProSurfacedata* r) {
    int id = 0;
    ProSurfacedataGet(r, nullptr, nullptr, nullptr, nullptr, nullptr, &id);
    return id;
  };
  EXPECT_EQ(id_of(p.matches[faces[2]->id][0]), faces[2]->id);
  EXPECT_EQ(id_of(p.matches[faces[2]->id][1]), 900);
  EXPECT_EQ(id_of(p.matches[faces[2]->id][2]), 901);
  EXPECT_EQ(p.matched(faces[1]), 0u);
  for (host::Surface* s : {faces[3], faces[4], faces[5]}) EXPECT_EQ(p.matched(s), 1u);
  std::size_t total = 0;
  for (const auto& entry : p.matches) total += entry.second.size();
  EXPECT_EQ(total, 7u) << "902, 903 and the uncollected face are left out";
  // Face 1's own record went nowhere either: its contour is its own.
  EXPECT_EQ(p.edgeIndex.size(), part->edges.size());
}

TEST_F(NurbsTest, AnInterfaceSurfaceGoesToTheFaceWhoseContourItIsBeforeOneThatHoldsIt) {
  // A cylinder with a seam side, every face renumbered: each cap's contour
  // is its one circle, which the side's contour (collected first) holds as
  // well. Each record still goes to its own face.
  auto faces = part->addCylinder(1.5, 4, kPlacement, true);
  for (const host::Surface* face : faces) part->intfRenumbered[face->id] = part->nextId++;
  Prepared p;
  prepare(p);
  for (host::Surface* s : faces) EXPECT_EQ(p.matched(s), 1u) << "surface " << s->id;
  const auto objects = write(p);
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0].nedges, (std::vector<int>{4}));
  EXPECT_EQ(objects[1].nedges, (std::vector<int>{1}));
  EXPECT_EQ(objects[2].nedges, (std::vector<int>{1}));
  for (const WrittenNurbs& n : objects) expect_sound_trims(n);
}

TEST_F(NurbsTest, EachInterfaceSurfaceOfASurfaceGetsAnObjectWithTheSameLoops) {
  auto faces = part->addPlate({0, 0, 0}, {4, 4, 1}, 1.0);
  part->addIntfSurface(*faces[5], faces[5]->id);  // the top face twice
  part->addIntfSurface(*faces[5], 950, false);    // and once more, no B-spline
  Prepared p;
  prepare(p);
  const auto objects = write(p, {faces[5]});
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_TRUE(objects[0].hasSurface);
  EXPECT_TRUE(objects[1].hasSurface);
  EXPECT_FALSE(objects[2].hasSurface) << "a surface that is no B-spline has no parameters";
  for (const auto& n : objects) {
    EXPECT_EQ(n.nedges, objects[0].nedges);
    EXPECT_EQ(n.uvw, objects[0].uvw);
    EXPECT_EQ(n.inside, (std::vector<int>{1, 0}));
  }
}

TEST_F(NurbsTest, QuiltSurfacesAreMatchedAndNullEntriesSkipped) {
  auto faces = part->addBox({0, 0, 0}, {1, 1, 1});
  host::Quilt& quilt = part->addQuilt({faces[0], faces[1], faces[2]});
  quilt.intfNullEntry = true;
  part->addIntfSurface(*faces[1], 777);  // new id, tied to a quilt surface
  Prepared p;
  prepare(p);
  EXPECT_EQ(p.matched(faces[0]), 1u);
  EXPECT_EQ(p.matched(faces[1]), 2u);
  EXPECT_EQ(p.matched(faces[2]), 1u);
  const auto objects = write(p);
  EXPECT_EQ(objects.size(), 7u);
  for (const auto& n : objects) expect_sound_trims(n);
}

TEST_F(NurbsTest, TheLaterOfTwoEdgesWithOneIdIsIndexed) {
  part->addBox({0, 0, 0}, {1, 1, 1});
  part->extraIntfEdges.push_back(part->edges[3]);
  Prepared p;
  prepare(p);
  EXPECT_EQ(p.edgeIndex.at(part->edges[3].id).index, 12);
  EXPECT_EQ(p.edgeIndex.at(part->edges[4].id).index, 4);
}

TEST_F(NurbsTest, ConversionFailureLeavesBothMapsEmpty) {
  part->addBox({0, 0, 0}, {1, 1, 1});
  for (int refusal = 0; refusal < 2; ++refusal) {
    SCOPED_TRACE(refusal);
    if (refusal == 0) {
      part->intfFails = true;
    } else {
      part->intfFails = false;
      part->intfOptions.flags = 7u;  // the session asks for other options
    }
    Prepared p;
    prepare(p);
    EXPECT_NE(p.data, nullptr) << "allocated; the caller frees it";
    EXPECT_TRUE(p.edgeIndex.empty());
    EXPECT_TRUE(p.matches.empty());
    EXPECT_TRUE(write(p).empty());
  }
}

TEST_F(NurbsTest, NoInterfaceSurfaceMeansNoObjectAndEmptyBuffers) {
  auto faces = part->addBox({0, 0, 0}, {1, 1, 1});
  Prepared p;
  prepare(p);
  plugin->trim_nedges = {9};
  plugin->edge_uvw = {1.0};
  begin_scene();
  write_nurbs_object(faces[0], nullptr, "PART", SurfaceMaterial{}, p.data, p.edgeIndex, p.ids, {});
  EXPECT_TRUE(plugin->trim_nedges.empty());
  EXPECT_TRUE(plugin->edge_uvw.empty());
  EXPECT_TRUE(nurbs_objects(finish_scene()).empty());
}

// ---- edges and loops --------------------------------------------------------------

// Takes away the curve that an edge gives a surface.
void drop_curve(host::Model& m, int edgeId, const host::Surface& s) {
  host::Edge& e = *m.edge(edgeId);
  for (auto& side : e.sides) {
    if (side.surfaceId == s.id) side.uv.reset();
  }
}

TEST_F(NurbsTest, AContourWithoutCurvesStillCountsAsALoop) {
  auto faces = part->addPlate({0, 0, 0}, {4, 4, 1}, 1.0);
  host::Surface& top = *faces[5];
  for (int id : top.contours[1].edgeIds) drop_curve(*part, id, top);
  host::Surface& side = *faces[0];
  for (int id : side.contours[0].edgeIds) drop_curve(*part, id, side);
  Prepared p;
  prepare(p);
  const auto objects = write(p, {&top, &side});
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].nedges, (std::vector<int>{4, 0}));
  EXPECT_EQ(objects[0].inside, (std::vector<int>{1, 0}));
  expect_sound_trims(objects[0]);
  EXPECT_TRUE(objects[1].hasSurface);
  EXPECT_FALSE(objects[1].hasTrims) << "no contour gave a curve: no trim array at all";
}

TEST_F(NurbsTest, EdgesThatGiveNoCurveAreLeftOutAndTheLoopBridged) {
  // Each case takes two opposite edges of face 0 away in its own way.
  struct Case {
    const char* what;
    std::function<void(host::Model&, host::Surface&, int)> spoil;
    bool fromIndex;  // the edge is missing from the edge index instead
  };
  const std::vector<Case> cases = {
      {"no curve on the face's side",
       [](host::Model& m, host::Surface& s, int id) { drop_curve(m, id, s); }, false},
      {"fewer knots than order",
       [](host::Model& m, host::Surface& s, int id) {
         for (auto& side : m.edge(id)->sides) {
           if (side.surfaceId == s.id) side.uv->knots = {0, 1};
         }
       },
       false},
      {"both sides on other collected surfaces",
       [](host::Model& m, host::Surface& s, int id) {
         for (auto& side : m.edge(id)->sides) {
           if (side.surfaceId == s.id) side.surfaceId = m.surfaces[5].id;
         }
       },
       false},
      {"not in the edge index", nullptr, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    part = &session.addPart(L"PART" + std::to_wstring(++round));
    auto faces = part->addBox({0, 0, 0}, {1, 1, 1});
    host::Surface& face = *faces[0];
    const std::vector<int> ids = face.contours[0].edgeIds;
    if (c.spoil) {
      c.spoil(*part, face, ids[0]);
      c.spoil(*part, face, ids[2]);
    }
    Prepared p;
    prepare(p);
    if (c.fromIndex) {
      p.edgeIndex.erase(ids[0]);
      p.edgeIndex.erase(ids[2]);
    }
    const auto objects = write(p, {&face});
    ASSERT_EQ(objects.size(), 1u);
    const WrittenNurbs& n = objects[0];
    ASSERT_EQ(n.nedges, (std::vector<int>{4}));
    EXPECT_EQ(n.order, (std::vector<int>{2, 2, 2, 2}));
    expect_sound_trims(n);
  }
}

TEST_F(NurbsTest, SidesTraversalsAndDirectionsOutsideTheNamedValuesKeepTheLoop) {
  struct Case {
    const char* what;
    std::function<void(host::Model&, host::Surface&)> change;
    std::vector<int> inside;
  };
  const std::vector<Case> cases = {
      {"neither side on the face, one side on no collected surface",
       [](host::Model& m, host::Surface& s) {
         for (auto& side : m.edge(s.contours[0].edgeIds[1])->sides) {
           if (side.surfaceId == s.id) side.surfaceId = 99999;
         }
       },
       {1}},
      {"direction -1 instead of 0",
       [](host::Model& m, host::Surface& s) {
         for (auto& side : m.edge(s.contours[0].edgeIds[0])->sides) {
           if (side.surfaceId == s.id) side.direction = -1;
         }
       },
       {1}},
      {"traversal 0", [](host::Model&, host::Surface& s) { s.contours[0].traversal = 0; }, {1}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    part = &session.addPart(L"PART" + std::to_wstring(++round));
    auto faces = part->addBox({0, 0, 0}, {1, 1, 1});
    c.change(*part, *faces[0]);
    Prepared p;
    prepare(p);
    const auto objects = write(p, {faces[0]});
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].nedges, (std::vector<int>{4}));
    EXPECT_EQ(objects[0].inside, c.inside);
    expect_sound_trims(objects[0]);
  }
}

TEST_F(NurbsTest, RenumberedSidesAreTakenByTheIdOfAnyInterfaceSurfaceOfTheFace) {
  // A conversion that renumbers the faces: the edge sides of the written
  // face carry the id of one of its interface surfaces, its neighbours'
  // sides new ids of no collected surface, whichever side each is on. Every
  // object of the face, under whichever id, takes the face's own sides.
  auto faces = part->addBox({0, 0, 0}, {1, 2, 3});
  host::Surface& face = *faces[5];
  int sideOne = 0;
  for (int id : face.contours[0].edgeIds) {
    for (auto& side : part->edge(id)->sides) {
      if (side.surfaceId == face.id) {
        side.surfaceId = 900;
        sideOne += &side == &part->edge(id)->sides[1] ? 1 : 0;
      } else {
        side.surfaceId = 5000 + id;
      }
    }
  }
  ASSERT_GT(sideOne, 0) << "the face must lie on side 1 of some edge";
  part->addIntfSurface(face, 900);
  Prepared p;
  prepare(p);
  ASSERT_EQ(p.matched(&face), 2u);  // its own record, then the renumbered one
  const auto objects = write(p, {&face});
  ASSERT_EQ(objects.size(), 2u);
  for (std::size_t i = 0; i < objects.size(); ++i) {
    SCOPED_TRACE("object " + std::to_string(i));
    const WrittenNurbs& n = objects[i];
    EXPECT_EQ(n.nedges, (std::vector<int>{4}));
    EXPECT_EQ(n.order, (std::vector<int>{2, 2, 2, 2}));
    expect_sound_trims(n);
  }
}

TEST_F(NurbsTest, TheTwoVisitsOfASeamTakeItsTwoSidesWhereverTheContourListsThem) {
  // A face whose edge e1 (at u = 1, running up) also stands in for e3 (at
  // u = 0): both its sides lie on the face, one per visit. The contour lists
  // e1's visits in turn with the other edges, first, or next to each other,
  // and the face is either side of e1 at u = 1. A torus's face has two
  // seams and no other edge: e0 (at v = 0, running right) stands in for e2.
  struct Case {
    const char* what;
    std::vector<int> order;  // of e0, e1, e2 (e0 at v = 0, e2 at v = 1)
    bool upSideFirst;        // side 0 of e1 is the one at u = 1
    bool twoSeams;           // e0 is a seam as well
  };
  const std::vector<Case> cases = {
      {"in turn", {0, 1, 2, 1}, true, false},
      {"in turn, sides swapped", {0, 1, 2, 1}, false, false},
      {"seam first", {1, 2, 1, 0}, true, false},
      {"seam first, sides swapped", {1, 2, 1, 0}, false, false},
      {"visits together", {0, 2, 1, 1}, true, false},
      {"visits together, swapped", {1, 1, 0, 2}, false, false},
      {"two seams", {0, 1, 0, 1}, true, true},
      {"two seams, swapped", {1, 0, 1, 0}, false, true},
  };
  const auto uv_line = [](double u0, double v0, double u1, double v1) {
    host::BsplineCurve line;
    line.knots = {0, 0, 1, 1};
    line.points = {{u0, v0, 0}, {u1, v1, 0}};
    return line;
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // As it is, and with either side of e1 without its curve: the loop is
    // bridged there.
    for (int missing : {-1, 0, 1}) {
      SCOPED_TRACE("side " + std::to_string(missing) + " without a curve");
      part = &session.addPart(L"SEAM" + std::to_wstring(++round));
      host::Surface& face = *part->addBox({0, 0, 0}, {1, 1, 1})[0];
      const std::vector<int> ids = face.contours[0].edgeIds;
      const int first = c.upSideFirst ? 0 : 1;
      host::Edge& seam = *part->edge(ids[1]);
      seam.sides[first] = {face.id, 0, uv_line(1, 0, 1, 1)};
      seam.sides[1 - first] = {face.id, 1, uv_line(0, 0, 0, 1)};
      if (c.twoSeams) {
        host::Edge& other = *part->edge(ids[0]);
        other.sides[first] = {face.id, 0, uv_line(0, 0, 1, 0)};
        other.sides[1 - first] = {face.id, 1, uv_line(0, 1, 1, 1)};
      }
      if (missing >= 0) seam.sides[missing].uv.reset();
      face.contours[0].edgeIds.clear();
      for (int k : c.order) face.contours[0].edgeIds.push_back(ids[static_cast<std::size_t>(k)]);
      Prepared p;
      prepare(p);
      const auto objects = write(p, {&face});
      ASSERT_EQ(objects.size(), 1u);
      if (missing < 0) {
        EXPECT_EQ(objects[0].nedges, (std::vector<int>{4}))
            << "no bridge: each seam gave both sides";
      }
      expect_sound_trims(objects[0]);
    }
  }
}

// The eight trim arrays as the last object left them.
struct TrimBuffers {
  std::vector<int> nedges, inside, order, nknots;
  std::vector<double> emin, emax, knots, uvw;
  explicit TrimBuffers(const CreoPlugin& p)
      : nedges(p.trim_nedges),
        inside(p.trim_inside),
        order(p.edge_order),
        nknots(p.edge_nknots),
        emin(p.edge_min),
        emax(p.edge_max),
        knots(p.edge_knot),
        uvw(p.edge_uvw) {}
  bool operator==(const TrimBuffers& o) const {
    return nedges == o.nedges && inside == o.inside && order == o.order && nknots == o.nknots &&
           emin == o.emin && emax == o.emax && knots == o.knots && uvw == o.uvw;
  }
};

TEST_F(NurbsTest, AnAllocationThatFailsWhileAnObjectIsWrittenIsRaised) {
  // Every allocation of one object's writing fails in turn, once: either
  // the writing raises std::bad_alloc or its loops are whole. A plate's top
  // (an outer loop and a hole), and a cylinder's side closed by a seam.
  auto plate = part->addPlate({0, 0, 0}, {4, 4, 1}, 1.0);
  auto roller = part->addCylinder(1.0, 2.0, host::translation(10, 0, 0), true);
  Prepared p;
  prepare(p);
  begin_scene();
  for (host::Surface* face : {plate[5], roller[0]}) {
    SCOPED_TRACE("surface " + std::to_string(face->id));
    ProSurfacedata* record = p.matches.at(face->id).at(0);
    const std::vector<int> own = interface_surface_ids(p.matches.at(face->id));
    auto write_face = [&] {
      write_nurbs_object(face, record, "PART", SurfaceMaterial{}, p.data, p.edgeIndex, p.ids, own);
    };
    write_face();
    const TrimBuffers whole(*plugin);
    ASSERT_EQ(whole.nedges.size(), face->contours.size());
    long raised = 0;
    long k = 1;
    for (;; ++k) {
      bool thrown = false;
      bool failed = false;
      {
        const orvtest::AllocationFailure failing(static_cast<std::size_t>(k - 1));
        try {
          write_face();
        } catch (const std::bad_alloc&) {
          thrown = true;
        }
        failed = failing.fired();
      }
      if (!failed) break;  // past the writing's last allocation
      if (thrown) {
        ++raised;
      } else {
        EXPECT_TRUE(TrimBuffers(*plugin) == whole) << "allocation " << k << " failed unnoticed";
      }
      ASSERT_LT(k, 100000);
    }
    EXPECT_TRUE(TrimBuffers(*plugin) == whole);
    EXPECT_GT(raised, 0);
    EXPECT_GT(k, 10);
  }
}

TEST_F(NurbsTest, AnAllocationThatFailsInTheEdgeVisitFailsTheExport) {
  part->addPlate({0, 0, 0}, {4, 4, 1}, 1.0);
  session.setCurrentModel(part);
  const std::filesystem::path scene = dir_.path() / "plate.brv";
  plugin->set_export_path(scene.wstring().c_str());
  failFirstEdge = true;
  plugin->export_to_file();
  EXPECT_FALSE(failFirstEdge) << "no edge was visited";
  failFirstEdge = false;
  EXPECT_EQ(plugin->exportFailure, "not enough memory");
  EXPECT_FALSE(std::filesystem::exists(scene));
  EXPECT_EQ(plugin->scene, nullptr);
  // Nothing is left over: the next Export is whole.
  plugin->export_to_file();
  EXPECT_EQ(plugin->exportFailure, "");
  const auto objects = nurbs_objects(scenefile::read_file(scene.string()));
  EXPECT_EQ(objects.size(), 8u);
  for (const WrittenNurbs& n : objects) expect_sound_trims(n);
}

// Whichever allocation fails while the interface data are prepared, every
// record the host handed out is given back.
TEST_F(NurbsTest, AnAllocationThatFailsWhileTheInterfaceDataArePreparedLeavesNoHostRecord) {
  part->addPlate({0, 0, 0}, {4, 4, 1}, 1.0);
  long raised = 0;
  std::size_t k = 0;
  for (;; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    bool failed = false;
    {
      Prepared p;
      const orvtest::AllocationFailure failing(k);
      try {
        prepare(p);
      } catch (const std::bad_alloc&) {
        ++raised;
      }
      failed = failing.fired();
    }
    if (!failed) break;  // past the preparation's last allocation
    EXPECT_TRUE(session.unreleased().empty())
        << "host memory never released: " << testing::PrintToString(session.unreleased());
    ASSERT_LT(k, 100000u);
  }
  EXPECT_GT(raised, 0);
  EXPECT_GT(k, 10u);
}

TEST_F(NurbsTest, EachCurveSideIsReadOnceAndTheHostBuildsNoCurve) {
  // Two opposite edges of face 0 give no curve: the loop needs two bridges,
  // and edges that run against a face are reversed. Taken for a hole, the
  // counter-clockwise loop is turned round as well.
  auto faces = part->addBox({0, 0, 0}, {1, 1, 1});
  host::Surface& face = *faces[0];
  const std::vector<int> ids = face.contours[0].edgeIds;
  drop_curve(*part, ids[0], face);
  drop_curve(*part, ids[2], face);
  face.contours[0].traversal = PRO_CONTOUR_TRAV_INTERNAL;
  const int readsBefore = session.callCount("ProBsplinedataGet");
  Prepared p;
  prepare(p);
  int sides = 0;
  for (const host::Edge& e : part->edges) {
    for (const auto& side : e.sides) sides += side.uv ? 1 : 0;
  }
  EXPECT_EQ(session.callCount("ProBsplinedataGet") - readsBefore, sides);
  // A host that would refuse to build any curve changes nothing: none is
  // asked of it.
  const int builds = session.callCount("ProBsplinedataInit");
  for (int k = 1; k <= 50; ++k) session.refuseCall("ProBsplinedataInit", builds + k);
  const int reads = session.callCount("ProBsplinedataGet");
  const auto objects = write(p);
  EXPECT_EQ(session.callCount("ProBsplinedataGet"), reads) << "every side was read before";
  EXPECT_EQ(session.callCount("ProBsplinedataInit"), builds);
  ASSERT_EQ(objects.size(), 6u);
  for (std::size_t i = 0; i < objects.size(); ++i) {
    SCOPED_TRACE("surface " + std::to_string(i));
    expect_sound_trims(objects[i]);
  }
  EXPECT_EQ(objects[0].nedges, (std::vector<int>{4}));
  EXPECT_EQ(objects[0].inside, (std::vector<int>{0}));
  EXPECT_LT(loop_area(objects[0].loops()[0]), 0.0);
}

// ---- the loop operations on curves of their own ------------------------------------

struct CurveSpec {
  int degree = 1;
  std::vector<double> knots;
  std::vector<Point> points;
  std::vector<double> weights;
};

TrimCurve curve_of(const CurveSpec& spec) {
  TrimCurve t;
  t.degree = spec.degree;
  t.knots = spec.knots;
  t.weights = spec.weights;
  t.points.assign(spec.points.begin(), spec.points.end());
  return t;
}

TrimCurve line(double u0, double v0, double u1, double v1) {
  return curve_of({1, {0, 0, 1, 1}, {{u0, v0, 0}, {u1, v1, 0}}, {}});
}

// Per curve: the u and v of its start and the u of its end.
std::vector<Point> ends_of(const TrimCurveList& list) {
  std::vector<Point> out;
  for (const TrimCurve& c : list) out.push_back({c.start()[0], c.start()[1], c.end()[0]});
  return out;
}

TEST_F(NurbsTest, HostCurvesAreReadIntoArraysOfTheirOwn) {
  const CurveSpec spec{3,
                       {0, 0, 0, 0, 1, 3, 3, 3, 3},
                       {{0, 0, 1}, {1, 0, 2}, {2, 1, 3}, {3, 1, 4}, {4, 2, 5}},
                       {1, 2, 3, 4, 5}};
  auto make = [](const CurveSpec& c) {
    ProCurvedata* record = nullptr;
    ProCurvedataAlloc(&record);
    std::vector<double> knots = c.knots;
    std::vector<double> weights = c.weights;
    std::vector<std::array<double, 3>> points(c.points.begin(), c.points.end());
    EXPECT_EQ(
        ProBsplinedataInit(c.degree, knots.data(), weights.empty() ? nullptr : weights.data(),
                           reinterpret_cast<Pro3dPnt*>(points.data()),
                           static_cast<int>(knots.size()), static_cast<int>(points.size()), record),
        PRO_TK_NO_ERROR);
    return record;
  };
  ProCurvedata* rational = make(spec);
  ProCurvedata* plain = make({1, {0, 0, 1, 1}, {{0, 0, 0}, {1, 1, 0}}, {}});
  ProCurvedata* empty = nullptr;
  ProCurvedataAlloc(&empty);
  TrimCurve got;
  ASSERT_TRUE(read_trim_curve(rational, got));
  EXPECT_EQ(got.degree, 3);
  EXPECT_EQ(got.knots, spec.knots);
  EXPECT_EQ(got.weights, spec.weights);
  EXPECT_EQ(std::vector<Point>(got.points.begin(), got.points.end()), spec.points);
  ASSERT_TRUE(read_trim_curve(plain, got));
  EXPECT_TRUE(got.weights.empty()) << "nothing kept of the curve read before";
  EXPECT_EQ(got.points.size(), 2u);
  EXPECT_FALSE(read_trim_curve(empty, got)) << "no B-spline in the record";
  session.refuseCall("ProBsplinedataGet", session.callCount("ProBsplinedataGet") + 1);
  EXPECT_FALSE(read_trim_curve(rational, got)) << "the host refused the read";
  for (ProCurvedata* d : {rational, plain, empty}) ProCurvedataMemoryFree(d);
}

TEST_F(NurbsTest, ReversalMirrorsKnotsAndReversesPointsAndWeights) {
  TrimCurve c = curve_of({3,
                          {0, 0, 0, 0, 1, 3, 3, 3, 3},
                          {{0, 0, 1}, {1, 0, 2}, {2, 1, 3}, {3, 1, 4}, {4, 2, 5}},
                          {1, 2, 3, 4, 5}});
  reverse_bspline(c);
  EXPECT_EQ(c.degree, 3);
  EXPECT_EQ(c.knots, (std::vector<double>{0, 0, 0, 0, 2, 3, 3, 3, 3}));
  EXPECT_EQ(c.weights, (std::vector<double>{5, 4, 3, 2, 1}));
  EXPECT_EQ(Point(c.points.front()), (Point{4, 2, 5}));
  EXPECT_EQ(Point(c.points.back()), (Point{0, 0, 1}));
  // Unequal spans, from a first knot other than 0: mirrored spans summed up
  // from the same first knot.
  TrimCurve uneven =
      curve_of({1, {0.5, 0.5, 0.75, 2.0, 2.0}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {}});
  reverse_bspline(uneven);
  EXPECT_EQ(uneven.knots, (std::vector<double>{0.5, 0.5, 1.75, 2.0, 2.0}));
  EXPECT_TRUE(uneven.weights.empty()) << "without weights the curve gets none";
}

TEST_F(NurbsTest, ChainsJoinOnlyWhereEndPointsMeet) {
  // 5e-11 apart meets, 1e-10 apart does not.
  TrimCurveList curves;
  curves.push_back(line(0, 0, 1, 0));
  curves.push_back(line(1 + 5e-11, 5e-11, 2, 0));
  curves.push_back(line(2 + 1e-10, 0, 3, 0));
  TrimCurveList first = extract_trim_chain(curves);
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(curves.size(), 1u);
  curves.clear();

  // A curve that starts where a middle curve ends goes right after it.
  curves.push_back(line(0, 0, 1, 0));
  curves.push_back(line(1, 0, 2, 0));
  curves.push_back(line(2, 0, 3, 0));
  curves.push_back(line(2, 0, 2, 5));
  TrimCurveList chain = extract_trim_chain(curves);
  EXPECT_EQ(ends_of(chain), (std::vector<Point>{{0, 0, 1}, {1, 0, 2}, {2, 0, 2}, {2, 0, 3}}));
}

TEST_F(NurbsTest, TwoChainsAreBridgedBothWays) {
  TrimCurveList curves;
  curves.push_back(line(0, 0, 1, 0));  // chain A
  curves.push_back(line(1, 1, 0, 1));  // chain B
  TrimCurveList loop = order_trim_loop(std::move(curves));
  EXPECT_EQ(ends_of(loop), (std::vector<Point>{{0, 0, 1}, {1, 0, 1}, {1, 1, 0}, {0, 1, 0}}));
  // One open chain is closed by a bridge back to its start; one that closes
  // gets none.
  curves.push_back(line(0, 0, 1, 0));
  curves.push_back(line(1, 0, 1, 1));
  loop = order_trim_loop(std::move(curves));
  EXPECT_EQ(ends_of(loop), (std::vector<Point>{{0, 0, 1}, {1, 0, 1}, {1, 1, 0}}));
  curves.push_back(line(0, 0, 1, 0));
  curves.push_back(line(1, 0, 1, 1));
  curves.push_back(line(1, 1, 0, 0));
  loop = order_trim_loop(std::move(curves));
  EXPECT_EQ(loop.size(), 3u);
}

TEST_F(NurbsTest, LoopsOfStraightCurvesTurnTheWayTheirTraversalAsks) {
  struct Case {
    bool clockwise;
    int traversal;
    bool reversed;
  };
  const Case cases[] = {{false, 1, false}, {true, 1, true},  {false, -1, true},
                        {true, -1, false}, {true, 0, false}, {false, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.clockwise) + " " + std::to_string(c.traversal));
    std::vector<std::array<double, 2>> corners = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    if (c.clockwise) std::reverse(corners.begin(), corners.end());
    TrimCurveList loop;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto& a = corners[k];
      const auto& b = corners[(k + 1) % 4];
      loop.push_back(line(a[0], a[1], b[0], b[1]));
    }
    const std::vector<Point> before = ends_of(loop);
    orient_trim_loop(loop, c.traversal);
    const std::vector<Point> after = ends_of(loop);
    // Turned round, the loop runs its curves in the opposite order, each
    // from its end to its start, so that it still chains.
    for (std::size_t k = 0; k < 4; ++k) {
      const std::size_t j = 3 - k;
      const Point expected =
          c.reversed ? Point{corners[(j + 1) % 4][0], corners[(j + 1) % 4][1], corners[j][0]}
                     : before[k];
      EXPECT_EQ(after[k], expected) << "curve " << k;
    }
  }
}

TEST_F(NurbsTest, LoopsOfAnyShapeTurnByTheirEnclosedArea) {
  // Each loop is given counter-clockwise; as many or more right turns than
  // left ones must not make it look clockwise.
  struct Case {
    const char* what;
    std::vector<CurveSpec> curves;
  };
  std::vector<Case> cases;
  {
    // A ten-point star: five left and five right turns.
    Case star{"star", {}};
    std::vector<std::array<double, 2>> tips;
    for (int k = 0; k < 10; ++k) {
      const double r = k % 2 == 0 ? 1.0 : 0.4;
      const double a = 2.0 * std::acos(-1.0) * k / 10.0;
      tips.push_back({r * std::cos(a), r * std::sin(a)});
    }
    for (std::size_t k = 0; k < tips.size(); ++k) {
      const auto& a = tips[k];
      const auto& b = tips[(k + 1) % tips.size()];
      star.curves.push_back({1, {0, 0, 1, 1}, {{a[0], a[1], 0}, {b[0], b[1], 0}}, {}});
    }
    cases.push_back(star);
  }
  {
    // A square whose top edge dips deep into it along a curve of many
    // control points: its right turns outnumber the four corners.
    Case dip{"concave curved edge", {}};
    dip.curves.push_back({1, {0, 0, 1, 1}, {{0, 0, 0}, {1, 0, 0}}, {}});
    dip.curves.push_back({1, {0, 0, 1, 1}, {{1, 0, 0}, {1, 1, 0}}, {}});
    CurveSpec top{3, {0, 0, 0, 0}, {}, {}};
    const int points = 12;
    for (int i = 0; i < points; ++i) {
      const double u = 1.0 - static_cast<double>(i) / (points - 1);
      top.points.push_back({u, 1.0 - 2.4 * u * (1.0 - u), 0});
    }
    for (int i = 1; i <= points - 4; ++i) top.knots.push_back(static_cast<double>(i));
    top.knots.insert(top.knots.end(), 4, static_cast<double>(points - 3));
    dip.curves.push_back(top);
    dip.curves.push_back({1, {0, 0, 1, 1}, {{0, 1, 0}, {0, 0, 0}}, {}});
    cases.push_back(dip);
  }
  for (const Case& c : cases) {
    for (const int traversal : {PRO_CONTOUR_TRAV_EXTERNAL, PRO_CONTOUR_TRAV_INTERNAL}) {
      SCOPED_TRACE(std::string(c.what) + ", traversal " + std::to_string(traversal));
      TrimCurveList loop;
      for (const CurveSpec& spec : c.curves) loop.push_back(curve_of(spec));
      orient_trim_loop(loop, traversal);
      // An outer loop stays as it was given, a hole runs it backwards.
      const bool hole = traversal == PRO_CONTOUR_TRAV_INTERNAL;
      std::size_t k = 0;
      for (const TrimCurve& curve : loop) {
        const std::size_t j = hole ? c.curves.size() - 1 - k : k;
        const std::vector<Point>& given = c.curves[j].points;
        EXPECT_EQ(Point(curve.points.front()), hole ? given.back() : given.front())
            << "curve " << k;
        EXPECT_EQ(Point(curve.points.back()), hole ? given.front() : given.back()) << "curve " << k;
        ++k;
      }
    }
  }
}

}  // namespace
