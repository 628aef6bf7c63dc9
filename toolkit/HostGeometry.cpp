// Placement matrices and B-spline evaluation of the host session.
#include "HostSession.h"

#include <cmath>
#include <cstddef>

namespace host {

Matrix identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

Matrix translation(double x, double y, double z) {
  Matrix m = identity();
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

Matrix rotation(int axis, double angle) {
  Matrix m = identity();
  const double c = std::cos(angle);
  const double s = std::sin(angle);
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
  const double len = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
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

}  // namespace host
