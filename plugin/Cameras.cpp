#include "Cameras.h"

#include <cwchar>
#include <string>

#include "CreoPlugin.h"
#include "LightNode.h"
#include "Placement.h"
#include "orvSceneapi_oo.h"
#include "platform.h"

namespace {

// Bytes of a camera name, its terminator included.
constexpr std::size_t kCameraNameBytes = 128;

struct UnitFactor {
  const wchar_t* name;
  float factor;
};

const UnitFactor kUnitFactors[] = {
    {L"cm", 100.0f},  {L"ft", 3.28084f},   {L"in", 39.37008f},
    {L"mm", 1000.0f}, {L"mil", 39370.08f}, {L"micron", 1000000.0f},
};

// A saved view's name in the ANSI code page. A name whose conversion does not
// fit the camera's name buffer is cut to the longest leading part that does,
// so the buffer never overflows and no character is split.
std::string camera_name(const ProLine line) {
  const std::wstring wide(line, wcsnlen(line, PRO_LINE_SIZE));
  std::string name;
  for (std::size_t length = wide.size(); length > 0; --length) {
    if (platform::wide_to_ansi(wide.substr(0, length), name, kCameraNameBytes)) return name;
  }
  return std::string();
}

// A view's camera: its matrix keeps only the rotation (and scale) of the
// inverse view. A view whose matrix the host cannot give or that cannot be
// inverted gets the identity, so no camera carries an undefined matrix.
void write_camera(orv::orvSceneapi_oo* front, const std::string& name, ProMdl model, ProView view,
                  bool viewKnown) {
  Matrix4x4 matrix;
  ProMatrix host;
  if (!viewKnown || ProViewMatrixGet(model, view, host) != PRO_TK_NO_ERROR ||
      !invert_rigid_matrix(&host[0][0], matrix)) {
    copy_or_identity(nullptr, matrix);
  }
  matrix[12] = matrix[13] = matrix[14] = 0.0;
  orv::LightCamera camera(name);
  camera.set_position(0.0f, 0.0f, 2000.0f);
  camera.set_direction(0.0f, 0.0f, -1.0f);
  camera.set_up(0.0f, 1.0f, 0.0f);
  camera.set_matrix(matrix);
  camera.set_projection(1);
  front->write_node(&camera);
}

// Gives the host's array of view names back however the export ends.
struct ViewNames {
  ProLine* names = nullptr;
  ~ViewNames() {
    if (names != nullptr) ProArrayFree(reinterpret_cast<ProArray*>(&names));
  }
};

}  // namespace

float meter_scale_of_model(CreoPlugin*, ProMdl model) {
  ProUnitsystem system;
  ProUnititem unit;
  if (ProMdlPrincipalunitsystemGet(model, &system) != PRO_TK_NO_ERROR ||
      ProUnitsystemUnitGet(&system, PRO_UNITTYPE_LENGTH, &unit) != PRO_TK_NO_ERROR) {
    return 1.0f;
  }
  const std::wstring name(unit.name, wcsnlen(unit.name, PRO_NAME_SIZE));
  for (const UnitFactor& entry : kUnitFactors) {
    if (name == entry.name) return entry.factor;
  }
  return 1.0f;
}

void CreoPlugin::export_cameras(ProMdl* model) {
  if (model == nullptr || scene == nullptr || scene->api() == nullptr) return;
  write_camera(scene, "Current Creo camera", *model, nullptr, true);

  ViewNames list;
  int count = 0;
  if (ProViewNamesGet(*model, &list.names, nullptr, &count) != PRO_TK_NO_ERROR) return;
  for (int i = 0; i < count; ++i) {
    // A view the host cannot find by its listed name gets no matrix from
    // it: asking with no view would give the current view instead.
    ProView view = nullptr;
    const bool known = ProViewNameToView(*model, list.names[i], &view) == PRO_TK_NO_ERROR;
    write_camera(scene, camera_name(list.names[i]), *model, view, known);
  }
}
