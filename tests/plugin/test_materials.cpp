// Materials: where a surface's material comes from, how materials order, and
// the material blocks written for them, read back from the scene file.
#include "Materials.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "PluginTestSupport.h"

namespace {

using scenefile::Statement;
using scenefile::Value;

host::Appearance appearance(const std::wstring& name, double r, double g, double b,
                            double diffuse = 1.0, const std::string& texture = "") {
  host::Appearance a;
  a.name = name;
  a.red = r;
  a.green = g;
  a.blue = b;
  a.diffuse = diffuse;
  a.textureImage = texture;
  return a;
}

// Each call to part() replaces faces_ with the faces of the new box, so material_of_first_face
// always reads the first face of the part built last, whatever model it is given.
class MaterialTest : public PluginSceneTest {
 protected:
  // A part with one box; the surfaces are the box's faces.
  host::Model& part(const std::wstring& name = L"BRACKET") {
    host::Model& model = session.addPart(name);
    faces_ = model.addBox({0, 0, 0}, {1, 1, 1});
    return model;
  }

  // The material of the first face, with the solid's records as the mesh
  // writer passes them.
  SurfaceMaterial material_of_first_face(host::Model& model) {
    // The face is turned into a geometry item through the host; if that conversion fails, the
    // EXPECT reports it and the item stays zeroed.
    ProGeomitem item{};
    EXPECT_EQ(ProSurfaceToGeomitem(&model, faces_.front(), &item), PRO_TK_NO_ERROR);
    ProModelitem solid{};
    ProMdlToModelitem(&model, &solid);
    ProSurfaceAppearanceProps props;
    ProSurfaceTextureProps texture;
    // Both records are zeroed first, so fields the host leaves unset read as zero; each record is
    // passed only when its getter succeeded, otherwise material_of_surface receives nullptr for
    // it.
    std::memset(static_cast<void*>(&props), 0, sizeof(props));
    std::memset(static_cast<void*>(&texture), 0, sizeof(texture));
    const bool hasProps = ProSurfaceAppearancepropsGet(&solid, &props) == PRO_TK_NO_ERROR;
    const bool hasTexture = ProSurfaceTexturepropsGet(&solid, &texture) == PRO_TK_NO_ERROR;
    return material_of_surface(&item, hasProps ? &props : nullptr, hasTexture ? &texture : nullptr);
  }

  std::vector<ProSurfaceHandle*> faces_;
};

// Colours are compared exactly because material_of_surface copies them unchanged; rounding to
// 0..255 channels happens only when write_material writes a block.
void expect_material(const SurfaceMaterial& m, const std::string& name, double r, double g,
                     double b, float factor, const std::wstring& texture) {
  EXPECT_EQ(m.materialName, name);
  EXPECT_EQ(m.red, r);
  EXPECT_EQ(m.green, g);
  EXPECT_EQ(m.blue, b);
  EXPECT_EQ(m.diffuseFactor, factor);
  EXPECT_EQ(m.texturePath, texture);
}

// The face's own labelled appearance wins over the solid's appearance and over the session's
// appearance for no item.
TEST_F(MaterialTest, TheSurfacesOwnAppearanceComesFirst) {
  host::Model& model = part();
  model.appearance = appearance(L"solid", 0.1, 0.1, 0.1);
  session.setNoItemAppearance(appearance(L"session", 0.2, 0.2, 0.2));
  faces_.front()->appearance = appearance(L"Steel", 0.25, 0.5, 0.75, 0.8);
  expect_material(material_of_first_face(model), "Steel", 0.25, 0.5, 0.75, 0.8f, L"");
}

// Here the surface appearance has no label and is skipped, while the solid's record is used even
// though its label was cleared too.
TEST_F(MaterialTest, WithoutOneTheSolidsAppearanceIsUsedEvenWithoutALabel) {
  host::Model& model = part();
  host::Appearance solid = appearance(L"solid", 0.1, 0.2, 0.3, 0.5);
  solid.label.clear();  // the solid's record is taken as it is
  model.appearance = solid;
  session.setNoItemAppearance(appearance(L"session", 0.9, 0.9, 0.9));
  // A surface appearance without a label does not count.
  host::Appearance unlabelled = appearance(L"ghost", 1, 0, 0);
  unlabelled.label.clear();
  faces_.front()->appearance = unlabelled;
  expect_material(material_of_first_face(model), "solid", 0.1, 0.2, 0.3, 0.5f, L"");
}

// A labelled no-item appearance is used; an unlabelled one, or none at all, falls back to the name
// "color" with grey 0.5 in every channel and factor 1.
TEST_F(MaterialTest, ThenTheAppearanceForNoItemThenDefaultGrey) {
  host::Model& model = part();
  session.setNoItemAppearance(appearance(L"session", 0.2, 0.4, 0.6));
  expect_material(material_of_first_face(model), "session", 0.2, 0.4, 0.6, 1.0f, L"");

  host::Appearance unlabelled = appearance(L"session", 0.2, 0.4, 0.6);
  unlabelled.label.clear();
  session.setNoItemAppearance(unlabelled);
  expect_material(material_of_first_face(model), "color", 0.5, 0.5, 0.5, 1.0f, L"");
  session.setNoItemAppearance(std::nullopt);
  expect_material(material_of_first_face(model), "color", 0.5, 0.5, 0.5, 1.0f, L"");
}

TEST_F(MaterialTest, AnEmptyAppearanceNameKeepsColor) {
  host::Model& model = part();
  faces_.front()->appearance = appearance(L"", 0.3, 0.3, 0.3);
  expect_material(material_of_first_face(model), "color", 0.3, 0.3, 0.3, 1.0f, L"");
}

// The texture follows whichever appearance was chosen; a texture name the session was never given
// resolves to an empty path.
TEST_F(MaterialTest, TexturesComeWithTheAppearanceInUse) {
  session.addTexture({"oak.png", L"/textures/oak.png"});
  session.addTexture({"pine.png", L"/textures/pine.png"});
  host::Model& model = part();
  // The surface's own texture.
  faces_.front()->appearance = appearance(L"wood", 0.5, 0.4, 0.3, 1.0, "oak.png");
  EXPECT_EQ(material_of_first_face(model).texturePath, L"/textures/oak.png");
  // The solid's texture record along with the solid's appearance.
  faces_.front()->appearance.reset();
  model.appearance = appearance(L"pine", 0.5, 0.4, 0.3, 1.0, "pine.png");
  EXPECT_EQ(material_of_first_face(model).texturePath, L"/textures/pine.png");
  // A texture the host cannot find a path for leaves none.
  model.appearance = appearance(L"lost", 0.5, 0.4, 0.3, 1.0, "missing.png");
  EXPECT_EQ(material_of_first_face(model).texturePath, L"");
}

// With no surface item and no texture record, the no-item appearance is chosen ahead of the
// solid's record, and only it can bring a texture.
TEST_F(MaterialTest, AFacetModelNeverTakesATextureFromTheSolidsRecord) {
  session.addTexture({"oak.png", L"/textures/oak.png"});
  ProSurfaceAppearanceProps props;
  std::memset(static_cast<void*>(&props), 0, sizeof(props));
  props.diffuse = 1.0;
  props.color_rgb[0] = 0.7;
  std::wcscpy(props.label, L"x");
  std::wcscpy(props.name, L"solid");
  // Appearance for no item first.
  session.setNoItemAppearance(appearance(L"session", 0.1, 0.1, 0.1, 1.0, "oak.png"));
  SurfaceMaterial m = material_of_surface(nullptr, &props, nullptr);
  EXPECT_EQ(m.materialName, "session");
  EXPECT_EQ(m.texturePath, L"/textures/oak.png");
  // Then the solid's record, without a texture.
  session.setNoItemAppearance(std::nullopt);
  m = material_of_surface(nullptr, &props, nullptr);
  EXPECT_EQ(m.materialName, "solid");
  EXPECT_EQ(m.red, 0.7);
  EXPECT_EQ(m.texturePath, L"");
}

// The name field is filled with 'N' and holds no terminator, and the bytes after it are set to a
// non-zero value; the result is 259 'N' characters and none of the bytes beyond the field.
TEST_F(MaterialTest, ANameFillingItsWholeFieldIsReadWithinTheFieldAndCut) {
  ProSurfaceAppearanceProps props;
  std::memset(static_cast<void*>(&props), 0, sizeof(props));
  std::wcscpy(props.label, L"x");
  // No terminator anywhere in the field; the bytes after it are not text.
  for (wchar_t& c : props.name) c = L'N';
  std::memset(props.reserved, 0x41, sizeof(props.reserved));
  const SurfaceMaterial m = material_of_surface(nullptr, &props, nullptr);
  EXPECT_EQ(m.materialName, std::string(259, 'N'));
}

// ---- ordering

struct OrderCase {
  // Every case is built so that lower < higher must hold and the reverse must not.
  const char* what;
  SurfaceMaterial lower;
  SurfaceMaterial higher;
};

// Sets every key the order compares: the three channels, the factor, the name and the texture
// path.
SurfaceMaterial with(double r, double g, double b, float f, std::string name,
                     std::wstring texture) {
  SurfaceMaterial m;
  m.red = r;
  m.green = g;
  m.blue = b;
  m.diffuseFactor = f;
  m.materialName = std::move(name);
  m.texturePath = std::move(texture);
  return m;
}

// In each case the named key differs and every later key runs the other way, so only the named key
// can decide. Example: 0.5 and 0.5001 both become channel 128 (127.5 and about 127.53 round
// alike), yet they still order, so the order uses the raw doubles. Byte 0xE9 sorts after 'z' only
// if name bytes compare as unsigned.
TEST(SurfaceMaterialOrder, ComparesRedGreenBlueFactorNameThenTexture) {
  const OrderCase cases[] = {
      {"red first", with(0.1, 0.9, 0.9, 9, "z", L"z"), with(0.2, 0, 0, 0, "a", L"a")},
      {"green", with(0.1, 0.1, 0.9, 9, "z", L"z"), with(0.1, 0.2, 0, 0, "a", L"a")},
      {"blue", with(0.1, 0.1, 0.1, 9, "z", L"z"), with(0.1, 0.1, 0.2, 0, "a", L"a")},
      {"factor", with(0.5, 0.5, 0.5, 0.5f, "z", L"z"), with(0.5, 0.5, 0.5, 0.6f, "a", L"a")},
      {"beyond the channel integers", with(0.5, 0.5, 0.5, 1, "a", L""),
       with(0.5001, 0.5, 0.5, 1, "a", L"")},
      {"name byte-wise", with(0.5, 0.5, 0.5, 1, "Z", L"z"), with(0.5, 0.5, 0.5, 1, "a", L"a")},
      {"name bytes unsigned", with(0.5, 0.5, 0.5, 1, "z", L""),
       with(0.5, 0.5, 0.5, 1, "\xE9", L"")},
      {"name prefix shorter", with(0.5, 0.5, 0.5, 1, "ab", L"z"),
       with(0.5, 0.5, 0.5, 1, "abc", L"a")},
      {"texture", with(0.5, 0.5, 0.5, 1, "a", L"/a"), with(0.5, 0.5, 0.5, 1, "a", L"/b")},
      {"texture prefix shorter", with(0.5, 0.5, 0.5, 1, "a", L""),
       with(0.5, 0.5, 0.5, 1, "a", L"/a")},
      // By 16-bit unit: a character beyond 0xFFFF is a surrogate pair
      // (0xD83D...), below a private-use character such as 0xE000.
      {"texture by 16-bit unit", with(0.5, 0.5, 0.5, 1, "a", L"\U0001F600"),
       with(0.5, 0.5, 0.5, 1, "a", L"\uE000")},
  };
  // Checking both directions shows the result is strict and asymmetric, not merely true one way.
  for (const OrderCase& c : cases) {
    EXPECT_TRUE(c.lower < c.higher) << c.what;
    EXPECT_FALSE(c.higher < c.lower) << c.what;
  }
  const SurfaceMaterial a = with(0.5, 0.5, 0.5, 1, "a", L"/t");
  // Irreflexivity: a material is never less than itself.
  EXPECT_FALSE(a < a);
}

// A NaN in any colour component or the factor: the order stays a strict
// weak order (the material map relies on it), NaN after every number and
// equivalent to another NaN.
TEST(SurfaceMaterialOrder, NaNSortsAfterEveryNumberInEachComponent) {
  const double nan = std::nan("");
  std::vector<SurfaceMaterial> all;
  for (int component = 0; component < 4; ++component) {
    // For each component, four values in the order 0.2, NaN, 0.8, -NaN, so material 4*component+k
    // carries value k; every other key stays at 0.5, factor 1, name "a".
    for (double v : {0.2, nan, 0.8, -nan}) {
      SurfaceMaterial m = with(0.5, 0.5, 0.5, 1, "a", L"");
      // Components 0 to 2 are the colour doubles; component 3 is the float factor, so there the
      // value goes through a cast.
      double* field[] = {&m.red, &m.green, &m.blue};
      if (component < 3) {
        *field[component] = v;
      } else {
        m.diffuseFactor = static_cast<float>(v);
      }
      all.push_back(m);
    }
  }
  auto equivalent = [](const SurfaceMaterial& a, const SurfaceMaterial& b) {
    return !(a < b) && !(b < a);
  };
  // Brute force over all 16 x 16 x 16 triples: irreflexive, asymmetric, transitive, and
  // equivalence transitive, which together make a strict weak order.
  for (const SurfaceMaterial& a : all) {
    EXPECT_FALSE(a < a);
    for (const SurfaceMaterial& b : all) {
      EXPECT_FALSE(a < b && b < a);
      for (const SurfaceMaterial& c : all) {
        if (a < b && b < c) {
          EXPECT_TRUE(a < c);
        }
        if (equivalent(a, b) && equivalent(b, c)) {
          EXPECT_TRUE(equivalent(a, c));
        }
      }
    }
  }
  // Within each group of four: index 0 is 0.2, index 1 NaN, index 2 0.8, index 3 -NaN; NaN must
  // sort above both numbers and match -NaN.
  for (int component = 0; component < 4; ++component) {
    SCOPED_TRACE(component);
    const SurfaceMaterial& low = all[4 * component];
    const SurfaceMaterial& withNaN = all[4 * component + 1];
    const SurfaceMaterial& high = all[4 * component + 2];
    EXPECT_TRUE(low < withNaN);
    EXPECT_TRUE(high < withNaN);
    EXPECT_TRUE(equivalent(withNaN, all[4 * component + 3]));
  }
  // Grouped in a map, in either order, the NaN materials share one entry.
  std::map<SurfaceMaterial, int> forward, backward;
  // Inserting the same materials in reverse order checks that grouping does not depend on which
  // NaN material reaches the map first.
  for (std::size_t i = 0; i < all.size(); ++i) {
    ++forward[all[i]];
    ++backward[all[all.size() - 1 - i]];
  }
  // 16 materials, and in each component the two NaNs merge while 0.2 and 0.8 stay apart: 3 entries
  // times 4 components gives 12.
  EXPECT_EQ(forward.size(), 12u);  // per component two numbers and one NaN
  EXPECT_EQ(backward.size(), 12u);
  for (const auto& entry : forward) EXPECT_EQ(backward.at(entry.first), entry.second);
}

// ---- material blocks

const Statement& material_block(const Statement& root, const std::string& name) {
  // On a miss the failure is recorded and a static empty Statement is returned, so callers can go
  // on reading without a null check.
  const Statement* block = root.find("material", name);
  if (block == nullptr) {
    ADD_FAILURE() << "no material " << name;
    static const Statement none;
    return none;
  }
  return *block;
}

// The surface shader of a material block.
const Value& surface_shader(const Statement& material) {
  // Only a surface parameter holding a captured shader counts; any other kind of value is reported
  // and yields an empty Value.
  const Statement* surface = material.param("surface");
  if (surface == nullptr || surface->value.kind != Value::Kind::Shader) {
    ADD_FAILURE() << "material " << material.name << " has no captured surface shader";
    static const Value none;
    return none;
  }
  return surface->value;
}

// Written diffuse values are channel / 255; a failed ASSERT here returns from this helper only,
// and the test continues.
void expect_colour(const Value& shader, int r, int g, int b) {
  const Statement* diffuse = shader.param("diffuse");
  ASSERT_NE(diffuse, nullptr);
  ASSERT_EQ(diffuse->value.kind, Value::Kind::Numbers);
  EXPECT_NEAR(diffuse->value.number(0), r / 255.0, 1e-5);
  EXPECT_NEAR(diffuse->value.number(1), g / 255.0, 1e-5);
  EXPECT_NEAR(diffuse->value.number(2), b / 255.0, 1e-5);
}

// A default SurfaceMaterial is grey 0.5, written as channel 128 (127.5 rounded up); with separate
// materials the lowered model name is put in front of the name.
TEST_F(MaterialTest, DefaultGreyIsAPlainDiffuseMaterialNamedWithOrWithoutTheModel) {
  for (const bool separate : {true, false}) {
    SCOPED_TRACE(separate);
    plugin->set_separate_materials(separate);
    begin_scene();
    plugin->write_material("BRACKET", SurfaceMaterial());
    const Statement root = finish_scene();
    const std::string name = separate ? "bracket:color:128:128:128" : "color:128:128:128";
    const Statement& material = material_block(root, name);
    EXPECT_FALSE(material.define);
    const Value& shader = surface_shader(material);
    EXPECT_EQ(shader.text, "orv_diffuse");
    EXPECT_EQ(shader.body.size(), 1u);
    expect_colour(shader, 128, 128, 128);
  }
}

// Channels are rounded to integers first and then scaled: red 1.0 gives 255, times 0.8 is 204;
// blue 0.5 gives 128, times 0.8 is 102.4, so 102. 0.002 * 255 = 0.51 rounds to 1.
TEST_F(MaterialTest, ChannelsAreRoundedThenScaledByTheFactor) {
  struct Case {
    double r, g, b;
    float factor;
    int R, G, B;
  } cases[] = {
      {1.0, 0.0, 0.5, 0.8f, 204, 0, 102},  // 255 * 0.8 = 204; 128 * 0.8 = 102.4
      {0.5, 0.5, 0.5, 1.0f, 128, 128, 128},
      {0.999, 0.002, 0.0, 1.0f, 255, 1, 0},
      {1.0, 1.0, 1.0, 0.5f, 128, 128, 128},  // 127.5 rounds up
  };
  // All four cases go into one scene without separate materials, so each block name is the lowered
  // material name and the scaled channels only.
  plugin->set_separate_materials(false);
  begin_scene();
  for (const Case& c : cases) {
    SurfaceMaterial m;
    m.materialName = "MyMetal";
    m.red = c.r;
    m.green = c.g;
    m.blue = c.b;
    m.diffuseFactor = c.factor;
    plugin->write_material("PART", m);
  }
  const Statement root = finish_scene();
  for (const Case& c : cases) {
    const std::string name =
        "mymetal:" + std::to_string(c.R) + ":" + std::to_string(c.G) + ":" + std::to_string(c.B);
    expect_colour(surface_shader(material_block(root, name)), c.R, c.G, c.B);
  }
}

// Byte 0xC9 is kept as it is while ASCII capitals are lowered, so the name becomes "\xC9t\xC9
// blue".
TEST_F(MaterialTest, OnlyAsciiCapitalsAreLowered) {
  plugin->set_separate_materials(true);
  begin_scene();
  SurfaceMaterial m;
  m.materialName = "\xC9t\xC9 Blue";  // capital E acute in the ANSI code page
  plugin->write_material("BRACKET", m);
  const Statement root = finish_scene();
  EXPECT_NE(root.find("material", "bracket:\xC9t\xC9 blue:128:128:128"), nullptr);
}

// A texture path switches the shader from orv_diffuse to orv_advanced; red 1.0 gives 255 and the
// untouched channels keep the default 0.5, giving 128.
TEST_F(MaterialTest, ATextureShaderFeedsTheAdvancedShader) {
  session.addTexture({"oak.png", L"/textures/oak.png"});
  plugin->set_separate_materials(false);
  begin_scene();
  SurfaceMaterial m;
  m.materialName = "wood";
  m.texturePath = L"/textures/oak.png";
  m.red = 1.0;
  plugin->write_material("PART", m);
  const Statement root = finish_scene();
  const Value& shader = surface_shader(material_block(root, "wood:255:128:128"));
  EXPECT_EQ(shader.text, "orv_advanced");
  std::vector<std::string> names;
  for (const Statement& s : shader.body) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"diffuse", "specular", "fresnel", "roughness", "ior",
                                             "glossy", "glossy_samples", "alpha", "diffuse"}));
  expect_colour(shader, 255, 128, 128);
  // Body positions follow the name list above: 2 fresnel, 3 roughness, 4 ior, 6 glossy_samples, 7
  // alpha.
  EXPECT_EQ(shader.body[2].value.kind, Value::Kind::Bool);
  EXPECT_TRUE(shader.body[2].value.boolean);
  EXPECT_EQ(shader.body[3].value.number(), 0.0);
  EXPECT_EQ(shader.body[4].value.number(), 1.5);
  EXPECT_EQ(shader.body[6].value.number(), 9);
  EXPECT_EQ(shader.body[7].value.number(), 1.0);
  // The second "diffuse" carries the captured texture shader.
  const Value& texture = shader.body[8].value;
  ASSERT_EQ(texture.kind, Value::Kind::Shader);
  EXPECT_EQ(texture.text, "texture2_rgb");
  ASSERT_EQ(texture.body.size(), 4u);
  EXPECT_EQ(texture.param("uv_projection")->value.number(), 4);
  EXPECT_EQ(texture.param("uv_flags")->value.number(), 44);
  EXPECT_EQ(texture.param("default_color")->value.numbers, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(texture.param("texture")->value.text, "/textures/oak.png");
}

// The path is not registered with the session, yet it is written unchanged inside the texture
// shader, which is the last body statement.
TEST_F(MaterialTest, ATexturePathTheHostNoLongerKnowsIsWrittenAsGiven) {
  plugin->set_separate_materials(false);
  begin_scene();
  SurfaceMaterial m;
  m.texturePath = L"/elsewhere/oak.png";
  plugin->write_material("PART", m);
  const Statement root = finish_scene();
  const Value& shader = surface_shader(material_block(root, "color:128:128:128"));
  ASSERT_EQ(shader.text, "orv_advanced");
  EXPECT_EQ(shader.body.back().value.param("texture")->value.text, "/elsewhere/oak.png");
}

// The texture path alone is over 1500 characters, so the textured material comes out as plain
// orv_diffuse. The model name of 1100 'M' is longer than 1023 bytes, so the name is cut before
// ":color:..." is reached and is all lowered 'm'; materials[1] is the block written second.
TEST_F(MaterialTest, TextsTooLongForTheirBuffersAreNeverWrittenPastThem) {
  plugin->set_separate_materials(true);
  begin_scene();
  // A texture path whose ANSI form does not fit its 1024 bytes: the material
  // goes out plain rather than naming another file.
  SurfaceMaterial textured;
  textured.texturePath = L"/" + std::wstring(1500, L'p') + L".png";
  plugin->write_material("PART", textured);
  // A name text longer than its 1024 bytes is cut to fit.
  plugin->write_material(std::string(1100, 'M'), SurfaceMaterial());
  const Statement root = finish_scene();
  const Value& plain = surface_shader(material_block(root, "part:color:128:128:128"));
  EXPECT_EQ(plain.text, "orv_diffuse");
  const std::vector<const Statement*> materials = root.find_all("material");
  ASSERT_EQ(materials.size(), 2u);
  EXPECT_EQ(materials[1]->name, std::string(1023, 'm'));
}

}  // namespace
