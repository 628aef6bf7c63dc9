// Surface collection through the visits and filters, chord heights, and the
// tessellation of surfaces into the mesh buffers with its retries.
#include "Tessellation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "AllocationFailure.h"
#include "BitsHash.h"
#include "PluginTestSupport.h"
#include "VisitErrors.h"

namespace {

// The chord height of a quality for a solid of size d, as the host is to be
// asked for it.
double chord_height(double d, double q) {
  const double c = q < 1e-6 ? 0.0 : 1.0 + 0.2 * std::log(q);
  return d * 5e-4 - c * (d * 5e-4 - d * 1e-7);
}

class TessellationTest : public PluginSceneTest {
 protected:
  // The chord height that an input made for the model asks the host for,
  // through a probe surface of the model's (one, however often it is asked).
  double height_of_input(host::Model& model, double quality) {
    ProSurfaceHandle*& made = probes_[&model];
    if (made == nullptr) made = &model.addMeshSurface(host::Mesh{});
    ProSurfaceHandle& probe = *made;
    ProSurfaceTessellationInput input = make_tessellation_input(&model, quality);
    EXPECT_NE(input, nullptr);
    ProTessellation t = nullptr;
    ProSurfaceTessellationGet(&probe, input, &t);
    if (t != nullptr) ProTessellationFree(&t);
    ProSurfacetessellationinputFree(input);
    EXPECT_EQ(probe.attemptedHeights.size(), 1u);
    const double h = probe.attemptedHeights.empty() ? 0.0 : probe.attemptedHeights.back();
    probe.attemptedHeights.clear();
    return h;
  }

  // Tessellates the surfaces into the plug-in's buffers as one group.
  int tessellate(host::Model& model, const std::vector<ProSurfaceHandle*>& surfaces) {
    ProSurfaceTessellationInput input =
        make_tessellation_input(&model, plugin->pluginSettings.tessellationQuality);
    int offset = 0;
    for (ProSurfaceHandle* s : surfaces) {
      plugin->tessellate_surface(s, SurfaceMaterial(), &model, "PART", nullptr, {}, {}, input,
                                 offset, {});
    }
    ProSurfacetessellationinputFree(input);
    return offset;
  }

 private:
  std::map<host::Model*, ProSurfaceHandle*> probes_;
};

TEST_F(TessellationTest, ModelSizeIsTheOutlineDiagonalOrOne) {
  host::Model& model = session.addPart(L"P");
  model.addBox({1, 2, 3}, {4, 6, 15});
  EXPECT_DOUBLE_EQ(model_size(&model), 13.0);
  model.outlineFails = true;
  EXPECT_EQ(model_size(&model), 1.0);
}

TEST_F(TessellationTest, ChordHeightFollowsTheQuality) {
  host::Model& model = session.addPart(L"P");
  model.addBox({0, 0, 0}, {3, 4, 12});
  const double d = 13.0;
  const struct {
    double quality;
    double height;
  } cases[] = {
      {0.0, d * 5e-4},
      {5e-7, d * 5e-4},
      {-1.0, d * 5e-4},
      {1.0, d * 1e-7},
      {0.2, chord_height(d, 0.2)},
      {0.5, chord_height(d, 0.5)},
      {1e-6, chord_height(d, 1e-6)},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(height_of_input(model, c.quality), c.height, 1e-15) << c.quality;
  }
  EXPECT_NEAR(chord_height(d, 0.2) / d, 1.61e-4, 1e-6);
  EXPECT_NEAR(chord_height(d, 0.5) / d, 6.94e-5, 1e-7);
  EXPECT_NEAR(chord_height(d, 1e-6) / d, 1.38e-3, 1e-5);
}

// The chord heights, which decide every tessellation and so the scene, are
// what every build must compute, to the last bit, for every quality the
// settings dialog's slider sets: the C runtimes' logarithms and square roots
// differ in the last bit of some results (MinGW's rounds this solid's
// diagonal and the logarithms of two of the slider's qualities the other
// way).
TEST_F(TessellationTest, ChordHeightsAreTheSameBitsOnEveryBuild) {
  host::Model& model = session.addPart(L"P");
  model.addBox({0, 0, 0}, {8.763, 181.041, 10.177});
  orvtest::BitsHash hash;
  hash.add(model_size(&model));
  for (int position = 0; position <= 10000; ++position) {
    hash.add(height_of_input(model, static_cast<float>(position) / 10000.0f));
  }
  EXPECT_EQ(hash.value(), 0xf7e1ac3aea16a009ull) << std::hex << hash.value();
}

// ---- collection and filters

struct FilterCase {
  const char* what;
  std::function<void(host::Model&)> build;  // adds one shape that may be left out
  int surfaces;                             // of that shape, as collected
};

std::vector<ProSurfaceHandle*> cylinder(host::Model& m) { return m.addCylinder(1, 2); }

host::Feature& feature_of(host::Model& m, ProSurfaceHandle* s) { return *m.feature(s->featureId); }

host::Feature& quilt_feature(host::Model& m) { return *m.feature(m.quilts.back().featureId); }

TEST_F(TessellationTest, FiltersLeaveOutWhatIsNotShown) {
  const FilterCase cases[] = {
      {"plain surfaces", [](host::Model& m) { cylinder(m); }, 4},
      {"suppressed feature",
       [](host::Model& m) { feature_of(m, cylinder(m)[0]).status = PRO_FEAT_SUPPRESSED; }, 0},
      {"inactive feature",
       [](host::Model& m) { feature_of(m, cylinder(m)[0]).status = PRO_FEAT_INACTIVE; }, 0},
      {"inactive surface", [](host::Model& m) { cylinder(m)[1]->inactive = true; }, 3},
      {"feature type 1070", [](host::Model& m) { feature_of(m, cylinder(m)[0]).type = 1070; }, 0},
      {"hidden feature of plain surfaces",
       [](host::Model& m) { feature_of(m, cylinder(m)[0]).hidden = true; }, 4},
      {"feature layer hidden, plain surfaces",
       [](host::Model& m) { feature_of(m, cylinder(m)[0]).layerStatus = PRO_LAYER_ITEM_HIDDEN; },
       4},
      {"surface whose feature the host does not know",
       [](host::Model& m) { cylinder(m)[2]->featureId = 9999; }, 3},
      {"quilt", [](host::Model& m) { m.addQuilt(cylinder(m)); }, 4},
      {"suppressed quilt",
       [](host::Model& m) {
         m.addQuilt(cylinder(m));
         quilt_feature(m).status = PRO_FEAT_SUPPRESSED;
       },
       0},
      {"quilt of type 1070",
       [](host::Model& m) {
         m.addQuilt(cylinder(m));
         quilt_feature(m).type = 1070;
       },
       0},
      {"inactive quilt", [](host::Model& m) { m.addQuilt(cylinder(m)).inactive = true; }, 0},
      {"hidden quilt", [](host::Model& m) { m.addQuilt(cylinder(m)).hidden = true; }, 0},
      {"hidden quilt feature",
       [](host::Model& m) {
         m.addQuilt(cylinder(m));
         quilt_feature(m).hidden = true;
       },
       0},
      {"backup geometry", [](host::Model& m) { m.addQuilt(cylinder(m)).backup = true; }, 0},
      {"quilt on a blanked layer",
       [](host::Model& m) { m.addQuilt(cylinder(m)).layerStatus = PRO_LAYER_ITEM_HIDDEN; }, 0},
      {"quilt feature on a blanked layer",
       [](host::Model& m) {
         m.addQuilt(cylinder(m));
         quilt_feature(m).layerStatus = PRO_LAYER_ITEM_HIDDEN;
       },
       0},
      {"quilt whose feature's layer status cannot be read",
       [](host::Model& m) {
         m.addQuilt(cylinder(m));
         quilt_feature(m).layerQueriesFail = true;
       },
       0},
      {"inactive surface inside a quilt",
       [](host::Model& m) {
         auto s = cylinder(m);
         s[0]->inactive = true;
         m.addQuilt(s);
       },
       3},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.what);
    host::Model& model = session.addPart(L"P");
    const std::vector<ProSurfaceHandle*> box = model.addBox({0, 0, 0}, {1, 1, 1});
    c.build(model);
    const GeometryCollector collected = collect_model_geometry(&model);
    EXPECT_EQ(collected.solid, &model);
    ASSERT_EQ(collected.surfaces.size(), 6u + c.surfaces);
    for (std::size_t i = 0; i < box.size(); ++i) EXPECT_EQ(collected.surfaces[i], box[i]);
    EXPECT_EQ(collected.surfaceIds.size(), collected.surfaces.size());
    for (ProSurface s : collected.surfaces) EXPECT_EQ(collected.surfaceIds.count(s->id), 1u);
    EXPECT_TRUE(collected.facets.empty());
  }
}

TEST_F(TessellationTest, SurfacesComeBeforeQuiltsAndASurfaceReachedTwiceIsListedTwice) {
  host::Model& model = session.addPart(L"P");
  std::vector<ProSurfaceHandle*> quilted = model.addCylinder(1, 2);
  model.addQuilt(quilted);
  const std::vector<ProSurfaceHandle*> box = model.addBox({0, 0, 0}, {1, 1, 1});
  quilted[1]->solidVisitToo = true;
  const GeometryCollector collected = collect_model_geometry(&model);
  std::vector<ProSurface> expected(box.begin(), box.end());
  expected.insert(expected.begin(), quilted[1]);  // the solid's visit, in model order
  expected.insert(expected.end(), quilted.begin(), quilted.end());
  EXPECT_EQ(collected.surfaces, expected);
  EXPECT_EQ(collected.surfaceIds.size(), 10u);
}

TEST_F(TessellationTest, FacetsOfEveryFacetSetAreCollectedInOrder) {
  host::Model& model = session.addPart(L"P");
  ProFacetsetHandle& a =
      model.addFacetSet({{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}}});
  ProFacetsetHandle& b = model.addFacetSet({{{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}}});
  const GeometryCollector collected = collect_model_geometry(&model);
  EXPECT_TRUE(collected.surfaces.empty());
  EXPECT_EQ(collected.facets, (std::vector<ProFacet>{&a.facets[0], &a.facets[1], &b.facets[0]}));
}

// Running out of memory anywhere in the collection, the visit actions
// included, raises once the host has returned: a solid is never given with
// part of its surfaces or facets. Every allocation in turn is made to fail.
TEST_F(TessellationTest, RunningOutOfMemoryInAVisitIsRaisedNotAPartialSolid) {
  host::Model& model = session.addPart(L"P");
  model.addBox({0, 0, 0}, {1, 1, 1});
  model.addQuilt(model.addCylinder(1, 2));
  model.addFacetSet({{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}}});
  model.addFacetSet({{{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}}});
  const GeometryCollector whole = collect_model_geometry(&model);
  ASSERT_EQ(whole.surfaces.size(), 10u);
  ASSERT_EQ(whole.facets.size(), 3u);
  int raised = 0;
  for (std::size_t index = 0;; ++index) {
    SCOPED_TRACE(index);
    GeometryCollector got;
    bool threw = false;
    bool fired = false;
    {
      orvtest::AllocationFailure failure(index);
      try {
        got = collect_model_geometry(&model);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      fired = failure.fired();
    }
    EXPECT_FALSE(visit_error_pending());
    raised += threw ? 1 : 0;
    if (!threw) {
      EXPECT_EQ(got.surfaces, whole.surfaces);
      EXPECT_EQ(got.surfaceIds, whole.surfaceIds);
      EXPECT_EQ(got.facets, whole.facets);
    }
    if (!fired) break;
    ASSERT_LT(index, 10000u);
  }
  EXPECT_GT(raised, 0);
}

// ---- tessellating surfaces

TEST_F(TessellationTest, FinerQualitiesGiveMoreTrianglesOnTheSameShapes) {
  const double radius = 2.0, height = 3.0;
  std::size_t previous = 0;
  for (const double quality : {0.0, 0.2, 0.5, 0.8, 1.0}) {
    SCOPED_TRACE(quality);
    plugin->pluginSettings.tessellationQuality = quality;
    plugin->vertexBuffer.clear();
    plugin->normalBuffer.clear();
    plugin->uvBuffer.clear();
    plugin->indexBuffer.clear();
    host::Model& model = session.addPart(L"P");
    const auto box = model.addBox({-3, -3, -3}, {-2, -1, 0});
    const auto cyl = model.addCylinder(radius, height);
    std::vector<ProSurfaceHandle*> all(box.begin(), box.end());
    all.insert(all.end(), cyl.begin(), cyl.end());
    const int vertices = tessellate(model, all);

    const auto& v = plugin->vertexBuffer;
    ASSERT_EQ(v.size(), 3u * static_cast<std::size_t>(vertices));
    EXPECT_EQ(plugin->normalBuffer.size(), v.size());
    EXPECT_EQ(plugin->uvBuffer.size() / 2, v.size() / 3);
    ASSERT_EQ(plugin->indexBuffer.size() % 3, 0u);
    for (int index : plugin->indexBuffer) {
      ASSERT_GE(index, 0);
      ASSERT_LT(index, vertices);
    }
    // The box's 24 vertices first, then the cylinder's, each on its shape.
    for (std::size_t k = 0; k < v.size() / 3; ++k) {
      const float x = v[3 * k], y = v[3 * k + 1], z = v[3 * k + 2];
      if (k < 24) {
        const bool onFace = std::fabs(x + 3) < 1e-6 || std::fabs(x + 2) < 1e-6 ||
                            std::fabs(y + 3) < 1e-6 || std::fabs(y + 1) < 1e-6 ||
                            std::fabs(z + 3) < 1e-6 || std::fabs(z) < 1e-6;
        EXPECT_TRUE(onFace) << k;
      } else {
        const double r = std::hypot(x, y);
        const bool onSide = std::fabs(r - radius) < 1e-5 && z > -1e-6 && z < height + 1e-6;
        const bool onCap =
            r < radius + 1e-5 && (std::fabs(z) < 1e-6 || std::fabs(z - height) < 1e-5);
        EXPECT_TRUE(onSide || onCap) << k;
      }
    }
    const std::size_t triangles = plugin->indexBuffer.size() / 3;
    EXPECT_GE(triangles, previous);
    previous = triangles;
  }
  EXPECT_GT(previous, 100u);  // quality 1.0 is fine indeed
}

TEST_F(TessellationTest, IndicesOfEachSurfaceAreOffsetByTheVerticesBeforeIt) {
  host::Model& model = session.addPart(L"P");
  host::Mesh tri;
  tri.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  tri.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  tri.params = {{0, 0}, {1, 0}, {0, 1}};
  tri.triangles = {{0, 1, 2}};
  host::Mesh quad = tri;
  quad.vertices.push_back({1, 1, 0});
  quad.normals.push_back({0, 0, 1});
  quad.params.push_back({1, 1});
  quad.triangles.push_back({1, 3, 2});
  ProSurfaceHandle& first = model.addMeshSurface(quad);
  first.omitNormals = true;  // its normals come from its triangles
  ProSurfaceHandle& second = model.addMeshSurface(tri);
  ProSurfaceHandle& noFacets = model.addMeshSurface(host::Mesh{{{5, 5, 5}}, {}, {}, {}});
  ProSurfaceHandle& third = model.addMeshSurface(tri);
  third.omitParams = true;

  const int offset = tessellate(model, {&first, &second, &noFacets, &third});
  EXPECT_EQ(offset, 10);
  EXPECT_EQ(plugin->indexBuffer, (std::vector<int>{0, 1, 2, 1, 3, 2, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(plugin->vertexBuffer.size(), 30u);
  // Every vertex keeps its own normal and UV: the first surface's normals
  // from its triangles (all facing +z), the third's UVs zero.
  std::vector<float> normals;
  for (int k = 0; k < 10; ++k) normals.insert(normals.end(), {0, 0, 1});
  EXPECT_EQ(plugin->normalBuffer, normals);
  EXPECT_EQ(plugin->uvBuffer,
            (std::vector<float>{0, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
}

// Normals made from the triangles where the host gives none: the sum of
// the faces round a vertex, weighted by their areas, normalised; +z where
// no triangle with an area meets the vertex.
TEST_F(TessellationTest, NormalsMissingFromTheHostComeFromTheTriangles) {
  host::Model& model = session.addPart(L"P");
  host::Mesh given;
  given.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  given.normals = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
  given.triangles = {{0, 1, 2}};
  host::Mesh bare;
  // A face of area 1 facing +z and one of area 1/2 facing +x share the
  // vertices 0 and 1; vertex 4 is on no triangle, 5 and 6 only on one
  // without an area.
  bare.vertices = {{0, 0, 0}, {0, 1, 0}, {2, 0, 0}, {0, 0, 1}, {9, 9, 9}, {1, 1, 1}, {2, 2, 2}};
  bare.triangles = {{0, 2, 1}, {0, 1, 3}, {5, 6, 5}};
  ProSurfaceHandle& first = model.addMeshSurface(given);
  ProSurfaceHandle& second = model.addMeshSurface(bare);
  tessellate(model, {&first, &second});
  const float a = static_cast<float>(1 / std::sqrt(5.0));
  const float b = static_cast<float>(2 / std::sqrt(5.0));
  const std::vector<float> expected{0, 1, 0, 0, 1, 0, 0, 1, 0,  // the host's
                                    a, 0, b, a, 0, b, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  ASSERT_EQ(plugin->normalBuffer.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_NEAR(plugin->normalBuffer[k], expected[k], 1e-6) << k;
  }
  EXPECT_TRUE(plugin->uvBuffer.empty());  // no surface has UVs
}

// The qualities of the attempts a refused surface sees.
struct RetryCase {
  const char* what;
  double quality;
  double refuseFrom;  // qualities from here to refuseTo are refused
  double refuseTo;
  std::vector<double> attempts;
  bool succeeds;
};

TEST_F(TessellationTest, ARefusedSurfaceIsRetriedUpwardsThenDownwardsFromTheNextQuality) {
  const RetryCase cases[] = {
      {"refused at all from 0.2",
       0.2,
       -1,
       2,
       {0.2, 0.30000000000000004, 0.4, 0.5, 0.6, 0.7, 0.7999999999999999, 0.8999999999999999,
        0.9999999999999999, 0.30000000000000004, 0.20000000000000004, 0.10000000000000003,
        2.7755575615628914e-17},
       false},
      {"refused at 0.2 only", 0.2, 0.15, 0.25, {0.2, 0.30000000000000004}, true},
      {"only coarse heights taken",
       0.2,
       0.15,
       2,
       {0.2, 0.30000000000000004, 0.4, 0.5, 0.6, 0.7, 0.7999999999999999, 0.8999999999999999,
        0.9999999999999999, 0.30000000000000004, 0.20000000000000004, 0.10000000000000003},
       true},
      {"refused at all from 0.95",
       0.95,
       -1,
       2,
       {0.95, 1.05, 0.95, 0.85, 0.75, 0.65, 0.55, 0.45, 0.35, 0.25, 0.15, 0.05},
       false},
      // The host itself refuses the negative heights of qualities above 1.
      {"from 1.5 down to about 1.0", 1.5, 1, -1, {1.5, 1.6, 1.5, 1.4, 1.3, 1.2, 1.1, 1.0}, true},
      {"from 1e6 down to about 1.0 as from 2",
       1e6,
       1,
       -1,
       {1e6, 2.1, 2.0, 1.9, 1.8, 1.7, 1.6, 1.5, 1.4, 1.3, 1.2, 1.1, 1.0},
       true},
  };
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.what);
    plugin->pluginSettings.tessellationQuality = c.quality;
    plugin->indexBuffer.clear();
    host::Model& model = session.addPart(L"P");
    model.addBox({0, 0, 0}, {3, 4, 12});
    ProSurfaceHandle& surface = model.surfaces.front();
    const double d = 13.0;
    const double low = chord_height(d, c.refuseTo), high = chord_height(d, c.refuseFrom);
    surface.refuses = [low, high](double h) { return h >= low && h <= high; };
    const int offset = tessellate(model, {&surface});
    ASSERT_EQ(surface.attemptedHeights.size(), c.attempts.size());
    for (std::size_t k = 0; k < c.attempts.size(); ++k) {
      EXPECT_NEAR(surface.attemptedHeights[k], chord_height(d, c.attempts[k]), 1e-12) << k;
    }
    EXPECT_EQ(offset, c.succeeds ? 4 : 0);
    EXPECT_EQ(plugin->indexBuffer.size(), c.succeeds ? 6u : 0u);
  }
}

// However far a quality lies beyond the qualities the plug-in works with
// (-1 to 2), a refused surface ends within two dozen attempts: after its
// own, those of the nearer bound, which ask for the same heights as the
// quality's own series would (the coarsest below, negative ones above).
TEST_F(TessellationTest, RetriesEndWithinTwoDozenAttemptsForAnyQuality) {
  const double inf = std::numeric_limits<double>::infinity();
  host::Model& model = session.addPart(L"P");
  model.addBox({0, 0, 0}, {3, 4, 12});
  ProSurfaceHandle& surface = model.surfaces.front();
  surface.refuses = [](double) { return true; };
  // The attempts after the first one, at the given quality.
  auto retries = [&](double quality) {
    plugin->pluginSettings.tessellationQuality = quality;
    surface.attemptedHeights.clear();
    EXPECT_EQ(tessellate(model, {&surface}), 0);
    EXPECT_LE(surface.attemptedHeights.size(), 24u);
    if (surface.attemptedHeights.empty()) return std::vector<double>();
    return std::vector<double>(surface.attemptedHeights.begin() + 1,
                               surface.attemptedHeights.end());
  };
  const std::vector<double> fromTop = retries(2.0), fromBottom = retries(-1.0);
  EXPECT_EQ(fromTop.size(), 21u);
  EXPECT_EQ(fromBottom.size(), 20u);
  for (const double quality : {2.5, 1e6, 1e17, 1e308, inf}) {
    EXPECT_EQ(retries(quality), fromTop) << quality;
  }
  for (const double quality : {-1.5, -1e6, -1e17, -1e308, -inf}) {
    EXPECT_EQ(retries(quality), fromBottom) << quality;
  }
  // Not a number: its own attempt, which the host refuses, and no series.
  EXPECT_TRUE(retries(std::numeric_limits<double>::quiet_NaN()).empty());
  EXPECT_EQ(surface.attemptedHeights.size(), 1u);
}

TEST_F(TessellationTest, AnAnswerWithoutTessellationEndsTheRetries) {
  host::Model& model = session.addPart(L"P");
  model.addBox({0, 0, 0}, {1, 1, 1});
  ProSurfaceHandle& surface = model.surfaces.front();
  surface.answersWithoutTessellation = true;
  EXPECT_EQ(tessellate(model, {&surface}), 0);
  EXPECT_EQ(surface.attemptedHeights.size(), 1u);
  EXPECT_TRUE(plugin->vertexBuffer.empty());

  // Also when it comes in the middle of the retries.
  ProSurfaceHandle& other = model.surfaces.back();
  int calls = 0;
  other.refuses = [&calls](double) { return ++calls < 3; };
  other.answersWithoutTessellation = true;  // once it stops refusing
  EXPECT_EQ(tessellate(model, {&other}), 0);
  EXPECT_EQ(other.attemptedHeights.size(), 3u);
}

}  // namespace
