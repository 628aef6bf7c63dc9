// Surfaces, quilts and facets through the visits and their filters,
// outlines, tessellation by chord height with refusals, appearances and
// textures; the elementary functions of the session's geometry.
#include "ToolkitTestSupport.h"

#include "BitsHash.h"
#include "ProToolkit.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Application data shared by the visit callbacks: the handles collected in visit order, and the id
// that skip_one filters out.
struct Collected {
  std::vector<ProSurface> surfaces;
  std::vector<ProQuilt> quilts;
  int skipId = -1;
};

// Visit action: it ignores the status argument, and returning PRO_TK_NO_ERROR keeps the visit
// going.
ProError collect_surface(ProSurface s, ProError, ProAppData data) {
  static_cast<Collected*>(data)->surfaces.push_back(s);
  return PRO_TK_NO_ERROR;
}

// Filter: it returns PRO_TK_CONTINUE for the surface whose id is skipId, which keeps that surface
// from the action, and PRO_TK_NO_ERROR for every other surface. With one box face skipped, 9 of
// the 10 surfaces remain.
ProError skip_one(ProSurface s, ProAppData data) {
  int id = 0;
  ProSurfaceIdGet(s, &id);
  return id == static_cast<Collected*>(data)->skipId ? PRO_TK_CONTINUE : PRO_TK_NO_ERROR;
}

ProError collect_quilt(ProQuilt q, ProError, ProAppData data) {
  static_cast<Collected*>(data)->quilts.push_back(q);
  return PRO_TK_NO_ERROR;
}

// Surface handles are compared by their ids, read with ProSurfaceIdGet.
std::vector<int> ids_of(const std::vector<ProSurface>& surfaces) {
  std::vector<int> ids;
  for (ProSurface s : surfaces) {
    int id = 0;
    ProSurfaceIdGet(s, &id);
    ids.push_back(id);
  }
  return ids;
}

class GeometryTest : public ToolkitTest {
 protected:
  void SetUp() override {
    part = &session.addPart(L"BRACKET");
    // The box spans 0..2, 0..3 and 0..4 and gives six surfaces. The cylinder, of radius 1, is
    // moved to x = 5 and gives four, so the solid has ten in all.
    box = part->addBox({0, 0, 0}, {2, 3, 4});
    cylinder = part->addCylinder(1.0, 2.0, host::translation(5, 0, 0));
  }
  host::Model* part = nullptr;
  std::vector<host::Surface*> box;
  std::vector<host::Surface*> cylinder;
};

TEST_F(GeometryTest, SurfaceVisitPassesFilterAndApplicationData) {
  Collected all;
  ASSERT_EQ(ProSolidSurfaceVisit(part, collect_surface, nullptr, &all), PRO_TK_NO_ERROR);
  EXPECT_EQ(all.surfaces.size(), 10u);
  Collected some;
  some.skipId = box[2]->id;
  ProSolidSurfaceVisit(part, collect_surface, skip_one, &some);
  EXPECT_EQ(some.surfaces.size(), 9u);
  for (int id : ids_of(some.surfaces)) EXPECT_NE(id, box[2]->id);
}

TEST_F(GeometryTest, QuiltSurfacesAreReachedOnlyThroughTheirQuilt) {
  // Surfaces moved into a quilt drop out of the solid's own visit (10 - 2 = 8). They are reached
  // only through ProQuiltSurfaceVisit, in the order given.
  host::Quilt& quilt = part->addQuilt({box[0], box[1]});
  Collected solid;
  ProSolidSurfaceVisit(part, collect_surface, nullptr, &solid);
  EXPECT_EQ(solid.surfaces.size(), 8u);
  Collected quilts;
  ProSolidQuiltVisit(part, collect_quilt, nullptr, &quilts);
  ASSERT_EQ(quilts.quilts.size(), 1u);
  Collected members;
  ProQuiltSurfaceVisit(quilts.quilts[0], collect_surface, nullptr, &members);
  EXPECT_EQ(ids_of(members.surfaces), (std::vector<int>{box[0]->id, box[1]->id}));

  // Flags set on the host quilt are read back through the toolkit calls: backup, hidden as a model
  // item, and the layer status under the quilt's id.
  quilt.backup = true;
  quilt.hidden = true;
  quilt.layerStatus = PRO_LAYER_ITEM_HIDDEN;
  ProBoolean backup = PRO_B_FALSE, hidden = PRO_B_FALSE;
  int id = 0, status = -1;
  ProQuiltIsBackupgeometry(&quilt, &backup);
  ProQuiltIdGet(&quilt, &id);
  ProGeomitem item;
  ASSERT_EQ(ProQuiltToGeomitem(part, &quilt, &item), PRO_TK_NO_ERROR);
  ProModelitemIsHidden(&item, &hidden);
  ProLayerItem layerItem;
  ProLayerItemInit(PRO_TYPE_QUILT, id, part, &layerItem);
  ProLayeritemStatusGet(&layerItem, nullptr, &status);
  EXPECT_EQ(backup, PRO_B_TRUE);
  EXPECT_EQ(hidden, PRO_B_TRUE);
  EXPECT_EQ(id, quilt.id);
  EXPECT_EQ(status, PRO_LAYER_ITEM_HIDDEN);
}

TEST_F(GeometryTest, GeometryItemsKnowTheirFeatureAndActivity) {
  // The surface takes the feature's id, so its geometry item reports that feature's type.
  host::Feature& f = part->addFeature(1070);
  box[3]->featureId = f.id;
  box[4]->inactive = true;
  ProGeomitem item;
  ProFeature feature;
  ASSERT_EQ(ProSurfaceToGeomitem(part, box[3], &item), PRO_TK_NO_ERROR);
  ASSERT_EQ(ProGeomitemFeatureGet(&item, &feature), PRO_TK_NO_ERROR);
  ProFeattype type = 0;
  ProFeatureTypeGet(&feature, &type);
  EXPECT_EQ(type, 1070);
  // Preset to the opposite of the expected answer, so the call has to write it.
  ProBoolean inactive = PRO_B_TRUE;
  ProGeomitemIsInactive(&item, &inactive);
  EXPECT_EQ(inactive, PRO_B_FALSE);
  ProSurfaceToGeomitem(part, box[4], &item);
  ProGeomitemIsInactive(&item, &inactive);
  EXPECT_EQ(inactive, PRO_B_TRUE);
  // A surface of another solid is no item of this one.
  host::Model& other = session.addPart(L"OTHER");
  EXPECT_EQ(ProSurfaceToGeomitem(&other, box[0], &item), PRO_TK_BAD_INPUTS);
}

TEST_F(GeometryTest, OutlineCoversThePlacedGeometry) {
  ProOutline outline;
  ASSERT_EQ(ProSolidOutlineGet(part, outline), PRO_TK_NO_ERROR);
  // Worked bounds: the box gives 0..2, 0..3, 0..4 and the cylinder gives x 4..6 and y -1..1, so
  // the outline runs from (0, -1, 0) to (6, 3, 4).
  EXPECT_DOUBLE_EQ(outline[0][0], 0.0);
  EXPECT_DOUBLE_EQ(outline[0][1], -1.0);
  EXPECT_DOUBLE_EQ(outline[1][0], 6.0);
  EXPECT_DOUBLE_EQ(outline[1][2], 4.0);
  host::Model& assembly = session.addAssembly(L"ASM");
  // Placed 10 up, the part's z range of 0..4 becomes 10..14 in the assembly's outline.
  assembly.addComponent(*part, host::translation(0, 0, 10));
  ProSolidOutlineGet(&assembly, outline);
  EXPECT_DOUBLE_EQ(outline[0][2], 10.0);
  EXPECT_DOUBLE_EQ(outline[1][2], 14.0);
  // outlineFails scripts the host's refusal.
  part->outlineFails = true;
  EXPECT_NE(ProSolidOutlineGet(part, outline), PRO_TK_NO_ERROR);
}

// One tessellation of a surface at a chord height, copied out of the host.
struct Tessellated {
  // status and present tell a failed call apart from a successful one that handed out no
  // tessellation.
  ProError status = PRO_TK_NO_ERROR;
  bool present = false;
  std::vector<host::Point> vertices;
  std::vector<host::Point> normals;
  std::vector<host::UV> params;
  std::vector<std::array<int, 3>> triangles;
};

// Each array is copied out and then released with ProArrayFree, and the tessellation with
// ProTessellationFree, because ToolkitTest's TearDown fails any test that leaves host memory
// unreleased. The input is freed right after the call, before any result is read.
Tessellated tessellate(ProSurface surface, double height) {
  Tessellated t;
  ProSurfaceTessellationInput input = nullptr;
  ProSurfacetessellationinputAlloc(&input);
  ProSurfacetessellationinputChordheightSet(input, height);
  ProSurfacetessellationinputUvprojectionSet(input, PRO_SRFTESS_NO_PROJECTION, nullptr);
  ProTessellation tess = nullptr;
  t.status = ProSurfaceTessellationGet(surface, input, &tess);
  ProSurfacetessellationinputFree(input);
  // On an error or a null tessellation, present stays false and every vector stays empty.
  if (t.status != PRO_TK_NO_ERROR || !tess) return t;
  t.present = true;
  Pro3dPnt* vertices = nullptr;
  ProVector* normals = nullptr;
  ProUvParam* params = nullptr;
  ProTriangle* facets = nullptr;
  int n = 0;
  // A getter that fails leaves its vector empty; n is refilled from each array's own size.
  if (ProTessellationVerticesGet(tess, &vertices) == PRO_TK_NO_ERROR) {
    ProArraySizeGet(vertices, &n);
    for (int i = 0; i < n; ++i)
      t.vertices.push_back({vertices[i][0], vertices[i][1], vertices[i][2]});
    ProArrayFree(reinterpret_cast<ProArray*>(&vertices));
  }
  if (ProTessellationNormalsGet(tess, &normals) == PRO_TK_NO_ERROR) {
    ProArraySizeGet(normals, &n);
    for (int i = 0; i < n; ++i) t.normals.push_back({normals[i][0], normals[i][1], normals[i][2]});
    ProArrayFree(reinterpret_cast<ProArray*>(&normals));
  }
  if (ProTessellationParamsGet(tess, &params) == PRO_TK_NO_ERROR) {
    ProArraySizeGet(params, &n);
    for (int i = 0; i < n; ++i) t.params.push_back({params[i][0], params[i][1]});
    ProArrayFree(reinterpret_cast<ProArray*>(&params));
  }
  if (ProTessellationFacetsGet(tess, &facets) == PRO_TK_NO_ERROR) {
    ProArraySizeGet(facets, &n);
    for (int i = 0; i < n; ++i) t.triangles.push_back({facets[i][0], facets[i][1], facets[i][2]});
    ProArrayFree(reinterpret_cast<ProArray*>(&facets));
  }
  ProTessellationFree(&tess);
  return t;
}

TEST_F(GeometryTest, CurvedSurfacesGetFinerForSmallerChordHeights) {
  const Tessellated coarse = tessellate(cylinder[0], 0.1);
  const Tessellated fine = tessellate(cylinder[0], 0.001);
  ASSERT_TRUE(coarse.present && fine.present);
  EXPECT_LT(coarse.triangles.size(), fine.triangles.size());
  for (const Tessellated* t : {&coarse, &fine}) {
    // Normals and parameters come one per vertex.
    EXPECT_EQ(t->normals.size(), t->vertices.size());
    EXPECT_EQ(t->params.size(), t->vertices.size());
  }
  // No chord strays further from the cylinder than the height asked for:
  // the middle of every edge of every triangle stays within h of radius 1.
  for (double h : {0.1, 0.01, 0.001}) {
    const Tessellated t = tessellate(cylinder[0], h);
    for (const auto& tri : t.triangles) {
      for (int k = 0; k < 3; ++k) {
        const host::Point& a = t.vertices[tri[k]];
        const host::Point& b = t.vertices[tri[(k + 1) % 3]];
        // The midpoint of a chord lies inside the circle. With the axis at x = 5, y = 0, its
        // distance from the axis must stay at least 1 - h, for example 0.9 for h = 0.1, with 1e-12
        // allowed for rounding.
        const double x = (a[0] + b[0]) / 2 - 5.0, y = (a[1] + b[1]) / 2;
        EXPECT_GE(std::sqrt(x * x + y * y), 1.0 - h - 1e-12);
      }
    }
  }
  // A plane needs two triangles whatever the height.
  EXPECT_EQ(tessellate(box[0], 0.001).triangles.size(), 2u);
  EXPECT_EQ(tessellate(box[0], 10.0).triangles.size(), 2u);
}

TEST_F(GeometryTest, TrianglesFaceOutOfTheSolid) {
  // box[0] and box[5] are two box faces. The centres used are the middle of the box and the point
  // on the cylinder's axis at half its height.
  for (host::Surface* s : {box[0], box[5], cylinder[0], cylinder[1], cylinder[2], cylinder[3]}) {
    const bool isBox = s == box[0] || s == box[5];
    const host::Point centre = isBox ? host::Point{1, 1.5, 2} : host::Point{5, 0, 1};
    const Tessellated t = tessellate(s, 0.05);
    for (const auto& tri : t.triangles) {
      const host::Point& a = t.vertices[tri[0]];
      const host::Point& b = t.vertices[tri[1]];
      const host::Point& c = t.vertices[tri[2]];
      const host::Point u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const host::Point v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      // n = u × v follows the triangle's vertex order, so out > 0 means that order turns the face
      // away from the centre. The normal at the first vertex must point the same way as n.
      const host::Point n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                          u[0] * v[1] - u[1] * v[0]};
      const double out =
          n[0] * (a[0] - centre[0]) + n[1] * (a[1] - centre[1]) + n[2] * (a[2] - centre[2]);
      EXPECT_GT(out, 0.0) << "surface " << s->id;
      const host::Point& vn = t.normals[tri[0]];
      EXPECT_GT(vn[0] * n[0] + vn[1] * n[1] + vn[2] * n[2], 0.0);
    }
  }
}

TEST_F(GeometryTest, RefusedHeightsFailAndEveryAttemptIsRecorded) {
  host::Surface& s = *cylinder[0];
  // The surface refuses heights above 0.05, so 0.1 fails with PRO_TK_GENERAL_ERROR while 0.01
  // passes; zero, negative and NaN heights are bad inputs.
  s.refuses = [](double h) { return h > 0.05; };
  EXPECT_EQ(tessellate(&s, 0.1).status, PRO_TK_GENERAL_ERROR);
  EXPECT_EQ(tessellate(&s, 0.01).status, PRO_TK_NO_ERROR);
  EXPECT_EQ(tessellate(&s, -0.5).status, PRO_TK_BAD_INPUTS);
  EXPECT_EQ(tessellate(&s, 0.0).status, PRO_TK_BAD_INPUTS);
  EXPECT_EQ(tessellate(&s, std::nan("")).status, PRO_TK_BAD_INPUTS);
  // All five attempts are recorded in call order, the bad inputs among them.
  ASSERT_EQ(s.attemptedHeights.size(), 5u);
  EXPECT_EQ(s.attemptedHeights[0], 0.1);
  EXPECT_EQ(s.attemptedHeights[2], -0.5);
}

TEST_F(GeometryTest, AnInputWithoutChordHeightIsRefused) {
  ProSurfaceTessellationInput input = nullptr;
  ProSurfacetessellationinputAlloc(&input);
  // A non-null dummy proves that the call clears the output when it refuses.
  ProTessellation tess = reinterpret_cast<ProTessellation>(1);
  EXPECT_EQ(ProSurfaceTessellationGet(box[0], input, &tess), PRO_TK_BAD_CONTEXT);
  EXPECT_EQ(tess, nullptr);
  EXPECT_EQ(ProSurfacetessellationinputUvprojectionSet(input, 3, nullptr), PRO_TK_NOT_IMPLEMENTED);
  ProSurfacetessellationinputFree(input);
  // Freeing the same input a second time is detected and refused.
  EXPECT_EQ(ProSurfacetessellationinputFree(input), PRO_TK_BAD_INPUTS);
}

TEST_F(GeometryTest, ScriptedTessellationOddities) {
  // The call succeeds but hands out no tessellation, so present stays false.
  cylinder[0]->answersWithoutTessellation = true;
  const Tessellated empty = tessellate(cylinder[0], 0.1);
  EXPECT_EQ(empty.status, PRO_TK_NO_ERROR);
  EXPECT_FALSE(empty.present);

  // Without normals and parameters, those getters fail and leave their vectors empty, while the
  // vertices still arrive.
  cylinder[1]->omitNormals = true;
  cylinder[1]->omitParams = true;
  const Tessellated bare = tessellate(cylinder[1], 0.1);
  EXPECT_FALSE(bare.vertices.empty());
  EXPECT_TRUE(bare.normals.empty());
  EXPECT_TRUE(bare.params.empty());

  // Three vertices and no facets: vertices come back, triangles do not.
  host::Mesh noFacets;
  noFacets.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  host::Surface& s = part->addMeshSurface(noFacets);
  const Tessellated t = tessellate(&s, 0.1);
  EXPECT_EQ(t.vertices.size(), 3u);
  EXPECT_TRUE(t.triangles.empty());
}

struct FacetLog {
  std::vector<ProFacet> facets;
};

ProError collect_set(ProFacetset set, ProError, ProAppData data);
ProError collect_facet(ProFacet facet, ProError, ProAppData data) {
  static_cast<FacetLog*>(data)->facets.push_back(facet);
  return PRO_TK_NO_ERROR;
}
// Passes the same log on to the facet visit, so the facets of every set land in one list; the
// facet visit's status is returned to the set visit.
ProError collect_set(ProFacetset set, ProError, ProAppData data) {
  return ProFacetsetFacetVisit(set, collect_facet, nullptr, data);
}

TEST_F(GeometryTest, FacetSetsHandOutTheirFacetsVerticesAndNormals) {
  host::Model& scan = session.addPart(L"SCAN");
  scan.addFacetSet({{host::Point{0, 0, 0}, host::Point{1, 0, 0}, host::Point{0, 1, 0}},
                    {host::Point{0, 0, 1}, host::Point{0, 1, 1}, host::Point{1, 0, 1}}});
  FacetLog log;
  ASSERT_EQ(ProSolidFacetsetVisit(&scan, collect_set, nullptr, &log), PRO_TK_NO_ERROR);
  ASSERT_EQ(log.facets.size(), 2u);
  ProVector normal;
  // Worked normal for the second facet: (0,1,1) - (0,0,1) = (0,1,0) and (1,0,1) - (0,0,1) =
  // (1,0,0), whose cross product is (0,0,-1), in line with normal[2] = -1.
  ProFacetNormalGet(log.facets[1], normal);
  EXPECT_DOUBLE_EQ(normal[2], -1.0);
  ProFacetvertex* vertices = nullptr;
  ASSERT_EQ(ProFacetVerticesGet(log.facets[0], &vertices), PRO_TK_NO_ERROR);
  int n = 0;
  ProArraySizeGet(vertices, &n);
  ASSERT_EQ(n, 3);
  Pro3dPnt point;
  ProFacetvertexPointGet(vertices[1], point);
  EXPECT_DOUBLE_EQ(point[0], 1.0);
  // The vertex array goes back through ProFacetverticesFree, so TearDown finds nothing unreleased.
  EXPECT_EQ(ProFacetverticesFree(vertices), PRO_TK_NO_ERROR);
}

TEST_F(GeometryTest, AppearancesBySurfaceSolidAndNoItem) {
  host::Appearance red;
  red.name = L"Red Paint";
  red.red = 1.0;
  red.green = 0.0;
  red.blue = 0.0;
  red.diffuse = 0.8;
  // Only box[0] gets its own appearance and a texture image; the part's appearance has an empty
  // name.
  red.textureImage = "rust.png";
  box[0]->appearance = red;
  host::Appearance grey;
  grey.name = L"";
  part->appearance = grey;
  session.addTexture({"rust.png", L"/textures/rust.png"});

  ProGeomitem item;
  ProSurfaceToGeomitem(part, box[0], &item);
  ProSurfaceAppearanceProps props;
  ASSERT_EQ(ProSurfaceAppearancepropsGet(&item, &props), PRO_TK_NO_ERROR);
  EXPECT_EQ(props.diffuse, 0.8);
  EXPECT_EQ(props.color_rgb[0], 1.0);
  // label is expected to be non-empty even though only name was set.
  EXPECT_EQ(std::wstring(props.name), L"Red Paint");
  EXPECT_FALSE(std::wstring(props.label).empty());
  ProSurfaceTextureProps texture;
  ASSERT_EQ(ProSurfaceTexturepropsGet(&item, &texture), PRO_TK_NO_ERROR);
  EXPECT_STREQ(texture.image_name, "rust.png");
  ProPath path;
  int out = -1;
  ASSERT_EQ(ProTexturePathGet(L"rust.png", 1, &out, path), PRO_TK_NO_ERROR);
  EXPECT_EQ(std::wstring(path), L"/textures/rust.png");
  // The full path names the texture as well.
  EXPECT_EQ(ProTexturePathGet(path, 1, &out, path), PRO_TK_NO_ERROR);
  EXPECT_EQ(ProTexturePathGet(L"missing.png", 1, &out, path), PRO_TK_E_NOT_FOUND);

  ProSurfaceToGeomitem(part, box[1], &item);
  // A surface without its own appearance is not found, even though the part has one.
  EXPECT_EQ(ProSurfaceAppearancepropsGet(&item, &props), PRO_TK_E_NOT_FOUND);
  ProModelitem solid;
  ProMdlToModelitem(part, &solid);
  ASSERT_EQ(ProSurfaceAppearancepropsGet(&solid, &props), PRO_TK_NO_ERROR);
  EXPECT_EQ(props.color_rgb[1], 0.5);
  EXPECT_EQ(ProSurfaceTexturepropsGet(&solid, &texture), PRO_TK_E_NOT_FOUND);

  // Without an item, the answer comes from the session's no-item appearance, which is missing
  // until setNoItemAppearance.
  EXPECT_EQ(ProSurfaceAppearancepropsGet(nullptr, &props), PRO_TK_E_NOT_FOUND);
  session.setNoItemAppearance(host::Appearance{});
  EXPECT_EQ(ProSurfaceAppearancepropsGet(nullptr, &props), PRO_TK_NO_ERROR);
}

TEST_F(GeometryTest, OverlongTextureTextsAreRefused) {
  host::Appearance a;
  a.textureImage = std::string(300, 't');
  box[0]->appearance = a;
  // An image name of 300 characters and a path longer than PRO_PATH_SIZE characters are both
  // refused with PRO_TK_LINE_TOO_LONG, and the path is left empty.
  session.addTexture({"long.png", L"/" + std::wstring(PRO_PATH_SIZE, L'd') + L"/long.png"});
  ProGeomitem item;
  ProSurfaceToGeomitem(part, box[0], &item);
  ProSurfaceTextureProps texture;
  EXPECT_EQ(ProSurfaceTexturepropsGet(&item, &texture), PRO_TK_LINE_TOO_LONG);
  ProPath path;
  EXPECT_EQ(ProTexturePathGet(L"long.png", 1, nullptr, path), PRO_TK_LINE_TOO_LONG);
  EXPECT_EQ(path[0], L'\0');
}

}  // namespace

// ---- elementary functions

// The session's geometry gives the same scene bytes on every build only if
// these functions give the same bits there: the values below are what every
// build must compute (the C runtimes' own functions differ in the last bit
// of some of them, MinGW's for about one angle in a thousand).
TEST(ElementaryFunctions, GiveTheSameBitsOnEveryBuild) {
  const double kPi = 3.14159265358979323846;
  struct Case {
    const char* what;
    std::function<double(double)> f;
    double from, step;  // arguments from + k * step, k = 0 .. 19999
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"sine near zero", host::sine, -1.0, 1e-4, 0xff8ee6e193c75174ull},
      {"sine", host::sine, -100.0, 0.0100007, 0x74b823570d3c0198ull},
      {"sine of large angles", host::sine, -3e7, 3000.00007, 0x8841718744e2ea9dull},
      {"cosine", host::cosine, -100.0, 0.0100007, 0xa6c36b45dc31125aull},
      {"cosine of large angles", host::cosine, -3e7, 3000.00007, 0xa5feda5ddfce2d8aull},
      {"tangent", host::tangent, -1.6, 1.6e-4, 0x4f75ad5e69dd5d95ull},
      {"arc cosine", host::arc_cosine, -1.0, 1e-4, 0x3ec69aa7caf12de9ull},
      {"arc tangent", [](double y) { return host::arc_tangent2(y, 67.594); }, -300.0, 0.0300007,
       0x8229534ec173a763ull},
      {"arc tangent, x below 0", [](double x) { return host::arc_tangent2(181.041, x); }, -300.0,
       0.0300007, 0x8988285622f0590bull},
      {"square root", host::square_root, 0.0, 0.0370001, 0x88847b0e256bce61ull},
  };
  for (const Case& c : cases) {
    orvtest::BitsHash hash;
    // Arguments run from from to from + 19999 * step, for example -1 to 0.9999 for sine near zero.
    // The bits of each result go into the hash, and a mismatch prints the computed hash in hex.
    for (int k = 0; k < 20000; ++k) hash.add(c.f(c.from + k * c.step));
    EXPECT_EQ(hash.value(), c.hash) << c.what << ": 0x" << std::hex << hash.value();
  }
  // The angle of a plate's corner whose scene once differed between the
  // builds: MinGW's x87-based cosine was one bit off there.
  const double corner = host::cosine(kPi - host::arc_tangent2(181.041, 67.594));
  std::uint64_t bits = 0;
  // The corner's cosine is compared by its bit pattern, copied out with memcpy, and not as a
  // double.
  std::memcpy(&bits, &corner, sizeof bits);
  EXPECT_EQ(bits, 0xbfd662c5660f8f3eull) << corner;
}
