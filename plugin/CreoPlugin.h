// The plug-in's single object: all of its state between host callbacks.
#ifndef BRELVIN_CREO_PLUGIN_H
#define BRELVIN_CREO_PLUGIN_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ComponentPath.h"
#include "Materials.h"
#include "NurbsSurfaces.h"
#include "PluginSettings.h"
#include "ProToolkit.h"
#include "orvScene_api.h"

namespace orv {
class orvSceneapi_oo;
}
struct VisitContext;

// One placement per frame, 16 doubles in the layout of Matrix4x4.
using AnimationTrack = std::list<std::array<double, 16>>;

// Members are public: the host's C callbacks, which get no object, reach
// the state through thePlugin.
class CreoPlugin {
 public:
  CreoPlugin();
  ~CreoPlugin();
  CreoPlugin(const CreoPlugin&) = delete;
  CreoPlugin& operator=(const CreoPlugin&) = delete;

  // Settings file.
  void load_settings();
  void save_settings();
  PluginSettings settings() const { return pluginSettings; }
  void set_export_path(const wchar_t* path);
  void set_fra_path(const wchar_t* path);

  // Settings changed by the dialogs and commands.
  void set_tessellation_quality(float quality);
  void restore_tessellation_quality();
  void set_up_axis(int axis);
  void set_selection_mode(bool manual);
  void set_include_nurbs(bool include);
  void set_separate_materials(bool separate);
  void set_prompt_for_mechanism(bool prompt);

  bool is_updating() const { return updating; }
  bool is_manual_selection() const { return pluginSettings.selectionMode == 1; }
  void selections(ProSelection*& selected, int& count) const {
    selected = picks;
    count = pickCount;
  }

  // Gives every stored stamp back to the host and empties the map; the
  // stamps then describe no renderer.
  void clear_version_stamps();
  // The renderer confirmed a request's scene: the stamps that the request
  // recorded for it (taken out of sent) now say what that renderer holds,
  // on top of the earlier ones, or in their place for a new scene there.
  void keep_sent_stamps(VersionStampMap& sent, bool newScene, std::optional<std::int64_t> renderer);

  // Each member below is defined in the source of its concern, named in
  // the comment above it.

  // Cameras.cpp: the current view and the saved views as cameras.
  void export_cameras(ProMdl* model);

  // Materials.cpp: one material block with its shaders.
  void write_material(const std::string& modelName, const SurfaceMaterial& material);

  // Tessellation.cpp: one surface's triangles appended to the mesh buffers,
  // then its NURBS objects when they are asked for.
  void tessellate_surface(ProSurface surface, const SurfaceMaterial& material, ProSolid solid,
                          const std::string& modelName, ProIntfData* intfData,
                          const EdgeIndexMap& edgeIndex, const std::set<int>& surfaceIds,
                          ProSurfaceTessellationInput input, int& indexOffset,
                          const SurfaceMatchMap& matches);

  // MeshObjects.cpp: a solid's own geometry as its group(s).
  void export_model_geometry(ProSolid solid, const ProAsmcomppath& path,
                             const ProAsmcomppath& placementPath, const std::string& name,
                             const Matrix4x4 placement, bool include);
  void export_surfaces(const std::set<int>& surfaceIds, const std::vector<ProSurface>& surfaces,
                       ProSolid solid, const ProAsmcomppath& path,
                       const ProAsmcomppath& placementPath, const std::string& name,
                       const Matrix4x4 placement, bool include);
  void export_facets(const std::vector<ProFacet>& facets, ProSolid solid,
                     const ProAsmcomppath& path, const ProAsmcomppath& placementPath,
                     const std::string& name, const Matrix4x4 placement, bool include);

  // Animation.cpp: frame file in, animation blocks out.
  void read_fra_file(FILE* file);
  void write_animation(const ProAsmcomppath& path, const ProAsmcomppath& placementPath,
                       const std::string& name);

  // NurbsSurfaces.cpp: the surface parameters of a "nurbs" geometry.
  void write_nurbs_surface(ProSurfacedata* intfSurface);
  // TrimLoops.cpp: the trim arrays of a "nurbs" geometry.
  void write_trims();

  // Traversal.cpp: cameras, components and the top model's own geometry.
  void export_top_model(ProMdl* model, int mode, VisitContext* context, std::string modelName);

  // Requests.cpp: the three requests.
  void export_to_file();
  void render_live();
  void update_live();

  // SettingsDialog.cpp and AnimationDialog.cpp.
  bool show_settings_dialog();
  bool show_animation_dialog();

  // Commands.cpp: the six commands with their icons and texts; the icons of
  // the two selection commands for the selection mode.
  void register_commands();
  void show_selection_mode();

  // Mesh of the surface being tessellated.
  std::vector<float> vertexBuffer;
  std::vector<float> normalBuffer;
  std::vector<float> uvBuffer;
  std::vector<int> indexBuffer;
  // Trim arrays of the NURBS surface being built.
  std::vector<int> trim_nedges;
  std::vector<int> trim_inside;
  std::vector<int> edge_order;
  std::vector<int> edge_nknots;
  std::vector<double> edge_min;
  std::vector<double> edge_max;
  std::vector<double> edge_knot;
  std::vector<double> edge_uvw;

  ProCmdId renderCommand = nullptr;
  ProCmdId exportCommand = nullptr;
  ProCmdId settingsCommand = nullptr;
  ProCmdId updateCommand = nullptr;
  ProCmdId manualSelectionCommand = nullptr;
  ProCmdId automaticSelectionCommand = nullptr;

  // Stamps of the geometry that the renderer stampsRenderer confirmed, by
  // component occurrence; the stamps are the plug-in's to free.
  std::map<ProAsmcomppath, ProVerstamp, ComponentPathLess> versionStamps;
  // The process of the renderer that versionStamps describe; none when it is
  // not known (none confirmed yet, or reached through the registry's ports).
  std::optional<std::int64_t> stampsRenderer;
  // Front of the running request, which owns it; null outside a request.
  orv::orvSceneapi_oo* scene = nullptr;
  double previousQuality = 0.0;
  std::map<ProAsmcomppath, AnimationTrack, ComponentPathLess> animationTracks;
  int frameCount = 0;
  bool updating = false;
  // Picks for a manual Update; the host owns the array.
  ProSelection* picks = nullptr;
  int pickCount = 0;
  int framesPerSecond = 25;
  float meterScale = 1.0f;
  PluginSettings pluginSettings;
  // Why the last Export left no complete scene file; empty when it wrote one
  // or wrote nothing by design (cancelled, no model).
  std::string exportFailure;
  // Whether the last Export put a complete scene file in place.
  bool exportWritten = false;
};

// The single plug-in object; null until the start function or the first
// callback creates it, null again after the stop function.
extern CreoPlugin* thePlugin;

// thePlugin, created first when it is null.
CreoPlugin* obtain_plugin();

#endif
