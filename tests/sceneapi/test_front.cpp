// The scene front and the scene nodes: what they hand to the scene interface,
// and what a scene file finally holds.
#include <array>
#include <cstdio>
#include <deque>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stdlib.h>

#include "LightFactory.h"
#include "LightFileFactory.h"
#include "LightNode.h"
#include "orvScene_api_file.h"
#include "orvSceneapi_oo.h"
#include "TestSupport.h"

namespace {

// Day of the week of a Gregorian date, 0 for Sunday (Sakamoto's method).
int weekday_of(int year, int month, int day) {
  static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February are counted as the last months of the previous year, so the leap day in
  // the year/4, year/100 and year/400 terms is only counted for dates after it. month must be 1 to
  // 12, because it indexes the twelve offsets directly.
  if (month < 3) year -= 1;
  // The sum is never negative for a non-negative year, so the result is 0 to 6, with 0 for Sunday.
  // This matches the order of the weekday names in the construction check below.
  return (year + year / 4 - year / 100 + year / 400 + offsets[month - 1] + day) % 7;
}

// One call that reached the interface, with its value decoded.
struct Call {
  // The name of the interface method that was called, as passed to note or set in param.
  std::string op;
  // The first string argument: a group, object, shader or parameter name. For begin_shader_id it
  // is the type.
  std::string name;
  // Only param sets this; every call recorded through note keeps 0.
  int type = 0;
  // Text of the value in the same printf formats used by param, so expected strings can be written
  // literally.
  std::string value;           // decoded single value
  const void* data = nullptr;  // ParamArray::data, or the raw value pointer
  // Stays -1 for anything that is not an array parameter, which tells "no array" apart from an
  // empty array of count 0.
  int count = -1;              // ParamArray::count
};

// Records every call the front makes; writes nothing.
class RecordingApi : public orvScene_api {
 public:
  // Every noted call in the order the front made it, the front's own preamble calls included
  // unless a check clears them.
  std::vector<Call> calls;
  // What begin_group returns, so a check can make the interface refuse a group and see the refusal
  // passed back.
  bool group_result = true;
  // A deque keeps references to earlier elements valid when begin_shader appends, so a pointer
  // handed out by current_shader_text stays usable while later shaders begin.
  std::deque<ShaderText> texts;
  // Holds the components of the latest PARAM_DOUBLE3 as doubles, so exact values can be compared
  // without going through text.
  double last_double3[3] = {0, 0, 0};

  // Records a call that carries no parameter type; the Call defaults leave type 0 and count -1.
  void note(const std::string& op, const std::string& name = "", const std::string& value = "") {
    Call c;
    c.op = op;
    c.name = name;
    c.value = value;
    calls.push_back(c);
  }
  // Keeps only the param calls, in order, so checks are not disturbed by header, print, version or
  // group calls.
  std::vector<Call> params() const {
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.op == "param") out.push_back(c);
    return out;
  }

  void reserved_1() override {}
  // The instance flag is recorded as the value text "instance" or "define".
  bool begin_group(const char* name, bool instance) override {
    note("begin_group", name, instance ? "instance" : "define");
    return group_result;
  }
  void end_group() override { note("end_group"); }
  bool begin_object(const char* name, bool) override {
    note("begin_object", name);
    return true;
  }
  void end_object() override { note("end_object"); }
  // Methods like this one record nothing, so ops() lists only the calls that go through note or
  // param.
  bool begin_geometry(const char*) override { return true; }
  void end_geometry() override {}
  bool begin_animation(const char*, const char*) override { return true; }
  int end_animation() override { return 0; }
  bool begin_load(const char* module) override {
    note("begin_load", module);
    return true;
  }
  void end_load() override { note("end_load"); }
  bool begin_options() override { return true; }
  void end_options() override {}
  bool begin_camera(const char* name) override {
    // A null name is recorded as "(null)", because building a std::string from a null pointer is
    // undefined.
    note("begin_camera", name ? name : "(null)");
    return true;
  }
  void end_camera() override { note("end_camera"); }
  bool begin_image() override { return true; }
  void end_image() override {}
  bool begin_output(const char*, const char*, const char*) override { return true; }
  void end_output() override {}
  bool begin_light(const char*) override { return true; }
  void end_light() override {}
  bool begin_accel(const char*) override { return true; }
  void end_accel() override {}
  // Both matrix calls record the same 16-number text, so only the op name tells composing apart
  // from replacing.
  void transform(const double* m) override { note("transform", "", matrix_text(m)); }
  void set_transform(const double* m) override { note("set_transform", "", matrix_text(m)); }
  void scale(const double&, const double&, const double&) override {}
  void rotate(const double&, const double&, const double&) override {}
  void translate(const double&, const double&, const double&) override {}
  bool begin_matrix(const char*) override { return true; }
  void end_matrix() override {}
  bool begin_material(const char*, bool) override { return true; }
  bool material_ref(const char*) override { return true; }
  void end_material() override {}
  void shader_text(int, const ShaderText*) override {}
  void shader_ref(int, int) override {}
  // Each begin_shader adds a fresh ShaderText, so current_shader_text always points at the newest
  // shader's text.
  bool begin_shader(const char* name, const char* type) override {
    note("begin_shader", name ? name : "(null)", type);
    texts.emplace_back();
    return true;
  }
  // The type goes into name and the id into value, so joining them gives "a1" for shader "a" with
  // id 1.
  bool begin_shader_id(const char* type, int id) override {
    note("begin_shader_id", type, std::to_string(id));
    return true;
  }
  void end_shader() override { note("end_shader"); }
  // Returns null until the first begin_shader has added a text.
  ShaderText* current_shader_text() override { return texts.empty() ? nullptr : &texts.back(); }
  void push_shader_text() override {}
  void pop_shader_text() override {}
  // Decodes the value by its type code and keeps the raw pointer, so a check can test the decoded
  // text and whether the front passed its own storage.
  bool param(const char* name, int type, const void* value) override {
    Call c;
    c.op = "param";
    c.name = name;
    c.type = type;
    c.data = value;
    // 256 bytes hold three %.17g doubles with signs and exponents several times over.
    char buf[256] = "";
    switch (type) {
      case PARAM_STRING:
        c.value = static_cast<const char*>(value);
        break;
      case PARAM_INT:
      case PARAM_BOOL:
        // Booleans are read as int, so true and false show as "1" and "0".
        c.value = std::to_string(*static_cast<const int*>(value));
        break;
      case PARAM_FLOAT:
        // %.9g prints enough digits to round-trip any float, and %.17g any double, so the text
        // keeps the exact value passed.
        std::snprintf(buf, sizeof buf, "%.9g", *static_cast<const float*>(value));
        c.value = buf;
        break;
      case PARAM_DOUBLE:
        std::snprintf(buf, sizeof buf, "%.17g", *static_cast<const double*>(value));
        c.value = buf;
        break;
      case PARAM_FLOAT3: {
        const float* f = static_cast<const float*>(value);
        std::snprintf(buf, sizeof buf, "%.9g %.9g %.9g", f[0], f[1], f[2]);
        c.value = buf;
        break;
      }
      case PARAM_DOUBLE3: {
        const double* d = static_cast<const double*>(value);
        for (int i = 0; i < 3; ++i) last_double3[i] = d[i];
        std::snprintf(buf, sizeof buf, "%.17g %.17g %.17g", d[0], d[1], d[2]);
        c.value = buf;
        break;
      }
      // The value points to a ShaderText pointer. The stored data is that inner pointer, so two
      // captures can be told apart by identity.
      case PARAM_SHADER_TEXT:
        c.data = *static_cast<ShaderText* const*>(value);
        break;
      default:
        // Any type with the array bit is read as a ParamArray, and only its data pointer and
        // element count are kept. Other unknown types keep just the name, type and raw pointer.
        if (type & PARAM_ARRAY) {
          const ParamArray* a = static_cast<const ParamArray*>(value);
          c.data = a->data;
          c.count = a->count;
        }
    }
    calls.push_back(c);
    return true;
  }
  bool param_ref(const char*, int) override { return true; }
  bool param_text(const char*, const ShaderText*) override { return true; }
  bool begin_array(const char*) override { return true; }
  void end_array() override {}
  void array_value(int, const void*) override {}
  int reserved_3() override { return 0; }
  int reserved_4() override { return 0; }
  int reserved_5() override { return 0; }
  void attribute(const char*, const char*) override {}
  void raw(const char* text) override { note("raw", "", text); }
  void set_mode(unsigned) override {}
  void version(int v) override { note("version", "", std::to_string(v)); }
  void reserved_6() override {}
  void progress(const char* text, float) override { note("progress", text); }
  void icon(const unsigned char*, int) override {}
  void named_blob(const char*, const unsigned char*, int) override {}
  void id(unsigned n) override { note("id", "", std::to_string(n)); }
  void flags(unsigned n) override { note("flags", "", std::to_string(n)); }
  bool reserved_7() override { return false; }
  bool render() override { return true; }
  void print(const char* text) override { note("print", "", text); }
  void error(const char*) override {}

  // Uses default stream formatting (six significant digits) with single spaces. A unit matrix
  // translated by 4 5 6 gives "1 0 0 0 0 1 0 0 0 0 1 0 4 5 6 1".
  static std::string matrix_text(const double* m) {
    std::ostringstream s;
    for (int i = 0; i < 16; ++i) s << (i ? " " : "") << m[i];
    return s.str();
  }
};

// Hands out a given interface and notes the header request in its log.
class FakeFactory : public orv::LightFactory {
 public:
  // The factory does not own the interface. It only hands out the pointer it was given.
  explicit FakeFactory(RecordingApi* api) : api(api) {}
  orvScene_api* create_api() override { return api; }
  // Counts header requests and logs "header" into the same call list, so its order relative to the
  // banner and version can be checked. With no interface, only the count moves.
  void write_header(orv::orvSceneapi_oo*) override {
    ++headers;
    if (api) api->note("header");
  }
  // After close, create_api returns null.
  void close() override { api = nullptr; }
  RecordingApi* api;
  int headers = 0;
};

// Just the op names in call order, for comparing call sequences.
std::vector<std::string> ops(const RecordingApi& api) {
  std::vector<std::string> out;
  for (const Call& c : api.calls) out.push_back(c.op);
  return out;
}

// sizeof includes the terminating zero, which is why lengths taken from it subtract one.
const char kHeader[] =
    "//---orvane:dal:7---\n"
    "//---import:dal:1---\n"
    "//---id:1---\n"
    "// This is a Brelvin scene file\n\n";

class SceneFile : public ::testing::Test {
 protected:
  // Everything the body writes after the front's preamble.
  std::string scene_body(const std::function<void(orv::orvSceneapi_oo&)>& body) {
    const std::string path = dir + "/scene.brv";
    {
      orv::LightFileFactory factory(path);
      {
        orv::orvSceneapi_oo front(&factory);
        body(front);
      }
      factory.close();
    }
    const std::string text = orvtest::read_file(path);
    // The version line ends the preamble. find takes its first occurrence, so a body that writes
    // the same text later is still returned whole.
    const std::string mark = "version 9\n\n";
    const size_t at = text.find(mark);
    // Without the preamble the whole file is returned behind a marker, so the comparison fails and
    // shows what was written.
    if (at == std::string::npos) return "<no preamble>" + text;
    return text.substr(at + mark.size());
  }

  orvtest::TempDir temp{"front"};
  const std::string dir = temp.path().string();
};

// --- front -----------------------------------------------------------------

TEST(Front, ConstructionWritesHeaderBannerAndVersionInOrder) {
  RecordingApi api;
  FakeFactory factory(&api);
  orv::orvSceneapi_oo front(&factory);

  EXPECT_EQ(front.api(), &api);
  EXPECT_EQ(factory.headers, 1);
  // Building a front makes exactly three calls in this order before anything else: header, banner
  // print, version.
  ASSERT_EQ(ops(api), (std::vector<std::string>{"header", "print", "version"}));
  EXPECT_EQ(api.calls[2].value, "9");

  // The stamp is the 24-character form of the build date, weekday included.
  const std::regex banner(R"(Brelvin SceneApi oo 9\.0\.40  \(built ((Sun|Mon|Tue|Wed|Thu|Fri|Sat) )"
                          R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ([ 0-9][0-9]) )"
                          R"(\d\d:\d\d:\d\d (\d{4}))\))");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(api.calls[1].value, m, banner)) << api.calls[1].value;
  // 24 characters is the exact width of "Www Mmm dd hh:mm:ss yyyy", so a stamp in any other layout
  // fails even if the regex matched.
  EXPECT_EQ(m[1].length(), 24);
  const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const std::string days = "SunMonTueWedThuFriSat";
  // Each month name is three letters. "Mar" is found at 6, giving 6 / 3 + 1 = 3.
  const int month = static_cast<int>(months.find(m[3].str())) / 3 + 1;
  // A single-digit day has a leading space, which stoi skips.
  const int day = std::stoi(m[4].str());
  // The weekday name's index divided by three uses the same Sunday-first numbering as weekday_of.
  // "Sun" at 0 matches 0.
  EXPECT_EQ(weekday_of(std::stoi(m[5].str()), month, day),
            static_cast<int>(days.find(m[2].str())) / 3)
      << "weekday does not match the date " << m[1];
}

TEST(Front, FactoryWithoutInterfaceLeavesTheFrontEmpty) {
  FakeFactory factory(nullptr);
  orv::orvSceneapi_oo front(&factory);
  // With no interface the front has nowhere to write, and it asks for no header.
  EXPECT_EQ(front.api(), nullptr);
  EXPECT_EQ(factory.headers, 0);
}

TEST(Front, TypedSettersPassTheirCodeAndValue) {
  struct Case {
    const char* what;
    std::function<void(orv::orvSceneapi_oo&)> call;
    int type;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"string", [](orv::orvSceneapi_oo& f) { f.set_string("p", std::string("a b")); },
       PARAM_STRING, "a b"},
      {"vec3f", [](orv::orvSceneapi_oo& f) { f.set_vec3f("p", 1.5f, -2, 3); }, PARAM_FLOAT3,
       "1.5 -2 3"},
      {"vec3d", [](orv::orvSceneapi_oo& f) { f.set_vec3d("p", 0.1, 2, -3); }, PARAM_DOUBLE3,
       "0.10000000000000001 2 -3"},
      {"double", [](orv::orvSceneapi_oo& f) { f.set_double("p", 0.1); }, PARAM_DOUBLE,
       "0.10000000000000001"},
      {"float", [](orv::orvSceneapi_oo& f) { f.set_float("p", 0.25f); }, PARAM_FLOAT, "0.25"},
      {"int", [](orv::orvSceneapi_oo& f) { f.set_int("p", -7); }, PARAM_INT, "-7"},
      {"bool true", [](orv::orvSceneapi_oo& f) { f.set_bool("p", true); }, PARAM_BOOL, "1"},
      {"bool false", [](orv::orvSceneapi_oo& f) { f.set_bool("p", false); }, PARAM_BOOL, "0"},
  };
  // Each case gets its own interface and front, so the parameter list holds only that case's
  // single call.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingApi api;
    FakeFactory factory(&api);
    orv::orvSceneapi_oo front(&factory);
    c.call(front);
    const std::vector<Call> params = api.params();
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0].name, "p");
    EXPECT_EQ(params[0].type, c.type);
    EXPECT_EQ(params[0].value, c.value);
  }
}

TEST(Front, ArraySettersPointIntoTheCallersVectorWithElementCounts) {
  RecordingApi api;
  FakeFactory factory(&api);
  orv::orvSceneapi_oo front(&factory);

  // Seven floats make 2 whole triples, which is the count expected for set_vec3fs. The same vector
  // passed to set_floats counts all 7.
  const std::vector<float> seven(7, 1.0f), none;
  const std::vector<std::array<double, 16>> matrices(3);
  const std::vector<int> ints = {1, 2, 3, 4};
  const std::vector<double> doubles = {1, 2};
  front.set_vec3fs("v7", seven);
  front.set_vec3fs("v0", none);
  front.set_matrices("m", matrices);
  front.set_ints("i", ints);
  front.set_floats("f", seven);
  front.set_doubles("d", doubles);

  struct Expect {
    const char* name;
    int type;
    const void* data;
    int count;
  };
  const Expect expected[] = {
      {"v7", 0x8001, seven.data(), 2},   {"v0", 0x8001, none.data(), 0},
      {"m", 0x8009, matrices.data(), 3}, {"i", 0x8006, ints.data(), 4},
      {"f", 0x8003, seven.data(), 7},    {"d", 0x8004, doubles.data(), 2},
  };
  const std::vector<Call> params = api.params();
  ASSERT_EQ(params.size(), 6u);
  for (size_t i = 0; i < params.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(params[i].name, expected[i].name);
    EXPECT_EQ(params[i].type, expected[i].type);
    EXPECT_EQ(params[i].data, expected[i].data);
    EXPECT_EQ(params[i].count, expected[i].count);
  }
}

TEST(Front, ShadersAndIdsAreNumberedIndependentlyFromOne) {
  RecordingApi api;
  FakeFactory factory(&api);
  orv::orvSceneapi_oo front(&factory);
  // Clears the preamble calls so only the calls below are seen.
  api.calls.clear();

  // Shader numbers and new_id numbers come from separate counters, each starting at 1.
  // Interleaving them does not advance the other.
  EXPECT_EQ(front.begin_shader("a"), 1);
  front.end_shader();
  EXPECT_EQ(front.new_id(), 1);
  EXPECT_EQ(front.begin_shader("b"), 2);
  front.end_shader();
  EXPECT_EQ(front.begin_shader("c"), 3);
  front.end_shader();
  EXPECT_EQ(front.new_id(), 2);

  std::vector<std::string> seen;
  for (const Call& c : api.calls)
    if (c.op == "begin_shader_id" || c.op == "id") seen.push_back(c.op + " " + c.name + c.value);
  EXPECT_EQ(seen, (std::vector<std::string>{"begin_shader_id a1", "id 1", "begin_shader_id b2",
                                            "begin_shader_id c3", "id 2"}));

  // Only init starts the numbering afresh.
  front.init(&api);
  // After init both counters begin again at 1.
  EXPECT_EQ(front.begin_shader("d"), 1);
  EXPECT_EQ(front.new_id(), 1);
}

TEST(Front, DeprecatedCharacterPointerSetterThrowsAndWritesNothing) {
  RecordingApi api;
  FakeFactory factory(&api);
  orv::orvSceneapi_oo front(&factory);
  try {
    // A string literal is a const char pointer and picks that overload, which throws before any
    // parameter reaches the interface.
    front.set_string("texture", "startup.hdr");  // a literal picks the deprecated overload
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "const char * are deprecated");
  }
  EXPECT_TRUE(api.params().empty());
}

TEST(Front, GroupsAreInstancesAndPassTheResultBack) {
  RecordingApi api;
  FakeFactory factory(&api);
  orv::orvSceneapi_oo front(&factory);
  api.calls.clear();
  // begin_group on the front always asks for an instance. The interface's answer is returned
  // unchanged, whether true or false.
  EXPECT_TRUE(front.begin_group("g"));
  api.group_result = false;
  EXPECT_FALSE(front.begin_group("h"));
  ASSERT_EQ(api.calls.size(), 2u);
  EXPECT_EQ(api.calls[0].value, "instance");
  EXPECT_EQ(api.calls[1].value, "instance");
}

TEST(Front, TransformComposesUnlessToldToReplace) {
  RecordingApi api;
  FakeFactory factory(&api);
  orv::orvSceneapi_oo front(&factory);
  api.calls.clear();
  Matrix4x4 m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1};
  // Without the flag, and with false, the matrix composes; true replaces it through set_transform.
  front.transform(m);
  front.transform(m, false);
  front.transform(m, true);
  ASSERT_EQ(ops(api), (std::vector<std::string>{"transform", "transform", "set_transform"}));
  for (const Call& c : api.calls) EXPECT_EQ(c.value, "1 0 0 0 0 1 0 0 0 0 1 0 4 5 6 1");
}

TEST_F(SceneFile, FileStartsWithHeaderBannerAndVersionOnly) {
  const std::string path = dir + "/scene.brv";
  {
    orv::LightFileFactory factory(path);
    orv::orvSceneapi_oo front(&factory);
  }
  const std::string text = orvtest::read_file(path);
  const std::string preamble =
      std::string(kHeader) +
      "#print \"Brelvin SceneApi oo 9.0.40  (built Www Mmm dd hh:mm:ss yyyy)\"\n" + "version 9\n\n";
  // The length check comes first, so the 24-character replace below stays inside the text.
  ASSERT_EQ(text.size(), preamble.size()) << text;
  EXPECT_EQ(text.substr(0, sizeof kHeader - 1), kHeader);
  // 7 is the length of "(built ", so stamp is the index of the first character of the date.
  const size_t stamp = text.find("(built ") + 7;
  std::string masked = text;
  masked.replace(stamp, 24, "Www Mmm dd hh:mm:ss yyyy");
  EXPECT_EQ(masked, preamble);
}

// --- nodes -----------------------------------------------------------------

const char kEnvironment[] =
    "reflection map \"orv_envmap\" {\n"
    "\"texture\" \"startup.hdr\",\n"
    "\"format\" 3,\n"
    "\"radius\" 25,\n"
    "}\n";

TEST_F(SceneFile, DefaultCameraIsPerspectiveWithEnvironmentAndNoTransform) {
  orv::LightCamera camera("Cam");
  // A default camera writes perspective with fov 60, then the environment block, then position,
  // direction and up. There is no transform without a matrix.
  const std::string body = scene_body([&](orv::orvSceneapi_oo& f) { f.write_node(&camera); });
  EXPECT_EQ(body, std::string("\ncamera \"Cam\" {\n"
                              "projection \"perspective\"\n"
                              "fov 60\n") +
                      kEnvironment +
                      "position 0 0 0\n"
                      "direction 0 0 -1\n"
                      "up 0 1 0\n"
                      "}\n");
}

TEST_F(SceneFile, OrthographicCameraWithMatrixHasNoFovAndEndsWithItsTransform) {
  orv::LightCamera camera("Current Creo camera");
  camera.set_position(0, 0, 2000);
  // Projection 1 drops the fov line even though a fov was set. The matrix is written last as a
  // transform line.
  camera.set_projection(1);
  camera.set_fov(30);
  const Matrix4x4 m = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
  camera.set_matrix(m);
  const std::string body = scene_body([&](orv::orvSceneapi_oo& f) { f.write_node(&camera); });
  EXPECT_EQ(body, std::string("\ncamera \"Current Creo camera\" {\n"
                              "projection \"orthographic\"\n") +
                      kEnvironment +
                      "position 0 0 2000\n"
                      "direction 0 0 -1\n"
                      "up 0 1 0\n"
                      "transform 0 1 0 0 -1 0 0 0 0 0 1 0 10 20 30 1\n"
                      "}\n");
}

TEST_F(SceneFile, CameraWrittenTwiceGivesTwoBlocksWithTheirOwnEnvironment) {
  orv::LightCamera camera("Cam");
  const std::string once = scene_body([&](orv::orvSceneapi_oo& f) { f.write_node(&camera); });
  const std::string twice = scene_body([&](orv::orvSceneapi_oo& f) {
    f.write_node(&camera);
    f.write_node(&camera);
  });
  // Writing the same camera twice repeats its whole block, environment included.
  EXPECT_EQ(twice, once + once);
}

TEST(Nodes, CameraEnvironmentIsAFreshCaptureEachTime) {
  RecordingApi api;
  FakeFactory factory(&api);
  orv::orvSceneapi_oo front(&factory);
  orv::LightCamera camera("Cam");
  front.write_node(&camera);
  front.write_node(&camera);
  std::vector<const void*> maps;
  for (const Call& c : api.params())
    if (c.name == "reflection map") {
      EXPECT_EQ(c.type, PARAM_SHADER_TEXT);
      maps.push_back(c.data);
    }
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_NE(maps[0], nullptr);
  // Each write captures a new environment text, so the two reflection map parameters point to
  // different ShaderText objects.
  EXPECT_NE(maps[0], maps[1]);
}

TEST(Nodes, OnlyProjectionOneIsOrthographic) {
  const struct {
    int projection;
    std::vector<std::string> params;
  } cases[] = {
      {0, {"projection perspective", "fov 60"}},
      {1, {"projection orthographic"}},
      {2, {"projection perspective", "fov 60"}},
      {-1, {"projection perspective", "fov 60"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.projection);
    RecordingApi api;
    FakeFactory factory(&api);
    orv::orvSceneapi_oo front(&factory);
    orv::LightCamera camera("Cam");
    camera.set_projection(c.projection);
    front.write_node(&camera);
    std::vector<std::string> seen;
    for (const Call& p : api.params())
      if (p.name == "projection" || p.name == "fov") seen.push_back(p.name + " " + p.value);
    EXPECT_EQ(seen, c.params);
  }
}

TEST(Nodes, CameraVectorsAreTheFloatsWidenedExactly) {
  RecordingApi api;
  FakeFactory factory(&api);
  orv::orvSceneapi_oo front(&factory);
  orv::LightCamera camera("Cam");
  camera.set_position(0.1f, 0, 0);
  camera.set_direction(0, 0.1f, 0);
  camera.set_up(0, 0, 0.1f);
  front.write_node(&camera);
  std::vector<Call> vectors;
  for (const Call& c : api.params())
    if (c.type == PARAM_DOUBLE3) vectors.push_back(c);
  ASSERT_EQ(vectors.size(), 3u);
  // This is the exact decimal value of the float nearest to 0.1. The assertion on the next line
  // proves that widening adds nothing to it.
  const double exact = 0.100000001490116119384765625;
  ASSERT_EQ(exact, static_cast<double>(0.1f));
  EXPECT_EQ(vectors[0].name, "position");
  EXPECT_EQ(vectors[1].name, "direction");
  EXPECT_EQ(vectors[2].name, "up");
  // up is the last double triple passed, so its z component is the one held in last_double3.
  EXPECT_EQ(api.last_double3[2], exact);
  char text[64];
  // Built with the same %.17g format param uses, so the texts match only if the double was passed
  // exactly.
  std::snprintf(text, sizeof text, "%.17g 0 0", exact);
  EXPECT_EQ(vectors[0].value, text);
}

std::string module_block(const std::vector<std::string>& values) {
  static const char* const names[] = {"import_mode",
                                      "import_merge_groups",
                                      "import_merge_objects",
                                      "import_up_vector",
                                      "meter_scale",
                                      "import_keep_original",
                                      "import_center_geometry",
                                      "import_snap_to_ground",
                                      "import_adjust_camera",
                                      "import_adjust_environment",
                                      "ext"};
  // Pairs each value with the option name at the same index, in the fixed order the module block
  // is written.
  std::string out = "load \"orvrtopt.so\" {\n";
  for (size_t i = 0; i < values.size(); ++i)
    out += std::string("\"") + names[i] + "\" " + values[i] + ",\n";
  return out + "}\n";
}

TEST_F(SceneFile, DefaultImportOptionsInOrder) {
  orv::DefaultRTModule options;
  const std::string body = scene_body([&](orv::orvSceneapi_oo& f) { f.write_node(&options); });
  // The defaults are all on except the up vector 0, the meter scale 1, keep original off and snap
  // to ground off.
  EXPECT_EQ(body, module_block({"on", "on", "on", "0", "1", "off", "on", "off", "on", "on", "on"}));
}

TEST_F(SceneFile, ImportOptionSettersWriteTheirLastValue) {
  orv::DefaultRTModule options;
  options.set_import_mode(true);
  // Setting a value again overwrites it, so the block shows the last value: import_mode true then
  // false writes "off".
  options.set_import_mode(false);
  options.set_import_merge_groups(false);
  options.set_import_merge_objects(false);
  options.set_import_up_vector(2);
  options.set_meter_scale(0.001f);
  options.set_import_keep_original(true);
  options.set_import_snap_to_ground(true);
  options.set_import_adjust_camera(false);
  options.set_import_adjust_environment(false);
  options.set_ext(false);
  const std::string body = scene_body([&](orv::orvSceneapi_oo& f) { f.write_node(&options); });
  // Geometry centring has no setter: always on.
  EXPECT_EQ(body, module_block(
                      {"off", "off", "off", "2", "0.001", "on", "on", "on", "off", "off", "off"}));
}

}  // namespace
