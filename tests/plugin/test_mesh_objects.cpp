// A solid's own geometry as written into the scene: its group, one mesh
// object per material, faceted geometry as one mesh; read back as a tree.
#include "MeshObjects.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "PluginTestSupport.h"
#include "SessionFile.h"

namespace {

using scenefile::Statement;
using scenefile::Value;

host::Appearance colour(const std::wstring& name, double r, double g, double b) {
  host::Appearance a;
  a.name = name;
  a.red = r;
  a.green = g;
  a.blue = b;
  return a;
}

struct Mesh {
  std::vector<float> vertices;
  std::vector<float> normals;
  std::vector<float> uv;
  std::vector<std::int32_t> triangles;
  bool hasNormals = false;
  bool hasUv = false;
};

// The "triangles" geometry of an object block, with its array lengths
// checked against the counts the file declares.
Mesh mesh_of(const Statement& object) {
  Mesh m;
  // Exactly one geometry block is expected. EXPECT is used instead of ASSERT because gtest allows
  // ASSERT only in functions that return void.
  const std::vector<const Statement*> geometries = object.blocks("geometry");
  EXPECT_EQ(geometries.size(), 1u);
  if (geometries.empty()) return m;
  const Statement& g = *geometries.front();
  EXPECT_EQ(g.type, "triangles");
  std::vector<std::string> order;
  // The parameter names are recorded in the order they were written, to check their sequence
  // below.
  for (const Statement* p : g.params()) order.push_back(p->name);
  if (const Statement* p = g.param("vertices")) m.vertices = p->value.floats();
  if (const Statement* p = g.param("normals")) {
    m.normals = p->value.floats();
    m.hasNormals = true;
  }
  if (const Statement* p = g.param("uv_tex")) {
    m.uv = p->value.floats();
    m.hasUv = true;
  }
  if (const Statement* p = g.param("triangles")) m.triangles = p->value.ints();
  // The required order is vertices, then normals if present, then uv_tex if present, then
  // triangles.
  std::vector<std::string> expected{"vertices"};
  if (m.hasNormals) expected.push_back("normals");
  if (m.hasUv) expected.push_back("uv_tex");
  expected.push_back("triangles");
  EXPECT_EQ(order, expected);
  EXPECT_EQ(m.vertices.size() % 3, 0u);
  EXPECT_EQ(m.triangles.size() % 3, 0u);
  // Each vertex takes three floats, so valid indices run from 0 to the vertex count minus one.
  const auto count = static_cast<std::int32_t>(m.vertices.size() / 3);
  for (std::int32_t index : m.triangles) {
    EXPECT_GE(index, 0);
    EXPECT_LT(index, count);
  }
  return m;
}

std::string material_of(const Statement& object) {
  const std::vector<const Statement*> materials = object.blocks("material");
  EXPECT_EQ(materials.size(), 1u);
  // An empty name stands in when the expected single material block is missing; the failed EXPECT
  // already reports it.
  return materials.empty() ? std::string() : materials.front()->name;
}

class MeshObjectTest : public PluginSceneTest {
 protected:
  void SetUp() override {
    PluginSceneTest::SetUp();
    // The fixture's defaults. Tests that need NURBS or merged materials change them before
    // exporting.
    plugin->pluginSettings.includeNURBS = false;
    plugin->pluginSettings.separateMaterials = true;
  }

  // Exports the model's own geometry as a group of that name.
  void export_geometry(host::Model& model, const std::string& group,
                       const host::Matrix& placement = host::identity(), bool include = true) {
    ProAsmcomppath path{};
    path.owner = &model;
    // The same zeroed path, owned by the model, is passed in both path positions.
    plugin->export_model_geometry(&model, path, path, group, placement.data(), include);
  }

  Statement export_one(host::Model& model, const std::string& group = "Part",
                       const host::Matrix& placement = host::identity(), bool include = true) {
    begin_scene();
    export_geometry(model, group, placement, include);
    return finish_scene();
  }
};

// Row-vector placement of a point.
std::array<double, 3> place(const float* p, const std::vector<double>& m) {
  std::array<double, 3> out{};
  for (int c = 0; c < 3; ++c) {
    // The matrix is read as row-major with row vectors: component c takes x·m[c] + y·m[4+c] +
    // z·m[8+c], plus the translation m[12+c] from the fourth row.
    out[c] = p[0] * m[c] + p[1] * m[4 + c] + p[2] * m[8 + c] + m[12 + c];
  }
  return out;
}

TEST_F(MeshObjectTest, OneMaterialGivesOneObjectWithIndicesOffsetPerSurface) {
  host::Model& model = session.addPart(L"Bracket");
  model.appearance = colour(L"Red", 0.8, 0.1, 0.1);
  const auto box = model.addBox({0, 0, 0}, {1, 2, 3});
  const auto cyl = model.addCylinder(1.5, 2.0, host::translation(5, 0, 0));
  const host::Matrix placement =
      host::multiply(host::rotation(2, 0.5), host::translation(10, -4, 2));
  const Statement root = export_one(model, "Comp", placement);

  const Statement* group = root.find_group("Comp");
  ASSERT_NE(group, nullptr);
  // Flags are compared as whole values only; the test doesn't take them apart bit by bit.
  EXPECT_EQ(group->flags(), 0x400u);
  const Statement* transform = group->first(Statement::Kind::Transform);
  ASSERT_NE(transform, nullptr);
  // The group's transform must carry the placement as given, entry for entry, so the vertices
  // themselves stay in the part's own frame.
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(transform->numbers[k], placement[k], 1e-6);

  const std::vector<const Statement*> objects = group->blocks("object");
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0]->name, "Bracket");
  // The colour parts are the appearance scaled to 0..255 and rounded: 0.8 gives 204 and 0.1 gives
  // 25.5, which rounds to 26.
  EXPECT_EQ(material_of(*objects[0]), "bracket:red:204:26:26");
  const Mesh m = mesh_of(*objects[0]);
  // ASSERT rather than EXPECT, because the size checks below would be meaningless if either array
  // were missing.
  ASSERT_TRUE(m.hasNormals && m.hasUv);
  EXPECT_EQ(m.normals.size(), m.vertices.size());
  EXPECT_EQ(m.uv.size() / 2, m.vertices.size() / 3);

  // The triangles are the host's, surface after surface, each surface's
  // indices counted on from the vertices before it.
  std::vector<std::int32_t> expected;
  int offset = 0;
  std::vector<ProSurfaceHandle*> all(box.begin(), box.end());
  all.insert(all.end(), cyl.begin(), cyl.end());
  for (ProSurfaceHandle* s : all) {
    // A single attempted height means the surface tessellated at the first quality tried, so
    // re-tessellating at that height gives the same triangles the plugin wrote.
    ASSERT_EQ(s->attemptedHeights.size(), 1u);
    const host::Mesh own = s->tessellate(s->attemptedHeights.front());
    for (const auto& t : own.triangles) {
      for (int c : t) expected.push_back(c + offset);
    }
    // The offset grows by each surface's vertex count. For example, if the first box face has 4
    // vertices, the second face's index 0 becomes 4.
    offset += static_cast<int>(own.vertices.size());
  }
  EXPECT_EQ(m.triangles, expected);
  // Once every surface has been counted, the offset equals the total vertex count, and each vertex
  // has three floats.
  EXPECT_EQ(m.vertices.size(), 3u * static_cast<std::size_t>(offset));

  // Every vertex, placed by the group's transform, lies on its placed shape.
  const host::Matrix back = host::rigid_inverse(placement);
  const std::vector<double> written(transform->numbers.begin(), transform->numbers.end());
  for (std::size_t k = 0; k < m.vertices.size() / 3; ++k) {
    const std::array<double, 3> placed = place(&m.vertices[3 * k], written);
    const host::Point p = host::transform_point({placed[0], placed[1], placed[2]}, back);
    // In model space the box spans x 0..1, y 0..2 and z 0..3, with a tolerance of 1e-4 on every
    // bound.
    const bool inBox = p[0] > -1e-4 && p[0] < 1 + 1e-4 && p[1] > -1e-4 && p[1] < 2 + 1e-4 &&
                       p[2] > -1e-4 && p[2] < 3 + 1e-4;
    // A vertex counts as on the box only if it is inside the box and also on one of its six face
    // planes.
    const bool onBox = inBox && (std::fabs(p[0]) < 1e-4 || std::fabs(p[0] - 1) < 1e-4 ||
                                 std::fabs(p[1]) < 1e-4 || std::fabs(p[1] - 2) < 1e-4 ||
                                 std::fabs(p[2]) < 1e-4 || std::fabs(p[2] - 3) < 1e-4);
    // The cylinder was added translated by 5 in x, so its axis runs along z through (5, 0).
    const double r = std::hypot(p[0] - 5, p[1]);
    // The first clause covers the side wall (radius 1.5, z from 0 to 2). The second covers the two
    // caps (any radius up to 1.5, at z = 0 or z = 2).
    const bool onCylinder =
        (std::fabs(r - 1.5) < 1e-4 && p[2] > -1e-4 && p[2] < 2 + 1e-4) ||
        (r < 1.5 + 1e-4 && (std::fabs(p[2]) < 1e-4 || std::fabs(p[2] - 2) < 1e-4));
    // Streaming k names the failing vertex in the failure message.
    EXPECT_TRUE(onBox || onCylinder) << k;
  }
}

TEST_F(MeshObjectTest, MaterialsGiveObjectsInMaterialOrderNotSurfaceOrder) {
  host::Model& model = session.addPart(L"P");
  // The reds are given out of order: 0.9 goes to the box at x = 0, 0.1 to x = 3 and 0.5 to x = 6.
  const double reds[] = {0.9, 0.1, 0.5};
  for (int k = 0; k < 3; ++k) {
    for (ProSurfaceHandle* s : model.addBox({3.0 * k, 0, 0}, {3.0 * k + 1, 1, 1})) {
      s->appearance = colour(L"c", reds[k], 0, 0);
    }
  }
  // This overrides the fixture's default from SetUp, and the test still expects one object per
  // material.
  plugin->pluginSettings.separateMaterials = false;
  const Statement root = export_one(model);
  const std::vector<const Statement*> objects = root.find_group("Part")->blocks("object");
  ASSERT_EQ(objects.size(), 3u);
  // 0.1, 0.5 and 0.9 scale to 25.5, 127.5 and 229.5, which round to 26, 128 and 230. The objects
  // come out in ascending red, not in the order the boxes were added.
  const char* names[] = {"c:26:0:0", "c:128:0:0", "c:230:0:0"};
  const double boxX[] = {3.0, 6.0, 0.0};  // lower x of the box of each red
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(material_of(*objects[k]), names[k]);
    const Mesh m = mesh_of(*objects[k]);
    // This assumes each box face tessellates to 4 vertices and 2 triangles. Six faces then give 24
    // vertices (72 floats), 12 triangles (36 indices) and a highest index of 23, since indices
    // restart in each object.
    EXPECT_EQ(m.vertices.size(), 72u);
    EXPECT_EQ(m.triangles.size(), 36u);
    EXPECT_EQ(*std::max_element(m.triangles.begin(), m.triangles.end()), 23);
    // Only x is checked. It tells the three boxes apart, because each spans a different unit range
    // of x.
    for (std::size_t v = 0; v < m.vertices.size(); v += 3) {
      EXPECT_GE(m.vertices[v], boxX[k]);
      EXPECT_LE(m.vertices[v], boxX[k] + 1);
    }
  }
}

TEST_F(MeshObjectTest, WithNurbsEachMaterialHasItsOwnGroupEvenWhenNothingTessellates) {
  host::Model& model = session.addPart(L"Shell");
  for (ProSurfaceHandle* s : model.addBox({0, 0, 0}, {1, 1, 1})) {
    s->appearance = colour(L"a", 0.2, 0.2, 0.2);
  }
  for (ProSurfaceHandle* s : model.addBox({2, 0, 0}, {3, 1, 1})) {
    s->appearance = colour(L"b", 0.7, 0.2, 0.2);
    // Every face of the second box refuses at any height, so that material produces no mesh.
    s->refuses = [](double) { return true; };
  }
  // With NURBS turned on, the part group holds one subgroup per material instead of holding
  // objects directly.
  plugin->pluginSettings.includeNURBS = true;
  const Statement root = export_one(model, "Comp");
  const Statement* group = root.find_group("Comp");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->flags(), 0x400u);
  const std::vector<const Statement*> perMaterial = group->blocks("group");
  ASSERT_EQ(perMaterial.size(), 2u);
  for (const Statement* g : perMaterial) {
    EXPECT_EQ(g->name, "Shell");
    EXPECT_EQ(g->flags(), 0x10400u);
  }
  // The six faces of the first box go out as NURBS objects ahead of their
  // mesh; the refused faces give neither.
  const std::vector<const Statement*> objects = perMaterial[0]->blocks("object");
  // Six NURBS objects, one per face of the first box, followed by a single triangle mesh for the
  // whole material.
  ASSERT_EQ(objects.size(), 7u);
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const std::vector<const Statement*> geometry = objects[i]->blocks("geometry");
    ASSERT_EQ(geometry.size(), 1u);
    EXPECT_EQ(geometry[0]->type, i < 6 ? "nurbs" : "triangles");
  }
  EXPECT_EQ(material_of(*objects[6]), "shell:a:51:51:51");
  // The material whose faces all refused still gets its own group, but with no objects in it.
  EXPECT_TRUE(perMaterial[1]->blocks("object").empty());
  EXPECT_TRUE(group->blocks("object").empty());
}

TEST_F(MeshObjectTest, ASurfaceRefusedAtEveryQualityIsLeftOutAndTheOthersGoOn) {
  host::Model& model = session.addPart(L"P");
  const auto first = model.addBox({0, 0, 0}, {1, 1, 1});
  model.addBox({2, 0, 0}, {3, 1, 1});
  // Only the third face of the first box refuses, at every quality.
  first[2]->refuses = [](double) { return true; };
  const Statement root = export_one(model);
  const std::vector<const Statement*> objects = root.find_group("Part")->blocks("object");
  ASSERT_EQ(objects.size(), 1u);
  const Mesh m = mesh_of(*objects[0]);
  // Two boxes make 12 faces; with one face left out, 11 faces of 4 vertices and 3 floats each
  // remain.
  EXPECT_EQ(m.vertices.size(), 11u * 4 * 3);
  EXPECT_EQ(m.triangles.size(), 11u * 2 * 3);
  // More than one attempted height shows the refused face was retried at other qualities before it
  // was dropped.
  EXPECT_GT(first[2]->attemptedHeights.size(), 1u);
}

TEST_F(MeshObjectTest, AFacetedModelIsOneMeshOfThreeCornersPerFacet) {
  host::Model& model = session.addPart(L"Scan");
  // The model itself has no appearance, so the session's no-item appearance supplies the colour:
  // 0.4 scales to 102.
  session.setNoItemAppearance(colour(L"grey", 0.4, 0.4, 0.4));
  // Two facets in the plane z = 0, in one set.
  model.addFacetSet({{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}}});
  // A facet in the plane y = 0, in a second set; both sets end up in the same single object.
  model.addFacetSet({{{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}}});
  const Statement root = export_one(model, "Scan");
  const Statement* group = root.find_group("Scan");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->flags(), 0x400u);
  EXPECT_NE(group->first(Statement::Kind::Transform), nullptr);
  const std::vector<const Statement*> objects = group->blocks("object");
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0]->name, "Scan");
  EXPECT_EQ(material_of(*objects[0]), "scan:grey:102:102:102");
  const Mesh m = mesh_of(*objects[0]);
  EXPECT_FALSE(m.hasUv);
  // Facets share no vertices, so three facets give nine vertices indexed 0 to 8 in order.
  EXPECT_EQ(m.triangles, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(m.vertices, (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1,
                                            0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0}));
  // The first six vertices come from facets in z = 0, facing +z. The third facet gives (0,0,1) ×
  // (1,0,0) = (0,1,0), so its vertices face +y.
  const std::vector<float> up{0, 0, 1}, side{0, 1, 0};
  ASSERT_EQ(m.normals.size(), 27u);
  for (int v = 0; v < 9; ++v) {
    const std::vector<float> n(m.normals.begin() + 3 * v, m.normals.begin() + 3 * v + 3);
    EXPECT_EQ(n, v < 6 ? up : side) << v;
  }
}

TEST_F(MeshObjectTest, AFacetShortOfACornerIsLeftOut) {
  host::Model& model = session.addPart(L"Scan");
  ProFacetsetHandle& set = model.addFacetSet({{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
                                              {{{5, 5, 5}, {6, 5, 5}, {5, 6, 5}}},
                                              {{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}}});
  // Clearing one corner of the middle facet, the one placed away at (5,5,5), leaves that facet
  // short of a corner.
  set.facets[1].vertices[1] = nullptr;
  const Statement root = export_one(model);
  const std::vector<const Statement*> objects = root.find_group("Part")->blocks("object");
  ASSERT_EQ(objects.size(), 1u);
  const Mesh m = mesh_of(*objects[0]);
  // The remaining two facets are renumbered with no gap: the dropped facet takes no index.
  EXPECT_EQ(m.triangles, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(m.vertices.size(), 18u);
  EXPECT_EQ(m.normals.size(), 18u);
  // No coordinate above 1 shows that none of the dropped facet's vertices at 5 or 6 made it into
  // the buffers.
  for (float c : m.vertices) EXPECT_LE(c, 1.0f);
}

TEST_F(MeshObjectTest, GroupsFollowWhatTheSolidHolds) {
  struct Case {
    const char* what;
    bool surfaces;
    bool facets;
    bool include;
    std::size_t groups;
  } cases[] = {
      {"surfaces and facets: two sibling groups", true, true, true, 2},
      {"neither: no group", false, false, true, 0},
      {"left out: group without objects", true, true, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::Model& model = session.addPart(L"Mixed");
    if (c.surfaces) model.addBox({0, 0, 0}, {1, 1, 1});
    if (c.facets) model.addFacetSet({{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}});
    // The translation (1, 2, 3) puts x and z at transform entries 12 and 14, matching the
    // row-vector layout used by place.
    const Statement root = export_one(model, "Mixed", host::translation(1, 2, 3), c.include);
    const std::vector<const Statement*> groups = root.blocks("group");
    ASSERT_EQ(groups.size(), c.groups);
    for (const Statement* g : groups) {
      EXPECT_EQ(g->name, "Mixed");
      // When the geometry is left out, each group keeps its name and transform but holds no
      // object, no flags and no material.
      EXPECT_EQ(g->blocks("object").size(), c.include ? 1u : 0u);
      EXPECT_EQ(g->flags().has_value(), c.include);
      EXPECT_TRUE(g->find_all("material").size() == (c.include ? 1u : 0u));
      const Statement* t = g->first(Statement::Kind::Transform);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->numbers[12], 1);
      EXPECT_EQ(t->numbers[14], 3);
    }
    if (c.groups == 2 && c.include) {
      // The first group comes from the surfaces and carries UVs. The second comes from the facets,
      // which have none.
      EXPECT_TRUE(mesh_of(*groups[0]->blocks("object")[0]).hasUv);
      EXPECT_FALSE(mesh_of(*groups[1]->blocks("object")[0]).hasUv);
    }
  }
}

TEST_F(MeshObjectTest, EveryBufferIsEmptiedAfterASolidAndKeepsItsStorage) {
  host::Model& model = session.addPart(L"P");
  model.addCylinder(1, 1);
  // Filling two of the NURBS buffers before the export checks that they are cleared even when this
  // solid writes no NURBS.
  plugin->edge_knot.assign(5, 1.0);
  plugin->trim_nedges.assign(3, 1);
  begin_scene();
  export_geometry(model, "P");
  EXPECT_TRUE(plugin->vertexBuffer.empty() && plugin->normalBuffer.empty() &&
              plugin->uvBuffer.empty() && plugin->indexBuffer.empty());
  EXPECT_TRUE(plugin->trim_nedges.empty() && plugin->trim_inside.empty() &&
              plugin->edge_order.empty() && plugin->edge_nknots.empty() &&
              plugin->edge_min.empty() && plugin->edge_max.empty() && plugin->edge_knot.empty() &&
              plugin->edge_uvw.empty());
  // Nonzero capacity after clearing shows the buffers are emptied without releasing their storage,
  // so the next solid reuses it.
  EXPECT_GT(plugin->vertexBuffer.capacity(), 0u);
  EXPECT_GT(plugin->indexBuffer.capacity(), 0u);
  finish_scene();
}

TEST_F(MeshObjectTest, TheSamePartAtTwoPlacesWritesTheSameObjects) {
  host::Model& model = session.addPart(L"Wheel");
  model.appearance = colour(L"Rubber", 0.1, 0.1, 0.1);
  model.addCylinder(3, 1);
  begin_scene();
  export_geometry(model, "Wheel");
  // The same model is exported again under a second group name, shifted 10 along y.
  export_geometry(model, "Wheel_1", host::translation(0, 10, 0));
  const Statement root = finish_scene();
  const std::vector<const Statement*> groups = root.blocks("group");
  ASSERT_EQ(groups.size(), 2u);
  const auto a = groups[0]->blocks("object");
  const auto b = groups[1]->blocks("object");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0]->name, b[0]->name);
  EXPECT_EQ(material_of(*a[0]), material_of(*b[0]));
  // The vertices are equal because placement goes only into each group's transform and never into
  // the vertex data.
  EXPECT_EQ(mesh_of(*a[0]).vertices, mesh_of(*b[0]).vertices);
  EXPECT_NE(*groups[0]->first(Statement::Kind::Transform),
            *groups[1]->first(Statement::Kind::Transform));
}

// ---- the same through a session file

TEST_F(MeshObjectTest, SessionFileMeshesRefusalsAndSurfacesBothVisitsReach) {
  const char* text = R"({
    "models": [{"name": "PANEL", "type": "part", "shapes": [
      {"mesh": {"vertices": [[0,0,0], [2,0,0], [0,2,0]], "triangles": [[0,1,2]],
                "normals": [[0,0,1], [0,0,1], [0,0,1]], "params": [[0,0], [1,0], [0,1]]},
       "placement": {"translate": [0, 0, 5]}},
      {"box": {"min": [0,0,0], "max": [1,1,1]}, "refuse": "always"},
      {"mesh": {"vertices": [[0,0,0], [1,0,0], [0,1,0]], "triangles": [[0,1,2]]},
       "quilt": true, "solid_visit_too": true},
      {"cylinder": {"radius": 1, "height": 1}, "refuse": {"max": 0.002}}
    ]}],
    "current_model": "PANEL"
  })";
  host::load_session_text(text, "panel.json", session);
  // The cylinder is refused at heights up to 0.002 (the solid is about 6.6 across), so only the
  // coarsest quality of the schedule is taken.
  host::Model& model = *session.currentModel();
  // The cylinder is refused at heights up to 0.002 (the solid is about 6.6
  // across), so only the coarsest quality of the schedule is taken.
  plugin->pluginSettings.tessellationQuality = 0.2;
  const Statement root = export_one(model);
  const std::vector<const Statement*> objects = root.find_group("Part")->blocks("object");
  ASSERT_EQ(objects.size(), 1u);
  const Mesh m = mesh_of(*objects[0]);
  // The placed mesh, the quilt's surface from the solid's visit, the
  // cylinder, and the quilt's surface again from the quilt's visit; the box
  // is left out.
  const std::vector<float> quilted{0, 0, 0, 1, 0, 0, 0, 1, 0};
  // Three single-triangle meshes make 27 floats; at least one cylinder triangle adds 9 more, for
  // 36.
  ASSERT_GE(m.vertices.size(), 36u);
  const std::size_t n = m.vertices.size() / 3;
  // A placement on a session shape is baked into its vertices: the translation of 5 in z shows up
  // in every z value.
  EXPECT_EQ(std::vector<float>(m.vertices.begin(), m.vertices.begin() + 9),
            (std::vector<float>{0, 0, 5, 2, 0, 5, 0, 2, 5}));
  EXPECT_EQ(std::vector<float>(m.vertices.begin() + 9, m.vertices.begin() + 18), quilted);
  // The quilt's triangle appears twice, once right after the panel and again at the very end, once
  // for each visit.
  EXPECT_EQ(std::vector<float>(m.vertices.end() - 9, m.vertices.end()), quilted);
  EXPECT_EQ(std::vector<std::int32_t>(m.triangles.begin(), m.triangles.begin() + 6),
            (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}));
  const auto last = static_cast<std::int32_t>(n);
  // The last triangle indexes the last three vertices, which are the quilt's second copy.
  EXPECT_EQ(std::vector<std::int32_t>(m.triangles.end() - 3, m.triangles.end()),
            (std::vector<std::int32_t>{last - 3, last - 2, last - 1}));
  const ProSurfaceHandle& cylinderSide = model.surfaces[8];
  ASSERT_FALSE(cylinderSide.attemptedHeights.empty());
  // Thirteen heights were tried, and only the last, above 0.002, was accepted.
  EXPECT_EQ(cylinderSide.attemptedHeights.size(), 13u);
  EXPECT_GT(cylinderSide.attemptedHeights.back(), 0.002);
  // Skipping the panel and quilt at the front and the quilt at the back leaves only cylinder
  // vertices. Each of these must lie within radius 1 of the z axis, with a tolerance of 1e-5.
  for (std::size_t k = 18; k + 9 < m.vertices.size(); k += 3) {
    EXPECT_LE(std::hypot(m.vertices[k], m.vertices[k + 1]), 1.0 + 1e-5);
  }
}

// Surfaces of one material with and without normals and UVs: every vertex
// keeps its own. A surface the host gives none gets the normals of its own
// triangles and zero UVs; a mesh where no surface has them has none.
TEST_F(MeshObjectTest, EveryVertexKeepsItsOwnNormalAndUv) {
  struct Shape {
    const char* json;
    std::vector<float> normals, uv;  // per vertex, as they are to be read back
  };
  // A triangle in the plane x = 0 without either, facing +x.
  const Shape bare{R"({"mesh": {"vertices": [[0,0,0], [0,1,0], [0,0,1]], "triangles": [[0,1,2]]}})",
                   {1, 0, 0, 1, 0, 0, 1, 0, 0},
                   {0, 0, 0, 0, 0, 0}};
  // A square with the host's own normals (not those of its triangles) and UVs.
  const Shape given{R"({"mesh": {"vertices": [[5,0,0], [6,0,0], [5,1,0], [6,1,0]],
                                 "triangles": [[0,1,2], [1,3,2]],
                                 "normals": [[0,0,-1], [0,0,-1], [0,0,-1], [0,0,-1]],
                                 "params": [[0.5,0.25], [1,0.25], [0.5,1], [1,1]]}})",
                    {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1},
                    {0.5, 0.25, 1, 0.25, 0.5, 1, 1, 1}};
  const struct {
    const char* what;
    std::vector<const Shape*> shapes;
    bool has;
  } cases[] = {
      {"without, then with", {&bare, &given}, true},
      {"with, then without", {&given, &bare}, true},
      {"with, without, with", {&given, &bare, &given}, true},
      {"without, without, with", {&bare, &bare, &given}, true},
      {"none has them", {&bare, &bare}, false},
  };
  // Each case loads its shapes under a new model name (P0, P1, ...).
  int model = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string shapes;
    std::vector<float> normals, uv;
    for (const Shape* shape : c.shapes) {
      // The shapes' JSON is joined with commas, and the expected per-vertex normals and UVs are
      // gathered in the same order.
      shapes += (shapes.empty() ? "" : ", ") + std::string(shape->json);
      normals.insert(normals.end(), shape->normals.begin(), shape->normals.end());
      uv.insert(uv.end(), shape->uv.begin(), shape->uv.end());
    }
    const std::string name = "P" + std::to_string(model++);
    host::load_session_text(R"({"models": [{"name": ")" + name +
                                R"(", "type": "part", "shapes": [)" + shapes +
                                R"(]}], "current_model": ")" + name + R"("})",
                            name + ".json", session);
    const Statement root = export_one(*session.currentModel());
    const std::vector<const Statement*> objects = root.find_group("Part")->blocks("object");
    ASSERT_EQ(objects.size(), 1u);
    const Mesh m = mesh_of(*objects[0]);
    EXPECT_EQ(m.hasNormals, c.has);
    EXPECT_EQ(m.hasUv, c.has);
    // When no shape has normals or UVs, the mesh writes neither array, so there is nothing to
    // compare.
    if (!c.has) continue;
    EXPECT_EQ(m.normals, normals);
    EXPECT_EQ(m.uv, uv);
  }
}

TEST(SessionFileShapes, BadMeshesAndRefusalsAreRejectedWithTheirPlace) {
  const struct {
    const char* shape;
    const char* where;
  } cases[] = {
      {R"({"mesh": {"vertices": [[0,0,0]], "triangles": [[0,0,1]]}})", "/triangles/0/2"},
      {R"({"mesh": {"vertices": [[0,0,0]], "triangles": [], "normals": []}})", "/normals"},
      {R"({"mesh": {"triangles": []}})", "vertices"},
      {R"({"box": {"min": [0,0,0], "max": [1,1,1]}, "refuse": "never"})", "/refuse"},
      {R"({"box": {"min": [0,0,0], "max": [1,1,1]}, "refuse": {"min": 2, "max": 1}})", "/refuse"},
      {R"({"box": {"min": [0,0,0], "max": [1,1,1]}, "solid_visit_too": true})", "/solid_visit_too"},
      {R"({"facets": [], "refuse": "always"})", "/refuse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    // A fresh session per case keeps a half-loaded model from one case out of the next.
    host::HostSession session;
    const std::string text =
        std::string(R"({"models": [{"name": "P", "type": "part", "shapes": [)") + c.shape + "]}]}";
    try {
      host::load_session_text(text, "s.json", session);
      ADD_FAILURE() << "accepted";
    } catch (const host::SessionFileError& e) {
      // The error text must contain the JSON path of the bad field, so a user can find it in the
      // file.
      EXPECT_NE(std::string(e.what()).find(c.where), std::string::npos) << e.what();
    }
  }
}

}  // namespace
