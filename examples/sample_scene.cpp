// Writes a small sample scene (import options, a group with a camera and one
// triangle object) through the scene library, to the path given on the
// command line ("-" for standard output).
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "LightFileFactory.h"
#include "LightNode.h"
#include "orvSceneapi_oo.h"

namespace {

void write_sample(orv::orvSceneapi_oo& scene) {
  orv::DefaultRTModule options;
  options.set_meter_scale(0.001f);  // millimetres
  scene.write_node(&options);

  scene.begin_group("sample");
  orv::LightCamera camera("Sample camera");
  camera.set_position(0.5f, 0.5f, 3.0f);
  camera.set_direction(0, 0, -1);
  camera.set_up(0, 1, 0);
  camera.set_fov(45);
  scene.write_node(&camera);

  orvScene_api* api = scene.api();
  const std::vector<float> vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const std::vector<float> normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
  const std::vector<float> uv = {0, 0, 1, 0, 0, 1};
  const std::vector<int> triangles = {0, 1, 2};
  api->begin_object("triangle", true);
  api->begin_geometry("triangles");
  scene.set_vec3fs("vertices", vertices);
  scene.set_vec3fs("normals", normals);
  scene.set_floats("uv_tex", uv);
  scene.set_ints("triangles", triangles);
  api->end_geometry();
  api->begin_material("triangle", true);
  api->begin_shader(nullptr, "orv_diffuse");
  const float red[3] = {0.8f, 0.1f, 0.1f};
  api->param("diffuse", PARAM_FLOAT3, red);
  api->end_shader();
  api->shader_text(0, api->current_shader_text());
  api->end_material();
  api->end_object();
  scene.end_group();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <scene file, or - for standard output>\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  try {
    orv::LightFileFactory factory(path);
    {
      orv::orvSceneapi_oo scene(&factory);
      write_sample(scene);
    }
    // Closing explicitly is the way to learn that the file is complete.
    factory.close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sample_scene: %s\n", e.what());
    return 1;
  }
  return 0;
}
