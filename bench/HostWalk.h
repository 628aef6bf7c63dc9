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

}  // namespace bench
