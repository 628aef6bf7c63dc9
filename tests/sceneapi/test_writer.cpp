// The scene-file writer: call sequences and the exact bytes they write.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "WriterStorageLimit.h"
#include "orvScene_api_file.h"

namespace {

using Calls = std::function<void(orvScene_api_file&)>;

// Runs the calls on a writer over a memory stream and returns what reached
// the stream once the writer is gone.
std::string Write(bool binary, const Calls& calls) {
  return orvtest::capture_stream([&](FILE* stream) {
    orvScene_api_file writer(stream, binary);
    calls(writer);
  });
}

// The raw in-memory bytes of count values. Expected binary payloads therefore follow the host's
// byte order and float layout, which is the layout the writer's chunks are compared against.
template <typename T>
std::string Bytes(const T* data, size_t count) {
  return std::string(reinterpret_cast<const char*>(data), count * sizeof(T));
}

// A binary array chunk: tag, kind, little-endian count, then the values.
std::string Chunk(char kind, uint32_t values, const std::string& payload) {
  // The chunk starts with the three tag bytes 1, 2, 3, then the kind letter, then the count low
  // byte first: a count of 3 gives the bytes 03 00 00 00. The kind letters used below are f, r, i
  // and c.
  std::string out = "\x01\x02\x03";
  out += kind;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((values >> (8 * i)) & 0xff);
  return out + payload;
}

// Gives "" for a null text or a text without a buffer, so a missing capture compares equal to an
// empty one. The len field, not a terminator, bounds the copy, so NUL bytes inside a binary
// capture survive.
std::string Captured(const ShaderText* text) {
  return text && text->buf ? std::string(text->buf, static_cast<size_t>(text->len)) : "";
}

// One parameterised case. name becomes the test's name through the generator lambdas below, binary
// picks the writer's binary mode, and expected is the whole byte string the calls must leave in
// the stream.
struct Case {
  const char* name;
  bool binary;
  Calls calls;
  std::string expected;
};

// Makes gtest print only the case name on a failure, instead of trying to dump the std::function
// and the expected bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class WriterBytes : public ::testing::TestWithParam<Case> {};

TEST_P(WriterBytes, WritesExactly) {
  const Case& c = GetParam();
  EXPECT_EQ(Write(c.binary, c.calls), c.expected);
}

// Six floats, used both as two float3 elements and as one float4 element.
const float kF3[6] = {1, 2, 3, 4, 5, 6};
const int kInts[3] = {1, -2, 70000};
const double kDoubles[2] = {0.5, -0.25};
// 1e39 in slot 12 is beyond float range, and 0.1 is not exact in float. Together they show where
// the writer narrows a matrix to single precision (inf, 0.1) and where it keeps doubles (1e+39).
const double kMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1e39, 0.1, -3, 1};

const Case kOperations[] = {
    {"group", false,
     [](orvScene_api_file& w) {
       // For group, a true flag gives a plain block and false a "#define " block. Both forms are
       // preceded by a blank line.
       w.begin_group("g", true);
       w.end_group();
       w.begin_group("d", false);
       w.end_group();
     },
     "\ngroup \"g\" {\n}\n\n#define group \"d\" {\n}\n"},
    {"object", false,
     [](orvScene_api_file& w) {
       // Object blocks get no blank line before them, whichever flag is passed.
       w.begin_object("o", true);
       w.end_object();
       w.begin_object("d", false);
       w.end_object();
     },
     "object \"o\" {\n}\n#define object \"d\" {\n}\n"},
    {"geometry_animation_load", false,
     [](orvScene_api_file& w) {
       // Geometry, animation and load open plain blocks with no blank line before them. Animation
       // quotes both of its strings, and end_animation returns 0 here.
       w.begin_geometry("triangles");
       w.end_geometry();
       w.begin_animation("fbx_animation", "spin");
       EXPECT_EQ(w.end_animation(), 0);
       w.begin_load("orvrtopt.so");
       w.end_load();
     },
     "geometry \"triangles\" {\n}\nanimation \"fbx_animation\" \"spin\" {\n}\n"
     "load \"orvrtopt.so\" {\n}\n"},
    {"top_level_blocks", false,
     [](orvScene_api_file& w) {
       // Options, camera and image are top-level blocks, and each begin returns true when the
       // block is accepted. A null camera name leaves the name out entirely, giving "camera {".
       EXPECT_TRUE(w.begin_options());
       w.end_options();
       EXPECT_TRUE(w.begin_camera("cam"));
       w.end_camera();
       EXPECT_TRUE(w.begin_camera(nullptr));
       w.end_camera();
       EXPECT_TRUE(w.begin_image());
       // Output nests inside image, and end_output closes only the output block.
       EXPECT_TRUE(w.begin_output("rgba", "png", "out.png"));
       w.end_output();
       w.end_image();
     },
     "\noptions {\n}\n\ncamera \"cam\" {\n}\n\ncamera {\n}\n\nimage {\n"
     "output \"rgba\" \"png\" \"out.png\" {\n}\n}\n"},
    {"light_accel_matrix_material", false,
     [](orvScene_api_file& w) {
       // Light and accel blocks get a blank line before them. Matrix comes out as a "#define"
       // block without one.
       w.begin_light("sun");
       w.end_light();
       w.begin_accel("bvh");
       w.end_accel();
       w.begin_matrix("m");
       w.end_matrix();
       // For material, a false flag gives a blank line and a "#define material" block, while true
       // gives a bare "material" line. material_ref writes a reference line with no braces and
       // returns true.
       w.begin_material("red", false);
       w.end_material();
       w.begin_material("blue", true);
       w.end_material();
       EXPECT_TRUE(w.material_ref("red"));
     },
     "\nlight \"sun\" {\n}\n\naccel \"bvh\" {\n}\n#define matrix \"m\" {\n}\n"
     "\n#define material \"red\" {\n}\nmaterial \"blue\" {\n}\nmaterial \"red\"\n"},
    // Elements go through single precision: 1e39 becomes inf.
    {"transforms", false,
     [](orvScene_api_file& w) {
       w.transform(kMatrix);
       w.set_transform(kMatrix);
       // scale, rotate and translate print their doubles in %g form without narrowing, so 1e39
       // stays 1e+39 and 1e-7 becomes 1e-07.
       w.scale(1, 2.5, 1e39);
       w.rotate(0, 90, 0);
       w.translate(-1, 0, 1e-7);
     },
     "transform 1 0 0 0 0 1 0 0 0 0 1 0 inf 0.1 -3 1\n"
     "set transform 1 0 0 0 0 1 0 0 0 0 1 0 inf 0.1 -3 1\n"
     "scale 1 2.5 1e+39\nrotate 0 90 0\ntranslate -1 0 1e-07\n"},
    {"shader_ref_kinds", false,
     [](orvScene_api_file& w) {
       // Kinds 0 to 3 map to surface, shadow, volume and "reflection map". Any other kind, such as
       // 9, first writes a "// assuming surface shader" line and then a surface reference.
       w.shader_ref(0, 1);
       w.shader_ref(1, 2);
       w.shader_ref(2, 3);
       w.shader_ref(3, 4);
       w.shader_ref(9, 5);
     },
     "surface 1\nshadow 2\nvolume 3\nreflection map 4\n// assuming surface shader\nsurface 5\n"},
    {"named_shaders", false,
     [](orvScene_api_file& w) {
       // A named shader becomes a "#define shader" block with its name and type quoted, and its
       // parameters are in list form. begin_shader_id writes the number and the type unquoted.
       // After these named shaders current_shader_text is still null: only anonymous shaders are
       // captured in the tests below.
       EXPECT_TRUE(w.begin_shader("wood", "orv_phong"));
       int one = 1;
       w.param("n", PARAM_INT, &one);
       w.end_shader();
       EXPECT_TRUE(w.begin_shader_id("orv_phong", 12));
       w.end_shader();
       EXPECT_EQ(w.current_shader_text(), nullptr);
     },
     "#define shader \"wood\" \"orv_phong\" {\n\"n\" 1,\n}\n#define shader 12 orv_phong {\n}\n"},
    {"statements", false,
     [](orvScene_api_file& w) {
       // raw passes its text through untouched, percent signs included. version writes "version 8"
       // for -1 and is followed by a blank line. progress prints its float with three decimals,
       // and flags prints the full unsigned 32-bit range.
       w.attribute("k", "v");
       w.raw("header 100%d\n");
       w.version(-1);
       w.version(9);
       w.progress("Loading", 0.5f);
       w.id(7);
       w.flags(4294967295u);
       // print and error quote their text after "#print" and "#error" without treating % as a
       // format. render writes a blank line and then "render", and returns true.
       w.print("Brelvin 100%s");
       w.error("bad");
       EXPECT_TRUE(w.render());
     },
     "attribute \"k\" \"v\"\nheader 100%d\nversion 8\n\nversion 9\n\nprogress \"Loading\" 0.500\n\n"
     "id 7\nflags 4294967295\n#print \"Brelvin 100%s\"\n#error \"bad\"\n\nrender\n"},
    {"blobs", false,
     [](orvScene_api_file& w) {
       // Blobs go out as "bX" followed by two lowercase hex digits per byte; a zero count leaves
       // just "bX". named_blob uses its name as the keyword, with % left as it is.
       const unsigned char data[2] = {0x00, 0xff};
       w.icon(data, 2);
       w.icon(data, 0);
       w.named_blob("thumb%d", data, 2);
     },
     "icon bX00ff\nicon bX\nthumb%d bX00ff\n"},
    {"reserved_write_nothing", false,
     [](orvScene_api_file& w) {
       // None of these calls write any bytes. The test pins their fixed results: false, 10, 10, 0
       // and false, and connect and disconnect both return false.
       w.reserved_1();
       EXPECT_FALSE(w.reserved_2());
       EXPECT_EQ(w.reserved_3(), 10);
       EXPECT_EQ(w.reserved_4(), 10);
       EXPECT_EQ(w.reserved_5(), 0);
       w.reserved_6();
       EXPECT_FALSE(w.reserved_7());
       EXPECT_FALSE(w.connect("localhost", 5000, 4));
       EXPECT_FALSE(w.disconnect());
       w.set_mode(0x400001);
     },
     ""},
    {"modify_camera", false,
     [](orvScene_api_file& w) {
       // The first modify_camera is accepted: it writes "#modify " and a camera block whose
       // closing brace is also marked "#modify". A second one while that camera is open is refused
       // and writes nothing.
       EXPECT_TRUE(w.modify_camera("c"));
       EXPECT_FALSE(w.modify_camera("d"));
       w.end_camera();
     },
     "#modify \ncamera \"c\" {\n#modify }\n"},
    // The type of a numbered shader is not put through the name rule.
    {"shader_id_type_unchanged", false,
     [](orvScene_api_file& w) {
       // Used as a name, the quote would force the hex form shown in the Names cases.
       w.begin_shader_id("a\"b", 3);
       w.end_shader();
     },
     "#define shader 3 a\"b {\n}\n"},
};
// The lambda turns each case's name into its test name, so names within a suite must be unique and
// made only of letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Operations, WriterBytes, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return std::string(info.param.name); });

// A name holding a quote, a carriage return, a line feed or a byte above 0x7f goes out whole in
// hex form: "xX" and then two hex digits per byte. A tab, a backslash or a percent sign stays
// inside plain quotes.
const Case kNames[] = {
    {"plain", false, [](orvScene_api_file& w) { w.begin_load("abc"); }, "load \"abc\" {\n"},
    {"empty", false, [](orvScene_api_file& w) { w.begin_load(""); }, "load \"\" {\n"},
    {"quote", false, [](orvScene_api_file& w) { w.begin_load("a\"b"); }, "load xX612262 {\n"},
    {"high_byte", false, [](orvScene_api_file& w) { w.begin_load("\xe4"); }, "load xXe4 {\n"},
    {"carriage_return", false, [](orvScene_api_file& w) { w.begin_load("a\rb"); },
     "load xX610d62 {\n"},
    {"line_feed", false, [](orvScene_api_file& w) { w.begin_load("\n"); }, "load xX0a {\n"},
    {"tab_and_backslash_stay", false, [](orvScene_api_file& w) { w.begin_load("a\t\\b"); },
     "load \"a\t\\b\" {\n"},
    {"percent_stays", false, [](orvScene_api_file& w) { w.begin_load("100%s"); },
     "load \"100%s\" {\n"},
    // Block form writes the name unchanged, whatever it holds.
    {"block_form_unchecked", false,
     [](orvScene_api_file& w) {
       // Inside the group, parameters use block form: the bare name, a blank, the value and a line
       // break, with no trailing comma as in list form.
       int v = 1;
       w.begin_group("g", true);
       w.param("a\"b%d", PARAM_INT, &v);
     },
     "\ngroup \"g\" {\na\"b%d 1\n"},
};
INSTANTIATE_TEST_SUITE_P(Names, WriterBytes, ::testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.name); });

// A parameter in list form at the top of the file: quoted name, value, ",\n".
Case Value(const char* name, bool binary, int type, const void* value, std::string text) {
  // The lambda copies type and value, and value points at static data that outlives the case. A
  // case with empty text still expects the quoted name, a blank and ",\n": only the value is
  // missing.
  return {name, binary, [type, value](orvScene_api_file& w) { w.param("p", type, value); },
          "\"p\" " + text + ",\n"};
}

const float kFloat3[3] = {1, 0.5f, 0.25f};
const float kFloat4[4] = {1, 2, 3, 4};
const float kPointOne = 0.1f;
// NaN, both infinities and plus or minus FLT_MAX are all written as -1 by the float rule. 3.4e38f,
// just below the limit, prints normally.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const float kMinusInf = -std::numeric_limits<float>::infinity();
const float kFloatMax = std::numeric_limits<float>::max();
const float kMinusFloatMax = -std::numeric_limits<float>::max();
const float kBelowMax = 3.4e38f;
// 1e39 is out of float range. As a single double parameter it is printed in fixed form with
// sixteen decimals and is not turned into -1.
const double kHalf = 0.5;
const double kHuge = 1e39;
const double kDouble3[3] = {1.5, 2, -3};
const int kMinus7 = -7;
const int kFive = 5;
const int kZero = 0;
const int kInt4[4] = {1, 2, 3, 4};
// PARAM_STRING_PTR takes the address of the pointer. A null pointer writes an empty quoted string.
const char* const kTextPtr = "ptr";
const char* const kNullText = nullptr;

// Reproduces the double parameter's "%16.16f" form. 1e39 in fixed notation needs 40 digits plus 16
// decimals, well inside 512 bytes.
std::string Fixed(double v) {
  char text[512];
  snprintf(text, sizeof text, "%16.16f", v);
  return text;
}

// PARAM_BOOL writes "on" for any nonzero int (5 here) and "off" for zero. The _B variants print
// like their plain types. float2, int2 and int3 read only the first two or three entries of a
// longer array. Type codes 8, 11 and 0x4000, as well as a null value, leave the value out.
const Case kSingleValues[] = {
    Value("float3", false, PARAM_FLOAT3, kFloat3, "1 0.5 0.25"),
    Value("float4", false, PARAM_FLOAT4, kFloat4, "1 2 3 4"),
    Value("float4_b", false, PARAM_FLOAT4_B, kFloat4, "1 2 3 4"),
    Value("float", false, PARAM_FLOAT, &kPointOne, "0.1"),
    Value("float_nan", false, PARAM_FLOAT, &kNaN, "-1"),
    Value("float_inf", false, PARAM_FLOAT, &kInf, "-1"),
    Value("float_minus_inf", false, PARAM_FLOAT, &kMinusInf, "-1"),
    Value("float_limit", false, PARAM_FLOAT, &kFloatMax, "-1"),
    Value("float_minus_limit", false, PARAM_FLOAT, &kMinusFloatMax, "-1"),
    Value("float_below_limit", false, PARAM_FLOAT, &kBelowMax, "3.4e+38"),
    Value("double", false, PARAM_DOUBLE, &kHalf, "0.5000000000000000"),
    Value("double_no_limit", false, PARAM_DOUBLE, &kHuge, Fixed(1e39)),
    Value("double3", false, PARAM_DOUBLE3, kDouble3, "1.5 2 -3"),
    Value("int", false, PARAM_INT, &kMinus7, "-7"),
    Value("int_b", false, PARAM_INT_B, &kFive, "5"),
    Value("bool_on", false, PARAM_BOOL, &kFive, "on"),
    Value("bool_off", false, PARAM_BOOL, &kZero, "off"),
    Value("matrix_single_precision", false, PARAM_MATRIX, kMatrix,
          "1 0 0 0 0 1 0 0 0 0 1 0 inf 0.1 -3 1"),
    Value("string", false, PARAM_STRING, "abc", "\"abc\""),
    Value("string_with_quote", false, PARAM_STRING, "say \"hi\"", "xX7361792022686922"),
    Value("string_ptr", false, PARAM_STRING_PTR, &kTextPtr, "\"ptr\""),
    Value("string_ptr_null", false, PARAM_STRING_PTR, &kNullText, "\"\""),
    Value("float2", false, PARAM_FLOAT2, kFloat4, "1 2"),
    Value("int2", false, PARAM_INT2, kInt4, "1 2"),
    Value("int3", false, PARAM_INT3, kInt4, "1 2 3"),
    Value("int4", false, PARAM_INT4, kInt4, "1 2 3 4"),
    Value("code_8_no_value", false, 8, kInt4, ""),
    Value("code_11_no_value", false, 11, kInt4, ""),
    Value("unknown_code_no_value", false, 0x4000, kInt4, ""),
    Value("null_value", false, PARAM_INT, nullptr, ""),
};
INSTANTIATE_TEST_SUITE_P(SingleValues, WriterBytes, ::testing::ValuesIn(kSingleValues),
                         [](const auto& info) { return std::string(info.param.name); });

// ParamArray records live as long as the test binary, as the cases do.
const float kHalves[4] = {0.5f, 0.25f, 1, 0};
// Ten values, one more than fits on the first line of a text array.
const float kTen[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
// Each edge array starts with a value caught by the -1 rule. Unlike a single double parameter, a
// double array turns 1e39 into -1.0000000000000000.
const float kFloatEdges[2] = {std::numeric_limits<float>::quiet_NaN(), 2};
const double kDoubleEdges[2] = {1e39, 0.5};
// In array form, booleans print as 1 and 0 rather than on and off.
const int kBools[2] = {5, 0};
// Two matrices back to back. The first carries 1e39 and 0.1 to show which forms keep double
// precision.
const double kMatrices[32] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1e39, 0.1, -3, 1,
                              2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0,    0,   0,  1};
// The second string holds a quote, so it goes out in hex form.
const char* const kTexts[2] = {"a", "b\""};
const ParamArray kHalvesArray = {kHalves, 4};
const ParamArray kTenArray = {kTen, 10};
const ParamArray kFloatEdgesArray = {kFloatEdges, 2};
const ParamArray kDoubleEdgesArray = {kDoubleEdges, 2};
const ParamArray kDoublesArray = {kDoubles, 2};
const ParamArray kBoolsArray = {kBools, 2};
const ParamArray kIntsArray = {kInts, 3};
// The counts are in elements of the parameter's type, not in scalars: 2 float3 elements read six
// floats, and 1 float4 element reads four.
const ParamArray kTriplesArray = {kF3, 2};
const ParamArray kQuadArray = {kF3, 1};
const ParamArray kDouble3Array = {kDouble3, 1};
const ParamArray kMatricesArray = {kMatrices, 2};
const ParamArray kTextsArray = {kTexts, 2};
const ParamArray kEmptyArray = {kHalves, 0};
// A negative count is written as an empty array.
const ParamArray kNegativeArray = {kHalves, -5};

// A parameter array in list form is "[ ", the values separated by commas, then " ] ". In binary
// mode only float, double, int, int_b and float3 arrays become chunks (kinds f, r, i, i, c). Bool,
// float4, double3, matrix and string arrays stay text even then. float2, float4_b, code 8 and
// shader-text arrays write no value.
const Case kArrays[] = {
    Value("float_text", false, PARAM_FLOAT | PARAM_ARRAY, &kHalvesArray, "[ 0.5,0.25,1,0 ] "),
    Value("float_binary", true, PARAM_FLOAT | PARAM_ARRAY, &kHalvesArray,
          "[ " + Chunk('f', 4, Bytes(kHalves, 4)) + "] "),
    // Nine values on the first line, then eight per line.
    Value("float_line_layout", false, PARAM_FLOAT | PARAM_ARRAY, &kTenArray,
          "[ 0,1,2,3,4,5,6,7,8,\n9 ] "),
    Value("float_minus_one_rule", false, PARAM_FLOAT | PARAM_ARRAY, &kFloatEdgesArray, "[ -1,2 ] "),
    Value("double_text_minus_one_rule", false, PARAM_DOUBLE | PARAM_ARRAY, &kDoubleEdgesArray,
          "[ -1.0000000000000000,0.5000000000000000 ] "),
    Value("double_binary", true, PARAM_DOUBLE | PARAM_ARRAY, &kDoublesArray,
          "[ " + Chunk('r', 2, Bytes(kDoubles, 2)) + "] "),
    Value("bool_text", true, PARAM_BOOL | PARAM_ARRAY, &kBoolsArray, "[ 1,0 ] "),
    Value("int_text", false, PARAM_INT | PARAM_ARRAY, &kIntsArray, "[ 1,-2,70000 ] "),
    Value("int_binary", true, PARAM_INT | PARAM_ARRAY, &kIntsArray,
          "[ " + Chunk('i', 3, Bytes(kInts, 3)) + "] "),
    Value("int_b_binary", true, PARAM_INT_B | PARAM_ARRAY, &kIntsArray,
          "[ " + Chunk('i', 3, Bytes(kInts, 3)) + "] "),
    Value("float3_text", false, PARAM_FLOAT3 | PARAM_ARRAY, &kTriplesArray, "[ 1 2 3,4 5 6 ] "),
    Value("float3_binary", true, PARAM_FLOAT3 | PARAM_ARRAY, &kTriplesArray,
          "[ " + Chunk('c', 6, Bytes(kF3, 6)) + "] "),
    Value("float4_text_even_binary", true, PARAM_FLOAT4 | PARAM_ARRAY, &kQuadArray, "[ 1 2 3 4 ] "),
    Value("double3_text", true, PARAM_DOUBLE3 | PARAM_ARRAY, &kDouble3Array, "[ 1.5 2 -3 ] "),
    // Matrices in a ParamArray keep double precision, one per line.
    Value("matrix", true, PARAM_MATRIX | PARAM_ARRAY, &kMatricesArray,
          "[ 1 0 0 0 0 1 0 0 0 0 1 0 1e+39 0.1 -3 1 ,\n2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1 \n] "),
    Value("strings", true, PARAM_STRING | PARAM_ARRAY, &kTextsArray, "[ \"a\",\nxX6222 \n] "),
    Value("string_ptrs", false, PARAM_STRING_PTR | PARAM_ARRAY, &kTextsArray,
          "[ \"a\",\nxX6222 \n] "),
    Value("empty_text", false, PARAM_FLOAT | PARAM_ARRAY, &kEmptyArray, "[ ] "),
    Value("empty_binary", true, PARAM_FLOAT | PARAM_ARRAY, &kEmptyArray,
          "[ " + Chunk('f', 0, "") + "] "),
    Value("negative_count_is_empty", true, PARAM_FLOAT | PARAM_ARRAY, &kNegativeArray,
          "[ " + Chunk('f', 0, "") + "] "),
    Value("float2_no_array_form", true, PARAM_FLOAT2 | PARAM_ARRAY, &kHalvesArray, ""),
    Value("float4_b_no_array_form", false, PARAM_FLOAT4_B | PARAM_ARRAY, &kHalvesArray, ""),
    Value("code_8_no_array_form", false, 8 | PARAM_ARRAY, &kHalvesArray, ""),
    Value("shader_text_no_array_form", false, PARAM_SHADER_TEXT | PARAM_ARRAY, &kHalvesArray, ""),
};
// Same naming rule as the other suites: each case name must be a distinct identifier.
INSTANTIATE_TEST_SUITE_P(Arrays, WriterBytes, ::testing::ValuesIn(kArrays),
                         [](const auto& info) { return std::string(info.param.name); });

// begin_array, array_value and end_array build an array one element at a time. In text mode, ", "
// separates the elements and lines break after two float3 elements or six ints. In binary mode
// int, float and float3 elements are gathered into one chunk that is written at end_array, while
// double and int_b elements stay text.
const Case kElementArrays[] = {
    {"float3_text", false,
     [](orvScene_api_file& w) {
       w.begin_array("v");
       for (int i = 0; i < 3; ++i) w.array_value(PARAM_FLOAT3, kTen + 3 * i);
       w.end_array();
     },
     "\"v\" [\n0 1 2, 3 4 5,\n6 7 8 ],\n"},
    {"int_text_six_per_line", false,
     [](orvScene_api_file& w) {
       w.begin_array("i");
       for (int i = 0; i < 7; ++i) w.array_value(PARAM_INT, &kInt4[i % 4]);
       w.end_array();
     },
     "\"i\" [\n1, 2, 3, 4, 1, 2,\n3 ],\n"},
    {"int_binary_one_chunk", true,
     [](orvScene_api_file& w) {
       w.begin_array("triangles");
       // v is a loop copy that changes before end_array runs, yet the chunk holds 1, -2 and 70000.
       // array_value therefore has to take the value at the call, not keep the pointer.
       for (int v : kInts) w.array_value(PARAM_INT, &v);
       w.end_array();
     },
     "\"triangles\" [\n" + Chunk('i', 3, Bytes(kInts, 3)) + " ],\n"},
    {"float3_binary_one_chunk", true,
     [](orvScene_api_file& w) {
       w.begin_array("vertices");
       w.array_value(PARAM_FLOAT3, kF3);
       w.array_value(PARAM_FLOAT3, kF3 + 3);
       w.end_array();
     },
     "\"vertices\" [\n" + Chunk('c', 6, Bytes(kF3, 6)) + " ],\n"},
    {"float_binary_one_chunk", true,
     [](orvScene_api_file& w) {
       w.begin_array("uv");
       for (const float& f : kHalves) w.array_value(PARAM_FLOAT, &f);
       w.end_array();
     },
     "\"uv\" [\n" + Chunk('f', 4, Bytes(kHalves, 4)) + " ],\n"},
    {"double_binary_is_text", true,
     [](orvScene_api_file& w) {
       w.begin_array("d");
       for (const double& d : kDoubles) w.array_value(PARAM_DOUBLE, &d);
       w.end_array();
     },
     "\"d\" [\n0.5000000000000000, -0.2500000000000000 ],\n"},
    {"int_b_binary_is_text", true,
     [](orvScene_api_file& w) {
       w.begin_array("b");
       w.array_value(PARAM_INT_B, &kInt4[0]);
       w.array_value(PARAM_INT_B, &kInt4[1]);
       w.end_array();
     },
     "\"b\" [\n1, 2 ],\n"},
    {"empty_binary_no_chunk", true,
     [](orvScene_api_file& w) {
       // An empty element array in binary mode writes no chunk at all, unlike param with an empty
       // ParamArray, which writes a zero-count chunk.
       w.begin_array("e");
       w.end_array();
     },
     "\"e\" [\n ],\n"},
    {"strings_and_bools", false,
     [](orvScene_api_file& w) {
       w.begin_array("s");
       w.array_value(PARAM_STRING_PTR, &kTextPtr);
       w.array_value(PARAM_STRING, "q\"");
       w.array_value(PARAM_BOOL, &kFive);
       w.end_array();
     },
     "\"s\" [\n\"ptr\", xX7122, on ],\n"},
    {"matrices_single_form", false,
     [](orvScene_api_file& w) {
       // Matrices added element by element are narrowed to single precision (1e39 becomes inf),
       // unlike a ParamArray of matrices.
       w.begin_array("m");
       w.array_value(PARAM_MATRIX, kMatrices);
       w.array_value(PARAM_MATRIX, kMatrices + 16);
       w.end_array();
     },
     "\"m\" [\n1 0 0 0 0 1 0 0 0 0 1 0 inf 0.1 -3 1, 2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1 ],\n"},
    // A new begin_array forgets words collected by an earlier one.
    {"begin_array_empties_words", true,
     [](orvScene_api_file& w) {
       // The header for "a" has already gone out and stays in the output; only its pending value
       // is dropped, so the chunk holds b's single value.
       w.begin_array("a");
       w.array_value(PARAM_INT, &kInt4[0]);
       w.begin_array("b");
       w.array_value(PARAM_INT, &kInt4[1]);
       w.end_array();
     },
     "\"a\" [\n\"b\" [\n" + Chunk('i', 1, Bytes(&kInt4[1], 1)) + " ],\n"},
    // Element by element a capture is passed by the address of its pointer.
    {"shader_texts", false,
     [](orvScene_api_file& w) {
       // begin_shader with a null name makes an anonymous capture. As an array element the capture
       // is passed as a ShaderText**.
       w.begin_shader(nullptr, "s");
       w.end_shader();
       const ShaderText* text = w.current_shader_text();
       w.begin_array("a");
       w.array_value(PARAM_SHADER_TEXT, &text);
       w.array_value(PARAM_SHADER_TEXT, &text);
       w.end_array();
     },
     "\"a\" [\n\"s\" {\n}, \"s\" {\n} ],\n"},
};
INSTANTIATE_TEST_SUITE_P(ElementArrays, WriterBytes, ::testing::ValuesIn(kElementArrays),
                         [](const auto& info) { return std::string(info.param.name); });

// Inside group, object, options, camera and image, parameters use block form, and a top-level
// parameter is back in list form once the image is closed.
const Case kBlockModes[] = {
    {"block_form_in_group_object_options_camera_image", false,
     [](orvScene_api_file& w) {
       w.begin_group("g", true);
       w.param("a", PARAM_INT, &kFive);
       w.begin_object("o", true);
       w.param("b", PARAM_INT, &kFive);
       w.end_object();
       w.end_group();
       w.begin_options();
       w.param("c", PARAM_INT, &kFive);
       w.end_options();
       w.begin_camera("k");
       w.param("d", PARAM_INT, &kFive);
       w.end_camera();
       w.begin_image();
       w.param("e", PARAM_INT, &kFive);
       w.end_image();
       w.param("top", PARAM_INT, &kFive);
     },
     "\ngroup \"g\" {\na 5\nobject \"o\" {\nb 5\n}\n}\n\noptions {\nc 5\n}\n\ncamera \"k\" {\nd "
     "5\n}"
     "\n\nimage {\ne 5\n}\n\"top\" 5,\n"},
    {"list_form_in_geometry_animation_accel_output", false,
     [](orvScene_api_file& w) {
       // Geometry, animation, accel, output and load switch to list form, and ending one restores
       // the enclosing block form: "b 5" follows the geometry block.
       w.begin_object("o", true);
       w.begin_geometry("triangles");
       w.param("a", PARAM_INT, &kFive);
       w.end_geometry();
       w.param("b", PARAM_INT, &kFive);
       w.begin_animation("fbx_animation", "x");
       w.param("c", PARAM_INT, &kFive);
       w.end_animation();
       w.begin_accel("bvh");
       w.param("d", PARAM_INT, &kFive);
       w.end_accel();
       w.end_object();
       w.begin_image();
       w.begin_output("a", "b", "c");
       w.param("e", PARAM_INT, &kFive);
       w.end_output();
       w.param("f", PARAM_INT, &kFive);
       w.end_image();
     },
     "object \"o\" {\ngeometry \"triangles\" {\n\"a\" 5,\n}\nb 5\nanimation \"fbx_animation\" "
     "\"x\" {\n\"c\" 5,\n}\n\naccel \"bvh\" {\n\"d\" 5,\n}\n}\n\nimage {\noutput \"a\" \"b\" "
     "\"c\" {\n\"e\" 5,\n}\nf 5\n}\n"},
    {"load_light_matrix_material_keep_mode", false,
     [](orvScene_api_file& w) {
       // Light, material and matrix keep whatever form surrounds them: list form at the top of the
       // file, block form inside the group.
       w.begin_load("m.so");
       w.param("a", PARAM_INT, &kFive);
       w.end_load();
       w.begin_group("g", true);
       w.begin_material("m", true);
       w.param("b", PARAM_INT, &kFive);
       w.end_material();
       w.begin_light("l");
       w.param("c", PARAM_INT, &kFive);
       w.end_light();
       w.begin_matrix("x");
       w.param("d", PARAM_INT, &kFive);
       w.end_matrix();
       w.end_group();
     },
     "load \"m.so\" {\n\"a\" 5,\n}\n\ngroup \"g\" {\nmaterial \"m\" {\nb 5\n}\n\nlight \"l\" {\nc "
     "5\n}\n#define matrix \"x\" {\nd 5\n}\n}\n"},
    {"ref_text_and_array_always_list_form", false,
     [](orvScene_api_file& w) {
       // param_ref writes "!" before its value, and param_text does the same before a capture.
       // Texts and element arrays stay in list form even inside a block-form group.
       w.begin_group("g", true);
       w.param_ref("r", 3);
       w.begin_shader(nullptr, "t");
       w.end_shader();
       w.param_text("s", w.current_shader_text());
       w.begin_array("a");
       w.end_array();
       w.end_group();
     },
     "\ngroup \"g\" {\n\"r\" ! 3,\n\"s\" ! \"t\" {\n},\n\"a\" [\n ],\n}\n"},
    {"refused_top_level_blocks", false,
     [](orvScene_api_file& w) {
       // Top-level blocks are refused inside an object, and a second top-level block is refused
       // while one is open. A refused begin writes nothing.
       w.begin_object("o", true);
       EXPECT_FALSE(w.begin_options());
       EXPECT_FALSE(w.begin_camera("c"));
       EXPECT_FALSE(w.begin_image());
       w.end_object();
       EXPECT_TRUE(w.begin_camera(nullptr));
       EXPECT_FALSE(w.begin_camera("second"));
       EXPECT_FALSE(w.begin_options());
       w.end_camera();
     },
     "object \"o\" {\n}\n\ncamera {\n}\n"},
    // A stray end of a top-level block writes nothing but leaves list form
    // and no open top-level block behind.
    {"end_without_top_level", false,
     [](orvScene_api_file& w) {
       // begin_image is accepted afterwards even though the group and the object are still open.
       w.begin_group("g", true);
       w.end_camera();
       w.param("p", PARAM_INT, &kFive);
       w.begin_object("o", true);
       w.end_options();
       EXPECT_TRUE(w.begin_image());
       w.end_image();
     },
     "\ngroup \"g\" {\n\"p\" 5,\nobject \"o\" {\n\nimage {\n}\n"},
    // Ending options while a camera is open closes nothing, yet frees the
    // top level.
    {"end_of_other_top_level_kind", false,
     [](orvScene_api_file& w) {
       EXPECT_TRUE(w.begin_camera(nullptr));
       w.end_options();
       w.param("p", PARAM_INT, &kFive);
       EXPECT_TRUE(w.begin_options());
       w.end_options();
     },
     "\ncamera {\n\"p\" 5,\n\noptions {\n}\n"},
};
INSTANTIATE_TEST_SUITE_P(BlockModes, WriterBytes, ::testing::ValuesIn(kBlockModes),
                         [](const auto& info) { return std::string(info.param.name); });

// Mode 0 indents with one blank per level. The line with the hex name gets no blanks, while the
// quoted name above it gets two.
const Case kIndentation[] = {
    {"list_form_at_level_2_and_hex_name", false,
     [](orvScene_api_file& w) {
       w.set_mode(0);
       w.begin_group("g", true);
       w.begin_geometry("t");
       w.param("p", PARAM_INT, &kFive);
       w.param("a\"b", PARAM_INT, &kFive);
       w.end_geometry();
       w.param("q", PARAM_INT, &kFive);
       w.end_group();
     },
     "\ngroup \"g\" {\n geometry \"t\" {\n  \"p\" 5,\nxX612262 5,\n }\n q 5\n}\n"},
    // Every indented piece starts with the blanks, wherever it stands.
    {"indented_pieces_mid_line", false,
     [](orvScene_api_file& w) {
       // The "#define " prefix and the "group" word are separate indented pieces, as are the two
       // strings of the animation, so blanks appear between them inside a line.
       w.set_mode(0);
       w.begin_group("g", true);
       w.begin_group("d", false);
       w.begin_animation("a", "b");
       w.end_animation();
       w.end_group();
       w.end_group();
     },
     "\ngroup \"g\" {\n\n #define  group \"d\" {\n  animation \"a\"   \"b\" {\n  }\n }\n}\n"},
    {"raw_lines_and_empty_piece_of_array", false,
     [](orvScene_api_file& w) {
       // Mode 2 indents too. raw text gets blanks after each inner line break, print text does the
       // same inside its quotes, and the array's elements start a new line at level 2.
       w.set_mode(2);
       w.begin_group("g", true);
       w.raw("a\nb\n");
       w.print("x\ny");
       w.begin_array("v");
       for (int i = 0; i < 3; ++i) w.array_value(PARAM_INT_B, &kInt4[i]);
       w.end_array();
       w.end_group();
     },
     "\ngroup \"g\" {\n a\n b\n #print \" x\n y\"\n \"v\" [\n  1, 2, 3 ],\n}\n"},
    {"text_array_lines", false,
     [](orvScene_api_file& w) {
       // Function-local statics keep the ParamArray records and their data alive beyond the
       // writer. The float array breaks after nine values, and the string array breaks after every
       // element.
       static const float kValues[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
       static const ParamArray kArray = {kValues, 10};
       static const char* const kNames[10] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
       static const ParamArray kNameArray = {kNames, 10};
       w.set_mode(0);
       w.begin_group("g", true);
       w.param("f", PARAM_FLOAT | PARAM_ARRAY, &kArray);
       w.param("s", PARAM_STRING | PARAM_ARRAY, &kNameArray);
       w.end_group();
     },
     "\ngroup \"g\" {\n f [ 0,1,2,3,4,5,6,7,8,\n 9 ] \n s [ \"0\",\n\"1\",\n\"2\",\n\"3\",\n\"4\","
     "\n\"5\",\n\"6\",\n\"7\",\n\"8\", \n\"9\" \n] \n}\n"},
    {"matrix_array_lines", false,
     [](orvScene_api_file& w) {
       // The matrix row gets the level's blank directly after "[ ", which makes two blanks there.
       static const ParamArray kOne = {kMatrices + 16, 1};
       w.set_mode(0);
       w.begin_group("g", true);
       w.param("m", PARAM_MATRIX | PARAM_ARRAY, &kOne);
       w.end_group();
     },
     "\ngroup \"g\" {\n m [  2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1 \n] \n}\n"},
    {"mode_bit_switches_indentation_off", false,
     [](orvScene_api_file& w) {
       // The 0x400000 bit turns indentation off even with the low bits of mode 2 set.
       w.set_mode(0x400002);
       w.begin_group("g", true);
       w.param("p", PARAM_INT, &kFive);
       w.end_group();
     },
     "\ngroup \"g\" {\np 5\n}\n"},
};
INSTANTIATE_TEST_SUITE_P(Indentation, WriterBytes, ::testing::ValuesIn(kIndentation),
                         [](const auto& info) { return std::string(info.param.name); });

// Bit 2 of the mode makes parameter arrays binary chunks on a text writer, with or without
// 0x400000. 0x400000 alone on a binary writer makes them text. Either way, list form puts " ,\n"
// after the array's closing "] ".
TEST(WriterMode, BitTwoSwitchesBinaryArrays) {
  const ParamArray array = {kInts, 3};
  const std::string chunk = "\"p\" [ " + Chunk('i', 3, Bytes(kInts, 3)) + "] ,\n";
  EXPECT_EQ(Write(false,
                  [&](orvScene_api_file& w) {
                    w.set_mode(2);
                    w.param("p", PARAM_INT | PARAM_ARRAY, &array);
                  }),
            chunk);
  EXPECT_EQ(Write(false,
                  [&](orvScene_api_file& w) {
                    w.set_mode(0x400002);
                    w.param("p", PARAM_INT | PARAM_ARRAY, &array);
                  }),
            chunk);
  EXPECT_EQ(Write(true,
                  [&](orvScene_api_file& w) {
                    w.set_mode(0x400000);
                    w.param("p", PARAM_INT | PARAM_ARRAY, &array);
                  }),
            "\"p\" [ 1,-2,70000 ] ,\n");
}

// ---------------------------------------------------------- long pieces

// Blanks of one level after every line break that is not the last byte, as
// an indented piece at level 1 gets them after its first blanks.
std::string BlanksAfterBreaks(const std::string& text) {
  // For example, "a\nb\n" becomes "a\n b\n": the final line break gets no blank.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '\n' && i + 1 < text.size()) out += ' ';
  }
  return out;
}

// Statements whose names, arrays and texts run from a few bytes to far
// beyond a few kilobytes come out whole and in order, in the file and in a
// capture alike.
TEST(WriterLongPieces, ArrayParametersOfAnySize) {
  // Multiples of 7919 make most bytes of the chunk differ from their neighbours. The largest, 2999
  // * 7919, is about 23.7 million, well inside int.
  std::vector<int> values(3000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int>(i * 7919);
  // Name lengths cluster just below, at and above 4096 bytes, and counts 1024 and 3000 push the
  // chunk itself past that size.
  for (size_t name_length : {1, 200, 1000, 4000, 4089, 4090, 4091, 4096, 4100, 9000}) {
    for (int count : {0, 1, 100, 1000, 1024, 3000}) {
      const std::string name(name_length, 'n');
      const ParamArray array = {values.data(), count};
      const std::string expected =
          "\"" + name + "\" [ " + Chunk('i', count, Bytes(values.data(), count)) + "] ,\n";
      SCOPED_TRACE("name of " + std::to_string(name_length) + ", " + std::to_string(count) +
                   " values");
      // Each name and count is written twice: once straight into the file, then inside an
      // anonymous shader, where the same bytes must land in the capture. The chunk holds NUL bytes
      // even at count 0, so the capture's binary flag must be set in every case.
      EXPECT_EQ(Write(true,
                      [&](orvScene_api_file& w) {
                        w.param(name.c_str(), PARAM_INT | PARAM_ARRAY, &array);
                        w.param("next", PARAM_INT, &kFive);
                      }),
                expected + "\"next\" 5,\n");
      std::string captured;
      int binary = 0;
      Write(true, [&](orvScene_api_file& w) {
        w.begin_shader(nullptr, "s");
        w.param(name.c_str(), PARAM_INT | PARAM_ARRAY, &array);
        w.param("next", PARAM_INT, &kFive);
        captured = Captured(w.current_shader_text());
        binary = w.current_shader_text()->binary;
      });
      EXPECT_EQ(captured, "\"s\" {\n" + expected + "\"next\" 5,\n");
      EXPECT_EQ(binary, 1);
    }
  }
}

TEST(WriterLongPieces, IndentedNamesAndTextsWithLineBreaks) {
  std::string long_lines;
  for (int i = 0; i < 3000; ++i) long_lines += "ab\n";
  // Both a short text and 9000 bytes of lines.
  for (const std::string& lines : {std::string("a\nb\n"), long_lines}) {
    SCOPED_TRACE(std::to_string(lines.size()) + " bytes of lines");
    // A name in block form is one piece with the blank after it, so its last
    // line break gets blanks too.
    EXPECT_EQ(Write(false,
                    [&](orvScene_api_file& w) {
                      w.set_mode(0);
                      w.begin_group("g", true);
                      w.param(lines.c_str(), PARAM_INT, &kFive);
                    }),
              "\ngroup \"g\" {\n " + BlanksAfterBreaks(lines + " ") + "5\n");
    // A captured text written back is an indented piece of its own at the
    // level of where it lands.
    const std::string text = "\"s\" {\n" + lines + "}";
    // The shader's raw text is captured, not written, so the group opened after end_shader is the
    // first thing that reaches the file.
    EXPECT_EQ(Write(false,
                    [&](orvScene_api_file& w) {
                      w.begin_shader(nullptr, "s");
                      w.raw(lines.c_str());
                      w.end_shader();
                      const ShaderText* captured = w.current_shader_text();
                      w.set_mode(0);
                      w.begin_group("g", true);
                      // shader_text writes the surface keyword and then the capture as its own
                      // indented piece; param_text does the same after the quoted name and "!".
                      w.shader_text(0, captured);
                      w.param_text("t", captured);
                    }),
              "\ngroup \"g\" {\n surface  " + BlanksAfterBreaks(text) + " \n \"t\" !  " +
                  BlanksAfterBreaks(text) + " ,\n");
  }
}

// A quoted name is cut with the piece it stands in, closing quote first.
TEST(WriterLongPieces, NameBeyondThePieceLimitIsCut) {
  // The name is one MiB long, longer than the 0xfffff-byte piece limit.
  const std::string name(0x100000, 'a');
  EXPECT_EQ(Write(false, [&](orvScene_api_file& w) { w.begin_object(name.c_str(), true); }),
            "object \"" + std::string(0xffffe, 'a') + " {\n");
}

// ------------------------------------------------------------- captures

TEST(WriterCapture, AnonymousShaderIsCapturedAndPassedOn) {
  const float diffuse[3] = {1, 0.5f, 0.25f};
  ShaderText* text = nullptr;
  std::string out = Write(false, [&](orvScene_api_file& w) {
    EXPECT_EQ(w.current_shader_text(), nullptr);
    // While the anonymous shader is open, nothing reaches the file. The capture holds its quoted
    // header and list-form parameters and ends at the closing brace, without a line break.
    w.begin_material("m", true);
    EXPECT_TRUE(w.begin_shader(nullptr, "orv_diffuse"));
    w.param("diffuse", PARAM_FLOAT3, diffuse);
    w.end_shader();
    text = w.current_shader_text();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(Captured(text), "\"orv_diffuse\" {\n\"diffuse\" 1 0.5 0.25,\n}");
    EXPECT_EQ(text->binary, 0);
    // Still current until the next anonymous shader opens.
    w.begin_shader("named", "t");
    w.end_shader();
    EXPECT_EQ(w.current_shader_text(), text);
    w.shader_text(0, text);
    w.shader_text(1, text);
    // A null text writes nothing, not even the volume keyword.
    w.shader_text(2, nullptr);
    w.end_material();
    w.begin_shader(nullptr, "other");
    // Opening another anonymous shader starts a new capture, so current_shader_text moves away
    // from text.
    EXPECT_NE(w.current_shader_text(), text);
  });
  EXPECT_EQ(out,
            "material \"m\" {\n#define shader \"named\" \"t\" {\n}\n"
            "surface \"orv_diffuse\" {\n\"diffuse\" 1 0.5 0.25,\n}\n"
            "shadow \"orv_diffuse\" {\n\"diffuse\" 1 0.5 0.25,\n}\n}\n");
}

// shader_text uses the same kinds as shader_ref, including the surface fallback for -1. As a
// PARAM_SHADER_TEXT value the capture follows the name and a blank, and param_text adds "!".
TEST(WriterCapture, ShaderKindsAndValueForm) {
  std::string out = Write(false, [](orvScene_api_file& w) {
    w.begin_shader(nullptr, "s");
    w.end_shader();
    const ShaderText* text = w.current_shader_text();
    w.shader_text(2, text);
    w.shader_text(3, text);
    w.shader_text(-1, text);
    w.param("v", PARAM_SHADER_TEXT, &text);
    w.param_text("w", text);
  });
  EXPECT_EQ(
      out,
      "volume \"s\" {\n}\nreflection map \"s\" {\n}\n"
      "// assuming surface shader\nsurface \"s\" {\n}\n\"v\" \"s\" {\n},\n\"w\" ! \"s\" {\n},\n");
}

// Inside a capture the statements stand at level 1; written back as text the
// capture takes the level of where it lands, as a hex-form capture does not.
TEST(WriterCapture, IndentationOfTextAndBinaryCaptures) {
  std::string out = Write(false, [](orvScene_api_file& w) {
    w.set_mode(0);
    w.begin_material("m", true);
    w.begin_shader(nullptr, "q");
    w.param("d", PARAM_INT, &kFive);
    w.end_shader();
    const ShaderText* text = w.current_shader_text();
    EXPECT_EQ(Captured(text), "\"q\" {\n \"d\" 5,\n}");
    w.shader_text(0, text);
    // A quote in the anonymous type forces the hex header and marks the capture binary. Written
    // back, that capture keeps its own blanks instead of taking the level where it lands.
    w.begin_shader(nullptr, "q\"");
    w.param("d", PARAM_INT, &kFive);
    w.end_shader();
    const ShaderText* hex = w.current_shader_text();
    EXPECT_EQ(hex->binary, 1);
    EXPECT_EQ(Captured(hex), "xX7122 {\n \"d\" 5,\n}");
    w.shader_text(0, hex);
    // As a value the capture is written at level 2.
    w.param("v", PARAM_SHADER_TEXT, &text);
    w.end_material();
  });
  EXPECT_EQ(out,
            "material \"m\" {\n"
            " surface  \"q\" {\n  \"d\" 5,\n } \n"
            " surface xX7122 {\n \"d\" 5,\n} \n"
            " \"v\"   \"q\" {\n   \"d\" 5,\n  },\n"
            "}\n");
}

// A float array on a binary writer makes a chunk inside the capture. param_text must copy it
// whole, NUL bytes included.
TEST(WriterCapture, BinaryCaptureKeepsNulBytes) {
  const float values[2] = {0, 1};
  const ParamArray array = {values, 2};
  std::string out = Write(true, [&](orvScene_api_file& w) {
    w.begin_shader(nullptr, "tex");
    w.param("f", PARAM_FLOAT | PARAM_ARRAY, &array);
    w.end_shader();
    const ShaderText* text = w.current_shader_text();
    EXPECT_EQ(text->binary, 1);
    w.param_text("t", text);
  });
  EXPECT_EQ(out, "\"t\" ! \"tex\" {\n\"f\" [ " + Chunk('f', 2, Bytes(values, 2)) + "] ,\n},\n");
}

// Nothing reaches the file, since the capture is never written back. The zero-count chunk alone is
// enough to make the capture binary.
TEST(WriterCapture, EmptyBinaryArrayInCaptureHoldsCountOnly) {
  const ParamArray empty = {kHalves, 0};
  std::string captured;
  int binary = -1;
  std::string out = Write(true, [&](orvScene_api_file& w) {
    w.begin_shader(nullptr, "s");
    w.param("f", PARAM_FLOAT | PARAM_ARRAY, &empty);
    w.end_shader();
    captured = Captured(w.current_shader_text());
    binary = w.current_shader_text()->binary;
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(captured, "\"s\" {\n\"f\" [ " + Chunk('f', 0, "") + "] ,\n}");
  EXPECT_EQ(binary, 1);
}

// A top-level block opened inside a capture goes to the file, and the
// capture does not resume after it.
TEST(WriterCapture, TopLevelBlockEndsTheCapture) {
  // The captured text stops at its header: the camera's parameter went to the file, and so did "q"
  // after the camera closed.
  std::string captured;
  std::string out = Write(false, [&](orvScene_api_file& w) {
    w.begin_shader(nullptr, "s");
    EXPECT_TRUE(w.begin_camera("c"));
    w.param("p", PARAM_INT, &kFive);
    w.end_camera();
    w.param("q", PARAM_INT, &kFive);
    captured = Captured(w.current_shader_text());
  });
  EXPECT_EQ(out, "\ncamera \"c\" {\np 5\n}\n\"q\" 5,\n");
  EXPECT_EQ(captured, "\"s\" {\n");
}

// push_shader_text saves the current capture so that an inner anonymous shader can start its own,
// and pop_shader_text makes the saved one current again.
TEST(WriterCapture, NestedAnonymousShadersWithPushAndPop) {
  std::string out = Write(false, [](orvScene_api_file& w) {
    w.begin_shader(nullptr, "outer");
    ShaderText* outer = w.current_shader_text();
    w.param("a", PARAM_INT, &kFive);
    w.push_shader_text();
    w.begin_shader(nullptr, "inner");
    w.param("b", PARAM_INT, &kFive);
    w.end_shader();
    ShaderText* inner = w.current_shader_text();
    EXPECT_NE(inner, outer);
    w.pop_shader_text();
    EXPECT_EQ(w.current_shader_text(), outer);
    w.param_text("in", inner);
    // A named shader inside the capture goes to the file; the capture
    // resumes after it.
    w.begin_shader_id("orv_phong", 4);
    w.param("c", PARAM_INT, &kFive);
    w.end_shader();
    w.param("d", PARAM_INT, &kFive);
    w.end_shader();
    EXPECT_EQ(w.current_shader_text(), outer);
    EXPECT_EQ(Captured(inner), "\"inner\" {\n\"b\" 5,\n}");
    EXPECT_EQ(Captured(outer),
              "\"outer\" {\n\"a\" 5,\n\"in\" ! \"inner\" {\n\"b\" 5,\n},\n\"d\" 5,\n}");
  });
  EXPECT_EQ(out, "#define shader 4 orv_phong {\n\"c\" 5,\n}\n");
}

// Without pop_shader_text the finished inner text stays current, so the
// outer shader's further statements land in it.
TEST(WriterCapture, WithoutPopTheFinishedTextStaysCurrent) {
  Write(false, [](orvScene_api_file& w) {
    w.begin_shader(nullptr, "outer");
    ShaderText* outer = w.current_shader_text();
    w.begin_shader(nullptr, "inner");
    w.end_shader();
    ShaderText* inner = w.current_shader_text();
    w.param("x", PARAM_INT, &kFive);
    w.end_shader();
    EXPECT_EQ(Captured(outer), "\"outer\" {\n");
    EXPECT_EQ(Captured(inner), "\"inner\" {\n}\"x\" 5,\n}");
  });
}

// Finished texts of the same bytes share them; each stays its own text: one
// that grows again (the finished text stays current) leaves the other as it
// was, and both are written as captured.
TEST(WriterCapture, EqualFinishedTextsShareTheirBytes) {
  // Two captures of the same statements end up with separate records but the same buffer.
  const float diffuse[3] = {1, 0.5f, 0.25f};
  std::string out = Write(false, [&](orvScene_api_file& w) {
    auto capture = [&] {
      w.begin_shader(nullptr, "orv_diffuse");
      w.param("diffuse", PARAM_FLOAT3, diffuse);
      w.end_shader();
      return w.current_shader_text();
    };
    ShaderText* first = capture();
    ShaderText* second = capture();
    ASSERT_NE(first, second);
    EXPECT_EQ(first->buf, second->buf);
    const std::string text = "\"orv_diffuse\" {\n\"diffuse\" 1 0.5 0.25,\n}";
    w.begin_shader(nullptr, "outer");
    ShaderText* grown = capture();
    // After "x" is appended to grown, first and second still read the original text, so growing a
    // shared text moves it to storage of its own.
    EXPECT_EQ(grown->buf, first->buf);
    w.param("x", PARAM_INT, &kFive);  // into the finished inner text
    w.end_shader();
    EXPECT_EQ(Captured(grown), text + "\"x\" 5,\n}");
    EXPECT_EQ(Captured(first), text);
    EXPECT_EQ(Captured(second), text);
    w.begin_material("m", true);
    w.shader_text(0, first);
    w.shader_text(1, grown);
    w.end_material();
  });
  EXPECT_EQ(out,
            "material \"m\" {\nsurface \"orv_diffuse\" {\n\"diffuse\" 1 0.5 0.25,\n}\n"
            "shadow \"orv_diffuse\" {\n\"diffuse\" 1 0.5 0.25,\n}\"x\" 5,\n}\n}\n");
}

// A capture passed on into itself reads from the block it grows.
TEST(WriterCapture, TextPassedIntoItself) {
  Write(false, [](orvScene_api_file& w) {
    w.begin_shader(nullptr, "a\"");
    w.param("x", PARAM_INT, &kFive);
    ShaderText* text = w.current_shader_text();
    w.param_text("self", text);
    // The type holds a quote, so the header is in hex form. Appending the text to itself copies it
    // as it stood before the append, so the prefix appears twice; the plain capture shows the same
    // with a quoted header.
    const std::string before = "xX6122 {\n\"x\" 5,\n\"self\" ! ";
    EXPECT_EQ(Captured(text), before + before + ",\n");
    w.begin_shader(nullptr, "plain");
    ShaderText* plain = w.current_shader_text();
    w.param_text("self", plain);
    EXPECT_EQ(Captured(plain), "\"plain\" {\n\"self\" ! \"plain\" {\n\"self\" ! ,\n");
  });
}

// Stray ends and pops touch only defined entries and never indent below 0.
TEST(WriterRobustness, UnbalancedEndsAndPops) {
  // The seven stray block ends write "}\n" each, end_array writes its closer, and end_output
  // writes one more brace; end_options writes nothing. Indentation is then switched on at level 0,
  // so "p 5" and "r" get no blanks.
  std::string out = Write(false, [](orvScene_api_file& w) {
    w.pop_shader_text();
    EXPECT_EQ(w.current_shader_text(), nullptr);
    w.end_shader();
    w.end_group();
    w.end_object();
    w.end_geometry();
    w.end_animation();
    w.end_accel();
    w.end_load();
    w.end_array();
    w.end_options();
    w.end_output();
    w.set_mode(0);
    w.param("p", PARAM_INT, &kFive);
    w.raw("r\n");
    EXPECT_EQ(w.current_shader_text(), nullptr);
  });
  EXPECT_EQ(out, "}\n}\n}\n}\n}\n}\n}\n ],\n}\np 5\nr\n");
}

// Losing the text being captured drops the shader's pieces instead of
// writing them into the file.
TEST(WriterRobustness, CaptureWithoutTextIsDropped) {
  // After the pop there is no text to capture into, yet the writer still treats the shader as
  // open: "lost" vanishes, and the file only resumes after end_shader.
  std::string out = Write(false, [](orvScene_api_file& w) {
    w.begin_shader(nullptr, "a");
    w.pop_shader_text();
    EXPECT_EQ(w.current_shader_text(), nullptr);
    w.param("lost", PARAM_INT, &kFive);
    w.end_shader();
    w.param("kept", PARAM_INT, &kFive);
  });
  EXPECT_EQ(out, "\"kept\" 5,\n");
}

TEST(WriterRobustness, ValueStackPopsFirstSlotWhenEmpty) {
  // Popping an empty stack returns what slot 0 holds without taking count below zero. After 1 to
  // 100 are pushed and popped, slot 0 still holds 1, so the next pop gives 1. For a pointer stack,
  // slot 0 starts out null.
  ValueStack<int> stack;
  EXPECT_EQ(stack.pop(), 0);
  for (int i = 1; i <= 100; ++i) EXPECT_TRUE(stack.push(i));
  EXPECT_GE(stack.capacity, 101);
  for (int i = 100; i >= 1; --i) EXPECT_EQ(stack.pop(), i);
  EXPECT_EQ(stack.count, 0);
  EXPECT_EQ(stack.pop(), 1);
  EXPECT_EQ(stack.count, 0);
  ValueStack<ShaderText*> texts;
  EXPECT_EQ(texts.pop(), nullptr);
}

TEST(WriterRobustness, ShaderTextAppendByLengthOrCount) {
  // A length of 0 makes append measure the text up to its terminator and leaves the binary flag as
  // it is. A nonzero length copies exactly that many bytes, NUL included, and sets the flag. The
  // buffer stays NUL-terminated past len, and 5000 more bytes force it to grow.
  ShaderText text;
  text.append("ab", 0);
  EXPECT_EQ(text.binary, 0);
  text.append("\0c", 2);
  EXPECT_EQ(text.binary, 1);
  text.append("d", 0);
  EXPECT_EQ(text.binary, 1);
  EXPECT_EQ(std::string(text.buf, text.len), std::string("ab\0cd", 5));
  EXPECT_EQ(text.buf[text.len], '\0');
  std::string big(5000, 'x');
  text.append(big.c_str(), 0);
  EXPECT_EQ(text.len, 5005);
  EXPECT_EQ(std::string(text.buf + 5), big);
}

TEST(WriterRobustness, NullStreamWritesNothing) {
  // With a null stream, begins are still accepted and an anonymous capture is still made, but it
  // holds nothing; the later calls go through without touching any stream.
  orvScene_api_file writer(nullptr, true);
  EXPECT_TRUE(writer.begin_camera("c"));
  EXPECT_TRUE(writer.begin_shader(nullptr, "s"));
  writer.param("p", PARAM_INT, &kFive);
  writer.end_shader();
  ShaderText* text = writer.current_shader_text();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->len, 0);
  writer.end_camera();
  writer.raw("x");
}

// Writes a little of everything into the stream, unbuffered.
void WriteRefused(FILE* stream) {
  // Unbuffered, so each write fails at once and sets the stream's error indicator during the
  // writer's own calls, not later at fclose.
  setvbuf(stream, nullptr, _IONBF, 0);
  orvScene_api_file writer(stream, true);
  const ParamArray array = {kInts, 3};
  EXPECT_TRUE(writer.begin_group("g", true));
  writer.param("p", PARAM_INT | PARAM_ARRAY, &array);
  writer.raw("header\n");
  EXPECT_TRUE(writer.begin_camera(nullptr));
  writer.end_camera();
  writer.end_group();
}

// A stream that refuses every write (a dead socket, a full disk) does not
// stop the writer: the full-disk device where there is one, and everywhere a
// stream open only for reading.
TEST(WriterRobustness, FailingStreamIsIgnored) {
  // /dev/full may not exist; a file opened only for reading refuses writes on every platform.
  const orvtest::TempDir folder("orv_writer_refusing");
  orvtest::write_file(folder.path() / "read-only", "");
  for (const std::string& path : {std::string("/dev/full"), folder.file("read-only")}) {
    SCOPED_TRACE(path);
    const bool device = path == "/dev/full";
    FILE* stream = fopen(path.c_str(), device ? "w" : "r");
    if (!stream) {
      EXPECT_TRUE(device) << "could not be opened";
      continue;
    }
    WriteRefused(stream);
    // The stream's error indicator is still set after the writer finishes, so the refused writes
    // really did reach the stream.
    EXPECT_TRUE(ferror(stream));
    fclose(stream);
  }
}

// ------------------------------------------------------------ large data

TEST(WriterLarge, ElementArrayBeyondFirstGrowth) {
  std::vector<float> values(70000);
  // Multiples of 0.5 up to 35000 are all exact in float, so the expected bytes match the stored
  // values.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * 0.5f;
  std::string out = Write(true, [&](orvScene_api_file& w) {
    w.begin_array("uv");
    for (const float& v : values) w.array_value(PARAM_FLOAT, &v);
    w.end_array();
  });
  EXPECT_EQ(out, "\"uv\" [\n" + Chunk('f', 70000, Bytes(values.data(), values.size())) + " ],\n");
}

// An element array that memory cannot hold is never written cut short: the
// writer keeps the reason, writes no chunk for it, and after the first
// refusal asks for no storage again, however many elements follow.
TEST(WriterLarge, ElementArrayMemoryCannotHoldIsReportedNotCut) {
  const int kElements = 300000;
  const int one = 1;
  struct Run {
    std::string out;
    std::string failure;
  };
  auto run = [&](int granted) {
    // Lets the given number of requests for the words storage through, refuses the rest and counts
    // every request, so a run shows exactly where the growth stopped.
    orvtest::WriterStorageLimit storage(WriterStorage::words, granted);
    Run r;
    r.out = Write(true, [&](orvScene_api_file& w) {
      EXPECT_EQ(w.failure(), nullptr);
      w.begin_array("timestamps");
      for (int i = 0; i < kElements; ++i) w.array_value(PARAM_INT, &one);
      w.end_array();
      w.begin_array("more");
      w.array_value(PARAM_FLOAT3, kF3);
      w.end_array();
      if (w.failure()) r.failure = w.failure();
    });
    return std::make_pair(r, orvtest::WriterStorageLimit::requests());
  };
  const std::string kLost = "a part of the scene could not be held in memory";
  // Both arrays come out empty. After the refusal even "more", with a single float3, gets no
  // chunk, which is what the test title means by no further storage being asked for.
  const std::string kCut = "\"timestamps\" [\n ],\n\"more\" [\n ],\n";
  // Refused at the first growth, or at the second or third (the buffer then
  // has room for 65,536 or 196,608 words).
  const struct {
    int granted;
    int requests;  // the first refused one included
  } cases[] = {{0, 1}, {1, 2}, {2, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.granted);
    const auto [r, requests] = run(c.granted);
    EXPECT_EQ(r.failure, kLost);
    EXPECT_EQ(r.out, kCut);
    EXPECT_EQ(requests, c.requests);
  }
  // With room enough all goes out and nothing is reported.
  const auto [whole, requests] = run(100);
  EXPECT_EQ(whole.failure, "");
  // Each chunk header is 8 bytes (three tag bytes, the kind and a 4-byte count). 300000 ints take
  // 4 bytes each, and the one float3 takes 12.
  EXPECT_EQ(whole.out.size(), kCut.size() + 8 + 4 * kElements + 8 + 12);
  // Three requests give room for all 300000 words; a fourth is never made.
  EXPECT_EQ(requests, 3);
}

// A scene that asks for every kind of the writer's storage more than once:
// format buffers, stacks past their first room (nested blocks, shader
// states, saved texts, more texts than the pool first holds), captured
// texts that grow, and an element array that grows.
void StorageHungryScene(orvScene_api_file& w) {
  // Forty nested groups, 32 materials with captured shaders, 35 nested shader ids, 35 pushes, a
  // long capture and a 22000-element array exercise every storage kind past its first room.
  w.raw("// header\n");
  for (int i = 0; i < 40; ++i) {
    w.begin_group(("g" + std::to_string(i)).c_str(), true);
    w.param("depth", PARAM_INT, &i);
  }
  for (int i = 0; i < 40; ++i) w.end_group();
  for (int i = 0; i < 32; ++i) {
    w.begin_material(("m" + std::to_string(i)).c_str(), false);
    w.begin_shader(nullptr, "orv_diffuse");
    w.param("index", PARAM_INT, &i);
    w.end_shader();
    w.shader_text(0, w.current_shader_text());
    w.end_material();
  }
  for (int i = 0; i < 35; ++i) w.begin_shader_id("orv_layer", i);
  for (int i = 0; i < 35; ++i) w.end_shader();
  for (int i = 0; i < 35; ++i) w.push_shader_text();
  for (int i = 0; i < 35; ++i) w.pop_shader_text();
  const std::string line(3000, 'x');
  w.begin_shader(nullptr, "orv_long");
  for (int i = 0; i < 20; ++i) w.param("line", PARAM_STRING, line.c_str());
  w.end_shader();
  w.param_text("long", w.current_shader_text());
  w.begin_array("points");
  for (int i = 0; i < 22000; ++i) {
    const float p[3] = {static_cast<float>(i), 0.5f, -1};
    w.array_value(PARAM_FLOAT3, p);
  }
  w.end_array();
  w.param("last", PARAM_STRING, "end");
}

struct StorageRun {
  std::string out;
  std::string failure;
  int requests = 0;  // of the limited use
};

StorageRun WriteWithStorage(WriterStorage::Use use, int granted, const Calls& calls) {
  orvtest::WriterStorageLimit limit(use, granted);
  StorageRun r;
  r.out = Write(true, [&](orvScene_api_file& w) {
    calls(w);
    if (w.failure()) r.failure = w.failure();
  });
  r.requests = orvtest::WriterStorageLimit::requests();
  return r;
}

const std::string kLostPart = "a part of the scene could not be held in memory";

// Memory running out at any request for any of the writer's storage: the
// scene either goes out exactly as with memory enough, or the writer says
// that a part of it could not be held; never a scene short or wrong without
// a word.
TEST(WriterLarge, StorageRefusedAnywhereIsReportedOrHarmless) {
  // The reference output, written with no limit on storage.
  const std::string whole = Write(true, StorageHungryScene);
  for (const auto use :
       {WriterStorage::words, WriterStorage::stack, WriterStorage::text, WriterStorage::buffer}) {
    SCOPED_TRACE(use);
    int reported = 0;
    // granted rises from zero until a run asks for no more than it was granted, meaning nothing
    // was refused. The bound of 500 stops a run that keeps asking without end.
    for (int granted = 0;; ++granted) {
      SCOPED_TRACE(granted);
      const StorageRun r = WriteWithStorage(use, granted, StorageHungryScene);
      if (r.failure.empty()) {
        // Compared as a whole: the text of a difference would be megabytes.
        EXPECT_TRUE(r.out == whole) << "a scene short or wrong, without a word";
      } else {
        EXPECT_EQ(r.failure, kLostPart);
        ++reported;
      }
      if (r.requests <= granted) {
        EXPECT_EQ(r.failure, "") << "nothing was refused";
        break;
      }
      ASSERT_LT(granted, 500);
    }
    // Each storage kind must be refused, and reported, at least once, which shows the scene really
    // reaches that kind.
    EXPECT_GT(reported, 0);
  }
}

// Storage refused when the writer is made: the format buffers, without which
// every indented piece would be dropped, are reported at once; a stack that
// has no room is reported when the first entry does not fit.
TEST(WriterLarge, StorageRefusedAtTheStartIsReported) {
  const auto nothing = [](orvScene_api_file&) {};
  const auto blocks = [](orvScene_api_file& w) {
    w.begin_group("g", true);
    w.begin_shader(nullptr, "s");
    w.begin_shader_id("t", 1);
    w.end_shader();
    w.end_shader();
    w.push_shader_text();
    w.end_group();
  };
  const struct {
    WriterStorage::Use use;
    int granted;
    bool withBlocks;
    bool lost;
  } cases[] = {
      {WriterStorage::buffer, 0, false, true},  // the format buffer
      {WriterStorage::buffer, 1, false, true},  // the line buffer
      {WriterStorage::buffer, 2, true, false},
      {WriterStorage::stack, 0, true, true},  // the first of the five stacks
      {WriterStorage::stack, 1, true, true},
      {WriterStorage::stack, 2, true, true},
      {WriterStorage::stack, 3, true, true},
      {WriterStorage::stack, 4, true, true},  // the last
      {WriterStorage::stack, 4, false, false},
      {WriterStorage::stack, 5, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.use) + " " + std::to_string(c.granted));
    const StorageRun r =
        WriteWithStorage(c.use, c.granted, c.withBlocks ? Calls(blocks) : Calls(nothing));
    EXPECT_EQ(r.failure, c.lost ? kLostPart : "");
  }
}

// Storage that was refused is not asked for again with every piece that
// follows: a captured text that could not grow keeps what it held and takes
// no more, a stack that could not grow stays as it is.
TEST(WriterLarge, RefusedStorageIsNotAskedForAgain) {
  // 2000 pieces of 1000 bytes, about 2 MB, far beyond what three granted text requests can hold.
  const std::string piece(1000, 'p');
  std::string captured;
  const StorageRun text = WriteWithStorage(WriterStorage::text, 3, [&](orvScene_api_file& w) {
    w.begin_shader(nullptr, "s");
    for (int i = 0; i < 2000; ++i) w.raw(piece.c_str());
    captured = Captured(w.current_shader_text());
  });
  EXPECT_EQ(text.failure, kLostPart);
  EXPECT_EQ(text.requests, 4);  // the record, its first block, one growth, the refused one
  const std::string header = "\"s\" {\n";
  ASSERT_GT(captured.size(), header.size());
  // The capture keeps the header and then only "p" bytes: it stops growing but is not corrupted.
  EXPECT_LT(captured.size(), header.size() + 2000u * 1000u);
  EXPECT_EQ(captured, header + std::string(captured.size() - header.size(), 'p'));

  // 1000 nested groups overflow a stack that is refused any growth.
  const StorageRun stack = WriteWithStorage(WriterStorage::stack, 5, [](orvScene_api_file& w) {
    for (int i = 0; i < 1000; ++i) w.begin_group("g", true);
  });
  EXPECT_EQ(stack.failure, kLostPart);
  // Five stacks made with the writer plus one refused growth; the 1000 nested groups ask for no
  // more after that.
  EXPECT_EQ(stack.requests, 6);
}

TEST(WriterLarge, IndentedPieceIsCutAt0xfffff) {
  // 0x100000 + 10 bytes of raw text: only 0xfffff of them go out, both into the file and into a
  // capture.
  std::string text(0x100000 + 10, 'a');
  EXPECT_EQ(Write(false, [&](orvScene_api_file& w) { w.raw(text.c_str()); }),
            std::string(0xfffff, 'a'));
  std::string captured;
  Write(false, [&](orvScene_api_file& w) {
    w.begin_shader(nullptr, "s");
    w.raw(text.c_str());
    captured = Captured(w.current_shader_text());
  });
  EXPECT_EQ(captured, "\"s\" {\n" + std::string(0xfffff, 'a'));
}

// Blanks added to a piece that is already at the cut make it longer than
// the line buffer; all of it still goes out.
TEST(WriterLarge, IndentationBeyondTheLineBuffer) {
  // At level 3 each of the 0xfffff line breaks is preceded by three blanks, so the output is about
  // four times the line buffer's size.
  std::string lines(0xfffff, '\n');
  std::string out = Write(false, [&](orvScene_api_file& w) {
    w.set_mode(0);
    w.begin_load("a");
    w.begin_load("b");
    w.begin_load("c");
    w.raw(lines.c_str());
  });
  std::string expected = "load \"a\" {\n load \"b\" {\n  load \"c\" {\n";
  for (int i = 0; i < 0xfffff; ++i) expected += "   \n";
  EXPECT_EQ(out, expected);
}

// --------------------------------------------------------------- locale

class NumericLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    // Remembers the LC_NUMERIC locale name so that TearDown can put it back.
    const char* name = setlocale(LC_NUMERIC, nullptr);
    before_ = name ? name : "C";
  }
  void TearDown() override { setlocale(LC_NUMERIC, before_.c_str()); }
  std::string before_;
};

std::string Formatted(double v) {
  char text[64];
  snprintf(text, sizeof text, "%g", v);
  return text;
}

// Sets a numeric locale other than "C" that every machine has; false when
// there is none.
bool SetOtherLocale() {
  // POSIX has C.UTF-8; the Windows runtime knows the locales by name.
  for (const char* name : {"C.UTF-8", "English_United States.1252"}) {
    // Only a locale whose reported name differs from "C" counts.
    const char* set = setlocale(LC_NUMERIC, name);
    if (set && std::strcmp(set, "C") != 0) return true;
  }
  return false;
}

TEST_F(NumericLocale, SwitchedToCAndRestored) {
  ASSERT_TRUE(SetOtherLocale());
  const std::string outer = setlocale(LC_NUMERIC, nullptr);
  {
    orvScene_api_file writer(nullptr, true);
    // While a writer exists, LC_NUMERIC is "C", and the earlier setting comes back once the writer
    // is destroyed.
    EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
  }
  EXPECT_EQ(setlocale(LC_NUMERIC, nullptr), outer);
}

// Overlapping writers: the locale stays "C" until the last one is gone.
TEST_F(NumericLocale, OverlappingWritersRestoreOnceLastIsGone) {
  ASSERT_TRUE(SetOtherLocale());
  const std::string outer = setlocale(LC_NUMERIC, nullptr);
  // Heap-allocated so the two writers can be destroyed in a different order than they were made.
  auto* first = new orvScene_api_file(nullptr, true);
  auto* second = new orvScene_api_file(nullptr, true);
  delete first;
  EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
  delete second;
  EXPECT_EQ(setlocale(LC_NUMERIC, nullptr), outer);
}

#ifndef _WIN32
// A locale with a decimal comma, compiled into the folder, as the machine may
// have none installed; its name, or null when none could be made.
const char* SetCommaLocale(const orvtest::TempDir& folder) {
  // localedef compiles de_DE into the temporary folder, and LOCPATH makes the C library look
  // there. The exit status is ignored: if compiling fails, setlocale returns null and the test
  // skips.
  const std::string command =
      "localedef -i de_DE -f UTF-8 '" + folder.file("de_DE.UTF-8") + "' >/dev/null 2>&1";
  int status = std::system(command.c_str());
  (void)status;
  orvtest::set_env("LOCPATH", folder.path().string().c_str());
  return setlocale(LC_NUMERIC, "de_DE.UTF-8");
}
#else
// The Windows runtime has every locale built in.
const char* SetCommaLocale(const orvtest::TempDir&) {
  return setlocale(LC_NUMERIC, "German_Germany.1252");
}
#endif

// With a locale whose decimal separator is a comma, the file still gets
// points and the comma locale is back afterwards.
TEST_F(NumericLocale, CommaLocaleDoesNotReachTheFile) {
  const orvtest::TempDir folder("orv_writer_locale");
  // Given back, and the folder removed, on every way out of the test.
  const orvtest::ScopedEnv locpath("LOCPATH", folder.path().string());
  const char* set = SetCommaLocale(folder);
  // The test only runs if printf really writes a decimal comma.
  if (!set || Formatted(0.5) != "0,5") {
    GTEST_SKIP() << "no locale with a decimal comma could be made";
  }
  const std::string german = set;
  const double half = 0.5;
  std::string out = Write(false, [&](orvScene_api_file& w) {
    w.param("d", PARAM_DOUBLE, &half);
    w.scale(0.5, 1.25, 2);
    w.progress("p", 0.5f);
  });
  // The double, scale and progress values all go out with decimal points despite the comma locale.
  EXPECT_EQ(out, "\"d\" 0.5000000000000000,\nscale 0.5 1.25 2\nprogress \"p\" 0.500\n\n");
  EXPECT_EQ(setlocale(LC_NUMERIC, nullptr), german);
  EXPECT_EQ(Formatted(0.5), "0,5");
  setlocale(LC_NUMERIC, "C");
}

}  // namespace
