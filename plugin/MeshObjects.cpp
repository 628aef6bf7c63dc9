/*
 * Writes a solid's own geometry into the scene as "triangles" objects. Surfaces are grouped by
 * material, and each group is tessellated into the plug-in's shared mesh buffers and written as
 * one object; faceted geometry becomes a single object. export_model_geometry collects the
 * geometry, runs export_surfaces and/or export_facets, then empties the mesh buffers and the trim
 * and edge buffers. Each writer opens a group named by `name`, writes objects only when `include`
 * is set, and then writes animation and the placement transform before closing that group.
 */
#include "MeshObjects.h"

#include <cstring>
#include <map>
#include <vector>

#include "Tessellation.h"
#include "orvSceneapi_oo.h"

namespace {

constexpr unsigned kIncludedFlags = 0x400;
constexpr unsigned kMaterialGroupFlags = 0x10400;

// The solid's name as the narrow text that names its objects and materials.
std::string narrow_model_name(ProSolid solid) {
  // The conversion is bounded by PRO_PATH_SIZE on both buffers, so a long name is cut rather than
  // overrun.
  ProName wide = {};
  ProMdlNameGet(solid, wide);
  char narrow[PRO_PATH_SIZE] = {};
  ProWstringToString(narrow, wide, PRO_PATH_SIZE);
  return narrow;
}

// One "triangles" object over the plug-in's mesh buffers, handed over as
// arrays without copies.
void write_mesh_object(CreoPlugin& plugin, orvScene_api* api, const std::string& modelName,
                       const SurfaceMaterial& material, bool withUv) {
  api->begin_object(modelName.c_str(), true);
  api->begin_geometry("triangles");
  // The buffer holds x, y, z floats, so the count is a third of its size: nine floats give three
  // vertices.
  const ParamArray vertices{plugin.vertexBuffer.data(),
                            static_cast<int>(plugin.vertexBuffer.size() / 3)};
  api->param("vertices", PARAM_FLOAT3 | PARAM_ARRAY, &vertices);
  if (!plugin.normalBuffer.empty()) {
    const ParamArray normals{plugin.normalBuffer.data(),
                             static_cast<int>(plugin.normalBuffer.size() / 3)};
    api->param("normals", PARAM_FLOAT3 | PARAM_ARRAY, &normals);
  }
  if (withUv && !plugin.uvBuffer.empty()) {
    // Unlike vertices and normals, this count is the number of floats, not of groups.
    const ParamArray uv{plugin.uvBuffer.data(), static_cast<int>(plugin.uvBuffer.size())};
    api->param("uv_tex", PARAM_FLOAT | PARAM_ARRAY, &uv);
  }
  const ParamArray triangles{plugin.indexBuffer.data(),
                             static_cast<int>(plugin.indexBuffer.size())};
  api->param("triangles", PARAM_INT | PARAM_ARRAY, &triangles);
  api->end_geometry();
  // The material is written inside the object, after the geometry and before the object closes.
  plugin.write_material(modelName, material);
  api->end_object();
}

// The solid's tessellation input and interface data, given back to the host
// however the solid's writing ends.
struct SolidResources {
  // Both are null until acquired, so the destructor frees only what was actually obtained.
  ProSurfaceTessellationInput input = nullptr;
  ProIntfData* intfData = nullptr;
  SolidResources() = default;
  SolidResources(const SolidResources&) = delete;
  SolidResources& operator=(const SolidResources&) = delete;
  ~SolidResources() {
    release_interface_data();
    if (input != nullptr) ProSurfacetessellationinputFree(input);
  }
  void release_interface_data() {
    if (intfData != nullptr) ProIntfDataFree(intfData);
    // Nulling after the free lets the destructor run afterwards without freeing the data a second
    // time.
    intfData = nullptr;
  }
};

void clear_mesh_buffers(CreoPlugin& plugin) {
  plugin.vertexBuffer.clear();
  plugin.normalBuffer.clear();
  plugin.uvBuffer.clear();
  plugin.indexBuffer.clear();
}

// Reads one facet's three corners and its normal; false, with nothing
// appended, when the host cannot give them all.
bool append_facet(CreoPlugin& plugin, ProFacet facet, int& counter) {
  ProFacetvertex* vertices = nullptr;
  // When the query itself fails there is no array to free, so the function returns before
  // ProFacetverticesFree.
  if (ProFacetVerticesGet(facet, &vertices) != PRO_TK_NO_ERROR || vertices == nullptr) {
    return false;
  }
  int count = 0;
  bool complete = ProArraySizeGet(vertices, &count) == PRO_TK_NO_ERROR && count >= 3;
  ProVector normal = {};
  Pro3dPnt points[3] = {};
  complete = complete && ProFacetNormalGet(facet, normal) == PRO_TK_NO_ERROR;
  // Only the first three corners are read, even when the host gives more; the loop stops at the
  // first failed point query.
  for (int k = 0; k < 3 && complete; ++k) {
    complete = ProFacetvertexPointGet(vertices[k], points[k]) == PRO_TK_NO_ERROR;
  }
  ProFacetverticesFree(vertices);
  if (!complete) return false;
  // The facet normal is repeated for each corner, so the facet is shaded flat. Indices run
  // consecutively: the first facet gets 0, 1, 2 and the next gets 3, 4, 5.
  for (const Pro3dPnt& p : points) {
    for (int c = 0; c < 3; ++c) {
      plugin.vertexBuffer.push_back(static_cast<float>(p[c]));
      plugin.normalBuffer.push_back(static_cast<float>(normal[c]));
    }
    plugin.indexBuffer.push_back(counter++);
  }
  return true;
}

}  // namespace

void CreoPlugin::export_model_geometry(ProSolid solid, const ProAsmcomppath& path,
                                       const ProAsmcomppath& placementPath, const std::string& name,
                                       const Matrix4x4 placement, bool include) {
  // Without a scene API nothing is collected, and the buffers are left as they are.
  if (scene == nullptr || scene->api() == nullptr) return;
  const GeometryCollector collector = collect_model_geometry(solid);
  if (!collector.surfaces.empty()) {
    export_surfaces(collector.surfaceIds, collector.surfaces, solid, path, placementPath, name,
                    placement, include);
  }
  if (!collector.facets.empty()) {
    export_facets(collector.facets, solid, path, placementPath, name, placement, include);
  }
  // The buffers are shared plug-in state, so they are emptied here to keep this solid's data out
  // of the next solid's objects.
  clear_mesh_buffers(*this);
  trim_nedges.clear();
  trim_inside.clear();
  edge_order.clear();
  edge_nknots.clear();
  edge_min.clear();
  edge_max.clear();
  edge_knot.clear();
  edge_uvw.clear();
}

void CreoPlugin::export_surfaces(const std::set<int>& surfaceIds,
                                 const std::vector<ProSurface>& surfaces, ProSolid solid,
                                 const ProAsmcomppath& path, const ProAsmcomppath& placementPath,
                                 const std::string& name, const Matrix4x4 placement, bool include) {
  orvScene_api* api = scene != nullptr ? scene->api() : nullptr;
  if (api == nullptr) return;
  const std::string modelName = narrow_model_name(solid);

  // The tessellation input and interface data are freed by `held` on every exit path from this
  // function.
  SolidResources held;
  held.input = make_tessellation_input(solid, pluginSettings.tessellationQuality);
  ProModelitem solidItem{};
  ProMdlToModelitem(solid, &solidItem);
  ProSurfaceAppearanceProps solidAppearance;
  ProSurfaceTextureProps solidTexture;
  std::memset(static_cast<void*>(&solidAppearance), 0, sizeof(solidAppearance));
  std::memset(static_cast<void*>(&solidTexture), 0, sizeof(solidTexture));
  const bool hasAppearance =
      ProSurfaceAppearancepropsGet(&solidItem, &solidAppearance) == PRO_TK_NO_ERROR;
  const bool hasTexture = ProSurfaceTexturepropsGet(&solidItem, &solidTexture) == PRO_TK_NO_ERROR;

  scene->begin_group(name);
  if (include) {
    api->flags(kIncludedFlags);
    const bool nurbs = pluginSettings.includeNURBS;
    EdgeIndexMap edgeIndex;
    SurfaceMatchMap matches;
    if (nurbs) {
      prepare_interface_data(solid, &held.intfData, surfaceIds, surfaces, edgeIndex, matches);
    }

    // The map orders its keys with SurfaceMaterial's operator<, so surfaces whose materials
    // compare equal share one group, and groups are written in that order. Each group stores
    // indices into `surfaces`.
    std::map<SurfaceMaterial, std::vector<int>> materialGroups;
    std::set<int> ids;
    for (std::size_t i = 0; i < surfaces.size(); ++i) {
      int id = 0;
      ProSurfaceIdGet(surfaces[i], &id);
      ProGeomitem item{};
      ProSurfaceToGeomitem(solid, surfaces[i], &item);
      const SurfaceMaterial material = material_of_surface(
          &item, hasAppearance ? &solidAppearance : nullptr, hasTexture ? &solidTexture : nullptr);
      materialGroups[material].push_back(static_cast<int>(i));
      // Only the NURBS objects look the surfaces up by id.
      if (nurbs) ids.insert(id);
    }

    for (const auto& [material, members] : materialGroups) {
      if (nurbs) {
        scene->begin_group(modelName);
        api->flags(kMaterialGroupFlags);
      }
      // Each group starts from empty buffers, so an object holds only its own group's triangles,
      // and indexOffset restarts at zero with them.
      clear_mesh_buffers(*this);
      int indexOffset = 0;
      for (int index : members) {
        tessellate_surface(surfaces[static_cast<std::size_t>(index)], material, solid, modelName,
                           held.intfData, edgeIndex, ids, held.input, indexOffset, matches);
      }
      // A group that yields no triangles writes no mesh object, but in NURBS mode its group is
      // still opened and closed.
      if (!vertexBuffer.empty() && !indexBuffer.empty()) {
        write_mesh_object(*this, api, modelName, material, true);
      }
      if (nurbs) api->end_group();
    }
    // The interface data is released only after every group has used it.
    held.release_interface_data();
  }
  // The input is freed before the animation and transform are written; nulling it keeps the
  // destructor from freeing it again.
  if (held.input != nullptr) ProSurfacetessellationinputFree(held.input);
  held.input = nullptr;
  write_animation(path, placementPath, name);
  api->transform(placement);
  scene->end_group();
}

void CreoPlugin::export_facets(const std::vector<ProFacet>& facets, ProSolid solid,
                               const ProAsmcomppath& path, const ProAsmcomppath& placementPath,
                               const std::string& name, const Matrix4x4 placement, bool include) {
  orvScene_api* api = scene != nullptr ? scene->api() : nullptr;
  if (api == nullptr) return;
  const std::string modelName = narrow_model_name(solid);
  ProModelitem solidItem{};
  ProMdlToModelitem(solid, &solidItem);
  ProSurfaceAppearanceProps solidAppearance;
  std::memset(static_cast<void*>(&solidAppearance), 0, sizeof(solidAppearance));
  const bool hasAppearance =
      ProSurfaceAppearancepropsGet(&solidItem, &solidAppearance) == PRO_TK_NO_ERROR;

  scene->begin_group(name);
  if (include) {
    api->flags(kIncludedFlags);
    const SurfaceMaterial material =
        material_of_surface(nullptr, hasAppearance ? &solidAppearance : nullptr, nullptr);
    clear_mesh_buffers(*this);
    int counter = 0;
    // A facet the host cannot give whole (a failed query, fewer than three
    // corners) is left out, so every facet written has its three corners.
    for (ProFacet facet : facets) append_facet(*this, facet, counter);
    if (!vertexBuffer.empty() && !indexBuffer.empty()) {
      write_mesh_object(*this, api, modelName, material, false);
    }
  }
  write_animation(path, placementPath, name);
  api->transform(placement);
  scene->end_group();
}
