#include "Placement.h"

void copy_or_identity(const double*, Matrix4x4) {}

bool invert_rigid_matrix(const double*, Matrix4x4) { return false; }

double* multiply_matrices(const double*, Matrix4x4 out, const double*) { return out; }
