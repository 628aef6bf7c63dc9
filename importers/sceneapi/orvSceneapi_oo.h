// Object-oriented front over one scene interface: typed setters, numbered
// shaders and ids, groups, transforms and scene nodes.
#ifndef ORV_SCENEAPI_OO_H
#define ORV_SCENEAPI_OO_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "orvScene_api.h"

namespace orv {

class LightFactory;
class LightNode;

class orvSceneapi_oo {
 public:
  // Takes the factory's interface; when there is one, writes the factory's
  // header, the banner and the version statement.
  explicit orvSceneapi_oo(LightFactory* factory);
  // Touches neither the interface nor the factory.
  virtual ~orvSceneapi_oo();

  orvSceneapi_oo(const orvSceneapi_oo&) = delete;
  orvSceneapi_oo& operator=(const orvSceneapi_oo&) = delete;

  virtual int init(orvScene_api* api);
  virtual int64_t new_id();
  virtual void write_node(LightNode* node);
  virtual void progress(const std::string& text, float fraction);
  virtual bool begin_group(const std::string& name);
  virtual void end_group();
  virtual int begin_shader(const std::string& type);
  virtual void end_shader();
  // Always throws std::invalid_argument: pass a std::string.
  virtual void set_string(const std::string& name, const char* value);
  virtual void set_string(const std::string& name, const std::string& value);
  virtual void set_vec3f(const std::string& name, float x, float y, float z);
  virtual void set_vec3d(const std::string& name, double x, double y, double z);
  virtual void set_double(const std::string& name, double value);
  virtual void set_float(const std::string& name, float value);
  virtual void set_int(const std::string& name, int value);
  virtual void set_bool(const std::string& name, bool value);
  virtual void set_matrices(const std::string& name,
                            const std::vector<std::array<double, 16>>& values);
  virtual void set_ints(const std::string& name, const std::vector<int>& values);
  virtual void set_floats(const std::string& name, const std::vector<float>& values);
  virtual void set_doubles(const std::string& name, const std::vector<double>& values);
  // x, y, z in turn; a trailing incomplete triple is dropped.
  virtual void set_vec3fs(const std::string& name, const std::vector<float>& values);
  virtual void transform(const Matrix4x4& m);
  // replace: set the transform instead of composing with it.
  virtual void transform(const Matrix4x4& m, bool replace);
  virtual void flags(unsigned value);
  // Null when the factory gave no interface; test before writing.
  virtual orvScene_api* api();

 private:
  orvScene_api* scene_api = nullptr;
  LightFactory* factory = nullptr;
  int shader_counter = 0;
  int id_counter = 0;
};

}  // namespace orv

#endif
