// Trimmed NURBS objects read back from a scene, and what a renderer asks of
// their trim arrays: arrays that agree with each other, every loop closed
// where its curves meet, within the parameter range, outer loops turning
// counter-clockwise and holes clockwise in (u, v).
#ifndef TESTS_PLUGIN_NURBS_CHECK_H
#define TESTS_PLUGIN_NURBS_CHECK_H

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

#include "HostSession.h"
#include "scene_reader.h"

namespace nurbscheck {

using host::Point;
using Vec4 = std::array<double, 4>;

// De Boor on homogeneous points (x w, y w, z w, w).
inline Vec4 de_boor(int degree, const std::vector<double>& knots, std::vector<Vec4> d, double t) {
  // The span search and blending below read knots up to index n - 1 + degree, so knots must hold
  // at least n + degree entries.
  const int n = static_cast<int>(d.size());
  int k = degree;
  while (k < n - 1 && t >= knots[static_cast<std::size_t>(k + 1)]) ++k;
  // Takes the degree + 1 control points that act on span k. Work slot j stands for control point k
  // - degree + j.
  std::vector<Vec4> work(d.begin() + (k - degree), d.begin() + k + 1);
  // Each round r blends neighbours in place, running j downward so that work[j - 1] still holds
  // the previous round's value when it is read.
  for (int r = 1; r <= degree; ++r) {
    for (int j = degree; j >= r; --j) {
      const int i = k - degree + j;
      const double span =
          knots[static_cast<std::size_t>(i + degree - r + 1)] - knots[static_cast<std::size_t>(i)];
      // A zero-length span, which comes from repeated knots, gives weight 0 instead of a division
      // by zero.
      const double a = span > 0.0 ? (t - knots[static_cast<std::size_t>(i)]) / span : 0.0;
      for (int c = 0; c < 4; ++c) {
        work[static_cast<std::size_t>(j)][c] =
            (1.0 - a) * work[static_cast<std::size_t>(j - 1)][c] +
            a * work[static_cast<std::size_t>(j)][c];
      }
    }
  }
  // The weight is left in slot 3 for the caller to divide out.
  return work[static_cast<std::size_t>(degree)];
}

// Premultiplies by w so that de_boor can blend rational points linearly.
inline Vec4 homogeneous(double x, double y, double z, double w) { return {x * w, y * w, z * w, w}; }

// One nurbs geometry block as nurbs_objects reads it. The surface fields are filled only when
// hasSurface is set, and the trims are kept as flat arrays that loops() splits per curve.
struct WrittenNurbs {
  bool hasSurface = false;
  double umin = 0, umax = 0, vmin = 0, vmax = 0;
  int uorder = 0, vorder = 0;
  // pw holds x, y, z, w for each surface control point, with u running fastest.
  std::vector<double> uknot, vknot, pw;
  bool hasTrims = false;
  // nedges gives the curve count of each loop and inside gives each loop's kind. order and nknots
  // hold one entry per curve across all loops.
  std::vector<int> nedges, inside, order, nknots;
  // knots joins every curve's knots end to end. uvw holds u, v, w for each trim control point.
  std::vector<double> emin, emax, knots, uvw;

  // Evaluates each row of nu points along u, then the column of row results along v, and divides
  // out the blended weight.
  Point surface_at(double u, double v) const {
    // The point counts are the knot count minus the order; for example, 7 knots of order 4 give 4
    // points.
    const int nu = static_cast<int>(uknot.size()) - uorder;
    const int nv = static_cast<int>(vknot.size()) - vorder;
    std::vector<Vec4> column;
    for (int i = 0; i < nv; ++i) {
      std::vector<Vec4> row;
      for (int j = 0; j < nu; ++j) {
        const double* p = &pw[4 * static_cast<std::size_t>(i * nu + j)];
        row.push_back(homogeneous(p[0], p[1], p[2], p[3]));
      }
      column.push_back(de_boor(uorder - 1, uknot, row, u));
    }
    const Vec4 h = de_boor(vorder - 1, vknot, column, v);
    return {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
  }

  // Each trim curve: its degree, knots and homogeneous control points, and
  // the (u, v) of the control points as written.
  struct Curve {
    int degree = 1;
    std::vector<double> knots;
    std::vector<Vec4> points;
    std::vector<std::array<double, 2>> uv;
    std::array<double, 2> at(double t) const {
      const Vec4 h = de_boor(degree, knots, points, t);
      return {h[0] / h[3], h[1] / h[3]};
    }
  };
  // Walks three cursors through the flat arrays: curve for order and nknots, knot for knots, and
  // point for the uvw triples. A curve takes nknots - order points, so order 3 with 6 knots takes
  // 3.
  std::vector<std::vector<Curve>> loops() const {
    std::vector<std::vector<Curve>> result;
    std::size_t curve = 0, knot = 0, point = 0;
    for (int count : nedges) {
      result.emplace_back();
      for (int c = 0; c < count; ++c, ++curve) {
        Curve out;
        out.degree = order[curve] - 1;
        out.knots.assign(knots.begin() + static_cast<long>(knot),
                         knots.begin() + static_cast<long>(knot) + nknots[curve]);
        knot += static_cast<std::size_t>(nknots[curve]);
        for (int p = 0; p < nknots[curve] - order[curve]; ++p, ++point) {
          // The weight is applied to u and v; z is 0 and plays no part.
          out.points.push_back(
              homogeneous(uvw[3 * point], uvw[3 * point + 1], 0.0, uvw[3 * point + 2]));
          // Keeps the written coordinates, before weighting, for the join check.
          out.uv.push_back({uvw[3 * point], uvw[3 * point + 1]});
        }
        result.back().push_back(out);
      }
    }
    return result;
  }
};

// An absent parameter yields an empty list, as it does in ints_of.
inline std::vector<double> doubles_of(const scenefile::Statement& g, const char* name) {
  const scenefile::Statement* p = g.param(name);
  return p ? p->value.doubles() : std::vector<double>{};
}
inline std::vector<int> ints_of(const scenefile::Statement& g, const char* name) {
  const scenefile::Statement* p = g.param(name);
  std::vector<int> out;
  if (p) {
    for (std::int32_t v : p->value.ints()) out.push_back(v);
  }
  return out;
}

// Collects every nurbs geometry block of every object in the order found, with or without a
// surface or trims.
inline std::vector<WrittenNurbs> nurbs_objects(const scenefile::Statement& root) {
  std::vector<WrittenNurbs> result;
  for (const scenefile::Statement* object : root.find_all("object")) {
    for (const scenefile::Statement* g : object->blocks("geometry")) {
      if (g->type != "nurbs") continue;
      WrittenNurbs n;
      // umin alone decides hasSurface; the other surface parameters are then read without null
      // checks.
      n.hasSurface = g->param("umin") != nullptr;
      if (n.hasSurface) {
        n.umin = g->param("umin")->value.number();
        n.umax = g->param("umax")->value.number();
        n.vmin = g->param("vmin")->value.number();
        n.vmax = g->param("vmax")->value.number();
        n.uorder = static_cast<int>(g->param("uorder")->value.number());
        n.vorder = static_cast<int>(g->param("vorder")->value.number());
        n.uknot = doubles_of(*g, "uknot");
        n.vknot = doubles_of(*g, "vknot");
        n.pw = doubles_of(*g, "Pw");
      }
      // The trim arrays are read even without trim_nedges and then come back empty.
      n.hasTrims = g->param("trim_nedges") != nullptr;
      n.nedges = ints_of(*g, "trim_nedges");
      n.inside = ints_of(*g, "trim_inside");
      n.order = ints_of(*g, "edge_order");
      n.nknots = ints_of(*g, "edge_nknots");
      n.emin = doubles_of(*g, "edge_min");
      n.emax = doubles_of(*g, "edge_max");
      n.knots = doubles_of(*g, "edge_knot");
      n.uvw = doubles_of(*g, "edge_uvw");
      result.push_back(n);
    }
  }
  return result;
}

// Two ends meet as the plug-in's loops join curves and bridge chains: both
// coordinates of the control points differ by less than 1e-10.
inline bool meet(const std::array<double, 2>& a, const std::array<double, 2>& b) {
  return std::fabs(a[0] - b[0]) < 1e-10 && std::fabs(a[1] - b[1]) < 1e-10;
}

// Twice the signed area of a loop, sampled along its curves.
inline double loop_area(const std::vector<WrittenNurbs::Curve>& loop) {
  // Sixteen samples per curve, from its first knot up to but not including its last, so each
  // curve's end is taken from the next curve's start.
  std::vector<std::array<double, 2>> samples;
  for (const auto& c : loop) {
    for (int k = 0; k < 16; ++k) {
      samples.push_back(c.at(c.knots.front() + (c.knots.back() - c.knots.front()) * k / 16.0));
    }
  }
  double area = 0.0;
  // Shoelace sum that joins the last sample back to the first; it is positive for
  // counter-clockwise turning. The unit square (0,0), (1,0), (1,1), (0,1) gives 0 + 1 + 1 + 0 = 2.
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto& a = samples[i];
    const auto& b = samples[(i + 1) % samples.size()];
    area += a[0] * b[1] - b[0] * a[1];
  }
  return area;
}

// The arrays agree with each other; every loop closes (when closed is set)
// and lies in the parameter range; outer loops run counter-clockwise and
// holes clockwise.
inline void expect_sound_trims(const WrittenNurbs& n, bool closed = true) {
  // ASSERT returns on a mismatch, before loops() would index past a shorter array.
  ASSERT_EQ(n.nedges.size(), n.inside.size());
  const int curves = std::accumulate(n.nedges.begin(), n.nedges.end(), 0);
  ASSERT_EQ(n.order.size(), static_cast<std::size_t>(curves));
  ASSERT_EQ(n.nknots.size(), n.order.size());
  ASSERT_EQ(n.emin.size(), n.order.size());
  ASSERT_EQ(n.emax.size(), n.order.size());
  ASSERT_EQ(n.knots.size(),
            static_cast<std::size_t>(std::accumulate(n.nknots.begin(), n.nknots.end(), 0)));
  // uvw needs three numbers for each of the nknots - order points of every curve.
  std::size_t points = 0;
  for (std::size_t c = 0; c < n.order.size(); ++c) {
    points += static_cast<std::size_t>(n.nknots[c] - n.order[c]);
  }
  ASSERT_EQ(n.uvw.size(), 3 * points);
  std::size_t knot = 0;
  for (std::size_t c = 0; c < n.order.size(); ++c) {
    const auto first = n.knots.begin() + static_cast<long>(knot);
    const auto last = first + n.nknots[c];
    // Exact equality with that curve's own smallest and largest knot is required.
    EXPECT_EQ(n.emin[c], *std::min_element(first, last));
    EXPECT_EQ(n.emax[c], *std::max_element(first, last));
    knot += static_cast<std::size_t>(n.nknots[c]);
  }
  const auto loops = n.loops();
  for (std::size_t l = 0; l < loops.size(); ++l) {
    const auto& loop = loops[l];
    if (loop.empty()) continue;
    // With closed false this loop does not run; the modulo joins the last curve's end to the first
    // curve's start.
    for (std::size_t c = 0; c < loop.size() && closed; ++c) {
      const auto& end = loop[c].uv.back();
      const auto& next = loop[(c + 1) % loop.size()].uv.front();
      EXPECT_TRUE(meet(end, next))
          << "loop " << l << " open after curve " << c << ": (" << end[0] << ", " << end[1]
          << ") to (" << next[0] << ", " << next[1] << ")";
    }
    for (const auto& curve : loop) {
      for (const Vec4& p : curve.points) {
        // Weighted points are divided by w and checked with 1e-9 slack; without a surface the
        // range stays at its zero defaults.
        EXPECT_GE(p[0] / p[3], n.umin - 1e-9);
        EXPECT_LE(p[0] / p[3], n.umax + 1e-9);
        EXPECT_GE(p[1] / p[3], n.vmin - 1e-9);
        EXPECT_LE(p[1] / p[3], n.vmax + 1e-9);
      }
    }
    if (closed) {
      // inside 1 marks an outer loop, which needs positive area; any other value is a hole, which
      // needs negative area.
      if (n.inside[l] == 1) {
        EXPECT_GT(loop_area(loop), 0.0) << "outer loop " << l << " runs clockwise";
      } else {
        EXPECT_LT(loop_area(loop), 0.0) << "hole " << l << " runs counter-clockwise";
      }
    }
  }
}

}  // namespace nurbscheck

#endif
