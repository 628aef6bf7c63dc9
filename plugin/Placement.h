// Placement arithmetic on Matrix4x4: copy or identity, inverse of a
// uniformly scaled rigid placement, product.
#ifndef BRELVIN_PLACEMENT_H
#define BRELVIN_PLACEMENT_H

#include "orvScene_api.h"

// source null: out becomes the identity.
void copy_or_identity(const double* source, Matrix4x4 out);
// m null: identity. False, out untouched, when the first row's squared
// length is below 1e-18. out must not be m.
bool invert_rigid_matrix(const double* m, Matrix4x4 out);
// out = a x b (a point mapped by a, then by b); returns out. out must be
// neither a nor b.
double* multiply_matrices(const double* a, Matrix4x4 out, const double* b);

#endif
