// Builds host sessions for the geometry benchmarks: many distinct parts of
// boxes and cylinders with several materials, optionally placed in an
// assembly of sub-assemblies. Header-only; links with toolkit_host.
#pragma once

#include <malloc.h>

#include <cmath>
#include <string>
#include <vector>

#include "HostSession.h"

namespace bench {

struct GeometrySessionOptions {
  int parts = 10000;
  // Parts alternate: a long cylinder (160 triangles at the default quality,
  // two materials), then four boxes (48 triangles, four materials): about
  // 104 triangles per part.
  double cylinderRadius = 1.0;
  double cylinderHeight = 20.0;
  int materials = 6;
};

struct GeometrySession {
  std::vector<host::Model*> parts;
  host::Model* assembly = nullptr;  // set by place_in_assembly
};

inline host::Appearance bench_appearance(int k, int materials) {
  host::Appearance a;
  const int m = k % materials;
  a.name = L"Material" + std::to_wstring(m);
  a.red = (m + 1.0) / (materials + 1.0);
  a.green = 1.0 - a.red;
  a.blue = 0.25 + 0.5 * (m % 2);
  a.diffuse = 0.9;
  return a;
}

// Adds options.parts parts to the session.
inline GeometrySession build_geometry_session(host::HostSession& session,
                                              const GeometrySessionOptions& options = {}) {
  GeometrySession built;
  built.parts.reserve(static_cast<std::size_t>(options.parts));
  for (int p = 0; p < options.parts; ++p) {
    host::Model& part = session.addPart(L"PART" + std::to_wstring(p));
    if (p % 2 == 0) {
      const auto surfaces = part.addCylinder(options.cylinderRadius, options.cylinderHeight);
      // Sides in one material, caps in another.
      for (std::size_t s = 0; s < surfaces.size(); ++s) {
        surfaces[s]->appearance = bench_appearance(p + (s < 2 ? 0 : 1), options.materials);
      }
    } else {
      part.appearance = bench_appearance(p, options.materials);
      for (int b = 0; b < 4; ++b) {
        const double x = 1.5 * b;
        const auto surfaces = part.addBox({x, 0, 0}, {x + 1, 1, 1 + 0.1 * b});
        if (b == 0) continue;  // the first box shows the part's own appearance
        for (ProSurfaceHandle* s : surfaces) {
          s->appearance = bench_appearance(p + b, options.materials);
        }
      }
    }
    built.parts.push_back(&part);
  }
  return built;
}

// Places every part once in an assembly of sub-assemblies of perSub
// components each, on a grid.
inline host::Model& place_in_assembly(host::HostSession& session, GeometrySession& built,
                                      const std::wstring& name = L"TOP", int perSub = 100) {
  host::Model& top = session.addAssembly(name);
  int placed = 0;
  const int count = static_cast<int>(built.parts.size());
  for (int sub = 0; placed < count; ++sub) {
    host::Model& group = session.addAssembly(name + L"_SUB" + std::to_wstring(sub));
    for (int k = 0; k < perSub && placed < count; ++k, ++placed) {
      group.addComponent(*built.parts[static_cast<std::size_t>(placed)],
                         host::translation(8.0 * k, 0, 0));
    }
    top.addComponent(group, host::translation(0, 8.0 * sub, 0));
  }
  built.assembly = &top;
  return top;
}

// Every byte in use on the heap, malloc and operator new alike.
inline long long heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long long>(info.uordblks + info.hblkhd);
}

// The host session's record of the chord heights asked for, one per
// attempt: forgotten before a run, so that each run starts alike.
inline void forget_attempts(const std::vector<host::Model*>& parts) {
  for (host::Model* part : parts) {
    for (ProSurfaceHandle& s : part->surfaces) std::vector<double>().swap(s.attemptedHeights);
  }
}

// What that record holds: the host session's own memory, not the export's.
inline long long host_attempt_records(const std::vector<host::Model*>& parts) {
  long long bytes = 0;
  for (host::Model* part : parts) {
    for (const ProSurfaceHandle& s : part->surfaces) {
      if (s.attemptedHeights.capacity() > 0) {
        bytes += static_cast<long long>(
            malloc_usable_size(const_cast<double*>(s.attemptedHeights.data())));
      }
    }
  }
  return bytes;
}

}  // namespace bench
