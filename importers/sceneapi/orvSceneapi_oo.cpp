/*
 * Wraps one scene interface in typed calls. The constructor takes the interface from the factory
 * and, when there is one, writes the factory's header, a banner with the version and build time,
 * and the scene version. Each setter packs its arguments into a value or a ParamArray and passes
 * it to param with the matching type tag. Shader and id numbers come from per-object counters that
 * init resets, so each starts at 1. Only the constructor checks for a missing interface; callers
 * must test api() before any other call.
 */
#include "orvSceneapi_oo.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "LightFactory.h"
#include "LightNode.h"

namespace orv {

namespace {

const int kVersionMajor = 9;
const int kVersionMinor = 0;
const int kVersionBuild = 40;
const int kSceneVersion = 9;

// The compiler's build date and time in the 24-character form
// "Www Mmm dd hh:mm:ss yyyy"; __DATE__ lacks the weekday, so it is derived.
std::string build_stamp() {
  // Names packed three letters each, found at offset 3 * index.
  static const char* const kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  static const char* const kDays = "SunMonTueWedThuFriSat";
  const char* date = __DATE__;  // "Mmm dd yyyy", day padded with a blank
  const char* time = __TIME__;  // "hh:mm:ss"
  int month = 0;
  while (month < 12 && std::strncmp(kMonths + 3 * month, date, 3) != 0) ++month;
  // __DATE__ pads a one-digit day with a blank, which is read as a tens digit of 0.
  int day = (date[4] == ' ' ? 0 : date[4] - '0') * 10 + (date[5] - '0');
  int year = std::atoi(date + 7);
  // Sakamoto's weekday formula, 0 for Sunday.
  static const int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // The formula counts January and February as months of the previous year.
  int y = month < 2 ? year - 1 : year;
  int weekday = (y + y / 4 - y / 100 + y / 400 + kOffsets[month % 12] + day) % 7;
  // Weekday, "Mmm dd", time and year: the 24-character layout described above, with no trailing
  // newline.
  std::string stamp(kDays + 3 * weekday, 3);
  stamp += ' ';
  stamp.append(date, 6);
  stamp += ' ';
  stamp.append(time, 8);
  stamp += ' ';
  stamp.append(date + 7, 4);
  return stamp;
}

std::string banner() {
  return "Brelvin SceneApi oo " + std::to_string(kVersionMajor) + "." +
         std::to_string(kVersionMinor) + "." + std::to_string(kVersionBuild) + "  (built " +
         build_stamp() + ")";
}

}  // namespace

orvSceneapi_oo::orvSceneapi_oo(LightFactory* source) : factory(source) {
  // The factory must not be null; init sets the interface and zeroes both counters.
  init(factory->create_api());
  if (!scene_api) return;
  factory->write_header(this);
  scene_api->print(banner().c_str());
  scene_api->version(kSceneVersion);
}

orvSceneapi_oo::~orvSceneapi_oo() {}

int orvSceneapi_oo::init(orvScene_api* api) {
  scene_api = api;
  shader_counter = 0;
  id_counter = 0;
  return 0;
}

int64_t orvSceneapi_oo::new_id() {
  ++id_counter;
  // The interface is told each id before it is returned, as an unsigned number.
  scene_api->id(static_cast<unsigned>(id_counter));
  return id_counter;
}

// The node writes itself through this object's calls.
void orvSceneapi_oo::write_node(LightNode* node) { node->write(this); }

void orvSceneapi_oo::progress(const std::string& text, float fraction) {
  scene_api->progress(text.c_str(), fraction);
}

bool orvSceneapi_oo::begin_group(const std::string& name) {
  // Every group is opened with the flag set to true.
  return scene_api->begin_group(name.c_str(), true);
}

void orvSceneapi_oo::end_group() { scene_api->end_group(); }

int orvSceneapi_oo::begin_shader(const std::string& type) {
  ++shader_counter;
  scene_api->begin_shader_id(type.c_str(), shader_counter);
  return shader_counter;
}

void orvSceneapi_oo::end_shader() { scene_api->end_shader(); }

void orvSceneapi_oo::set_string(const std::string& name, const char* value) {
  (void)name;
  (void)value;
  // Raw C strings are refused; only the std::string overload writes a parameter.
  throw std::invalid_argument("const char * are deprecated");
}

void orvSceneapi_oo::set_string(const std::string& name, const std::string& value) {
  scene_api->param(name.c_str(), PARAM_STRING, value.c_str());
}

void orvSceneapi_oo::set_vec3f(const std::string& name, float x, float y, float z) {
  const float v[3] = {x, y, z};
  scene_api->param(name.c_str(), PARAM_FLOAT3, v);
}

void orvSceneapi_oo::set_vec3d(const std::string& name, double x, double y, double z) {
  const double v[3] = {x, y, z};
  scene_api->param(name.c_str(), PARAM_DOUBLE3, v);
}

void orvSceneapi_oo::set_double(const std::string& name, double value) {
  scene_api->param(name.c_str(), PARAM_DOUBLE, &value);
}

void orvSceneapi_oo::set_float(const std::string& name, float value) {
  scene_api->param(name.c_str(), PARAM_FLOAT, &value);
}

void orvSceneapi_oo::set_int(const std::string& name, int value) {
  scene_api->param(name.c_str(), PARAM_INT, &value);
}

void orvSceneapi_oo::set_bool(const std::string& name, bool value) {
  // A bool travels as an int holding 0 or 1.
  const int v = value ? 1 : 0;
  scene_api->param(name.c_str(), PARAM_BOOL, &v);
}

// The interface reads matrices as consecutive runs of 16 doubles.
static_assert(sizeof(std::array<double, 16>) == sizeof(Matrix4x4),
              "a matrix must be 16 doubles without padding");

void orvSceneapi_oo::set_matrices(const std::string& name,
                                  const std::vector<std::array<double, 16>>& values) {
  // The ParamArray points into the caller's vector and is valid only during the param call.
  const ParamArray a = {values.data(), static_cast<int>(values.size())};
  // The array tag is the element type with PARAM_ARRAY added, which write_value strips again with
  // & ~PARAM_ARRAY.
  scene_api->param(name.c_str(), PARAM_MATRIX + PARAM_ARRAY, &a);
}

void orvSceneapi_oo::set_ints(const std::string& name, const std::vector<int>& values) {
  const ParamArray a = {values.data(), static_cast<int>(values.size())};
  scene_api->param(name.c_str(), PARAM_INT + PARAM_ARRAY, &a);
}

void orvSceneapi_oo::set_floats(const std::string& name, const std::vector<float>& values) {
  const ParamArray a = {values.data(), static_cast<int>(values.size())};
  scene_api->param(name.c_str(), PARAM_FLOAT + PARAM_ARRAY, &a);
}

void orvSceneapi_oo::set_doubles(const std::string& name, const std::vector<double>& values) {
  const ParamArray a = {values.data(), static_cast<int>(values.size())};
  scene_api->param(name.c_str(), PARAM_DOUBLE + PARAM_ARRAY, &a);
}

void orvSceneapi_oo::set_vec3fs(const std::string& name, const std::vector<float>& values) {
  // The count is in triples: ten floats give 10 / 3 = 3 triples, and the last float is not
  // written.
  const ParamArray a = {values.data(), static_cast<int>(values.size() / 3)};
  scene_api->param(name.c_str(), PARAM_FLOAT3 + PARAM_ARRAY, &a);
}

void orvSceneapi_oo::transform(const Matrix4x4& m) { transform(m, false); }

void orvSceneapi_oo::transform(const Matrix4x4& m, bool replace) {
  if (replace) {
    scene_api->set_transform(m);
  } else {
    scene_api->transform(m);
  }
}

// The value goes to the interface unchanged.
void orvSceneapi_oo::flags(unsigned value) { scene_api->flags(value); }

orvScene_api* orvSceneapi_oo::api() { return scene_api; }

}  // namespace orv
