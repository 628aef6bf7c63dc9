// The host's share of an export, for the benchmarks that measure the
// plug-in against it: every surface of the parts tessellated at the
// plug-in's chord height, every array read and released, nothing else.
#pragma once

#include <algorithm>
#include <vector>

#include "HostSession.h"
#include "ProToolkit.h"
#include "Tessellation.h"

namespace bench {

inline ProError collect_surface(ProSurface surface, ProError, ProAppData data) {
  static_cast<std::vector<ProSurface>*>(data)->push_back(surface);
  return PRO_TK_NO_ERROR;
}

struct WalkResult {
  long long triangles = 0;
  long long largestSolidBufferBytes = 0;  // the plug-in's four buffers for one solid
  double checksum = 0.0;
};

// The host's part of the export: the same surfaces tessellated at the same
// chord height, every array read and released, nothing else.
inline WalkResult host_walk(const std::vector<host::Model*>& parts, double quality) {
  WalkResult result;
  std::vector<ProSurface> surfaces;
  for (host::Model* part : parts) {
    surfaces.clear();
    ProSolidSurfaceVisit(part, collect_surface, nullptr, &surfaces);
    ProSurfaceTessellationInput input = make_tessellation_input(part, quality);
    long long vertices = 0, triangles = 0;
    for (ProSurface surface : surfaces) {
      ProTessellation t = nullptr;
      if (ProSurfaceTessellationGet(surface, input, &t) != PRO_TK_NO_ERROR || t == nullptr) {
        continue;
      }
      Pro3dPnt* v = nullptr;
      ProVector* n = nullptr;
      ProUvParam* uv = nullptr;
      ProTriangle* f = nullptr;
      ProTessellationVerticesGet(t, &v);
      ProTessellationNormalsGet(t, &n);
      ProTessellationParamsGet(t, &uv);
      ProTessellationFacetsGet(t, &f);
      int nv = 0, nf = 0;
      ProArraySizeGet(v, &nv);
      ProArraySizeGet(f, &nf);
      result.checksum += v[0][0] + n[0][0] + uv[0][0] + f[0][0];
      vertices += nv;
      triangles += nf;
      ProArrayFree(reinterpret_cast<ProArray*>(&v));
      ProArrayFree(reinterpret_cast<ProArray*>(&n));
      ProArrayFree(reinterpret_cast<ProArray*>(&uv));
      ProArrayFree(reinterpret_cast<ProArray*>(&f));
      ProTessellationFree(&t);
    }
    ProSurfacetessellationinputFree(input);
    result.triangles += triangles;
    const long long bytes = vertices * (3 + 3 + 2) * 4 + triangles * 3 * 4;
    result.largestSolidBufferBytes = std::max(result.largestSolidBufferBytes, bytes);
  }
  return result;
}

namespace detail {

inline void free_array(void* array) {
  if (array != nullptr) ProArrayFree(reinterpret_cast<ProArray*>(&array));
}

// Reads one UV curve of an edge side as the host hands it out.
inline double read_uv_curve(ProCurvedata* curve) {
  int degree = 0, knotCount = 0, pointCount = 0;
  double* knots = nullptr;
  double* weights = nullptr;
  Pro3dPnt* points = nullptr;
  double sum = 0.0;
  if (ProBsplinedataGet(curve, &degree, &knots, &weights, &points, &knotCount, &pointCount) ==
          PRO_TK_NO_ERROR &&
      knots != nullptr && points != nullptr && pointCount > 0) {
    sum = knots[0] + points[pointCount - 1][0];
  }
  free_array(knots);
  free_array(weights);
  free_array(points);
  return sum;
}

}  // namespace detail

// The host's part of the trimmed NURBS output: every part's interface data
// made, each surface's B-spline and each edge's two UV curves read once,
// everything released; nothing else.
inline double host_nurbs_walk(const std::vector<host::Model*>& parts) {
  double checksum = 0.0;
  for (host::Model* part : parts) {
    ProIntfData* data = nullptr;
    ProIntfDataAlloc(&data);
    ProIntfDataOptions options{0x3u, 2, 2};
    if (data == nullptr || ProPartToProIntfData(part, &options, data) != PRO_TK_NO_ERROR) {
      if (data != nullptr) ProIntfDataFree(data);
      continue;
    }
    int surfaceCount = 0;
    ProIntfDataSurfaceCount(data, &surfaceCount);
    for (int i = 0; i < surfaceCount; ++i) {
      ProSurfacedata* record = nullptr;
      ProSurfaceshapedata* shape = nullptr;
      if (ProIntfDataSurfaceGet(data, i, &record) != PRO_TK_NO_ERROR || record == nullptr ||
          ProSurfacedataGet(record, nullptr, nullptr, nullptr, nullptr, &shape, nullptr) !=
              PRO_TK_NO_ERROR) {
        continue;
      }
      int degree[2] = {0, 0};
      double* uKnots = nullptr;
      double* vKnots = nullptr;
      double* weights = nullptr;
      Pro3dPnt* points = nullptr;
      int nuk = 0, nvk = 0, pointCount = 0;
      if (ProBsplinesrfdataGet(shape, degree, &uKnots, &vKnots, &weights, &points, &nuk, &nvk,
                               &pointCount) == PRO_TK_NO_ERROR &&
          points != nullptr && pointCount > 0) {
        checksum += points[pointCount - 1][2];
      }
    }
    int edgeCount = 0;
    ProIntfDataEdgeCount(data, &edgeCount);
    for (int i = 0; i < edgeCount; ++i) {
      ProEdgedata* edge = nullptr;
      if (ProIntfDataEdgeGet(data, i, &edge) != PRO_TK_NO_ERROR || edge == nullptr) continue;
      ProCurvedata* uv[2] = {nullptr, nullptr};
      ProCurvedataAlloc(&uv[0]);
      ProCurvedataAlloc(&uv[1]);
      int surfaceIds[2] = {0, 0};
      int directions[2] = {0, 0};
      if (ProEdgedataGet(edge, nullptr, surfaceIds, directions, uv, nullptr) == PRO_TK_NO_ERROR) {
        for (ProCurvedata* curve : uv) checksum += detail::read_uv_curve(curve);
      }
      for (ProCurvedata* curve : uv) {
        if (curve != nullptr) ProCurvedataMemoryFree(curve);
      }
      ProEdgedataMemoryFree(edge);
    }
    ProIntfDataFree(data);
  }
  return checksum;
}

}  // namespace bench
