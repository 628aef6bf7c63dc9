#include "Animation.h"

#include <climits>

#include "FrameFile.h"
#include "Placement.h"
#include "orvSceneapi_oo.h"

namespace {

// i frames of step milliseconds, in single precision, truncated toward zero;
// a time beyond the int range is held at its largest value.
int frame_time(int i, float step) {
  const float time = static_cast<float>(i) * step;
  if (time >= 2147483648.0f) return INT_MAX;
  return static_cast<int>(time);
}

}  // namespace

void CreoPlugin::read_fra_file(FILE* file) {
  if (file == nullptr) return;
  read_frame_file(file, animationTracks, frameCount);
}

void CreoPlugin::write_animation(const ProAsmcomppath& path, const ProAsmcomppath& placementPath,
                                 const std::string& name) {
  const auto track = animationTracks.find(path);
  if (track == animationTracks.end()) return;
  orvScene_api* api = scene != nullptr ? scene->api() : nullptr;
  if (api == nullptr) return;

  // A key is the component's placement in its parent for that frame; the
  // group already carries the placement it has now, which is taken back out,
  // so a component at rest gets the identity. A placement the host cannot
  // give or that cannot be inverted leaves the keys as they are.
  ProAsmcomppath placement = placementPath;
  ProMatrix host;
  Matrix4x4 inverse;
  if (ProAsmcomppathTrfGet(&placement, PRO_B_TRUE, host) != PRO_TK_NO_ERROR ||
      !invert_rigid_matrix(&host[0][0], inverse)) {
    copy_or_identity(nullptr, inverse);
  }

  const float rate = 1.0f / static_cast<float>(framesPerSecond);
  api->begin_animation("fbx_animation", name.c_str());
  const int startTime = 0;
  api->param("start_time", PARAM_INT, &startTime);
  const float duration = static_cast<float>(frameCount) * rate;
  api->param("duration", PARAM_FLOAT, &duration);
  api->param("folder", PARAM_STRING, "Creo animation");

  api->begin_array("matrices");
  for (const std::array<double, 16>& key : track->second) {
    Matrix4x4 relative;
    multiply_matrices(key.data(), relative, inverse);
    api->array_value(PARAM_MATRIX, relative);
  }
  api->end_array();

  api->begin_array("timestamps");
  const float step = rate * 1000.0f;
  for (int i = 0; i < frameCount; ++i) {
    const int time = frame_time(i, step);
    api->array_value(PARAM_INT, &time);
  }
  api->end_array();
  api->end_animation();
}
