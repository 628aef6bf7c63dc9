// Scene nodes: self-contained pieces of a scene that write themselves
// through a front.
#ifndef ORV_LIGHT_NODE_H
#define ORV_LIGHT_NODE_H

#include <string>

#include "orvScene_api.h"

namespace orv {

class orvSceneapi_oo;

class LightNode {
 public:
  // Called by orvSceneapi_oo::write_node; writing leaves the node unchanged.
  virtual void write(orvSceneapi_oo* front) = 0;
  virtual void reserved_1() = 0;
  virtual bool reserved_2() = 0;
  virtual ~LightNode();
};

class LightCamera : public LightNode {
 public:
  explicit LightCamera(std::string name);

  void write(orvSceneapi_oo* front) override;
  void reserved_1() override;
  bool reserved_2() override;
  ~LightCamera() override;
  // Writes a fresh "orv_envmap" shader and returns its captured text, which
  // belongs to the scene interface.
  virtual ShaderText* write_environment(orvSceneapi_oo* front);

  // Floats are widened exactly to doubles.
  void set_position(float x, float y, float z);
  void set_direction(float x, float y, float z);
  void set_up(float x, float y, float z);
  void set_fov(float value);
  void set_matrix(const Matrix4x4& m);
  // 1: orthographic; anything else: perspective.
  void set_projection(int value);

 private:
  std::string name;
  double position[3] = {0, 0, 0};
  double direction[3] = {0, 0, -1};
  double up[3] = {0, 1, 0};
  float fov = 60;
  bool has_matrix = false;
  Matrix4x4 matrix = {};
  int projection = 0;
};

// A "load" block naming a renderer module, holding its options.
class LightModule : public LightNode {
 public:
  explicit LightModule(std::string name);

  void write(orvSceneapi_oo* front) override;
  void reserved_1() override;
  bool reserved_2() override;
  ~LightModule() override;
  virtual void write_options(orvSceneapi_oo* front) = 0;

 private:
  std::string name;
};

// Import options of the module "orvrtopt.so".
class DefaultRTModule : public LightModule {
 public:
  DefaultRTModule();

  void write_options(orvSceneapi_oo* front) override;

  void set_import_mode(bool value) { import_mode = value; }
  void set_import_merge_groups(bool value) { import_merge_groups = value; }
  void set_import_merge_objects(bool value) { import_merge_objects = value; }
  void set_import_up_vector(int value) { import_up_vector = value; }
  void set_meter_scale(float value) { meter_scale = value; }
  void set_import_keep_original(bool value) { import_keep_original = value; }
  void set_import_snap_to_ground(bool value) { import_snap_to_ground = value; }
  void set_import_adjust_camera(bool value) { import_adjust_camera = value; }
  void set_import_adjust_environment(bool value) { import_adjust_environment = value; }
  void set_ext(bool value) { ext = value; }

 private:
  bool import_mode = true;
  bool import_merge_groups = true;
  bool import_merge_objects = true;
  int import_up_vector = 0;
  float meter_scale = 1.0f;
  bool import_keep_original = false;
  // Has no setter: geometry is always centred on import.
  bool import_center_geometry = true;
  bool import_snap_to_ground = false;
  bool import_adjust_camera = true;
  bool import_adjust_environment = true;
  bool ext = true;
};

}  // namespace orv

#endif
