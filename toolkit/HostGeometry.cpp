// Placement matrices, B-spline evaluation and plane polygons of the host
// session.
#include "HostSession.h"

#include <musl_libm.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

namespace host {

Matrix identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

Matrix translation(double x, double y, double z) {
  Matrix m = identity();
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

// musl's portable C: the C runtimes' own results differ in the last bit for
// some angles (MinGW's x87 instructions round twice), and a scene must not.
double sine(double angle) { return musl_sin(angle); }
double cosine(double angle) { return musl_cos(angle); }
double tangent(double angle) { return musl_tan(angle); }
double arc_cosine(double x) { return musl_acos(x); }
double arc_tangent2(double y, double x) { return musl_atan2(y, x); }
double square_root(double x) { return musl_sqrt(x); }

Matrix rotation(int axis, double angle) {
  Matrix m = identity();
  const double c = cosine(angle);
  const double s = sine(angle);
  // Rows are the images of the unit vectors (row-vector convention).
  const int a = (axis + 1) % 3;
  const int b = (axis + 2) % 3;
  m[4 * a + a] = c;
  m[4 * a + b] = s;
  m[4 * b + a] = -s;
  m[4 * b + b] = c;
  return m;
}

Matrix multiply(const Matrix& a, const Matrix& b) {
  Matrix out{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += a[4 * i + k] * b[4 * k + j];
      out[4 * i + j] = sum;
    }
  }
  return out;
}

Matrix rigid_inverse(const Matrix& m) {
  Matrix out = identity();
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[4 * r + c] = m[4 * c + r];
  }
  for (int c = 0; c < 3; ++c) {
    out[12 + c] = -(m[12] * out[c] + m[13] * out[4 + c] + m[14] * out[8 + c]);
  }
  return out;
}

Point transform_point(const Point& p, const Matrix& m) {
  Point out{};
  for (int c = 0; c < 3; ++c) {
    out[c] = p[0] * m[c] + p[1] * m[4 + c] + p[2] * m[8 + c] + m[12 + c];
  }
  return out;
}

Point transform_direction(const Point& d, const Matrix& m) {
  Point out{};
  for (int c = 0; c < 3; ++c) out[c] = d[0] * m[c] + d[1] * m[4 + c] + d[2] * m[8 + c];
  const double len = square_root(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
  if (len > 0.0) {
    for (double& v : out) v /= len;
  }
  return out;
}

namespace {

// Basis functions of degree p at t (Cox-de Boor), for all control points.
std::vector<double> basis(int p, const std::vector<double>& knots, std::size_t count, double t) {
  std::vector<double> n(count, 0.0);
  if (count == 0 || knots.size() < count + static_cast<std::size_t>(p) + 1) return n;
  const double first = knots[static_cast<std::size_t>(p)];
  const double last = knots[count];
  if (t <= first) t = first;
  if (t >= last) t = last;
  // Degree 0 over the knot spans, with the last non-empty span closed.
  std::vector<double> b(knots.size() - 1, 0.0);
  std::size_t span = static_cast<std::size_t>(p);
  for (std::size_t i = static_cast<std::size_t>(p); i < count; ++i) {
    if (knots[i] < knots[i + 1] && t >= knots[i]) span = i;
  }
  b[span] = 1.0;
  for (int d = 1; d <= p; ++d) {
    for (std::size_t i = 0; i + static_cast<std::size_t>(d) < b.size(); ++i) {
      double value = 0.0;
      const double left = knots[i + d] - knots[i];
      const double right = knots[i + d + 1] - knots[i + 1];
      if (left > 0.0) value += (t - knots[i]) / left * b[i];
      if (right > 0.0) value += (knots[i + d + 1] - t) / right * b[i + 1];
      b[i] = value;
    }
  }
  for (std::size_t i = 0; i < count; ++i) n[i] = b[i];
  return n;
}

}  // namespace

Point evaluate(const BsplineCurve& curve, double t) {
  const std::size_t count = curve.points.size();
  const std::vector<double> n = basis(curve.degree, curve.knots, count, t);
  Point sum{};
  double wsum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double w = curve.weights.empty() ? 1.0 : curve.weights[i];
    for (int c = 0; c < 3; ++c) sum[c] += n[i] * w * curve.points[i][c];
    wsum += n[i] * w;
  }
  if (wsum != 0.0) {
    for (double& v : sum) v /= wsum;
  }
  return sum;
}

Point evaluate(const BsplineSurface& s, double u, double v) {
  const std::size_t nu = s.uKnots.size() - static_cast<std::size_t>(s.uDegree) - 1;
  const std::size_t nv = s.vKnots.size() - static_cast<std::size_t>(s.vDegree) - 1;
  Point sum{};
  if (s.points.size() != nu * nv) return sum;
  const std::vector<double> bu = basis(s.uDegree, s.uKnots, nu, u);
  const std::vector<double> bv = basis(s.vDegree, s.vKnots, nv, v);
  double wsum = 0.0;
  for (std::size_t i = 0; i < nu; ++i) {
    for (std::size_t j = 0; j < nv; ++j) {
      const std::size_t k = i * nv + j;
      const double w = (s.weights.empty() ? 1.0 : s.weights[k]) * bu[i] * bv[j];
      for (int c = 0; c < 3; ++c) sum[c] += w * s.points[k][c];
      wsum += w;
    }
  }
  if (wsum != 0.0) {
    for (double& value : sum) value /= wsum;
  }
  return sum;
}

// ---- plane polygons

namespace {

// Twice the signed area of the triangle abc: positive when it turns
// counter-clockwise.
double turn(const UV& a, const UV& b, const UV& c) {
  return (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
}

// Whether p, known to lie on the line through a and b, lies on the segment.
bool within(const UV& a, const UV& b, const UV& p) {
  return std::min(a[0], b[0]) <= p[0] && p[0] <= std::max(a[0], b[0]) &&
         std::min(a[1], b[1]) <= p[1] && p[1] <= std::max(a[1], b[1]);
}

// Whether the closed segments ab and cd have a point in common.
bool segments_meet(const UV& a, const UV& b, const UV& c, const UV& d) {
  const double t1 = turn(a, b, c), t2 = turn(a, b, d), t3 = turn(c, d, a), t4 = turn(c, d, b);
  if (((t1 > 0 && t2 < 0) || (t1 < 0 && t2 > 0)) && ((t3 > 0 && t4 < 0) || (t3 < 0 && t4 > 0))) {
    return true;
  }
  return (t1 == 0 && within(a, b, c)) || (t2 == 0 && within(a, b, d)) ||
         (t3 == 0 && within(c, d, a)) || (t4 == 0 && within(c, d, b));
}

}  // namespace

double twice_area(const std::vector<UV>& polygon) {
  // Fans from the first point, so that the products stay as small as the
  // polygon.
  double sum = 0.0;
  for (std::size_t i = 1; i + 1 < polygon.size(); ++i) {
    sum += turn(polygon[0], polygon[i], polygon[i + 1]);
  }
  return sum;
}

std::string polygon_fault(const std::vector<UV>& polygon) {
  const std::size_t n = polygon.size();
  if (n < 3) return "an outline needs at least 3 points";
  for (const UV& p : polygon) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return "the outline's points must be finite";
  }
  // Within this extent no product of the checks below overflows.
  UV low = polygon[0], high = polygon[0];
  for (const UV& p : polygon) {
    for (int c = 0; c < 2; ++c) {
      low[c] = std::min(low[c], p[c]);
      high[c] = std::max(high[c], p[c]);
    }
  }
  if (!std::isfinite(4.0 * (high[0] - low[0]) * (high[1] - low[1]))) {
    return "the outline is too large";
  }
  if (!(std::abs(twice_area(polygon)) > 0.0)) return "the outline encloses no area";
  for (std::size_t i = 0; i < n; ++i) {
    const UV& a = polygon[i];
    const UV& b = polygon[(i + 1) % n];
    if (a == b) return "the outline crosses or touches itself";
    for (std::size_t j = i + 1; j < n; ++j) {
      const UV& c = polygon[j];
      const UV& d = polygon[(j + 1) % n];
      const bool next = j == i + 1;
      const bool previous = i == 0 && j == n - 1;
      if (next || previous) {
        // Neighbours share a corner; they must not fold back onto each other.
        const UV& corner = next ? b : a;
        const UV& far = next ? d : c;
        const UV& back = next ? a : b;
        if (turn(back, corner, far) == 0 && (far[0] - corner[0]) * (back[0] - corner[0]) +
                                                    (far[1] - corner[1]) * (back[1] - corner[1]) >
                                                0) {
          return "the outline crosses or touches itself";
        }
      } else if (segments_meet(a, b, c, d)) {
        return "the outline crosses or touches itself";
      }
    }
  }
  return {};
}

// Ear clipping: a corner whose triangle holds no other corner is cut off,
// until one triangle is left. Only corners that do not turn left can lie in
// such a triangle.
std::vector<std::array<int, 3>> triangulate(const std::vector<UV>& polygon) {
  std::vector<int> left(polygon.size());
  std::iota(left.begin(), left.end(), 0);
  std::vector<std::array<int, 3>> triangles;
  std::size_t i = 0;
  std::size_t tried = 0;
  while (left.size() > 3) {
    const std::size_t m = left.size();
    const int a = left[(i + m - 1) % m], b = left[i % m], c = left[(i + 1) % m];
    const UV& pa = polygon[static_cast<std::size_t>(a)];
    const UV& pb = polygon[static_cast<std::size_t>(b)];
    const UV& pc = polygon[static_cast<std::size_t>(c)];
    bool ear = turn(pa, pb, pc) > 0;
    for (std::size_t k = 0; ear && k < m; ++k) {
      const int q = left[k];
      if (q == a || q == b || q == c) continue;
      const UV& pq = polygon[static_cast<std::size_t>(q)];
      const UV& qPrev = polygon[static_cast<std::size_t>(left[(k + m - 1) % m])];
      const UV& qNext = polygon[static_cast<std::size_t>(left[(k + 1) % m])];
      if (turn(qPrev, pq, qNext) > 0) continue;
      ear = !(turn(pa, pb, pq) >= 0 && turn(pb, pc, pq) >= 0 && turn(pc, pa, pq) >= 0);
    }
    // Rounding can leave no clean ear; a corner is then cut anyway, so that
    // the clipping ends.
    if (ear || tried >= m) {
      triangles.push_back({a, b, c});
      const std::size_t cut = i % m;
      left.erase(left.begin() + static_cast<std::ptrdiff_t>(cut));
      i = cut == 0 ? m - 2 : cut - 1;  // the corner before, now with a new neighbour
      tried = 0;
    } else {
      i = (i + 1) % m;
      ++tried;
    }
  }
  if (left.size() == 3) triangles.push_back({left[0], left[1], left[2]});
  return triangles;
}

}  // namespace host
