// Built-in shapes of the host session: boxes, prisms, plates and cylinders
// with their B-spline surfaces, contours, edges with UV curves, and
// tessellations that all agree, so that a model can be built without
// hand-written numbers.
#include "HostSession.h"

#include <algorithm>
#include <array>
#include <deque>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace host {
namespace {

constexpr double kPi = 3.14159265358979323846;
const double kHalfRoot2 = square_root(0.5);
const double kRoot2 = square_root(2.0);

BsplineCurve line_curve(const Point& a, const Point& b) {
  BsplineCurve c;
  c.degree = 1;
  c.knots = {0.0, 0.0, 1.0, 1.0};
  c.points = {a, b};
  return c;
}

BsplineCurve uv_line(const UV& a, const UV& b) {
  return line_curve({a[0], a[1], 0.0}, {b[0], b[1], 0.0});
}

// Half circle from angle start to start + pi as a rational quadratic, mapped
// through f (an affine map of the unit circle's plane).
template <class F>
BsplineCurve half_circle(double start, F f) {
  BsplineCurve c;
  c.degree = 2;
  c.knots = {0.0, 0.0, 0.0, 0.5, 0.5, 1.0, 1.0, 1.0};
  c.weights = {1.0, kHalfRoot2, 1.0, kHalfRoot2, 1.0};
  const double local[5][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
  const double cs = cosine(start);
  const double sn = sine(start);
  for (const auto& p : local) {
    c.points.push_back(f(p[0] * cs - p[1] * sn, p[0] * sn + p[1] * cs));
  }
  return c;
}

// The whole circle from angle 0 round to 2 pi, four quarters as above.
template <class F>
BsplineCurve full_circle(F f) {
  BsplineCurve c;
  c.degree = 2;
  c.knots = {0.0, 0.0, 0.0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1.0, 1.0, 1.0};
  c.weights = {1.0, kHalfRoot2, 1.0, kHalfRoot2, 1.0, kHalfRoot2, 1.0, kHalfRoot2, 1.0};
  const double local[9][2] = {{1, 0},   {1, 1},  {0, 1},  {-1, 1}, {-1, 0},
                              {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
  for (const auto& p : local) c.points.push_back(f(p[0], p[1]));
  return c;
}

// Parameter of the half circle above at an angle phi (0 to pi) past its
// start: each quarter is a standard rational quadratic arc.
double half_circle_parameter(double phi) {
  const int quarter = phi < kPi / 2 ? 0 : 1;
  const double s = tangent((phi - quarter * kPi / 2) / 2);
  const double t = s * kRoot2 / (1.0 + s * (kRoot2 - 1.0));
  return (quarter + t) / 2;
}

// The same for the whole circle at an angle phi (0 to 2 pi).
double full_circle_parameter(double phi) {
  return phi < kPi ? half_circle_parameter(phi) / 2 : 0.5 + half_circle_parameter(phi - kPi) / 2;
}

// Segments per half circle so that no chord is further than h from the arc.
int half_circle_segments(double radius, double h) {
  const double ratio = h / radius;
  if (ratio >= 1.0) return 2;
  const double n = std::ceil(kPi / (2.0 * arc_cosine(1.0 - ratio)));
  return static_cast<int>(std::clamp(n, 2.0, 4096.0));
}

void transform_curve(BsplineCurve& c, const Matrix& m) {
  for (Point& p : c.points) p = transform_point(p, m);
}

BsplineSurface bilinear(const Point& o, const Point& u, const Point& v) {
  BsplineSurface s;
  s.uKnots = {0.0, 0.0, 1.0, 1.0};
  s.vKnots = {0.0, 0.0, 1.0, 1.0};
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      s.points.push_back(
          {o[0] + i * u[0] + j * v[0], o[1] + i * u[1] + j * v[1], o[2] + i * u[2] + j * v[2]});
    }
  }
  return s;
}

Point cross(const Point& a, const Point& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// A round wall over an arc of the plane z = 0, u along the arc, v from
// height zAtV0 to zAtV1; then placed.
BsplineSurface wall_surface(const BsplineCurve& arc, double zAtV0, double zAtV1,
                            const Matrix& placement) {
  BsplineSurface bs;
  bs.uDegree = 2;
  bs.vDegree = 1;
  bs.uKnots = arc.knots;
  bs.vKnots = {0.0, 0.0, 1.0, 1.0};
  for (std::size_t i = 0; i < arc.points.size(); ++i) {
    for (const double z : {zAtV0, zAtV1}) {
      bs.points.push_back(transform_point({arc.points[i][0], arc.points[i][1], z}, placement));
      bs.weights.push_back(arc.weights[i]);
    }
  }
  return bs;
}

// Half a cylinder of radius r about (cx, cy) from angle start to start + pi,
// u with the angle, v from height zAtV0 to zAtV1; then placed.
BsplineSurface half_cylinder_surface(double cx, double cy, double r, double zAtV0, double zAtV1,
                                     double start, const Matrix& placement) {
  const BsplineCurve arc = half_circle(start, [&](double x, double y) {
    return Point{cx + r * x, cy + r * y, 0.0};
  });
  return wall_surface(arc, zAtV0, zAtV1, placement);
}

// A planar face o + s u + t v for s and t from 0 to 1, then placed, u x v
// pointing out of the solid; two triangles tessellate it.
ProSurfaceHandle& add_plane(ProMdlHandle& m, int featureId, const Point& o, const Point& u,
                            const Point& v, const Matrix& placement) {
  ProSurfaceHandle& s = m.surfaces.emplace_back();
  s.model = &m;
  s.id = m.nextId++;
  s.featureId = featureId;
  s.type = PRO_SRF_PLANE;
  BsplineSurface bs = bilinear(o, u, v);
  for (Point& p : bs.points) p = transform_point(p, placement);
  s.bspline = bs;
  const Point normal = transform_direction(cross(u, v), placement);
  s.tessellate = [bs, normal](double) {
    Mesh m;
    const UV uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const UV& p : uvs) {
      m.vertices.push_back(evaluate(bs, p[0], p[1]));
      m.normals.push_back(normal);
      m.params.push_back(p);
    }
    m.triangles = {{0, 1, 2}, {0, 2, 3}};
    return m;
  };
  return s;
}

// A corner of a planar face's contour: the solid's corner by number, and
// where it lies in the face's (u, v).
struct ContourCorner {
  int corner;
  UV uv;
};

// Straight edges of a solid by the numbers of the corners they join.
using StraightEdges = std::map<std::pair<int, int>, ProEdgeHandle*>;

// The outer contour of a planar face through its corners in order (counter-
// clockwise in its (u, v)), with straight edges between them. An edge runs
// from its lower-numbered corner; the first face to reach it is its side 0,
// the second its side 1; each side's UV curve runs with the edge, and the
// side's direction is 1 where the contour runs against it. corner(number)
// gives a corner before placement.
template <class Corner>
void add_straight_contour(ProMdlHandle& m, StraightEdges& edgeOf, ProSurfaceHandle& s,
                          const std::vector<ContourCorner>& loop, Corner corner,
                          const Matrix& placement) {
  ProContourHandle& contour = s.contours.emplace_back();
  contour.surface = &s;
  contour.traversal = PRO_CONTOUR_TRAV_EXTERNAL;
  for (std::size_t k = 0; k < loop.size(); ++k) {
    const ContourCorner& a = loop[k];
    const ContourCorner& b = loop[(k + 1) % loop.size()];
    const auto key = std::make_pair(std::min(a.corner, b.corner), std::max(a.corner, b.corner));
    ProEdgeHandle*& e = edgeOf[key];
    int side = 1;
    if (!e) {
      e = &m.edges.emplace_back();
      e->id = m.nextId++;
      e->xyz = line_curve(transform_point(corner(key.first), placement),
                          transform_point(corner(key.second), placement));
      side = 0;
    }
    const bool along = a.corner < b.corner;
    e->sides[side].surfaceId = s.id;
    e->sides[side].direction = along ? 0 : 1;
    e->sides[side].uv = along ? uv_line(a.uv, b.uv) : uv_line(b.uv, a.uv);
    contour.edgeIds.push_back(e->id);
  }
}

// A contour of the face through the edges of those ids.
void add_contour(ProSurfaceHandle& s, int traversal, std::vector<int> ids) {
  ProContourHandle& c = s.contours.emplace_back();
  c.surface = &s;
  c.traversal = traversal;
  c.edgeIds = std::move(ids);
}

// The edges of a round wall of radius r about (cx, cy), split into the half
// A (angle 0 to pi) and the half B (pi to 2 pi), whose v runs from height
// z[0] to height z[1], between the faces caps[0] (at v = 0) and caps[1]:
// for each end the arcs of A and of B, then the seams at 0 and pi, and the
// contours of both halves. capUv(start, v) is the arc in the cap's (u, v).
// Returns the arcs' edge ids by end and half, for the caps' contours.
struct RoundWall {
  double cx, cy, r;
  double z[2];
  ProSurfaceHandle* halves[2];
  ProSurfaceHandle* caps[2];
};

ProEdgeHandle& new_edge(std::deque<ProEdgeHandle>& edges, int& nextId, BsplineCurve xyz) {
  ProEdgeHandle& e = edges.emplace_back();
  e.id = nextId++;
  e.xyz = std::move(xyz);
  return e;
}

void set_side(ProEdgeHandle& e, int side, const ProSurfaceHandle& s, int direction,
              BsplineCurve uv) {
  e.sides[side].surfaceId = s.id;
  e.sides[side].direction = direction;
  e.sides[side].uv = std::move(uv);
}

template <class CapUv>
std::array<std::array<int, 2>, 2> add_round_wall_edges(std::deque<ProEdgeHandle>& edges,
                                                       int& nextId, const RoundWall& w,
                                                       const Matrix& placement, CapUv capUv) {
  ProSurfaceHandle& A = *w.halves[0];
  ProSurfaceHandle& B = *w.halves[1];

  // Arcs run with the angle. A half's contour runs along its arc at v = 0
  // and against the one at v = 1.
  std::array<std::array<int, 2>, 2> arcs{};
  for (int v = 0; v < 2; ++v) {
    for (int half = 0; half < 2; ++half) {
      const double start = half * kPi;
      BsplineCurve xyz = half_circle(start, [&](double x, double y) {
        return Point{w.cx + w.r * x, w.cy + w.r * y, w.z[v]};
      });
      transform_curve(xyz, placement);
      ProEdgeHandle& e = new_edge(edges, nextId, std::move(xyz));
      set_side(e, 0, *w.halves[half], v,
               uv_line({0, static_cast<double>(v)}, {1, static_cast<double>(v)}));
      set_side(e, 1, *w.caps[v], 1 - v, capUv(start, v));
      arcs[v][half] = e.id;
    }
  }
  auto seam = [&](double angle) {
    const Point p{w.cx + w.r * cosine(angle), w.cy + w.r * sine(angle), w.z[0]};
    return line_curve(transform_point(p, placement),
                      transform_point({p[0], p[1], w.z[1]}, placement));
  };
  ProEdgeHandle& seam0 = new_edge(edges, nextId, seam(0.0));
  set_side(seam0, 0, A, 1, uv_line({0, 0}, {0, 1}));
  set_side(seam0, 1, B, 0, uv_line({1, 0}, {1, 1}));
  ProEdgeHandle& seamPi = new_edge(edges, nextId, seam(kPi));
  set_side(seamPi, 0, A, 0, uv_line({1, 0}, {1, 1}));
  set_side(seamPi, 1, B, 1, uv_line({0, 0}, {0, 1}));

  add_contour(A, PRO_CONTOUR_TRAV_EXTERNAL, {arcs[0][0], seamPi.id, arcs[1][0], seam0.id});
  add_contour(B, PRO_CONTOUR_TRAV_EXTERNAL, {arcs[0][1], seam0.id, arcs[1][1], seamPi.id});
  return arcs;
}

}  // namespace
}  // namespace host

using namespace host;

std::vector<ProSurfaceHandle*> ProMdlHandle::addBox(const Point& min, const Point& max,
                                                    const Matrix& placement) {
  Feature& feature = addFeature(kSolidFeatureType);
  const int featureId = feature.id;
  const Point size{max[0] - min[0], max[1] - min[1], max[2] - min[2]};
  auto corner = [&](int index) {
    return Point{index & 1 ? max[0] : min[0], index & 2 ? max[1] : min[1],
                 index & 4 ? max[2] : min[2]};
  };
  // Each face: origin corner and the two corner bits that u and v step along,
  // chosen so that u x v points out of the box.
  struct FaceDef {
    int origin;
    int uBit;
    int vBit;
  };
  const FaceDef faces[6] = {{0, 4, 2}, {1, 2, 4}, {0, 1, 4}, {2, 4, 1}, {0, 2, 1}, {4, 1, 2}};
  auto axis_of = [](int bit) { return bit == 1 ? 0 : bit == 2 ? 1 : 2; };

  std::vector<ProSurfaceHandle*> result;
  for (const FaceDef& f : faces) {
    Point u{}, v{};
    u[axis_of(f.uBit)] = size[axis_of(f.uBit)];
    v[axis_of(f.vBit)] = size[axis_of(f.vBit)];
    result.push_back(&add_plane(*this, featureId, corner(f.origin), u, v, placement));
  }

  StraightEdges edgeOf;
  for (std::size_t fi = 0; fi < 6; ++fi) {
    const FaceDef& f = faces[fi];
    std::vector<ContourCorner> loop;
    for (const UV& p : {UV{0, 0}, UV{1, 0}, UV{1, 1}, UV{0, 1}}) {
      loop.push_back({f.origin | (p[0] > 0.5 ? f.uBit : 0) | (p[1] > 0.5 ? f.vBit : 0), p});
    }
    add_straight_contour(*this, edgeOf, *result[fi], loop, corner, placement);
  }
  return result;
}

std::vector<ProSurfaceHandle*> ProMdlHandle::addPrism(const std::vector<UV>& outline, double z0,
                                                      double z1, const Matrix& placement) {
  const std::string fault = polygon_fault(outline);
  if (!fault.empty()) throw std::invalid_argument(fault);
  if (!std::isfinite(z0) || !std::isfinite(z1) || z0 == z1) {
    throw std::invalid_argument("a prism needs two different finite heights");
  }
  std::vector<UV> points = outline;
  if (twice_area(points) < 0) std::reverse(points.begin(), points.end());
  const int n = static_cast<int>(points.size());
  const double lo = std::min(z0, z1);
  const double hi = std::max(z0, z1);
  UV low = points[0], high = points[0];
  for (const UV& p : points) {
    for (int c = 0; c < 2; ++c) {
      low[c] = std::min(low[c], p[c]);
      high[c] = std::max(high[c], p[c]);
    }
  }
  const double w = high[0] - low[0];
  const double d = high[1] - low[1];
  Feature& feature = addFeature(kSolidFeatureType);
  const int featureId = feature.id;
  // Corner k is outline point k at the bottom, corner n + k the same point
  // at the top.
  auto corner = [&](int index) {
    const UV& p = points[static_cast<std::size_t>(index % n)];
    return Point{p[0], p[1], index < n ? lo : hi};
  };

  // Sides: u along the outline's edge, v upwards; the outline now runs
  // counter-clockwise, so u x v points out.
  std::vector<ProSurfaceHandle*> result;
  for (int i = 0; i < n; ++i) {
    const UV& a = points[static_cast<std::size_t>(i)];
    const UV& b = points[static_cast<std::size_t>((i + 1) % n)];
    result.push_back(&add_plane(*this, featureId, {a[0], a[1], lo}, {b[0] - a[0], b[1] - a[1], 0},
                                {0, 0, hi - lo}, placement));
  }
  // Bottom and top over the bounding rectangle, as the box's: below u along
  // y and v along x, above u along x and v along y.
  ProSurfaceHandle& bottom =
      add_plane(*this, featureId, {low[0], low[1], lo}, {0, d, 0}, {w, 0, 0}, placement);
  ProSurfaceHandle& top =
      add_plane(*this, featureId, {low[0], low[1], hi}, {w, 0, 0}, {0, d, 0}, placement);
  auto on_cap = [=](const UV& p, bool isTop) {
    const double x = (p[0] - low[0]) / w;
    const double y = (p[1] - low[1]) / d;
    return isTop ? UV{x, y} : UV{y, x};
  };
  // The caps are the outline's triangles; the bottom's (u, v) runs the
  // other way round, so its triangles are turned.
  const std::vector<std::array<int, 3>> triangles = triangulate(points);
  for (const bool isTop : {false, true}) {
    Mesh mesh;
    const Point normal = transform_direction({0.0, 0.0, isTop ? 1.0 : -1.0}, placement);
    for (const UV& p : points) {
      mesh.vertices.push_back(transform_point({p[0], p[1], isTop ? hi : lo}, placement));
      mesh.normals.push_back(normal);
      mesh.params.push_back(on_cap(p, isTop));
    }
    for (const auto& t : triangles) {
      mesh.triangles.push_back(isTop ? t : std::array<int, 3>{t[0], t[2], t[1]});
    }
    (isTop ? top : bottom).tessellate = [mesh](double) { return mesh; };
  }

  StraightEdges edgeOf;
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    add_straight_contour(*this, edgeOf, *result[static_cast<std::size_t>(i)],
                         {{i, {0, 0}}, {j, {1, 0}}, {n + j, {1, 1}}, {n + i, {0, 1}}}, corner,
                         placement);
  }
  std::vector<ContourCorner> loop;
  for (int k = n - 1; k >= 0; --k) {
    loop.push_back({k, on_cap(points[static_cast<std::size_t>(k)], false)});
  }
  add_straight_contour(*this, edgeOf, bottom, loop, corner, placement);
  loop.clear();
  for (int k = 0; k < n; ++k) {
    loop.push_back({n + k, on_cap(points[static_cast<std::size_t>(k)], true)});
  }
  add_straight_contour(*this, edgeOf, top, loop, corner, placement);
  result.push_back(&bottom);
  result.push_back(&top);
  return result;
}

std::vector<ProSurfaceHandle*> ProMdlHandle::addCylinder(double radius, double height,
                                                         const Matrix& placement, bool seamSide) {
  Feature& feature = addFeature(kSolidFeatureType);
  const int featureId = feature.id;
  const double r = radius;
  const double hgt = height;

  auto new_surface = [&](ProSrftype type) -> ProSurfaceHandle& {
    ProSurfaceHandle& s = surfaces.emplace_back();
    s.model = this;
    s.id = nextId++;
    s.featureId = featureId;
    s.type = type;
    return s;
  };

  // The side: two half-cylinder faces, A from angle 0 to pi and B from pi to
  // 2 pi; or one face round the whole circle from angle 0.
  const double span = seamSide ? 2 * kPi : kPi;
  ProSurfaceHandle* sides[2] = {nullptr, nullptr};
  for (int half = 0; half < (seamSide ? 1 : 2); ++half) {
    const double start = half * kPi;
    ProSurfaceHandle& s = new_surface(PRO_SRF_CYLINDER);
    s.bspline = seamSide ? wall_surface(full_circle([r](double x, double y) {
                                          return Point{r * x, r * y, 0.0};
                                        }),
                                        0.0, hgt, placement)
                         : half_cylinder_surface(0.0, 0.0, r, 0.0, hgt, start, placement);
    s.tessellate = [r, hgt, start, span, seamSide, placement](double h) {
      const int n = half_circle_segments(r, h) * (seamSide ? 2 : 1);
      Mesh m;
      m.vertices.reserve(2 * (n + 1));
      m.normals.reserve(2 * (n + 1));
      m.params.reserve(2 * (n + 1));
      for (int k = 0; k <= n; ++k) {
        const double phi = span * k / n;
        const double angle = start + phi;
        const double u = seamSide ? full_circle_parameter(phi) : half_circle_parameter(phi);
        const Point radial{cosine(angle), sine(angle), 0.0};
        const Point normal = transform_direction(radial, placement);
        for (int j = 0; j < 2; ++j) {
          m.vertices.push_back(transform_point({r * radial[0], r * radial[1], j * hgt}, placement));
          m.normals.push_back(normal);
          m.params.push_back({u, static_cast<double>(j)});
        }
      }
      m.triangles.reserve(2 * n);
      for (int k = 0; k < n; ++k) {
        const int a = 2 * k, b = 2 * (k + 1), c = 2 * (k + 1) + 1, d = 2 * k + 1;
        m.triangles.push_back({a, b, c});
        m.triangles.push_back({a, c, d});
      }
      return m;
    };
    sides[half] = &s;
  }

  // Caps: planes over the square around the circle; the top's u runs along x,
  // the bottom's along y, so that u x v points out of the solid.
  ProSurfaceHandle* caps[2];  // bottom, top
  for (int top = 0; top < 2; ++top) {
    ProSurfaceHandle& s = new_surface(PRO_SRF_PLANE);
    const double z = top ? hgt : 0.0;
    const Point o{-r, -r, z};
    const Point u = top ? Point{2 * r, 0, 0} : Point{0, 2 * r, 0};
    const Point v = top ? Point{0, 2 * r, 0} : Point{2 * r, 0, 0};
    BsplineSurface bs = bilinear(o, u, v);
    for (Point& p : bs.points) p = transform_point(p, placement);
    s.bspline = bs;
    const Point normal = transform_direction({0.0, 0.0, top ? 1.0 : -1.0}, placement);
    s.tessellate = [r, z, top, normal, placement](double h) {
      const int n = 2 * half_circle_segments(r, h);
      Mesh m;
      m.vertices.push_back(transform_point({0.0, 0.0, z}, placement));
      m.normals.push_back(normal);
      m.params.push_back({0.5, 0.5});
      for (int k = 0; k < n; ++k) {
        const double angle = 2 * kPi * k / n;
        const double x = cosine(angle), y = sine(angle);
        m.vertices.push_back(transform_point({r * x, r * y, z}, placement));
        m.normals.push_back(normal);
        m.params.push_back(top ? UV{0.5 + 0.5 * x, 0.5 + 0.5 * y}
                               : UV{0.5 + 0.5 * y, 0.5 + 0.5 * x});
      }
      for (int k = 0; k < n; ++k) {
        const int a = 1 + k, b = 1 + (k + 1) % n;
        if (top) {
          m.triangles.push_back({0, a, b});
        } else {
          m.triangles.push_back({0, b, a});
        }
      }
      return m;
    };
    caps[top] = &s;
  }

  // The circle at unit radius in a cap's (u, v).
  auto on_cap = [](bool top) {
    return [top](double x, double y) {
      return top ? Point{0.5 + 0.5 * x, 0.5 + 0.5 * y, 0.0}
                 : Point{0.5 + 0.5 * y, 0.5 + 0.5 * x, 0.0};
    };
  };
  ProSurfaceHandle& bottom = *caps[0];
  ProSurfaceHandle& topCap = *caps[1];
  if (!seamSide) {
    ProSurfaceHandle& A = *sides[0];
    ProSurfaceHandle& B = *sides[1];
    const RoundWall wall{0.0, 0.0, r, {0.0, hgt}, {&A, &B}, {&bottom, &topCap}};
    const auto arcs = add_round_wall_edges(
        edges, nextId, wall, placement,
        [&](double start, int v) { return half_circle(start, on_cap(v == 1)); });
    add_contour(topCap, PRO_CONTOUR_TRAV_EXTERNAL, {arcs[1][0], arcs[1][1]});
    add_contour(bottom, PRO_CONTOUR_TRAV_EXTERNAL, {arcs[0][1], arcs[0][0]});
    return {&A, &B, &bottom, &topCap};
  }

  // One side face: each end's circle is one edge, run with the angle, and
  // the seam at angle 0 has both its sides on the side face, at u = 1 where
  // the contour runs up along it and at u = 0 where it runs down.
  ProSurfaceHandle& side = *sides[0];
  int circles[2];
  for (int v = 0; v < 2; ++v) {
    BsplineCurve xyz = full_circle([&](double x, double y) {
      return Point{r * x, r * y, v * hgt};
    });
    transform_curve(xyz, placement);
    ProEdgeHandle& e = new_edge(edges, nextId, std::move(xyz));
    set_side(e, 0, side, v, uv_line({0, static_cast<double>(v)}, {1, static_cast<double>(v)}));
    set_side(e, 1, *caps[v], 1 - v, full_circle(on_cap(v == 1)));
    circles[v] = e.id;
  }
  ProEdgeHandle& seam = new_edge(edges, nextId,
                                 line_curve(transform_point({r, 0.0, 0.0}, placement),
                                            transform_point({r, 0.0, hgt}, placement)));
  set_side(seam, 0, side, 0, uv_line({1, 0}, {1, 1}));
  set_side(seam, 1, side, 1, uv_line({0, 0}, {0, 1}));
  add_contour(side, PRO_CONTOUR_TRAV_EXTERNAL, {circles[0], seam.id, circles[1], seam.id});
  add_contour(topCap, PRO_CONTOUR_TRAV_EXTERNAL, {circles[1]});
  add_contour(bottom, PRO_CONTOUR_TRAV_EXTERNAL, {circles[0]});
  return {&side, &bottom, &topCap};
}

std::vector<ProSurfaceHandle*> ProMdlHandle::addPlate(const Point& min, const Point& max,
                                                      double holeRadius, const Matrix& placement) {
  std::vector<ProSurfaceHandle*> faces = addBox(min, max, placement);
  ProSurfaceHandle& bottom = *faces[4];  // u along y, v along x
  ProSurfaceHandle& top = *faces[5];     // u along x, v along y
  const double r = holeRadius;
  const double w = max[0] - min[0];
  const double d = max[1] - min[1];
  const double cx = min[0] + w / 2;
  const double cy = min[1] + d / 2;
  const double z0 = min[2];
  const double z1 = max[2];
  const double hgt = z1 - z0;

  // The hole: two half-cylinder faces, u with the angle, v from the top
  // down, so that u x v points into the hole, away from the material.
  ProSurfaceHandle* walls[2];
  for (int half = 0; half < 2; ++half) {
    const double start = half * kPi;
    ProSurfaceHandle& s = surfaces.emplace_back();
    s.model = this;
    s.id = nextId++;
    s.featureId = top.featureId;
    s.type = PRO_SRF_CYLINDER;
    s.bspline = half_cylinder_surface(cx, cy, r, z1, z1 - hgt, start, placement);
    s.tessellate = [r, cx, cy, z1, hgt, start, placement](double h) {
      const int n = half_circle_segments(r, h);
      Mesh m;
      for (int k = 0; k <= n; ++k) {
        const double phi = kPi * k / n;
        const double angle = start + phi;
        const double u = half_circle_parameter(phi);
        const Point radial{cosine(angle), sine(angle), 0.0};
        const Point normal = transform_direction({-radial[0], -radial[1], 0.0}, placement);
        for (int j = 0; j < 2; ++j) {
          m.vertices.push_back(
              transform_point({cx + r * radial[0], cy + r * radial[1], z1 - j * hgt}, placement));
          m.normals.push_back(normal);
          m.params.push_back({u, static_cast<double>(j)});
        }
      }
      for (int k = 0; k < n; ++k) {
        const int a = 2 * k, b = 2 * (k + 1), c = 2 * (k + 1) + 1, e = 2 * k + 1;
        m.triangles.push_back({a, b, c});
        m.triangles.push_back({a, c, e});
      }
      return m;
    };
    walls[half] = &s;
  }

  // Top and bottom: the ring between the hole and the outline, with a
  // sample at each corner of the outline so that the ring covers the face.
  auto ring = [=](bool isTop) {
    const Point normal = transform_direction({0.0, 0.0, isTop ? 1.0 : -1.0}, placement);
    const double z = isTop ? z1 : z0;
    return [=](double h) {
      std::vector<double> angles;
      const int n = 2 * half_circle_segments(r, h);
      for (int k = 0; k < n; ++k) angles.push_back(2 * kPi * k / n);
      const double corner = arc_tangent2(d, w);
      for (const double a : {corner, kPi - corner, kPi + corner, 2 * kPi - corner}) {
        angles.push_back(a);
      }
      std::sort(angles.begin(), angles.end());
      Mesh m;
      auto add = [&](double x, double y) {
        m.vertices.push_back(transform_point({x, y, z}, placement));
        m.normals.push_back(normal);
        const double u = (x - (cx - w / 2)) / w;
        const double v = (y - (cy - d / 2)) / d;
        m.params.push_back(isTop ? UV{u, v} : UV{v, u});
      };
      for (const double a : angles) {
        const double c = cosine(a), sn = sine(a);
        const double reach = std::min(std::abs(c) > 1e-12 ? w / 2 / std::abs(c) : 1e300,
                                      std::abs(sn) > 1e-12 ? d / 2 / std::abs(sn) : 1e300);
        add(cx + r * c, cy + r * sn);
        add(cx + reach * c, cy + reach * sn);
      }
      const int count = static_cast<int>(angles.size());
      for (int k = 0; k < count; ++k) {
        const int in0 = 2 * k, out0 = 2 * k + 1;
        const int in1 = 2 * ((k + 1) % count), out1 = in1 + 1;
        if (isTop) {
          m.triangles.push_back({in0, out0, out1});
          m.triangles.push_back({in0, out1, in1});
        } else {
          m.triangles.push_back({in0, out1, out0});
          m.triangles.push_back({in0, in1, out1});
        }
      }
      return m;
    };
  };
  top.tessellate = ring(true);
  bottom.tessellate = ring(false);

  auto face_arc = [=](double start, bool isTop) {
    return half_circle(start, [=](double x, double y) {
      const double u = 0.5 + r * x / w;
      const double v = 0.5 + r * y / d;
      return isTop ? Point{u, v, 0.0} : Point{v, u, 0.0};
    });
  };
  ProSurfaceHandle& A = *walls[0];
  ProSurfaceHandle& B = *walls[1];
  // A wall's v runs from the top down; the top face's hole runs against the
  // angle (its material on the left) and the bottom face's, seen in its
  // swapped (u, v), with it.
  const RoundWall wall{cx, cy, r, {z1, z0}, {&A, &B}, {&top, &bottom}};
  const auto arcs = add_round_wall_edges(
      edges, nextId, wall, placement, [&](double start, int v) { return face_arc(start, v == 0); });
  add_contour(top, PRO_CONTOUR_TRAV_INTERNAL, {arcs[0][0], arcs[0][1]});
  add_contour(bottom, PRO_CONTOUR_TRAV_INTERNAL, {arcs[1][0], arcs[1][1]});
  faces.push_back(&A);
  faces.push_back(&B);
  return faces;
}

IntfSurface& ProMdlHandle::addIntfSurface(const ProSurfaceHandle& of, int id, bool bspline) {
  IntfSurface& extra = extraIntfSurfaces.emplace_back();
  extra.id = id;
  if (bspline) extra.bspline = of.bspline;
  for (const ProContourHandle& c : of.contours) {
    ProContourHandle copy;
    copy.traversal = c.traversal;
    copy.edgeIds = c.edgeIds;
    extra.contours.push_back(std::move(copy));
  }
  return extra;
}

ProSurfaceHandle& ProMdlHandle::addMeshSurface(const Mesh& mesh) {
  Feature& feature = addFeature(kSolidFeatureType);
  ProSurfaceHandle& s = surfaces.emplace_back();
  s.model = this;
  s.id = nextId++;
  s.featureId = feature.id;
  s.type = PRO_SRF_NONE;
  s.tessellate = [mesh](double) { return mesh; };
  return s;
}

ProFacetsetHandle& ProMdlHandle::addFacetSet(const std::vector<std::array<Point, 3>>& facets) {
  ProFacetsetHandle& set = facetSets.emplace_back();
  for (const auto& tri : facets) {
    ProFacetHandle& f = set.facets.emplace_back();
    for (int k = 0; k < 3; ++k) {
      ProFacetvertexHandle& v = set.vertices.emplace_back();
      v.point = tri[k];
      f.vertices[k] = &v;
    }
    const Point a{tri[1][0] - tri[0][0], tri[1][1] - tri[0][1], tri[1][2] - tri[0][2]};
    const Point b{tri[2][0] - tri[0][0], tri[2][1] - tri[0][1], tri[2][2] - tri[0][2]};
    f.normal = transform_direction(cross(a, b), identity());
  }
  return set;
}

std::optional<std::array<Point, 2>> ProMdlHandle::computedOutline() const {
  if (outline) return outline;
  bool any = false;
  Point lo{}, hi{};
  auto add = [&](const Point& p) {
    if (!any) {
      lo = hi = p;
      any = true;
      return;
    }
    for (int c = 0; c < 3; ++c) {
      lo[c] = std::min(lo[c], p[c]);
      hi[c] = std::max(hi[c], p[c]);
    }
  };
  for (const ProSurfaceHandle& s : surfaces) {
    if (s.bspline) {
      for (const Point& p : s.bspline->points) add(p);
    } else if (s.tessellate) {
      for (const Point& p : s.tessellate(1.0).vertices) add(p);
    }
  }
  for (const ProFacetsetHandle& set : facetSets) {
    for (const ProFacetvertexHandle& v : set.vertices) add(v.point);
  }
  for (const Feature& f : features) {
    if (!f.component) continue;
    const auto child = f.component->computedOutline();
    if (!child) continue;
    for (int k = 0; k < 8; ++k) {
      const Point p{(*child)[k & 1][0], (*child)[(k >> 1) & 1][1], (*child)[(k >> 2) & 1][2]};
      add(transform_point(p, f.placement));
    }
  }
  if (!any) return std::nullopt;
  return std::array<Point, 2>{lo, hi};
}
