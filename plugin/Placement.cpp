/*
 * Helpers for Matrix4x4 values held as 16 doubles, with the translation in elements 12 to 14:
 * identity, copy, inverse of a uniformly scaled rigid placement, and product.
 */
#include "Placement.h"

namespace {

void write_identity(Matrix4x4 out) {
  // Elements 0, 5, 10 and 15 are the diagonal.
  for (int i = 0; i < 16; ++i) out[i] = i % 5 == 0 ? 1.0 : 0.0;
}

}  // namespace

void copy_or_identity(const double* source, Matrix4x4 out) {
  if (source == nullptr) {
    write_identity(out);
    return;
  }
  for (int i = 0; i < 16; ++i) out[i] = source[i];
}

// The rotation part is s.R, so its inverse is R^T / s = (s.R)^T / s^2; the
// first row's squared length gives s^2.
bool invert_rigid_matrix(const double* m, Matrix4x4 out) {
  if (m == nullptr) {
    write_identity(out);
    return true;
  }
  const double s2 = m[0] * m[0] + m[1] * m[1] + m[2] * m[2];
  if (s2 < 1e-18) return false;
  const double k = 1.0 / s2;
  for (int r = 0; r < 3; ++r) {
    // The output is the transposed rotation part divided by s²; for a plain scale of 2, s2 is 4, k
    // is 0.25, and the diagonal becomes 0.5.
    for (int c = 0; c < 3; ++c) out[4 * r + c] = k * m[4 * c + r];
  }
  out[3] = out[7] = out[11] = 0.0;
  out[15] = 1.0;
  for (int c = 0; c < 3; ++c) {
    // The new translation is minus the old one dotted with row c, divided by s².
    out[12 + c] = -k * (m[12] * m[4 * c] + m[13] * m[4 * c + 1] + m[14] * m[4 * c + 2]);
  }
  return true;
}

double* multiply_matrices(const double* a, Matrix4x4 out, const double* b) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += a[4 * i + k] * b[4 * k + j];
      out[4 * i + j] = sum;
    }
  }
  return out;
}
