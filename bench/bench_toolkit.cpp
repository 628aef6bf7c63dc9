// Walking a large assembly the way the plug-in does: the feature visit with
// its filter, component paths and their placements, version stamps, the
// surface visit and the tessellation of every surface, all through the
// toolkit calls of the in-memory host session.
//
// Each case is (component occurrences, triangles per component); every
// component is a part of a box and a cylinder, placed in one of the
// sub-assemblies of 100 components each.
#include "HostSession.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Each sub-assembly takes at most 100 components, so the top assembly holds components / 100
// sub-assemblies, rounded up; 10000 components give 100 SUB models.
constexpr int kComponentsPerSubassembly = 100;
// Components cycle through the 50 parts by placed % 50, so each part is shared by about components
// / 50 occurrences.
constexpr int kDistinctParts = 50;
constexpr double kRadius = 1.0;

// Chord height that gives n segments per half circle of the cylinder.
double chord_height_for(int n) {
  // The sagitta of an arc spanning pi / n is r (1 - cos(pi / (2 n))); n = 11 gives about 0.0102.
  // The factor 1.000001 lifts the height just above that exact value.
  return kRadius * (1.0 - std::cos(3.14159265358979323846 / (2.0 * n))) * 1.000001;
}

// State that the visit callbacks share through ProAppData. path is the component path at the
// current depth; visit_component extends it for each child and restores it afterwards.
struct Walk {
  ProSurfaceTessellationInput input = nullptr;
  long components = 0;
  long triangles = 0;
  ProAsmcomppath path{};
};

// Surfaces are gathered into the vector passed as data, so that tessellation runs after the
// surface visit has returned.
ProError collect_surface(ProSurface surface, ProError, ProAppData data) {
  static_cast<std::vector<ProSurface>*>(data)->push_back(surface);
  return PRO_TK_NO_ERROR;
}

void tessellate_part(ProMdl part, Walk& walk) {
  std::vector<ProSurface> surfaces;
  ProSolidSurfaceVisit(part, collect_surface, nullptr, &surfaces);
  for (ProSurface surface : surfaces) {
    ProTessellation tess = nullptr;
    // A surface whose tessellation fails or comes back null is skipped, and it adds no triangles.
    if (ProSurfaceTessellationGet(surface, walk.input, &tess) != PRO_TK_NO_ERROR || !tess) continue;
    Pro3dPnt* vertices = nullptr;
    ProVector* normals = nullptr;
    ProUvParam* params = nullptr;
    ProTriangle* facets = nullptr;
    ProTessellationVerticesGet(tess, &vertices);
    ProTessellationNormalsGet(tess, &normals);
    ProTessellationParamsGet(tess, &params);
    ProTessellationFacetsGet(tess, &facets);
    int n = 0;
    // The triangle count of a surface is the size of its facet array.
    ProArraySizeGet(facets, &n);
    walk.triangles += n;
    // Reading the first vertex, normal and parameter makes the fetched arrays observable, so the
    // calls that fill them cannot be optimised away.
    benchmark::DoNotOptimize(vertices[0][0] + normals[0][0] + params[0][0]);
    // Every array and the tessellation are freed for each surface; the unreleased() check after
    // the timing loop turns any leak into an error.
    ProArrayFree(reinterpret_cast<ProArray*>(&vertices));
    ProArrayFree(reinterpret_cast<ProArray*>(&normals));
    ProArrayFree(reinterpret_cast<ProArray*>(&params));
    ProArrayFree(reinterpret_cast<ProArray*>(&facets));
    ProTessellationFree(&tess);
  }
}

// Only component features that are active, not hidden and on a layer with status 1 pass with
// PRO_TK_NO_ERROR; every other feature gets PRO_TK_CONTINUE.
ProError filter_component(ProFeature* feature, ProAppData) {
  ProFeattype type = 0;
  ProFeatStatus status = 0;
  ProBoolean hidden = PRO_B_FALSE;
  ProFeatureTypeGet(feature, &type);
  if (type != PRO_FEAT_COMPONENT) return PRO_TK_CONTINUE;
  ProFeatureStatusGet(feature, &status);
  ProModelitemIsHidden(feature, &hidden);
  ProLayerItem item;
  // Starting at 1 lets a feature pass when the layer query leaves the status unset.
  int layerStatus = 1;
  ProLayerItemInit(PRO_TYPE_FEATURE, feature->id, feature->owner, &item);
  ProLayeritemStatusGet(&item, nullptr, &layerStatus);
  return status == PRO_FEAT_ACTIVE && !hidden && layerStatus == 1 ? PRO_TK_NO_ERROR
                                                                  : PRO_TK_CONTINUE;
}

// Visits one component: it extends the path by the feature id, fetches the placement and the
// version stamp, then either recurses into a sub-assembly with the same filter or counts and
// tessellates a part.
ProError visit_component(ProFeature* feature, ProError, ProAppData data) {
  Walk& walk = *static_cast<Walk*>(data);
  ProMdl model = nullptr;
  // A component whose model cannot be found is skipped, and returning no error keeps the visit
  // going.
  if (ProAsmcompMdlGet(feature, &model) != PRO_TK_NO_ERROR) return PRO_TK_NO_ERROR;
  const ProAsmcomppath parent = walk.path;
  int ids[PRO_MAX_ASSEM_LEVEL];
  for (int i = 0; i < parent.id_count; ++i) ids[i] = parent.ids[i];
  ids[parent.id_count] = feature->id;
  // The path is rebuilt from the parent's ids plus this feature's id; inside SUB id 5, part
  // feature 7 gives ids {5, 7} and a count of 2.
  ProAsmcomppathInit(parent.owner, ids, parent.id_count + 1, &walk.path);
  ProMatrix placement;
  ProAsmcomppathTrfGet(&walk.path, PRO_B_TRUE, placement);
  benchmark::DoNotOptimize(placement[3][0]);
  // The version stamp is fetched and freed at once, so only the cost of the calls is measured.
  ProVerstamp stamp = nullptr;
  ProMdlVerstampGet(model, &stamp);
  ProVerstampFree(&stamp);
  ProMdlType type = 0;
  ProMdlTypeGet(model, &type);
  if (type == PRO_MDL_ASSEMBLY) {
    ProSolidFeatVisit(model, visit_component, filter_component, &walk);
  } else {
    ++walk.components;
    tessellate_part(model, walk);
  }
  // Restoring the parent's path lets the next sibling start from the same depth.
  walk.path = parent;
  return PRO_TK_NO_ERROR;
}

void BM_WalkAssembly(benchmark::State& state) {
  const int components = static_cast<int>(state.range(0));
  const int trianglesPerComponent = static_cast<int>(state.range(1));
  // A box gives 12 triangles, a cylinder with n segments per half 8 n.
  const int segments = std::max(2, (trianglesPerComponent - 12) / 8);

  // The session and its models are built once, outside the timed loop, so only the walk is
  // measured.
  host::HostSession session;
  std::vector<host::Model*> parts;
  for (int p = 0; p < kDistinctParts; ++p) {
    host::Model& part = session.addPart(L"PART" + std::to_wstring(p));
    part.addBox({-1, -1, -1}, {1, 1, 1});
    part.addCylinder(kRadius, 3.0, host::translation(0, 0, 1));
    parts.push_back(&part);
  }
  host::Model& top = session.addAssembly(L"TOP");
  for (int placed = 0; placed < components;) {
    host::Model& sub = session.addAssembly(L"SUB");
    for (int k = 0; k < kComponentsPerSubassembly && placed < components; ++k, ++placed) {
      // Within a sub-assembly, parts are spaced 3 apart along x.
      sub.addComponent(*parts[placed % kDistinctParts], host::translation(3.0 * k, 0, 0));
    }
    // placed has already advanced past this sub's components, so the first sub sits at y = 300
    // when it is full.
    top.addComponent(sub, host::translation(0, 3.0 * placed, 0));
  }

  // Declared outside the loop, so the counters below report the totals of the last iteration.
  Walk walk;
  for (auto _ : state) {
    walk.components = 0;
    walk.triangles = 0;
    // Allocating and freeing the tessellation input is part of every timed iteration.
    ProSurfacetessellationinputAlloc(&walk.input);
    ProSurfacetessellationinputChordheightSet(walk.input, chord_height_for(segments));
    ProAsmcomppathInit(&top, nullptr, 0, &walk.path);
    ProSolidFeatVisit(&top, visit_component, filter_component, &walk);
    ProSurfacetessellationinputFree(walk.input);
  }
  if (!session.unreleased().empty()) state.SkipWithError("host memory never released");
  using C = benchmark::Counter;
  state.counters["components"] = static_cast<double>(walk.components);
  state.counters["triangles"] = static_cast<double>(walk.triangles);
  // kIsIterationInvariantRate multiplies the count by the iterations and divides by the time;
  // kInvert turns that rate into seconds per component.
  state.counters["per_component"] =
      C(static_cast<double>(walk.components), C::kIsIterationInvariantRate | C::kInvert);
  state.counters["per_triangle"] =
      C(static_cast<double>(walk.triangles), C::kIsIterationInvariantRate | C::kInvert);
}

BENCHMARK(BM_WalkAssembly)
    ->Args({1000, 100})
    ->Args({10000, 100})
    ->Args({10000, 200})
    ->Args({20000, 100})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
