// Placement arithmetic: copy or identity, inverse of uniformly scaled rigid
// placements, product.
#include "Placement.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "HostSession.h"

namespace {

using host::Matrix;

// Multiplies only the upper-left 3x3 block (indices 4r+c with r, c below 3) by s, so translation
// elements 12 to 14 and the fourth column stay as they were; with s = 2.5 the identity's diagonal
// becomes 2.5 and the placement stays uniformly scaled.
Matrix scaled(const Matrix& m, double s) {
  Matrix out = m;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[4 * r + c] *= s;
  }
  return out;
}

// Checks all 16 elements and names the failing index; a tolerance of 0.0 demands exact equality.
void expect_near(const double* actual, const Matrix& expected, double tolerance,
                 const std::string& what) {
  for (int i = 0; i < 16; ++i) {
    EXPECT_NEAR(actual[i], expected[i], tolerance) << what << ", element " << i;
  }
}

struct PlacementCase {
  const char* name;
  Matrix placement;
};

// The last two cases scale up and down, so the inverse must undo a uniform scale and not only
// rotation and translation.
const PlacementCase kPlacements[] = {
    {"identity", host::identity()},
    {"translation", host::translation(10, -20, 30.5)},
    {"rotation x", host::rotation(0, 0.7)},
    {"rotation y then translation",
     host::multiply(host::rotation(1, -1.2), host::translation(4, 5, 6))},
    {"three rotations and translation",
     host::multiply(host::multiply(host::rotation(0, 0.3), host::rotation(1, 1.1)),
                    host::multiply(host::rotation(2, -2.5), host::translation(-7, 0.25, 900)))},
    {"scaled 2.5, rotated, translated",
     scaled(host::multiply(host::rotation(2, 0.9), host::translation(1, 2, 3)), 2.5)},
    {"scaled 1e-3, rotated, translated",
     scaled(host::multiply(host::rotation(0, -0.4), host::translation(-100, 50, 8)), 1e-3)},
};

TEST(Placement, InverseUndoesThePlacementBothWays) {
  for (const PlacementCase& c : kPlacements) {
    Matrix4x4 inverse;
    // ASSERT stops the whole test at the first case that fails to invert, since the products below
    // would read an unset inverse.
    ASSERT_TRUE(invert_rigid_matrix(c.placement.data(), inverse)) << c.name;
    Matrix4x4 product;
    // multiply_matrices returns its output pointer, and its first argument is the left operand.
    EXPECT_EQ(multiply_matrices(c.placement.data(), product, inverse), product);
    expect_near(product, host::identity(), 1e-9, std::string(c.name) + ", P x inverse");
    // Both orders must give the identity; the product buffer is reused for the second.
    multiply_matrices(inverse, product, c.placement.data());
    expect_near(product, host::identity(), 1e-9, std::string(c.name) + ", inverse x P");
    // A point placed and taken back is where it was.
    const host::Point p{3, -4, 5};
    Matrix back;
    // Copies the inverse into a Matrix, the type that transform_point takes.
    for (int i = 0; i < 16; ++i) back[i] = inverse[i];
    const host::Point q = host::transform_point(host::transform_point(p, c.placement), back);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(q[k], p[k], 1e-9) << c.name;
  }
}

TEST(Placement, InverseOfIdentityAndTranslationIsExact) {
  Matrix4x4 out;
  ASSERT_TRUE(invert_rigid_matrix(host::identity().data(), out));
  expect_near(out, host::identity(), 0.0, "identity");
  ASSERT_TRUE(invert_rigid_matrix(host::translation(1.5, -2, 1e6).data(), out));
  expect_near(out, host::translation(-1.5, 2, -1e6), 0.0, "translation");
}

// The NaNs and the 42 in the fourth column must leave the result bit for bit equal to the clean
// one, and the output's fourth column must be 0, 0, 0, 1.
TEST(Placement, InverseReadsNeitherTheFourthColumnNorGivesItBack) {
  Matrix m = host::multiply(host::rotation(1, 0.5), host::translation(1, 2, 3));
  Matrix4x4 clean;
  ASSERT_TRUE(invert_rigid_matrix(m.data(), clean));
  m[3] = m[7] = m[11] = std::numeric_limits<double>::quiet_NaN();
  m[15] = 42;
  Matrix4x4 out;
  ASSERT_TRUE(invert_rigid_matrix(m.data(), out));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], clean[i]) << i;
  EXPECT_EQ(out[3], 0.0);
  EXPECT_EQ(out[7], 0.0);
  EXPECT_EQ(out[11], 0.0);
  EXPECT_EQ(out[15], 1.0);
}

TEST(Placement, InverseFailsBelowTheThresholdAndLeavesOutAlone) {
  const struct {
    double firstRow;
    bool inverts;
  } cases[] = {{1e-10, false}, {0.0, false}, {1e-8, true}, {1.0, true}};
  for (const auto& c : cases) {
    Matrix m = host::identity();
    m[0] = c.firstRow;
    Matrix4x4 out;
    // Sentinel 7.0 shows whether a failing call wrote into out.
    for (double& v : out) v = 7.0;
    EXPECT_EQ(invert_rigid_matrix(m.data(), out), c.inverts) << c.firstRow;
    if (!c.inverts) {
      for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], 7.0) << c.firstRow << ", element " << i;
    } else {
      // With firstRow 1e-8 the scale inverts, so out[0] must be 1e8.
      EXPECT_DOUBLE_EQ(out[0], 1.0 / c.firstRow);
    }
  }
}

TEST(Placement, NullGivesTheIdentity) {
  Matrix4x4 out;
  for (double& v : out) v = 7.0;
  // A null placement counts as the identity and still succeeds.
  EXPECT_TRUE(invert_rigid_matrix(nullptr, out));
  expect_near(out, host::identity(), 0.0, "inverse of null");
  for (double& v : out) v = 7.0;
  copy_or_identity(nullptr, out);
  expect_near(out, host::identity(), 0.0, "copy of null");
  // A rotation scaled by 3 is copied exactly, so copying needs no rigid placement.
  const Matrix source = scaled(host::rotation(0, 1.0), 3.0);
  copy_or_identity(source.data(), out);
  expect_near(out, source, 0.0, "copy");
}

// All 16 elements take part, so the product is also right for matrices that
// are no placements.
TEST(Placement, ProductOfFullMatrices) {
  Matrix a;
  Matrix b;
  for (int i = 0; i < 16; ++i) {
    // Values with no zero pattern, so every element of the product depends on all 16 inputs of
    // each side.
    a[i] = i * 0.5 - 3;
    b[i] = (i % 5) - 1.25 * (i / 4);
  }
  Matrix4x4 out;
  multiply_matrices(a.data(), out, b.data());
  expect_near(out, host::multiply(a, b), 1e-12, "full");
  // Placed by a, then by b.
  const Matrix first = host::translation(1, 0, 0);
  const Matrix second = host::rotation(2, M_PI / 2);
  multiply_matrices(first.data(), out, second.data());
  Matrix combined;
  for (int i = 0; i < 16; ++i) combined[i] = out[i];
  // The origin moved by (1, 0, 0) and then turned a quarter about axis 2 lands at (0, ±1, 0); fabs
  // leaves the turn's sign open.
  const host::Point p = host::transform_point({0, 0, 0}, combined);
  EXPECT_NEAR(p[0], 0.0, 1e-12);
  EXPECT_NEAR(std::fabs(p[1]), 1.0, 1e-12);
}

}  // namespace
