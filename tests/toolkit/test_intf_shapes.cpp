// The plate with a hole agrees with its interface data (tessellation on the
// B-splines, edge curves on both sides meeting the edge, outer contours
// counter-clockwise and holes clockwise), and the interface data's further
// forms: copies of surfaces, null quilt entries, the conversion options the
// session accepts and scripted refusals, also from session files.
#include "SessionFile.h"
#include "ToolkitTestSupport.h"

#include "ProToolkit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using host::Point;

// Another rotation and translation. PrismTest inverts it with rigid_inverse, so it must stay
// rigid.
const host::Matrix kPlacement = host::multiply(host::rotation(1, 0.5), host::translation(1, 2, 3));
const double kPi = 3.14159265358979323846;

// A plate with a round hole of radius 1.1. It has 8 faces, two of which, faces 4 and 5, carry the
// hole as a second contour.
class PlateTest : public ToolkitTest {
 protected:
  void SetUp() override {
    part = &session.addPart(L"PLATE");
    faces = part->addPlate({-2, -1, 0}, {4, 3, 1.5}, 1.1, kPlacement);
  }
  host::Model* part = nullptr;
  std::vector<host::Surface*> faces;
};

// Checks that vertices lie on the B-spline, and that every triangle is counter-clockwise in (u,
// v). For the holed faces it also checks that the (u, v) area is the unit square less the hole's
// share.
TEST_F(PlateTest, TessellationLiesOnTheBsplinesAndCoversTheRing) {
  ASSERT_EQ(faces.size(), 8u);
  for (host::Surface* s : faces) {
    const host::Mesh mesh = s->tessellate(0.01);
    ASSERT_EQ(mesh.params.size(), mesh.vertices.size());
    double area = 0.0;
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
      const Point p = host::evaluate(*s->bspline, mesh.params[i][0], mesh.params[i][1]);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], mesh.vertices[i][c], 1e-9) << s->id;
    }
    for (const auto& t : mesh.triangles) {
      const auto& a = mesh.params[static_cast<std::size_t>(t[0])];
      const auto& b = mesh.params[static_cast<std::size_t>(t[1])];
      const auto& c = mesh.params[static_cast<std::size_t>(t[2])];
      // The 2D cross product of b − a and c − a, which is twice the signed area. For a = (0,0), b
      // = (1,0), c = (0,1) it is 1, so the area is 0.5.
      const double twice = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
      EXPECT_GT(twice, 0.0) << "triangles turn with u x v on surface " << s->id;
      area += twice / 2;
    }
    if (s == faces[4] || s == faces[5]) {
      // The ring: the face less the hole, in (u, v) of the unit square.
      const double hole = 3.14159265358979 * 1.1 * 1.1 / (6.0 * 4.0);
      EXPECT_NEAR(area, 1.0 - hole, 0.01);
    }
  }
}

// The contours of a face walked along their edges' curves on that face. An
// edge with both sides on the face (a seam) gives its sides in turn.
std::vector<std::vector<std::array<double, 2>>> walk(host::Model& m, host::Surface& s) {
  // One loop of (u, v) samples for each of the face's contours, in contour order.
  std::vector<std::vector<std::array<double, 2>>> loops;
  for (const host::Contour& contour : s.contours) {
    loops.emplace_back();
    std::map<int, int> visits;
    for (int id : contour.edgeIds) {
      const host::Edge& e = *m.edge(id);
      const bool seam = e.sides[0].surfaceId == s.id && e.sides[1].surfaceId == s.id;
      // For a seam, visits[id]++ % 2 takes side 0 the first time the id comes up in the contour
      // and side 1 the second time. Any other edge uses whichever side names this face.
      const int side = seam ? visits[id]++ % 2 : e.sides[0].surfaceId == s.id ? 0 : 1;
      EXPECT_EQ(e.sides[side].surfaceId, s.id);
      const host::BsplineCurve& c = *e.sides[side].uv;
      for (int k = 0; k < 8; ++k) {
        // As in the other walk: eight samples leave out the far end, and direction 1 runs from f =
        // 1 down to 0.125.
        const double f = e.sides[side].direction == 1 ? 1.0 - k / 8.0 : k / 8.0;
        const Point p = host::evaluate(c, c.knots.front() + f * (c.knots.back() - c.knots.front()));
        loops.back().push_back({p[0], p[1]});
        // The curve on the face is the edge itself.
        const Point onFace = host::evaluate(*s.bspline, p[0], p[1]);
        // The same fraction f is evaluated on the edge's xyz curve. Matching onFace to 1e-9
        // therefore needs the UV and xyz curves to agree point for point at equal fractions, not
        // merely to trace the same set.
        const Point onEdge = host::evaluate(
            *e.xyz, e.xyz->knots.front() + f * (e.xyz->knots.back() - e.xyz->knots.front()));
        for (int x = 0; x < 3; ++x) EXPECT_NEAR(onFace[x], onEdge[x], 1e-9) << "edge " << id;
      }
    }
  }
  return loops;
}

// The second contour, and only that one, is internal. Its signed area must be negative, while an
// outer loop's must be positive. Across all faces, each of the 18 edges must be used exactly
// twice.
TEST_F(PlateTest, OuterContoursTurnCounterClockwiseAndHolesClockwise) {
  std::map<int, int> uses;
  for (host::Surface* s : faces) {
    const auto loops = walk(*part, *s);
    ASSERT_EQ(loops.size(), s->contours.size());
    for (std::size_t l = 0; l < loops.size(); ++l) {
      double area = 0.0;
      for (std::size_t i = 0; i < loops[l].size(); ++i) {
        const auto& a = loops[l][i];
        const auto& b = loops[l][(i + 1) % loops[l].size()];
        EXPECT_LT(std::hypot(b[0] - a[0], b[1] - a[1]), 0.5) << "gap in a loop of " << s->id;
        area += a[0] * b[1] - b[0] * a[1];
      }
      const bool hole = s->contours[l].traversal == PRO_CONTOUR_TRAV_INTERNAL;
      EXPECT_EQ(hole, l == 1);
      if (hole) {
        EXPECT_LT(area, 0.0) << s->id;
      } else {
        EXPECT_GT(area, 0.0) << s->id;
      }
      for (int id : s->contours[l].edgeIds) ++uses[id];
    }
  }
  EXPECT_EQ(faces[4]->contours.size(), 2u);
  EXPECT_EQ(faces[5]->contours.size(), 2u);
  EXPECT_EQ(uses.size(), part->edges.size());
  EXPECT_EQ(part->edges.size(), 18u);
  for (const auto& [id, count] : uses) EXPECT_EQ(count, 2) << "edge " << id;
}

// ---- a cylinder whose side is one face closed by a seam

class SeamCylinderTest : public ToolkitTest {
 protected:
  void SetUp() override {
    part = &session.addPart(L"ROLLER");
    faces = part->addCylinder(1.5, 4.0, kPlacement, true);
  }
  host::Model* part = nullptr;
  std::vector<host::Surface*> faces;
};

// The part is a side face and two caps. The side covers its unit square exactly, so the tolerance
// is 1e-12. A cap holds the inscribed circle of radius 0.5, area π/4 ≈ 0.785, which triangles only
// approximate to within 0.01.
TEST_F(SeamCylinderTest, TessellationLiesOnTheBsplinesAndCoversTheFaces) {
  ASSERT_EQ(faces.size(), 3u);
  for (std::size_t f = 0; f < faces.size(); ++f) {
    SCOPED_TRACE("face " + std::to_string(f));
    const host::Surface& s = *faces[f];
    const host::Mesh mesh = s.tessellate(0.01);
    ASSERT_EQ(mesh.params.size(), mesh.vertices.size());
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
      const Point p = host::evaluate(*s.bspline, mesh.params[i][0], mesh.params[i][1]);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], mesh.vertices[i][c], 1e-9);
    }
    double area = 0.0;
    for (const auto& t : mesh.triangles) {
      const auto& a = mesh.params[static_cast<std::size_t>(t[0])];
      const auto& b = mesh.params[static_cast<std::size_t>(t[1])];
      const auto& c = mesh.params[static_cast<std::size_t>(t[2])];
      const double twice = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
      EXPECT_GT(twice, 0.0) << "triangles turn with u x v";
      area += twice / 2;
    }
    // The side covers its whole (u, v) square, a cap the circle in it.
    EXPECT_NEAR(area, f == 0 ? 1.0 : kPi / 4, f == 0 ? 1e-12 : 0.01);
  }
}

// There are three edges. Exactly one of them has both sides on the side face. It runs opposite
// ways on its two sides and appears twice in the side's contour, so it is counted twice there and
// still reaches the total of 2 checked below.
TEST_F(SeamCylinderTest, TheSideIsClosedByASeamWhoseSidesBothLieOnIt) {
  ASSERT_EQ(part->edges.size(), 3u);
  const host::Surface& side = *faces[0];
  int seams = 0;
  for (const host::Edge& e : part->edges) {
    if (e.sides[0].surfaceId != side.id || e.sides[1].surfaceId != side.id) continue;
    ++seams;
    EXPECT_EQ(e.sides[0].direction + e.sides[1].direction, 1) << "run up one side, down the other";
    EXPECT_EQ(std::count(side.contours[0].edgeIds.begin(), side.contours[0].edgeIds.end(), e.id),
              2);
  }
  EXPECT_EQ(seams, 1);
  // Each face's contour, walked along its edges' curves on the face (which
  // are the edges themselves), closes and runs counter-clockwise.
  std::map<int, int> uses;
  for (host::Surface* s : faces) {
    ASSERT_EQ(s->contours.size(), 1u);
    EXPECT_EQ(s->contours[0].traversal, PRO_CONTOUR_TRAV_EXTERNAL);
    const auto loop = walk(*part, *s).at(0);
    double area = 0.0;
    for (std::size_t i = 0; i < loop.size(); ++i) {
      const auto& a = loop[i];
      const auto& b = loop[(i + 1) % loop.size()];
      EXPECT_LT(std::hypot(b[0] - a[0], b[1] - a[1]), 0.5) << "gap in the loop of " << s->id;
      area += a[0] * b[1] - b[0] * a[1];
    }
    EXPECT_GT(area, 0.0) << s->id;
    for (int id : s->contours[0].edgeIds) ++uses[id];
  }
  for (const auto& [id, count] : uses) EXPECT_EQ(count, 2) << "edge " << id;
}

// With "seam": true a cylinder gives 3 faces and 3 edges. With false, or with the key left out, it
// gives 4 faces and 6 edges. The seam face's contour lists 4 edge ids: the seam twice plus two
// others.
TEST(SessionFileShapes, ACylinderTakesASeamSideOnRequest) {
  {
    host::HostSession session;
    host::load_session_text(R"({
      "models": [{"name": "P", "type": "part",
        "shapes": [{"cylinder": {"radius": 2, "height": 3, "seam": true}},
                   {"cylinder": {"radius": 2, "height": 3, "seam": false}},
                   {"cylinder": {"radius": 2, "height": 3}}]}]
    })",
                            "seam.json", session);
    const host::Model& m = session.models().front();
    EXPECT_EQ(m.surfaces.size(), 3u + 4u + 4u);
    EXPECT_EQ(m.edges.size(), 3u + 6u + 6u);
    EXPECT_EQ(m.surfaces[0].contours[0].edgeIds.size(), 4u);
  }
  // seam must be a JSON boolean; 1 and "yes" are rejected with SessionFileError.
  for (const char* seam : {"1", "\"yes\""}) {
    host::HostSession other;
    const std::string text =
        std::string(R"({"models": [{"name": "P", "type": "part", "shapes": )") +
        R"([{"cylinder": {"radius": 2, "height": 3, "seam": )" + seam + "}}]}]}";
    EXPECT_THROW(host::load_session_text(text, "bad.json", other), host::SessionFileError) << text;
  }
}

// ---- prisms

using host::UV;

// area is the expected cap area, which is the outline's unsigned area.
struct OutlineCase {
  const char* name;
  std::vector<UV> outline;
  double area;
};
// Makes gtest print a case by its name rather than its bytes.
void PrintTo(const OutlineCase& c, std::ostream* out) { *out << c.name; }

// Ten vertices at angles kπ/5, alternating between radius 3 and radius 1.2 around (1, −1). The
// angle increases, so the outline runs counter-clockwise. Its area is 10 triangles of
// ½·3·1.2·sin(π/5), that is 5·3·1.2·sin(π/5) ≈ 10.58.
std::vector<UV> star() {
  std::vector<UV> points;
  for (int k = 0; k < 10; ++k) {
    const double r = k % 2 == 0 ? 3.0 : 1.2;
    points.push_back({1.0 + r * std::cos(k * kPi / 5), -1.0 + r * std::sin(k * kPi / 5)});
  }
  return points;
}

// An L with a corner that does not turn, on its long edge.
const std::vector<UV> kL = {{0, 0}, {2, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 3}, {0, 3}};

// Takes the vector by value, so the caller's outline stays as it was; this builds the clockwise
// variants.
std::vector<UV> reversed(std::vector<UV> points) {
  std::reverse(points.begin(), points.end());
  return points;
}

// Even-odd ray casting: the state toggles for each edge crossed by the horizontal ray to the right
// of p. The straddle test rules out horizontal edges, so b[1] − a[1] is never zero in the
// division. In the unit square, (0.5, 0.5) crosses one edge and is inside.
bool inside(const std::vector<UV>& polygon, const UV& p) {
  bool in = false;
  for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const UV& a = polygon[i];
    const UV& b = polygon[j];
    if ((a[1] > p[1]) != (b[1] > p[1]) &&
        p[0] < (b[0] - a[0]) * (p[1] - a[1]) / (b[1] - a[1]) + a[0]) {
      in = !in;
    }
  }
  return in;
}

Point sub(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Point cross(const Point& a, const Point& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Builds a prism on the case's outline with its caps at local heights 2.5 and −1.0.
class PrismTest : public ToolkitTest, public ::testing::WithParamInterface<OutlineCase> {
 protected:
  void SetUp() override {
    part = &session.addPart(L"PRISM");
    // Heights given top first.
    faces = part->addPrism(GetParam().outline, 2.5, -1.0, kPlacement);
  }
  // A point of the model in the outline's own coordinates.
  static Point local(const Point& p) {
    // rigid_inverse relies on kPlacement being a rotation plus a translation.
    return host::transform_point(p, host::rigid_inverse(kPlacement));
  }
  host::Model* part = nullptr;
  std::vector<host::Surface*> faces;
};

// There are n side faces followed by two caps, face n at −1 and face n+1 at 2.5. Each cap's area
// must equal the outline's. The side areas must add up to perimeter × 3.5, the distance from −1 to
// 2.5. For the L the perimeter is 14, so the sides total 49.
TEST_P(PrismTest, FacesCoverTheOutlineAndFaceOutwards) {
  const std::vector<UV>& outline = GetParam().outline;
  const std::size_t n = outline.size();
  ASSERT_EQ(faces.size(), n + 2);
  double sides = 0.0;
  for (std::size_t f = 0; f < faces.size(); ++f) {
    SCOPED_TRACE("face " + std::to_string(f));
    const host::Mesh mesh = faces[f]->tessellate(0.01);
    ASSERT_EQ(mesh.params.size(), mesh.vertices.size());
    ASSERT_EQ(mesh.normals.size(), mesh.vertices.size());
    double area = 0.0;
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
      const Point p = host::evaluate(*faces[f]->bspline, mesh.params[i][0], mesh.params[i][1]);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], mesh.vertices[i][c], 1e-9);
    }
    for (const auto& t : mesh.triangles) {
      const Point& a = mesh.vertices[static_cast<std::size_t>(t[0])];
      const Point& b = mesh.vertices[static_cast<std::size_t>(t[1])];
      const Point& c = mesh.vertices[static_cast<std::size_t>(t[2])];
      const Point normal = cross(sub(b, a), sub(c, a));
      const double twice = std::sqrt(dot(normal, normal));
      area += twice / 2;
      // |normal| is twice the triangle's area. If the stored normal has unit length, this allows
      // at most about 8° between the two (cos 8.1° ≈ 0.99).
      EXPECT_GT(dot(normal, mesh.normals[static_cast<std::size_t>(t[0])]), 0.99 * twice)
          << "triangles turn with the normal";
      const auto& pa = mesh.params[static_cast<std::size_t>(t[0])];
      const auto& pb = mesh.params[static_cast<std::size_t>(t[1])];
      const auto& pc = mesh.params[static_cast<std::size_t>(t[2])];
      EXPECT_GT((pb[0] - pa[0]) * (pc[1] - pa[1]) - (pc[0] - pa[0]) * (pb[1] - pa[1]), 0.0)
          << "triangles turn with u x v";
      // Outwards: a step along the normal from the triangle's middle leaves
      // the solid, a step against it enters.
      const Point middle{(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3,
                         (a[2] + b[2] + c[2]) / 3};
      for (const double step : {0.01, -0.01}) {
        Point q = middle;
        // Dividing by twice normalizes the step, so the point moves 0.01 along the facet normal.
        // It is then tested against the outline and against the open interval between the cap
        // heights.
        for (int k = 0; k < 3; ++k) q[k] += step * normal[k] / twice;
        const Point l = local(q);
        const bool in = inside(outline, {l[0], l[1]}) && l[2] > -1.0 && l[2] < 2.5;
        EXPECT_EQ(in, step < 0) << "step " << step;
      }
    }
    if (f < n) {
      sides += area;
    } else {
      EXPECT_NEAR(area, GetParam().area, 1e-9) << "a cap is the outline";
      for (const Point& v : mesh.vertices) EXPECT_NEAR(local(v)[2], f == n ? -1.0 : 2.5, 1e-9);
    }
  }
  double perimeter = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    perimeter += std::hypot(outline[(i + 1) % n][0] - outline[i][0],
                            outline[(i + 1) % n][1] - outline[i][1]);
  }
  EXPECT_NEAR(sides, perimeter * 3.5, 1e-9);
}

// An outline of n vertices gives 3n edges. Each contour is checked by joining the end of each
// curve, taken in traversal direction, to the start of the next. The shoelace sum over those
// endpoints must be positive. Every edge must appear in two faces' contours, and the face that
// lists it first must be its side 0.
TEST_P(PrismTest, EachFacesContourIsAClosedLoopOfItsEdgesCurves) {
  const std::size_t n = GetParam().outline.size();
  ASSERT_EQ(part->edges.size(), 3 * n);
  std::map<int, std::vector<int>> facesOf;  // edge id: the faces whose contours hold it
  for (host::Surface* s : faces) {
    ASSERT_EQ(s->contours.size(), 1u);
    const host::Contour& contour = s->contours[0];
    EXPECT_EQ(contour.traversal, PRO_CONTOUR_TRAV_EXTERNAL);
    // Each curve's end (in the contour's direction) is the next one's start.
    std::vector<std::array<Point, 2>> ends;
    for (const int id : contour.edgeIds) {
      facesOf[id].push_back(s->id);
      const host::Edge& e = *part->edge(id);
      const int side = e.sides[0].surfaceId == s->id ? 0 : 1;
      ASSERT_EQ(e.sides[side].surfaceId, s->id);
      ASSERT_TRUE(e.sides[side].uv.has_value());
      const host::BsplineCurve& c = *e.sides[side].uv;
      const Point first = host::evaluate(c, c.knots.front());
      const Point last = host::evaluate(c, c.knots.back());
      // Direction 1 swaps the curve's ends, so each pair holds start and end in the order the
      // contour runs.
      ends.push_back(e.sides[side].direction == 1 ? std::array<Point, 2>{last, first}
                                                  : std::array<Point, 2>{first, last});
    }
    double twiceArea = 0.0;
    for (std::size_t k = 0; k < ends.size(); ++k) {
      const Point& end = ends[k][1];
      const Point& next = ends[(k + 1) % ends.size()][0];
      EXPECT_NEAR(end[0], next[0], 1e-12) << "surface " << s->id << " curve " << k;
      EXPECT_NEAR(end[1], next[1], 1e-12) << "surface " << s->id << " curve " << k;
      twiceArea += ends[k][0][0] * end[1] - end[0] * ends[k][0][1];
    }
    EXPECT_GT(twiceArea, 0.0) << "outer contours turn counter-clockwise";
  }
  // Every edge bounds two faces, one on each side.
  for (const host::Edge& e : part->edges) {
    ASSERT_EQ(facesOf[e.id].size(), 2u) << "edge " << e.id;
    EXPECT_EQ(e.sides[0].surfaceId, facesOf[e.id][0]);
    EXPECT_EQ(e.sides[1].surfaceId, facesOf[e.id][1]);
  }
}

// Each outline appears in both orientations with the same expected area. The clockwise cases check
// that the builder orients faces the same way either way.
INSTANTIATE_TEST_SUITE_P(
    Outlines, PrismTest,
    ::testing::Values(OutlineCase{"Star", star(), 5 * 3.0 * 1.2 * std::sin(kPi / 5)},
                      OutlineCase{"StarClockwise", reversed(star()),
                                  5 * 3.0 * 1.2 * std::sin(kPi / 5)},
                      OutlineCase{"L", kL, 6.0}, OutlineCase{"LClockwise", reversed(kL), 6.0}),
    [](const ::testing::TestParamInfo<OutlineCase>& info) { return std::string(info.param.name); });

// Ignores the status; a failed count returns 0.
int intf_surface_count(ProIntfData* data) {
  int n = 0;
  ProIntfDataSurfaceCount(data, &n);
  return n;
}

// Only flags 3, surface_form 2 and curve_form 2 convert. Changing any one field, such as flags to
// 7 or 1, surface_form to 1 or curve_form to 0, makes the conversion fail.
TEST_F(PlateTest, ConvertsOnlyWithTheOptionsItAsksFor) {
  struct Case {
    ProIntfDataOptions options;
    bool converts;
  };
  const Case cases[] = {{{3u, 2, 2}, true},
                        {{7u, 2, 2}, false},
                        {{1u, 2, 2}, false},
                        {{3u, 1, 2}, false},
                        {{3u, 2, 0}, false}};
  for (const Case& c : cases) {
    ProIntfData* data = nullptr;
    ProIntfDataAlloc(&data);
    ProIntfDataOptions options = c.options;
    EXPECT_EQ(ProPartToProIntfData(part, &options, data) == PRO_TK_NO_ERROR, c.converts)
        << options.flags << " " << options.surface_form << " " << options.curve_form;
    ProIntfDataFree(data);
  }
}

// The plate's 8 faces lose 2 to the quilt, and the two extra records are added, for 6 + 2
// surfaces. The second extra is given id 4242 and false, so it carries no B-spline but takes
// faces[6]'s contour edge ids. Because of the quilt's null-entry flag, its member array begins
// with a null before the two faces.
TEST_F(PlateTest, CopiesAndNullQuiltEntriesAppearInTheInterfaceData) {
  part->addIntfSurface(*faces[5], faces[5]->id);
  host::IntfSurface& bare = part->addIntfSurface(*faces[6], 4242, false);
  EXPECT_EQ(bare.contours.size(), 1u);
  EXPECT_EQ(bare.contours[0].edgeIds, faces[6]->contours[0].edgeIds);
  part->addQuilt({faces[0], faces[1]}).intfNullEntry = true;
  ProIntfData* data = nullptr;
  ProIntfDataAlloc(&data);
  ProIntfDataOptions options{3u, 2, 2};
  ASSERT_EQ(ProPartToProIntfData(part, &options, data), PRO_TK_NO_ERROR);
  EXPECT_EQ(intf_surface_count(data), 6 + 2);
  ProQuiltdata* quilt = nullptr;
  ASSERT_EQ(ProIntfDataQuiltGet(data, 0, &quilt), PRO_TK_NO_ERROR);
  ProSurfacedata** members = nullptr;
  ProQuiltdataGet(quilt, &members);
  int n = 0;
  ProArraySizeGet(members, &n);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(members[0], nullptr);
  EXPECT_NE(members[1], nullptr);
  ProQuiltdataMemoryFree(quilt);
  ProIntfDataFree(data);
}

TEST(Refusals, ScriptedCallsFailAndLeaveTheArraysWithTheCaller) {
  host::HostSession session;
  ProCurvedata* curve = nullptr;
  ProCurvedataAlloc(&curve);
  // Call numbers count from 1: the second init and the first get are refused.
  session.refuseCall("ProBsplinedataInit", 2);
  session.refuseCall("ProBsplinedataGet", 1);
  double knots[4] = {0, 0, 1, 1};
  Pro3dPnt points[2] = {{0, 0, 0}, {1, 1, 0}};
  EXPECT_EQ(ProBsplinedataInit(1, knots, nullptr, points, 4, 2, curve), PRO_TK_NO_ERROR);
  double* k = nullptr;
  Pro3dPnt* p = nullptr;
  ProArrayAlloc(4, sizeof(double), 1, reinterpret_cast<ProArray*>(&k));
  ProArrayAlloc(2, sizeof(Pro3dPnt), 1, reinterpret_cast<ProArray*>(&p));
  k[2] = k[3] = 2.0;
  // The refused init must leave k and p with the caller, who frees them below. The record must
  // keep the curve from the first init, whose last knot is 1 rather than this one's 2.
  EXPECT_NE(ProBsplinedataInit(1, k, nullptr, p, 4, 2, curve), PRO_TK_NO_ERROR);
  EXPECT_EQ(session.callCount("ProBsplinedataInit"), 2);
  // Still ours to free; the record keeps its curve.
  EXPECT_EQ(ProArrayFree(reinterpret_cast<ProArray*>(&k)), PRO_TK_NO_ERROR);
  EXPECT_EQ(ProArrayFree(reinterpret_cast<ProArray*>(&p)), PRO_TK_NO_ERROR);
  int degree = 0;
  double* got = nullptr;
  EXPECT_NE(ProBsplinedataGet(curve, &degree, &got, nullptr, nullptr, nullptr, nullptr),
            PRO_TK_NO_ERROR);
  // The refused get leaves its output pointer untouched.
  EXPECT_EQ(got, nullptr);
  const host::BsplineCurve c = read_curve(curve);
  EXPECT_EQ(c.knots.back(), 1.0);
  ProCurvedataMemoryFree(curve);
  EXPECT_TRUE(session.unreleased().empty());
}

// The plate's 8 faces and the quilted box's 6 make 14 surfaces. The extra records are a copy of
// face 5 with the same id, face 6 under a fresh id and without a B-spline, and box face 0 as 321.
// Refusals at 3 and 4 make only the third and fourth inits return PRO_TK_GENERAL_ERROR, and only
// the first get fails.
TEST(SessionFileInterface, PlatesCopiesOptionsAndRefusals) {
  host::HostSession session;
  host::load_session_text(R"({
    "models": [{"name": "P", "type": "part",
      "shapes": [{"plate": {"min": [0, 0, 0], "max": [4, 4, 1], "hole_radius": 1}},
                 {"box": {"min": [0, 0, 0], "max": [1, 1, 1]}, "quilt": true, "quilt_null_entry": true}],
      "interface": {"options": [3, 2, 2],
                    "surfaces": [{"shape": 0, "face": 5, "id": "same"},
                                 {"shape": 0, "face": 6, "id": "new", "bspline": false},
                                 {"shape": 1, "face": 0, "id": 321}]}}],
    "refuse": {"ProBsplinedataInit": [3, 4], "ProBsplinedataGet": [1]}
  })",
                          "nurbs.json", session);
  const host::Model& m = session.models().front();
  ASSERT_EQ(m.surfaces.size(), 14u);
  EXPECT_EQ(m.surfaces[5].contours.size(), 2u);
  ASSERT_EQ(m.extraIntfSurfaces.size(), 3u);
  EXPECT_EQ(m.extraIntfSurfaces[0].id, m.surfaces[5].id);
  EXPECT_TRUE(m.extraIntfSurfaces[0].bspline.has_value());
  EXPECT_FALSE(m.extraIntfSurfaces[1].bspline.has_value());
  EXPECT_EQ(m.extraIntfSurfaces[1].contours[0].edgeIds, m.surfaces[6].contours[0].edgeIds);
  for (const host::Surface& s : m.surfaces) EXPECT_NE(m.extraIntfSurfaces[1].id, s.id);
  EXPECT_EQ(m.extraIntfSurfaces[2].id, 321);
  ASSERT_EQ(m.quilts.size(), 1u);
  EXPECT_TRUE(m.quilts[0].intfNullEntry);

  ProCurvedata* curve = nullptr;
  ProCurvedataAlloc(&curve);
  double knots[4] = {0, 0, 1, 1};
  Pro3dPnt points[2] = {{0, 0, 0}, {1, 1, 0}};
  std::vector<ProError> statuses;
  for (int i = 0; i < 5; ++i) {
    statuses.push_back(ProBsplinedataInit(1, knots, nullptr, points, 4, 2, curve));
  }
  EXPECT_EQ(statuses, (std::vector<ProError>{0, 0, PRO_TK_GENERAL_ERROR, PRO_TK_GENERAL_ERROR, 0}));
  int degree = 0;
  EXPECT_NE(ProBsplinedataGet(curve, &degree, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ProBsplinedataGet(curve, &degree, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ProCurvedataMemoryFree(curve);
  EXPECT_TRUE(session.unreleased().empty());
}

// The ids of the interface data's surface records, quilt members after the
// surface list, and the surface ids of its edges' two sides.
struct Converted {
  // Record ids in the order convert reads them.
  std::vector<int> surfaces;
  // For each edge record in order, the surface ids of its side 0 and side 1.
  std::vector<std::array<int, 2>> sides;
};

// Converts with the accepted options and reads the ids in a fixed order: surface records, then
// each quilt's members, then each edge's two side ids. Quilt and edge records are freed as soon as
// they have been read.
Converted convert(host::Model& part) {
  Converted c;
  ProIntfData* data = nullptr;
  ProIntfDataAlloc(&data);
  ProIntfDataOptions options{3u, 2, 2};
  EXPECT_EQ(ProPartToProIntfData(&part, &options, data), PRO_TK_NO_ERROR);
  auto add_surface = [&c](ProSurfacedata* record) {
    int id = 0;
    ProSurfacedataGet(record, nullptr, nullptr, nullptr, nullptr, nullptr, &id);
    c.surfaces.push_back(id);
  };
  int n = 0;
  ProIntfDataSurfaceCount(data, &n);
  for (int i = 0; i < n; ++i) {
    ProSurfacedata* record = nullptr;
    ProIntfDataSurfaceGet(data, i, &record);
    add_surface(record);
  }
  ProIntfDataQuiltCount(data, &n);
  for (int i = 0; i < n; ++i) {
    ProQuiltdata* quilt = nullptr;
    ProIntfDataQuiltGet(data, i, &quilt);
    ProSurfacedata** members = nullptr;
    ProQuiltdataGet(quilt, &members);
    int m = 0;
    ProArraySizeGet(members, &m);
    for (int k = 0; k < m; ++k) add_surface(members[k]);
    ProQuiltdataMemoryFree(quilt);
  }
  ProIntfDataEdgeCount(data, &n);
  for (int i = 0; i < n; ++i) {
    ProEdgedata* edge = nullptr;
    ProIntfDataEdgeGet(data, i, &edge);
    std::array<int, 2> ids{};
    ProEdgedataGet(edge, nullptr, ids.data(), nullptr, nullptr, nullptr);
    c.sides.push_back(ids);
    ProEdgedataMemoryFree(edge);
  }
  ProIntfDataFree(data);
  return c;
}

// Face 0 is renumbered to 900. Face 2, given no id, and the quilted box's face 1, given "new", get
// fresh ids. The copy of face 2 keeps face 2's original id, so after the first box's six faces it
// shows up as own[2]. The quilt follows as own[6..11], with own[7] replaced by its new id.
TEST(SessionFileInterface, RenumberedFacesCarryTheirNewIdsInRecordsAndOnEdgeSides) {
  host::HostSession session;
  // Box faces 0 and 2 share an edge: face 0 is its side 0, face 2 its side 1.
  host::load_session_text(R"({
    "models": [{"name": "P", "type": "part",
      "shapes": [{"box": {"min": [0, 0, 0], "max": [1, 1, 1]}},
                 {"box": {"min": [2, 0, 0], "max": [3, 1, 1]}, "quilt": true}],
      "interface": {"surfaces": [{"shape": 0, "face": 2, "id": "same"}],
                    "renumber": [{"shape": 0, "face": 0, "id": 900},
                                 {"shape": 0, "face": 2},
                                 {"shape": 1, "face": 1, "id": "new"}]}}],
    "current_model": "P"
  })",
                          "renumber.json", session);
  host::Model& m = *session.currentModel();
  const std::vector<int> own = [&] {
    std::vector<int> ids;
    for (const host::Surface& s : m.surfaces) ids.push_back(s.id);
    return ids;
  }();
  ASSERT_EQ(m.intfRenumbered.size(), 3u);
  // own[7] is face 1 of the second box, whose faces follow the first box's six.
  const int face0 = own[0], face2 = own[2], quiltFace1 = own[7];
  EXPECT_EQ(m.intfRenumbered.at(face0), 900);
  const int new2 = m.intfRenumbered.at(face2);
  const int newQuilt = m.intfRenumbered.at(quiltFace1);
  for (const int id : {new2, newQuilt}) {
    EXPECT_EQ(std::count(own.begin(), own.end(), id), 0) << "a new id names no surface";
    EXPECT_EQ(m.edge(id), nullptr) << "a new id names no edge";
  }
  EXPECT_NE(new2, newQuilt);

  const Converted c = convert(m);
  std::vector<int> expected = {900, own[1], new2, own[3], own[4], own[5], face2};
  expected.insert(expected.end(), own.begin() + 6, own.end());
  expected[8] = newQuilt;  // the quilt's face 1, after the surface list
  EXPECT_EQ(c.surfaces, expected) << "the copy keeps the id it was given";

  // Maps a part surface id to the id it is converted under, leaving ids that were not renumbered
  // as they are.
  const auto renumbered = [&](int id) {
    const auto it = m.intfRenumbered.find(id);
    return it == m.intfRenumbered.end() ? id : it->second;
  };
  ASSERT_EQ(c.sides.size(), m.edges.size());
  int shared = 0;
  for (std::size_t i = 0; i < c.sides.size(); ++i) {
    EXPECT_EQ(c.sides[i][0], renumbered(m.edges[i].sides[0].surfaceId)) << "edge " << i;
    EXPECT_EQ(c.sides[i][1], renumbered(m.edges[i].sides[1].surfaceId)) << "edge " << i;
    if (c.sides[i] == std::array<int, 2>{900, new2}) ++shared;
  }
  EXPECT_EQ(shared, 1) << "the edge of faces 0 and 2 carries both new ids";
  // The part's own edges keep naming the part's surfaces.
  for (const host::Edge& e : m.edges) EXPECT_NE(e.sides[0].surfaceId, 900);
}

// Each text gets a fresh session, so one rejection cannot affect the next. Among them: an
// interface surface with no shapes, a refusal at call 0, face 1 renumbered twice, and face 6 on a
// box whose faces are 0 to 5.
TEST(SessionFileInterface, RejectsWhatCannotBe) {
  const char* const bad[] = {
      R"({"models": [{"name": "P", "type": "part", "shapes": [{"plate": {"min": [0,0,0], "max": [2,2,1], "hole_radius": 1}}]}]})",
      R"({"models": [{"name": "P", "type": "part", "shapes": [{"box": {"min": [0,0,0], "max": [1,1,1]}, "quilt_null_entry": true}]}]})",
      R"({"models": [{"name": "P", "type": "part", "interface": {"surfaces": [{"shape": 0, "face": 0}]}}]})",
      R"({"models": [{"name": "A", "type": "assembly", "interface": {"fails": true}}]})",
      R"({"refuse": {"ProBsplinedataInit": [0]}})",
      R"({"refuse": {"ProArrayAlloc": [1]}})",
      R"({"models": [{"name": "P", "type": "part", "shapes": [{"box": {"min": [0,0,0], "max": [1,1,1]}}], "interface": {"renumber": [{"shape": 0, "face": 1, "id": "same"}]}}]})",
      R"({"models": [{"name": "P", "type": "part", "shapes": [{"box": {"min": [0,0,0], "max": [1,1,1]}}], "interface": {"renumber": [{"shape": 0, "face": 0, "id": 2}]}}]})",
      R"({"models": [{"name": "P", "type": "part", "shapes": [{"box": {"min": [0,0,0], "max": [1,1,1]}}], "interface": {"renumber": [{"shape": 0, "face": 1}, {"shape": 0, "face": 1, "id": 50}]}}]})",
      R"({"models": [{"name": "P", "type": "part", "shapes": [{"box": {"min": [0,0,0], "max": [1,1,1]}}], "interface": {"renumber": [{"shape": 0, "face": 6}]}}]})",
  };
  for (const char* text : bad) {
    host::HostSession session;
    EXPECT_THROW(host::load_session_text(text, "bad.json", session), host::SessionFileError)
        << text;
  }
}

}  // namespace
