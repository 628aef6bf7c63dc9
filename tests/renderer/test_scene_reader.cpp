// The scene reader reads back what the scene-file writer writes, as a whole
// or as a stream, and stops on malformed input with offset and expectation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "LightFileFactory.h"
#include "LightNode.h"
#include "TestSupport.h"
#include "orvScene_api_file.h"
#include "orvSceneapi_oo.h"
#include "scene_reader.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace {

using scenefile::Chunk;
using scenefile::ParseError;
using scenefile::Statement;
using scenefile::Value;
using Kind = Statement::Kind;
using VKind = Value::Kind;

// Runs calls on a writer over a memory stream and returns what it wrote.
std::string write_scene(const std::function<void(orvScene_api_file&)>& calls, bool binary = true,
                        unsigned mode = 0) {
  // Hands the writer a FILE* from capture_stream and returns every byte written to it. A mode of 0
  // skips set_mode and leaves the writer's own setting; the indentation test passes 2.
  return orvtest::capture_stream([&](FILE* f) {
    orvScene_api_file w(f, binary);
    if (mode) w.set_mode(mode);
    calls(w);
  });
}

// Writes with the given calls, then parses the whole buffer at once. The root Statement holds the
// top-level statements as children, in the order they were written.
Statement read_calls(const std::function<void(orvScene_api_file&)>& calls, bool binary = true) {
  return scenefile::read(write_scene(calls, binary));
}

// Sixteen values, with 10.5, -2 and 3.25 as the last row. Every entry fits exactly in a float or a
// double, so tests can compare the transform read back with this array using plain equality.
const Matrix4x4 kMatrix = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 10.5, -2, 3.25, 1};

// A small scene like the ones the requests write: header, banner, import
// options, and a model group with a camera, a mesh, a material and animation.
void write_everything(orvScene_api_file& w) {
  // raw text goes out unchanged. The reader turns each "//" line into a Comment statement holding
  // the text after the slashes. The blank line from "\n\n" yields no statement, because the next
  // child is already the Print.
  w.raw("//---orvane:dal:7---\n");
  w.raw("// This is a Brelvin scene file\n\n");
  w.print("Brelvin SceneApi oo 9.0.40  (built Wed Feb  6 07:42:49 2019)");
  // The reader gives this a Version statement whose offset is the byte position of "version 9" in
  // the output.
  w.version(9);
  // Read back as a "load" block named "orvrtopt.so". Its parameters are marked listed, unlike the
  // camera's parameters below.
  w.begin_load("orvrtopt.so");
  int on = 1, up = 2;
  float scale = 0.001f;
  // Each param call passes a pointer to a value of the given type. The nonzero int behind
  // PARAM_BOOL reads back as boolean true.
  w.param("import_mode", PARAM_BOOL, &on);
  w.param("import_up_vector", PARAM_INT, &up);
  w.param("meter_scale", PARAM_FLOAT, &scale);
  w.end_load();
  // With this argument true the reader reports define false for the group. An empty group begun
  // with false reports define true.
  w.begin_group("Model", true);
  w.flags(0x8000);
  w.id(3);
  // The name holds quotes, and the reader returns it with the quotes intact, as child("camera",
  // "view \"front\"") shows.
  w.begin_camera("view \"front\"");
  w.param("projection", PARAM_STRING, "perspective");
  // An unnamed shader. Its text is taken with current_shader_text before end_shader, then passed
  // to the camera as PARAM_SHADER_TEXT through a pointer to the ShaderText pointer. It reads back
  // as a Shader value whose text is "orv_envmap" and whose params include "texture".
  w.begin_shader(nullptr, "orv_envmap");
  w.param("texture", PARAM_STRING, "startup.hdr");
  ShaderText* env = w.current_shader_text();
  w.end_shader();
  w.param("reflection map", PARAM_SHADER_TEXT, &env);
  double pos[3] = {0.1, 2, -3};
  w.param("position", PARAM_DOUBLE3, pos);
  // Read back as a Kind::Transform statement carrying the 16 matrix numbers as doubles.
  w.transform(kMatrix);
  w.end_camera();
  w.begin_group("part", true);
  w.flags(1024);
  w.begin_object("part", true);
  w.begin_geometry("triangles");
  float vertices[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  int triangles[3] = {0, 1, 2};
  // The ParamArray count counts elements, here 3 triples. The binary chunk read back counts
  // scalars, here 9 floats.
  ParamArray va = {vertices, 3};
  ParamArray ta = {triangles, 3};
  w.param("vertices", PARAM_FLOAT3 | PARAM_ARRAY, &va);
  w.param("triangles", PARAM_INT | PARAM_ARRAY, &ta);
  w.end_geometry();
  w.begin_material("red", true);
  w.begin_shader(nullptr, "orv_diffuse");
  float red[3] = {1, 0, 0};
  w.param("diffuse", PARAM_FLOAT3, red);
  ShaderText* diffuse = w.current_shader_text();
  w.end_shader();
  // Shader-text kind 0 becomes the material's "surface" parameter, as ReadsShadersAndMaterials
  // shows for the other kinds.
  w.shader_text(0, diffuse);
  w.end_material();
  w.end_object();
  // The animation's type and name come back as type and name. Its array, built one element at a
  // time, becomes the "timestamps" param, whose value holds a chunk of ints.
  w.begin_animation("fbx_animation", "part");
  w.begin_array("timestamps");
  for (int t : {0, 40, 80}) w.array_value(PARAM_INT, &t);
  w.end_array();
  w.end_animation();
  // Becomes a Kind::SetTransform statement inside the "part" group, which is still open here.
  w.set_transform(kMatrix);
  w.end_group();
  w.end_group();
  // All three groups and blocks are closed by this point, so attribute, progress and render land
  // at the root.
  w.attribute("author", "me");
  w.progress("done", 0.5f);
  w.render();
}

// The declaration comes first because the Value and Statement overloads call each other.
void clear_offsets(Statement& s);
// Zeroes every chunk offset, then recurses into shader values and body statements. Trees written
// with different byte layouts can then be compared by structure alone.
void clear_offsets(Value& v) {
  for (Chunk& c : v.chunks) c.offset = 0;
  for (Value& inner : v.shaders) clear_offsets(inner);
  for (Statement& s : v.body) clear_offsets(s);
}
// Clears the statement's own offset, its value, and all of its children at any depth.
void clear_offsets(Statement& s) {
  s.offset = 0;
  clear_offsets(s.value);
  for (Statement& c : s.children) clear_offsets(c);
}

// The first four root children must be the two raw comments, the banner Print and the Version, in
// that order.
TEST(SceneReader, ReadsHeaderBannerAndVersion) {
  const std::string bytes = write_scene(write_everything);
  Statement root = scenefile::read(bytes);
  ASSERT_GE(root.children.size(), 4u);
  EXPECT_EQ(root.children[0].kind, Kind::Comment);
  EXPECT_EQ(root.children[0].text, "---orvane:dal:7---");
  EXPECT_EQ(root.children[1].text, " This is a Brelvin scene file");
  EXPECT_EQ(root.children[2].kind, Kind::Print);
  EXPECT_EQ(root.children[2].text, "Brelvin SceneApi oo 9.0.40  (built Wed Feb  6 07:42:49 2019)");
  EXPECT_EQ(root.children[3].kind, Kind::Version);
  EXPECT_EQ(root.children[3].integer, 9);
  // Statement offsets are byte positions in the parsed buffer.
  EXPECT_EQ(root.children[3].offset, bytes.find("version 9"));
}

TEST(SceneReader, ReadsGroupsCamerasObjectsAndMaterials) {
  Statement root = read_calls(write_everything);

  // child(keyword, name) finds a block by its keyword and name. param(name) finds a parameter
  // statement within it.
  const Statement* load = root.child("load", "orvrtopt.so");
  ASSERT_NE(load, nullptr);
  EXPECT_TRUE(load->param("import_mode")->listed);
  EXPECT_TRUE(load->param("import_mode")->value.boolean);
  EXPECT_EQ(load->param("import_up_vector")->value.number(), 2);
  // The value was written as the float 0.001f and reads back as a double. Casting back to float
  // makes the comparison exact.
  EXPECT_EQ(float(load->param("meter_scale")->value.number()), 0.001f);

  const Statement* model = root.find_group("Model");
  ASSERT_NE(model, nullptr);
  EXPECT_FALSE(model->define);
  EXPECT_EQ(model->flags(), 0x8000u);
  EXPECT_EQ(model->first(Kind::Id)->integer, 3);

  // The camera lies inside "Model", so it is looked up on model and not on root.
  const Statement* camera = model->child("camera", "view \"front\"");
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->param("projection")->value.text, "perspective");
  EXPECT_FALSE(camera->param("projection")->listed);
  const Value& env = camera->param("reflection map")->value;
  ASSERT_EQ(env.kind, VKind::Shader);
  EXPECT_EQ(env.text, "orv_envmap");
  EXPECT_EQ(env.param("texture")->value.text, "startup.hdr");
  EXPECT_EQ(camera->param("position")->value.numbers, (std::vector<double>{0.1, 2, -3}));
  const Statement* t = camera->first(Kind::Transform);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->numbers, std::vector<double>(kMatrix, kMatrix + 16));

  // find_group finds the nested group from the root. find_all returns both groups in document
  // order, outer first, as the same pointers find_group gives.
  const Statement* part = root.find_group("part");
  ASSERT_NE(part, nullptr);
  const std::vector<const Statement*> groups = root.find_all("group");
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0], model);
  EXPECT_EQ(groups[1], part);
  EXPECT_EQ(part->flags(), 1024u);
  // at(0) throws if the object has no geometry block, so the test fails instead of dereferencing
  // null.
  const Statement* geometry = part->child("object", "part")->blocks("geometry").at(0);
  EXPECT_EQ(geometry->type, "triangles");
  const Chunk* vertices = geometry->param("vertices")->value.chunk();
  ASSERT_NE(vertices, nullptr);
  // Kind 'c' marks float data here. The count of 9 is the number of floats, not of triples.
  EXPECT_EQ(vertices->kind, 'c');
  EXPECT_EQ(vertices->count, 9u);
  EXPECT_EQ(vertices->floats(), (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}));
  EXPECT_EQ(geometry->param("triangles")->value.ints(), (std::vector<int32_t>{0, 1, 2}));

  const Statement* material = part->child("object", "part")->child("material", "red");
  ASSERT_NE(material, nullptr);
  // The name "surface" comes from shader_text(0, ...), not from any param call.
  const Value& surface = material->param("surface")->value;
  EXPECT_EQ(surface.text, "orv_diffuse");
  EXPECT_EQ(surface.param("diffuse")->value.floats(), (std::vector<float>{1, 0, 0}));

  const Statement* animation = part->blocks("animation").at(0);
  EXPECT_EQ(animation->type, "fbx_animation");
  EXPECT_EQ(animation->name, "part");
  EXPECT_EQ(animation->param("timestamps")->value.chunk()->ints(),
            (std::vector<int32_t>{0, 40, 80}));
  EXPECT_EQ(part->first(Kind::SetTransform)->numbers, std::vector<double>(kMatrix, kMatrix + 16));

  const Statement* attribute = root.first(Kind::Attribute);
  EXPECT_EQ(attribute->name, "author");
  EXPECT_EQ(attribute->text, "me");
  EXPECT_EQ(root.first(Kind::Progress)->text, "done");
  // The progress fraction is carried as a single number next to its text.
  EXPECT_EQ(root.first(Kind::Progress)->numbers, std::vector<double>{0.5});
  EXPECT_NE(root.first(Kind::Render), nullptr);
}

TEST(SceneReader, IndentationDoesNotChangeTheTree) {
  // Reads the same scene written without indentation, to serve as the reference.
  Statement plain = read_calls(write_everything);
  // Indentation also indents the banner text, which is written unchanged.
  Statement indented = scenefile::read(write_scene(write_everything, true, 2));
  // Indentation shifts every byte position, so offsets are cleared before the two trees are
  // compared.
  clear_offsets(plain);
  clear_offsets(indented);
  ASSERT_EQ(plain.children.size(), indented.children.size());
  for (size_t k = 0; k < plain.children.size(); ++k) {
    // Only the Print statements differ between the two trees, so every other statement must match.
    if (plain.children[k].kind == Kind::Print) continue;
    EXPECT_EQ(plain.children[k], indented.children[k]) << "statement " << k;
  }
}

// Every single-value form, in list form (geometry) and block form (object).
TEST(SceneReader, ReadsEverySingleValueForm) {
  // NaN is stored as a float. The table expects it to read back as the single number -1.
  float f3[3] = {1.5f, -2, 3}, f4[4] = {1, 2, 3, 4}, f1 = 0.25f, nan = NAN, f2[2] = {1, 2};
  // 1e39 is beyond float range. As a PARAM_DOUBLE it must still come back as 1e39.
  double d1 = 1e39, d3[3] = {0.5, 1e-7, 2};
  // b5 holds 5. Any nonzero bool must read back as true, and b0 as false.
  int i1 = -7, b5 = 5, b0 = 0, i2[2] = {1, 2}, i3[3] = {1, 2, 3}, i4[4] = {1, 2, 3, 4};
  // The text holds quotes. Both string forms must return it unchanged, and the reader marks the
  // PARAM_STRING value as hex.
  const char* text = "a \"quoted\" text";
  struct Case {
    const char* name;
    int type;
    const void* value;
    VKind kind;
    std::vector<double> numbers;
  };
  // Each case names a param, its type code, a pointer to its data, the value kind expected, and
  // the numbers expected (empty for non-numeric kinds). The raw type code 8 is expected to yield a
  // value of kind None.
  const std::vector<Case> cases = {
      {"float3", PARAM_FLOAT3, f3, VKind::Numbers, {1.5, -2, 3}},
      {"float4", PARAM_FLOAT4, f4, VKind::Numbers, {1, 2, 3, 4}},
      {"float4b", PARAM_FLOAT4_B, f4, VKind::Numbers, {1, 2, 3, 4}},
      {"float", PARAM_FLOAT, &f1, VKind::Numbers, {0.25}},
      {"float_nan", PARAM_FLOAT, &nan, VKind::Numbers, {-1}},
      {"double", PARAM_DOUBLE, &d1, VKind::Numbers, {1e39}},
      {"double3", PARAM_DOUBLE3, d3, VKind::Numbers, {0.5, 1e-7, 2}},
      {"int", PARAM_INT, &i1, VKind::Numbers, {-7}},
      {"int_b", PARAM_INT_B, &i1, VKind::Numbers, {-7}},
      {"bool_on", PARAM_BOOL, &b5, VKind::Bool, {}},
      {"bool_off", PARAM_BOOL, &b0, VKind::Bool, {}},
      {"matrix", PARAM_MATRIX, kMatrix, VKind::Numbers, std::vector<double>(kMatrix, kMatrix + 16)},
      {"string", PARAM_STRING, text, VKind::String, {}},
      {"string_ptr", PARAM_STRING_PTR, &text, VKind::String, {}},
      {"float2", PARAM_FLOAT2, f2, VKind::Numbers, {1, 2}},
      {"int2", PARAM_INT2, i2, VKind::Numbers, {1, 2}},
      {"int3", PARAM_INT3, i3, VKind::Numbers, {1, 2, 3}},
      {"int4", PARAM_INT4, i4, VKind::Numbers, {1, 2, 3, 4}},
      {"code8", 8, &i1, VKind::None, {}},
  };
  // Every case is written twice: once directly in the object, which is block form, and once inside
  // a geometry, which is list form.
  Statement root = read_calls([&](orvScene_api_file& w) {
    w.begin_object("o", false);
    for (const Case& c : cases) w.param(c.name, c.type, c.value);
    w.begin_geometry("g");
    for (const Case& c : cases) w.param(c.name, c.type, c.value);
    w.end_geometry();
    w.end_object();
  });
  const Statement* object = root.child("object", "o");
  ASSERT_NE(object, nullptr);
  // begin_object with false reads back as define true.
  EXPECT_TRUE(object->define);
  for (const Statement* block : {object, object->blocks("geometry").at(0)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const Statement* p = block->param(c.name);
      ASSERT_NE(p, nullptr);
      // listed holds only for the copies inside the geometry block.
      EXPECT_EQ(p->listed, block != object);
      EXPECT_EQ(p->value.kind, c.kind);
      EXPECT_EQ(p->value.numbers, c.numbers);
    }
    EXPECT_TRUE(block->param("bool_on")->value.boolean);
    EXPECT_FALSE(block->param("bool_off")->value.boolean);
    EXPECT_EQ(block->param("string")->value.text, text);
    EXPECT_TRUE(block->param("string")->value.hex);
    EXPECT_EQ(block->param("string_ptr")->value.text, text);
  }
}

// Texts that printf writes for numbers, special values included.
TEST(SceneReader, ReadsEveryPrintfNumberForm) {
  // The input is raw scene text, not writer output. Each top-level param line ends in a comma, and
  // it uses the forms printf gives for nan, -nan, inf and a denormal.
  Statement root = scenefile::read(
      "\"n\" 1 -2.5 1e+06 3.4e+38 1e-07 0.5000000000000000 nan -nan inf -inf 4.94066e-324,\n"
      "\"big\" 1e999 -1e999 1e-999,\n");
  const std::vector<double> n = root.param("n")->value.numbers;
  ASSERT_EQ(n.size(), 11u);
  EXPECT_EQ(std::vector<double>(n.begin(), n.begin() + 6),
            (std::vector<double>{1, -2.5, 1e6, 3.4e38, 1e-7, 0.5}));
  EXPECT_TRUE(std::isnan(n[6]));
  EXPECT_TRUE(std::isnan(n[7]));
  EXPECT_EQ(n[8], HUGE_VAL);
  EXPECT_EQ(n[9], -HUGE_VAL);
  // The denormal 4.94066e-324 must stay positive and not be flushed to zero.
  EXPECT_GT(n[10], 0);
  // 1e999 overflows to plus or minus HUGE_VAL, and 1e-999 underflows to 0.
  EXPECT_EQ(root.param("big")->value.numbers, (std::vector<double>{HUGE_VAL, -HUGE_VAL, 0}));
}

TEST(SceneReader, ReadsArraysInOneCall) {
  // One buffer serves two arrays. "f3" with count 3 covers the first 9 floats, and "f" with count
  // 10 covers all of them.
  float floats[10] = {0.5f, 0.25f, 1, 0, 1, 2, 3, 4, 5, 6};
  double doubles[2] = {0.5, 1e39};
  // The nonzero bools, 5 and 1, both read back as 1.
  int bools[3] = {5, 0, 1};
  // A string holding a quote and an empty string must both survive the round trip.
  const char* strings[3] = {"a", "b\"c", ""};
  Matrix4x4 matrices[2];
  for (int k = 0; k < 16; ++k) matrices[0][k] = matrices[1][k] = kMatrix[k];
  // Makes the second matrix differ. Flattened to 32 numbers, its element 12 lands at index 16 + 12
  // = 28.
  matrices[1][12] = 99;
  auto calls = [&](orvScene_api_file& w) {
    w.begin_geometry("g");
    ParamArray f3 = {floats, 3}, f = {floats, 10}, d = {doubles, 2}, b = {bools, 3},
               s = {strings, 3}, m = {matrices, 2}, empty = {floats, 0};
    w.param("f3", PARAM_FLOAT3 | PARAM_ARRAY, &f3);
    w.param("f", PARAM_FLOAT | PARAM_ARRAY, &f);
    w.param("d", PARAM_DOUBLE | PARAM_ARRAY, &d);
    w.param("b", PARAM_BOOL | PARAM_ARRAY, &b);
    w.param("s", PARAM_STRING | PARAM_ARRAY, &s);
    w.param("m", PARAM_MATRIX | PARAM_ARRAY, &m);
    // A count of 0 gives no values. Binary mode still writes one empty chunk, and text mode writes
    // none.
    w.param("empty", PARAM_INT | PARAM_ARRAY, &empty);
    w.end_geometry();
  };
  // Every array is checked in both the text and the binary writer mode.
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    const Statement root = read_calls(calls, binary);
    const Statement* g = root.blocks("geometry").at(0);
    EXPECT_EQ(g->param("f3")->value.floats(), std::vector<float>(floats, floats + 9));
    EXPECT_EQ(g->param("f")->value.floats(), std::vector<float>(floats, floats + 10));
    EXPECT_EQ(g->param("b")->value.numbers, (std::vector<double>{1, 0, 1}));
    EXPECT_EQ(g->param("s")->value.strings, std::vector<std::string>(strings, strings + 3));
    EXPECT_EQ(g->param("m")->value.numbers.size(), 32u);
    EXPECT_EQ(g->param("m")->value.numbers[28], 99);
    EXPECT_TRUE(g->param("empty")->value.ints().empty());
    EXPECT_EQ(g->param("empty")->value.chunks.size(), binary ? 1u : 0u);
    const Value& d = g->param("d")->value;
    if (binary) {
      ASSERT_NE(d.chunk(), nullptr);
      // Doubles come back as an 'r' chunk. floats() on that chunk throws domain_error, so each
      // chunk accessor checks the chunk kind.
      EXPECT_EQ(d.chunk()->kind, 'r');
      EXPECT_EQ(d.doubles(), (std::vector<double>{0.5, 1e39}));
      // The raw chunk bytes are the values as they lay in memory.
      EXPECT_EQ(0, std::memcmp(d.chunk()->bytes.data(), doubles, sizeof doubles));
      EXPECT_THROW(d.chunk()->floats(), std::domain_error);
    } else {
      EXPECT_EQ(d.numbers, (std::vector<double>{0.5, -1}));  // beyond the float limit
    }
  }
}

// Each array is built with begin_array, one array_value per element, and end_array, instead of a
// single ParamArray.
TEST(SceneReader, ReadsArraysGivenElementByElement) {
  auto calls = [](orvScene_api_file& w) {
    w.begin_animation("fbx_animation", "a");
    w.begin_array("triples");
    for (float v : {1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 8.f, 9.f}) {
      float t[3] = {v, v, v};
      // Nine float3 elements flatten to 27 floats. Binary mode gathers them into one chunk.
      w.array_value(PARAM_FLOAT3, t);
    }
    w.end_array();
    w.begin_array("floats");
    for (float v : {0.5f, 1.5f}) w.array_value(PARAM_FLOAT, &v);
    w.end_array();
    w.begin_array("doubles");
    for (double v : {0.5, 1.5}) w.array_value(PARAM_DOUBLE, &v);
    w.end_array();
    w.begin_array("matrices");
    // Seven matrices flatten to 7 × 16 = 112 numbers.
    for (int k = 0; k < 7; ++k) w.array_value(PARAM_MATRIX, kMatrix);
    w.end_array();
    w.begin_array("names");
    // The newline in "y\n" must survive as part of the string.
    for (const char* s : {"x", "y\n"}) w.array_value(PARAM_STRING, s);
    w.end_array();
    w.end_animation();
  };
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    const Statement root = read_calls(calls, binary);
    const Statement* a = root.blocks("animation").at(0);
    std::vector<float> triples = a->param("triples")->value.floats();
    ASSERT_EQ(triples.size(), 27u);
    EXPECT_EQ(triples[26], 9);
    EXPECT_EQ(a->param("triples")->value.chunks.size(), binary ? 1u : 0u);
    EXPECT_EQ(a->param("floats")->value.floats(), (std::vector<float>{0.5f, 1.5f}));
    // Doubles and matrices stay text even in binary mode.
    EXPECT_EQ(a->param("doubles")->value.numbers, (std::vector<double>{0.5, 1.5}));
    EXPECT_EQ(a->param("matrices")->value.numbers.size(), 7u * 16);
    EXPECT_EQ(a->param("names")->value.strings, (std::vector<std::string>{"x", "y\n"}));
  }
}

TEST(SceneReader, ReadsShadersAndMaterials) {
  Statement root = read_calls([](orvScene_api_file& w) {
    // A named shader reads back with define true, its name and its type.
    w.begin_shader("named", "orv_diffuse");
    float c[3] = {0.5f, 0.5f, 0.5f};
    w.param("diffuse", PARAM_FLOAT3, c);
    w.end_shader();
    // Shader number 7. It reads back with numbered set and integer 7, and param_ref and shader_ref
    // below refer to it by that number.
    w.begin_shader_id("orv_glass", 7);
    w.end_shader();
    w.begin_material("m", false);
    w.begin_shader(nullptr, "texture2_rgb");
    w.param("texture", PARAM_STRING, "C:\\t\xe4xture.png");  // hex form inside the capture
    ShaderText* texture = w.current_shader_text();
    w.end_shader();
    w.begin_shader(nullptr, "orv_advanced");
    // param_text embeds the texture shader's captured text. It reads back as a Shader value nested
    // in the advanced shader.
    w.param_text("diffuse", texture);
    // Reads back as a Ref value whose ref is 7.
    w.param_ref("bump", 7);
    // The inner shader is captured between push and pop. After pop_shader_text,
    // current_shader_text again gives the advanced shader, as the call after end_shader relies on.
    // "nested" reads back with text "inner" and an empty body.
    w.push_shader_text();
    w.begin_shader(nullptr, "inner");
    w.end_shader();
    ShaderText* inner = w.current_shader_text();
    w.pop_shader_text();
    w.param("nested", PARAM_SHADER_TEXT, &inner);
    ShaderText* advanced = w.current_shader_text();
    w.end_shader();
    // Kinds 0, 1, 2 and 3 map to surface, shadow, volume and reflection map. Kind 9 comes back as
    // surface, with a " assuming surface shader" comment in the material.
    for (int kind : {0, 1, 2, 3, 9}) w.shader_text(kind, advanced);
    // Kind 1 with shader number 7 becomes the sixth param, "shadow", holding the number 7.
    w.shader_ref(1, 7);
    w.material_ref("other");
    w.end_material();
  });
  const std::vector<const Statement*> shaders = root.blocks("shader");
  ASSERT_EQ(shaders.size(), 2u);
  EXPECT_TRUE(shaders[0]->define);
  EXPECT_EQ(shaders[0]->name, "named");
  EXPECT_EQ(shaders[0]->type, "orv_diffuse");
  EXPECT_EQ(shaders[0]->param("diffuse")->value.numbers, (std::vector<double>{0.5, 0.5, 0.5}));
  EXPECT_TRUE(shaders[1]->numbered);
  EXPECT_EQ(shaders[1]->integer, 7);
  EXPECT_EQ(shaders[1]->type, "orv_glass");

  const Statement* m = root.child("material", "m");
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->define);
  std::vector<std::string> kinds;
  for (const Statement* p : m->params()) kinds.push_back(p->name);
  EXPECT_EQ(kinds, (std::vector<std::string>{"surface", "shadow", "volume", "reflection map",
                                             "surface", "shadow"}));
  EXPECT_EQ(m->first(Kind::Comment)->text, " assuming surface shader");
  EXPECT_EQ(m->params()[5]->value.numbers, std::vector<double>{7});
  EXPECT_EQ(m->first(Kind::MaterialRef)->name, "other");

  const Value& advanced = m->param("surface")->value;
  EXPECT_EQ(advanced.text, "orv_advanced");
  const Value& texture = advanced.param("diffuse")->value;
  ASSERT_EQ(texture.kind, VKind::Shader);
  EXPECT_EQ(texture.text, "texture2_rgb");
  EXPECT_EQ(texture.param("texture")->value.text, "C:\\t\xe4xture.png");
  EXPECT_TRUE(texture.param("texture")->value.hex);
  EXPECT_EQ(advanced.param("bump")->value.kind, VKind::Ref);
  EXPECT_EQ(advanced.param("bump")->value.ref, 7);
  EXPECT_EQ(advanced.param("nested")->value.text, "inner");
  EXPECT_TRUE(advanced.param("nested")->value.body.empty());
}

TEST(SceneReader, ReadsTopLevelBlocksAndLoneStatements) {
  // The NUL byte checks that blobs keep their length instead of stopping at a zero byte.
  const unsigned char bytes[2] = {0x00, 0xff};
  Statement root = read_calls([&](orvScene_api_file& w) {
    w.begin_options();
    int samples = 4;
    w.param("samples", PARAM_INT, &samples);
    w.end_options();
    // A camera with no name has empty args and modify false.
    w.begin_camera(nullptr);
    w.end_camera();
    // modify_camera opens a camera block with modify set. end_camera closes it.
    w.modify_camera("cam");
    w.end_camera();
    w.begin_image();
    w.begin_output("rgba", "png", "out.png");
    w.end_output();
    w.end_image();
    w.begin_light("sun");
    w.end_light();
    w.begin_accel("bvh");
    w.end_accel();
    // A named matrix block reads back with define true. Its scale, rotate and translate statements
    // each keep their three numbers.
    w.begin_matrix("mx");
    w.scale(1, 2, 3);
    w.rotate(0, 90, 0);
    w.translate(-1, 0, 1e6);
    w.end_matrix();
    // An empty name with false gives a defined group, which child("group", "") still finds.
    w.begin_group("", false);
    w.end_group();
    w.icon(bytes, 2);
    // A blob of size 0 becomes a Blob param with empty text.
    w.named_blob("thumbnail", bytes, 0);
    w.error("oops");
    w.begin_object("busy", true);
    // The object still ends up holding a Modify statement, as the check at the end of this test
    // expects.
    w.modify_camera("refused");  // refused while an object is open
    w.end_object();
  });
  EXPECT_EQ(root.blocks("options").at(0)->param("samples")->value.number(), 4);
  const std::vector<const Statement*> cameras = root.blocks("camera");
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_TRUE(cameras[0]->args.empty());
  EXPECT_FALSE(cameras[0]->modify);
  EXPECT_EQ(cameras[1]->name, "cam");
  EXPECT_TRUE(cameras[1]->modify);
  const Statement* output = root.blocks("image").at(0)->blocks("output").at(0);
  EXPECT_EQ(output->args, (std::vector<std::string>{"rgba", "png", "out.png"}));
  EXPECT_NE(root.child("light", "sun"), nullptr);
  EXPECT_NE(root.child("accel", "bvh"), nullptr);
  const Statement* mx = root.child("matrix", "mx");
  ASSERT_NE(mx, nullptr);
  EXPECT_TRUE(mx->define);
  EXPECT_EQ(mx->first(Kind::Scale)->numbers, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(mx->first(Kind::Rotate)->numbers, (std::vector<double>{0, 90, 0}));
  EXPECT_EQ(mx->first(Kind::Translate)->numbers, (std::vector<double>{-1, 0, 1e6}));
  const Statement* unnamed = root.child("group", "");
  ASSERT_NE(unnamed, nullptr);
  EXPECT_TRUE(unnamed->define);
  EXPECT_EQ(root.first(Kind::Icon)->value.kind, VKind::Blob);
  EXPECT_EQ(root.first(Kind::Icon)->value.text, std::string("\x00\xff", 2));
  EXPECT_EQ(root.param("thumbnail")->value.kind, VKind::Blob);
  EXPECT_EQ(root.param("thumbnail")->value.text, "");
  EXPECT_EQ(root.first(Kind::Error)->text, "oops");
  EXPECT_NE(root.child("object", "busy")->first(Kind::Modify), nullptr);
}

TEST(SceneReader, ReadsQuotedAndHexNames) {
  // The names cover an empty name, a quote, a Latin-1 byte, CR LF and a tab. Each must come back
  // byte for byte.
  const std::vector<std::string> names = {"abc",          "",         "a\"b", "caf\xe9",
                                          "two\r\nlines", "tab\there"};
  Statement root = read_calls([&](orvScene_api_file& w) {
    for (const std::string& n : names) {
      w.begin_group(n.c_str(), true);
      w.end_group();
    }
  });
  std::vector<std::string> read_names;
  for (const Statement* g : root.blocks("group")) read_names.push_back(g->name);
  EXPECT_EQ(read_names, names);
}

// What a request writes through the file factory, the front and the nodes.
TEST(SceneReader, ReadsAFileWrittenThroughTheFrontAndTheNodes) {
  // The process id in the file name keeps runs that share TempDir apart.
  const std::string path =
      ::testing::TempDir() + "scene_reader_front_" + std::to_string(::getpid()) + ".brv";
  {
    // The enclosing block ends the lifetimes of factory, front, options and camera before
    // read_file opens the path.
    orv::LightFileFactory factory(path);
    orv::orvSceneapi_oo front(&factory);
    orv::DefaultRTModule options;
    options.set_meter_scale(0.001f);
    // Writing the options node produces the whole "load" block with its default parameters. Only
    // meter_scale is changed here.
    front.write_node(&options);
    front.begin_group("Model");
    front.api()->flags(0x8000);
    orv::LightCamera camera("current");
    front.write_node(&camera);
    front.end_group();
  }
  Statement root = scenefile::read_file(path);
  std::remove(path.c_str());

  ASSERT_GE(root.children.size(), 6u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(root.children[k].kind, Kind::Comment);
  EXPECT_EQ(root.children[0].text, "---orvane:dal:7---");
  EXPECT_EQ(root.children[4].kind, Kind::Print);
  // rfind with position 0 checks only that the banner starts with this prefix.
  EXPECT_EQ(root.children[4].text.rfind("Brelvin SceneApi oo 9.0.40  (built ", 0), 0u);
  EXPECT_EQ(root.children[5].kind, Kind::Version);
  EXPECT_EQ(root.children[5].integer, 9);

  const Statement* load = root.child("load", "orvrtopt.so");
  ASSERT_NE(load, nullptr);
  std::vector<std::string> names;
  for (const Statement* p : load->params()) names.push_back(p->name);
  // The load parameters must appear in exactly this order.
  EXPECT_EQ(names,
            (std::vector<std::string>{"import_mode", "import_merge_groups", "import_merge_objects",
                                      "import_up_vector", "meter_scale", "import_keep_original",
                                      "import_center_geometry", "import_snap_to_ground",
                                      "import_adjust_camera", "import_adjust_environment", "ext"}));
  EXPECT_EQ(float(load->param("meter_scale")->value.number()), 0.001f);
  EXPECT_FALSE(load->param("import_keep_original")->value.boolean);

  const Statement* model = root.find_group("Model");
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->flags(), 0x8000u);
  const Statement* cam = model->child("camera", "current");
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->param("projection")->value.text, "perspective");
  // fov, the environment format and direction are defaults written by the camera node, since none
  // of them was set above.
  EXPECT_EQ(cam->param("fov")->value.number(), 60);
  const Value& env = cam->param("reflection map")->value;
  EXPECT_EQ(env.text, "orv_envmap");
  EXPECT_EQ(env.param("format")->value.number(), 3);
  EXPECT_EQ(cam->param("direction")->value.numbers, (std::vector<double>{0, 0, -1}));
}

// One bad input, with the byte offset where parsing must stop and the text the error must name as
// expected.
struct Malformed {
  const char* label;
  std::string input;
  size_t offset;
  std::string expected;
};

// Makes gtest print a case by its label instead of by its raw bytes.
void PrintTo(const Malformed& m, std::ostream* os) { *os << m.label; }

class SceneReaderMalformed : public ::testing::TestWithParam<Malformed> {};

TEST_P(SceneReaderMalformed, StopsWithOffsetAndExpectation) {
  const Malformed& m = GetParam();
  try {
    scenefile::read(m.input);
    FAIL() << "no error";
  } catch (const ParseError& e) {
    // what() must join the two parts as "offset N: expected X".
    EXPECT_EQ(e.offset(), m.offset);
    EXPECT_EQ(e.expected(), m.expected);
    EXPECT_EQ(std::string(e.what()),
              "offset " + std::to_string(m.offset) + ": expected " + m.expected);
  }
}

// In the chunk cases these bytes follow "[ " and are followed by a kind byte, a 4-byte count and
// the data.
const std::string kTag = "\x01\x02\x03";

// Offsets count bytes from the input start. For example, "group \"g\" {\n" is 12 bytes, so the
// missing '}' is reported at 12. In the chunk cases, "\"a\" [ " plus the tag puts the kind byte at
// 9, the count at 10 and the data at 14. The 'f' count of 4 needs 16 bytes, and a count of
// 0xffffffff of kind 'r' needs 8 × 4294967295 = 34359738360 bytes, a size that 32 bits cannot
// hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, SceneReaderMalformed,
    ::testing::Values(
        Malformed{"unclosed_group", "group \"g\" {\n", 12, "'}'"},
        Malformed{"stray_brace", "version 9\n}\n", 10, "statement"},
        Malformed{"digit_first", "3 4\n", 0, "statement"},
        Malformed{"bad_version", "version x\n", 8, "version number"},
        Malformed{"negative_flags", "flags -1\n", 6, "unsigned number"},
        Malformed{"short_transform", "transform 1 2 3\n", 15, "number"},
        Malformed{"open_quote", "\"abc 1,\n", 5 + 2, "closing '\"'"},
        Malformed{"no_brace", "group \"g\"\n", 9, "'{'"},
        Malformed{"one_name_short", "animation \"t\" {\n}\n", 14, "name"},
        Malformed{"unknown_hash", "#foo\n", 0, "#print, #error, #define or #modify"},
        Malformed{"open_print", "#print \"abc\n", 12, "'\"' and line break"},
        Malformed{"open_array", "\"a\" [ 1, 2\n", 11, "']'"},
        Malformed{"bad_element", "\"a\" [ 1, ? ] ,\n", 9, "array element or ']'"},
        Malformed{"odd_hex", "xX6\n", 3, "hex digit"},
        Malformed{"junk_after_value", "\"a\" 1 2;\n", 7, "line break"},
        Malformed{"missing_line_break", "render", 6, "line break"},
        Malformed{"bad_chunk_kind", "\"a\" [ " + kTag + "z", 9, "chunk kind c, f, r or i"},
        Malformed{"cut_chunk_count", "\"a\" [ " + kTag + "f\x04", 10, "4-byte chunk count"},
        Malformed{"cut_chunk_data",
                  "\"a\" [ " + kTag + std::string("f\x04\x00\x00\x00", 5) + "12345678", 14,
                  "16 bytes of chunk data"},
        Malformed{"huge_chunk_count", "\"a\" [ " + kTag + "r\xff\xff\xff\xff", 14,
                  "34359738360 bytes of chunk data"}),
    [](const ::testing::TestParamInfo<Malformed>& info) { return info.param.label; });

TEST(SceneReader, BoundsNestingDepth) {
  // Nesting is bounded both for group blocks and for shader values opened inside a param.
  for (const char* open : {"group \"g\" {\n", "\"p\" \"shader\" {\n"}) {
    std::string deep;
    for (int k = 0; k < 100000; ++k) deep += open;
    try {
      scenefile::read(deep);
      FAIL() << "no error";
    } catch (const ParseError& e) {
      EXPECT_EQ(e.expected(), "nesting depth at most 200");
    }
  }
  std::string fine;
  // 199 nested groups stay within the limit and must parse.
  for (int k = 0; k < 199; ++k) fine += "group \"g\" {\n";
  for (int k = 0; k < 199; ++k) fine += "}\n";
  EXPECT_NO_THROW(scenefile::read(fine));
}

TEST(SceneReader, ReadFileReportsMissingFile) {
  // A missing file must throw runtime_error and not return an empty tree.
  EXPECT_THROW(scenefile::read_file("/nonexistent/scene.brv"), std::runtime_error);
}

// Feeds the bytes in pieces of the given size, the last one possibly shorter, and drains every
// finished statement after each feed. finish() then releases whatever remained, and done() must be
// true.
std::vector<Statement> read_stream(const std::string& bytes, size_t piece) {
  scenefile::StreamReader reader;
  std::vector<Statement> out;
  Statement s;
  for (size_t k = 0; k < bytes.size(); k += piece) {
    reader.feed(bytes.data() + k, std::min(piece, bytes.size() - k));
    while (reader.next(s)) out.push_back(std::move(s));
  }
  reader.finish();
  while (reader.next(s)) out.push_back(std::move(s));
  EXPECT_TRUE(reader.done());
  return out;
}

TEST(SceneReaderStream, GivesTheSameTreeAsTheWholeBuffer) {
  // A full scene followed by a second one, both parsed as one buffer.
  std::string bytes = write_scene(write_everything);
  // Binary values whose bytes look like braces, brackets, quotes and line breaks.
  bytes += write_scene([](orvScene_api_file& w) {
    w.begin_group("tricky {[\"", true);
    w.begin_object("o", true);
    // The chosen ints put such bytes inside chunk data. The streaming reader must skip that data
    // by its count instead of scanning it for structure.
    int tricky[4] = {0x0a7d7b5d, 0x225b0a0a, 0x2f2f0a23, 0x0a7d0a7d};
    ParamArray a = {tricky, 4};
    w.param("i", PARAM_INT | PARAM_ARRAY, &a);
    w.end_object();
    w.end_group();
    w.modify_camera("c");
    w.end_camera();
    w.print("two\nlines with \" and {");
  });
  const std::vector<Statement> whole = scenefile::read(bytes).children;
  // Piece size 1 splits at every byte, 7 at uneven places, and 4096 in large blocks.
  for (size_t piece : {size_t(1), size_t(7), size_t(4096)}) {
    SCOPED_TRACE(piece);
    // Statement equality includes offsets, so stream offsets must match those of the whole buffer.
    EXPECT_EQ(read_stream(bytes, piece), whole);
  }
}

TEST(SceneReaderStream, GivesEachStatementAsSoonAsItIsComplete) {
  scenefile::StreamReader reader;
  Statement s;
  const std::string group = "\ngroup \"Model\" {\nflags 32768\n}\n";
  // Everything but the final line break. The group's closing line is not complete, so nothing is
  // released yet.
  reader.feed(group.data(), group.size() - 1);
  EXPECT_FALSE(reader.next(s));
  reader.feed("\n", 1);
  ASSERT_TRUE(reader.next(s));
  EXPECT_TRUE(s.is_block("group"));
  EXPECT_EQ(s.name, "Model");
  EXPECT_EQ(s.flags(), 0x8000u);
  // The leading "\n" puts the group at offset 1.
  EXPECT_EQ(s.offset, 1u);
  reader.feed("version 9\n", 10);
  ASSERT_TRUE(reader.next(s));
  EXPECT_EQ(s.kind, Kind::Version);
  // Offsets keep counting across feeds, so the version starts at group.size().
  EXPECT_EQ(s.offset, group.size());
  EXPECT_FALSE(reader.next(s));
  // finish() was never called, so the reader is not done.
  EXPECT_FALSE(reader.done());
}

TEST(SceneReaderStream, ReportsErrorsAtStreamOffsetsAndKeepsThem) {
  scenefile::StreamReader reader;
  Statement s;
  // Two 10-byte version lines put the stray '}' at offset 20.
  const std::string text = "version 9\nversion 9\n}\nversion 9\n";
  reader.feed(text.data(), text.size());
  ASSERT_TRUE(reader.next(s));
  ASSERT_TRUE(reader.next(s));
  // The second next() must throw the same error again instead of going on past it.
  for (int k = 0; k < 2; ++k) {
    try {
      reader.next(s);
      FAIL() << "no error";
    } catch (const ParseError& e) {
      EXPECT_EQ(e.offset(), 20u);
      EXPECT_EQ(e.expected(), "statement");
    }
  }
}

TEST(SceneReaderStream, ReportsATruncatedStreamAtItsEnd) {
  const std::string bytes = write_scene(write_everything);
  // Inside the vertices chunk: its 8 header bytes and 12 of its 36 data bytes.
  const std::string cut = bytes.substr(0, bytes.find("\"vertices\" [ ") + 13 + 8 + 12);
  // The vertices chunk is cut after "\"vertices\" [ " (13 bytes), its 8 header bytes and 12 of its
  // 9 × 4 = 36 data bytes.
  scenefile::StreamReader reader;
  Statement s;
  reader.feed(cut.data(), cut.size());
  while (reader.next(s)) {
  }
  // Only after finish() does the missing data become an error instead of something still to wait
  // for.
  reader.finish();
  try {
    while (reader.next(s)) {
    }
    FAIL() << "no error";
  } catch (const ParseError& e) {
    EXPECT_EQ(e.expected(), "36 bytes of chunk data");
  }
}

// Runs scene_dump on a file holding bytes; returns its output and exit status.
std::pair<std::string, int> dump(const std::string& bytes) {
  orvtest::TempDir dir("scene_dump");
  const std::string path = dir.file("scene.brv");
  orvtest::write_file(path, bytes);
#ifdef _WIN32
  // Run through the command interpreter, which wants the whole line quoted.
  const std::string program = std::filesystem::path(SCENE_DUMP).make_preferred().string();
  // The outer pair of quotes wraps the whole command line, and the inner quotes wrap the program
  // and the path. "2>&1" folds error output into what is read.
  const std::string command = "\"\"" + program + "\" \"" + path + "\" 2>&1\"";
  FILE* p = _popen(command.c_str(), "rb");
#else
  FILE* p = popen((std::string(SCENE_DUMP) + " " + path + " 2>&1").c_str(), "r");
#endif
  std::string out;
  char buf[4096];
  // Reads until fread returns 0, so the whole output is collected before the stream is closed.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
#ifdef _WIN32
  const int status = _pclose(p);  // the exit code itself
#else
  // pclose returns a wait status, and WEXITSTATUS takes the exit code from it.
  const int status = WEXITSTATUS(pclose(p));
#endif
  return {out, status};
}

TEST(SceneDump, PrintsATreeWithBinaryArraysSummarised) {
  const std::string bytes = write_scene([](orvScene_api_file& w) {
    w.begin_group("Model", true);
    w.flags(0x8000);
    w.begin_object("o", true);
    w.begin_geometry("triangles");
    float v[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    ParamArray a = {v, 3};
    w.param("vertices", PARAM_FLOAT3 | PARAM_ARRAY, &a);
    w.end_geometry();
    w.end_object();
    w.end_group();
  });
  // Flags are printed in decimal and hex. A chunk is summarised by its kind, its count and its
  // first six values, followed by "...".
  EXPECT_EQ(dump(bytes), std::make_pair(std::string("group \"Model\"\n"
                                                    "  flags 32768 (0x8000)\n"
                                                    "  object \"o\"\n"
                                                    "    geometry \"triangles\"\n"
                                                    "      \"vertices\" = array\n"
                                                    "        chunk c, 9 values: 0 0 0 1 0 0 ...\n"),
                                        0));
}

TEST(SceneDump, ShowsWhatItReadBeforeAnError) {
  // The input ends inside an open group, after 10 + 12 = 22 bytes.
  const auto [out, status] = dump("version 9\ngroup \"g\" {\n");
  EXPECT_EQ(status, 1);
  // What was read before the error is printed first, then a line starting with "scene_dump: ".
  EXPECT_EQ(out.rfind("version 9\nscene_dump: ", 0), 0u) << out;
  EXPECT_NE(out.find(": offset 22: expected '}'\n"), std::string::npos) << out;
}

}  // namespace
