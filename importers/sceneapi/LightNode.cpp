/*
 * Writes cameras and module load blocks into a scene through a front. Each node opens its block on
 * the front's scene interface, sets its parameters through the front, then closes the block. A
 * camera writes its projection, an environment shader captured as text and passed as the
 * reflection map, and its position, direction and up vectors, plus a transform only after
 * set_matrix. A module writes a load block under its name and leaves the options inside it to the
 * subclass.
 */
#include "LightNode.h"

#include <cstring>
#include <utility>

#include "orvSceneapi_oo.h"

namespace orv {

LightNode::~LightNode() {}

LightCamera::LightCamera(std::string name) : name(std::move(name)) {}

LightCamera::~LightCamera() {}

void LightCamera::reserved_1() {}

bool LightCamera::reserved_2() { return false; }

void LightCamera::set_position(float x, float y, float z) {
  position[0] = x;
  position[1] = y;
  position[2] = z;
}

void LightCamera::set_direction(float x, float y, float z) {
  direction[0] = x;
  direction[1] = y;
  direction[2] = z;
}

void LightCamera::set_up(float x, float y, float z) {
  up[0] = x;
  up[1] = y;
  up[2] = z;
}

void LightCamera::set_fov(float value) { fov = value; }

void LightCamera::set_matrix(const Matrix4x4& m) {
  // Only from here on does write() emit a transform; until then the zeroed matrix is never
  // written.
  std::memcpy(matrix, m, sizeof matrix);
  has_matrix = true;
}

void LightCamera::set_projection(int value) { projection = value; }

void LightCamera::write(orvSceneapi_oo* front) {
  orvScene_api* api = front->api();
  // A refused camera block still gets its parameters and end, as the
  // interface decides what to do with them.
  api->begin_camera(name.c_str());
  // Only the value 1 selects orthographic, and that branch writes no fov; 0, the default, and any
  // other value give perspective with fov.
  if (projection == 1) {
    front->set_string("projection", std::string("orthographic"));
  } else {
    front->set_string("projection", std::string("perspective"));
    front->set_float("fov", fov);
  }
  // The shader block opens and closes before the camera continues, and param receives the address
  // of the returned pointer.
  ShaderText* environment = write_environment(front);
  api->param("reflection map", PARAM_SHADER_TEXT, &environment);
  front->set_vec3d("position", position[0], position[1], position[2]);
  front->set_vec3d("direction", direction[0], direction[1], direction[2]);
  front->set_vec3d("up", up[0], up[1], up[2]);
  if (has_matrix) front->transform(matrix);
  api->end_camera();
}

ShaderText* LightCamera::write_environment(orvSceneapi_oo* front) {
  orvScene_api* api = front->api();
  api->begin_shader(nullptr, "orv_envmap");
  front->set_string("texture", std::string("startup.hdr"));
  front->set_int("format", 3);
  front->set_float("radius", 25.0f);
  // The capture is current while the shader is open; end_shader keeps it.
  ShaderText* text = api->current_shader_text();
  front->end_shader();
  return text;
}

LightModule::LightModule(std::string name) : name(std::move(name)) {}

LightModule::~LightModule() {}

void LightModule::reserved_1() {}

bool LightModule::reserved_2() { return false; }

void LightModule::write(orvSceneapi_oo* front) {
  orvScene_api* api = front->api();
  // write_options runs between begin_load and end_load, so every option the subclass sets lands
  // inside this module's block.
  api->begin_load(name.c_str());
  write_options(front);
  api->end_load();
}

DefaultRTModule::DefaultRTModule() : LightModule("orvrtopt.so") {}

void DefaultRTModule::write_options(orvSceneapi_oo* front) {
  // All eleven options are written on every call, defaults included, so the block always has the
  // same parameters whatever was set.
  front->set_bool("import_mode", import_mode);
  front->set_bool("import_merge_groups", import_merge_groups);
  front->set_bool("import_merge_objects", import_merge_objects);
  front->set_int("import_up_vector", import_up_vector);
  front->set_float("meter_scale", meter_scale);
  front->set_bool("import_keep_original", import_keep_original);
  front->set_bool("import_center_geometry", import_center_geometry);
  front->set_bool("import_snap_to_ground", import_snap_to_ground);
  front->set_bool("import_adjust_camera", import_adjust_camera);
  front->set_bool("import_adjust_environment", import_adjust_environment);
  front->set_bool("ext", ext);
}

}  // namespace orv
