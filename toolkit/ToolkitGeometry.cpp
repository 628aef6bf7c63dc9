// Toolkit calls on surfaces, quilts, contours, edges, facets, outlines,
// tessellation, appearances and textures.
#include "HostSessionImpl.h"

#include "platform.h"

#include <cmath>
#include <cstring>

using namespace host;

namespace {

// Kind tags for session-held records: a handle handed out under one tag is only found or released
// under that same tag, so each Alloc/Free pair and each lookup must pass the matching constant.
constexpr const char* kTessInput = "tessellation input";
constexpr const char* kTessellation = "tessellation";
constexpr const char* kFacetVertices = "facet vertices";

// Runs filter and action over items the way every host visit does.
template <class Item, class Action, class Filter>
ProError visit_items(const std::vector<Item>& items, Action action, Filter filter,
                     ProAppData data) {
  // The filter is optional; PRO_TK_CONTINUE from it skips the item, and any other code besides
  // PRO_TK_NO_ERROR from the filter or the action stops the walk and is returned as is. The action
  // always receives PRO_TK_NO_ERROR as its status, and an empty list returns PRO_TK_NO_ERROR
  // without calling anything.
  for (Item item : items) {
    if (filter) {
      const ProError rc = filter(item, data);
      if (rc == PRO_TK_CONTINUE) continue;
      if (rc != PRO_TK_NO_ERROR) return rc;
    }
    const ProError rc = action(item, PRO_TK_NO_ERROR, data);
    if (rc != PRO_TK_NO_ERROR) return rc;
  }
  return PRO_TK_NO_ERROR;
}

// A null item selects the session-wide appearance kept for calls without an item, or null when
// none is set.
const Appearance* appearance_of(HostSession& s, const ProModelitem* item) {
  if (!item)
    return HostSessionAccess::noItemAppearance(s) ? &*HostSessionAccess::noItemAppearance(s)
                                                  : nullptr;
  // Items whose owner is not a model known to this session yield no appearance rather than an
  // error, so callers report PRO_TK_E_NOT_FOUND.
  if (!s.impl().isModel(item->owner)) return nullptr;
  if (item->type == PRO_TYPE_SURFACE) {
    const ProSurfaceHandle* surface = item->owner->surface(item->id);
    // A surface without its own appearance does not fall back to the model's appearance; it simply
    // has none.
    return surface && surface->appearance ? &*surface->appearance : nullptr;
  }
  if (item->type == PRO_TYPE_PART || item->type == PRO_TYPE_ASSEMBLY) {
    return item->owner->appearance ? &*item->owner->appearance : nullptr;
  }
  return nullptr;
}

}  // namespace

// ---- surfaces and quilts

ProError ProSolidSurfaceVisit(ProSolid solid, ProSurfaceVisitAction action,
                              ProSurfaceFilterAction filter, ProAppData data) {
  SESSION_OR_FAIL(s);
  // The action is required and the filter may be null; visit_items handles the null filter.
  if (!s->impl().isModel(solid) || !action) return PRO_TK_BAD_INPUTS;
  std::vector<ProSurface> items;
  items.reserve(solid->surfaces.size());
  for (ProSurfaceHandle& surface : solid->surfaces) {
    // Surfaces that belong to a quilt (quiltId >= 0) are left out unless solidVisitToo is set; for
    // example quiltId -1 is always listed, quiltId 3 only with the flag.
    if (surface.quiltId < 0 || surface.solidVisitToo) items.push_back(&surface);
  }
  return visit_items(items, action, filter, data);
}

ProError ProSolidQuiltVisit(ProSolid solid, ProQuiltVisitAction action, ProQuiltFilterAction filter,
                            ProAppData data) {
  SESSION_OR_FAIL(s);
  if (!s->impl().isModel(solid) || !action) return PRO_TK_BAD_INPUTS;
  std::vector<ProQuilt> items;
  for (ProQuiltHandle& q : solid->quilts) items.push_back(&q);
  return visit_items(items, action, filter, data);
}

ProError ProQuiltSurfaceVisit(ProQuilt quilt, ProSurfaceVisitAction action,
                              ProSurfaceFilterAction filter, ProAppData data) {
  SESSION_OR_FAIL(s);
  // Only null checks are made here; the quilt's owner is not checked against the session's models.
  if (!quilt || !action) return PRO_TK_BAD_INPUTS;
  return visit_items(quilt->surfaces, action, filter, data);
}

ProError ProSurfaceIdGet(ProSurface surface, int* id) {
  SESSION_OR_FAIL(s);
  if (!surface || !id) return PRO_TK_BAD_INPUTS;
  *id = surface->id;
  return PRO_TK_NO_ERROR;
}

ProError ProSurfaceToGeomitem(ProSolid solid, ProSurface surface, ProGeomitem* item) {
  SESSION_OR_FAIL(s);
  // The surface must belong to the given solid, checked by comparing its model pointer, so a
  // surface from another model is rejected.
  if (!surface || !item || !s->impl().isModel(solid) || surface->model != solid) {
    return PRO_TK_BAD_INPUTS;
  }
  *item = ProGeomitem{PRO_TYPE_SURFACE, surface->id, solid};
  return PRO_TK_NO_ERROR;
}

ProError ProQuiltToGeomitem(ProSolid solid, ProQuilt quilt, ProGeomitem* item) {
  SESSION_OR_FAIL(s);
  if (!quilt || !item || !s->impl().isModel(solid) || quilt->model != solid) {
    return PRO_TK_BAD_INPUTS;
  }
  *item = ProGeomitem{PRO_TYPE_QUILT, quilt->id, solid};
  return PRO_TK_NO_ERROR;
}

ProError ProQuiltIdGet(ProQuilt quilt, int* id) {
  SESSION_OR_FAIL(s);
  if (!quilt || !id) return PRO_TK_BAD_INPUTS;
  *id = quilt->id;
  return PRO_TK_NO_ERROR;
}

ProError ProQuiltIsBackupgeometry(ProQuilt quilt, ProBoolean* is_backup) {
  SESSION_OR_FAIL(s);
  if (!quilt || !is_backup) return PRO_TK_BAD_INPUTS;
  *is_backup = quilt->backup ? PRO_B_TRUE : PRO_B_FALSE;
  return PRO_TK_NO_ERROR;
}

ProError ProGeomitemFeatureGet(ProGeomitem* item, ProFeature* feature) {
  SESSION_OR_FAIL(s);
  if (!item || !feature || !s->impl().isModel(item->owner)) return PRO_TK_BAD_INPUTS;
  int featureId = 0;
  if (item->type == PRO_TYPE_SURFACE) {
    const ProSurfaceHandle* surface = item->owner->surface(item->id);
    // An id that no longer resolves in the owner gives PRO_TK_E_NOT_FOUND, while an unsupported
    // item type gives PRO_TK_BAD_INPUTS.
    if (!surface) return PRO_TK_E_NOT_FOUND;
    featureId = surface->featureId;
  } else if (item->type == PRO_TYPE_QUILT) {
    const ProQuiltHandle* quilt = item->owner->quilt(item->id);
    if (!quilt) return PRO_TK_E_NOT_FOUND;
    featureId = quilt->featureId;
  } else {
    return PRO_TK_BAD_INPUTS;
  }
  *feature = ProFeature{PRO_TYPE_FEATURE, featureId, item->owner};
  return PRO_TK_NO_ERROR;
}

ProError ProGeomitemIsInactive(ProGeomitem* item, ProBoolean* inactive) {
  SESSION_OR_FAIL(s);
  if (!item || !inactive || !s->impl().isModel(item->owner)) return PRO_TK_BAD_INPUTS;
  bool value = false;
  int featureId = 0;
  if (item->type == PRO_TYPE_SURFACE) {
    const ProSurfaceHandle* surface = item->owner->surface(item->id);
    if (!surface) return PRO_TK_E_NOT_FOUND;
    value = surface->inactive;
    featureId = surface->featureId;
  } else if (item->type == PRO_TYPE_QUILT) {
    const ProQuiltHandle* quilt = item->owner->quilt(item->id);
    if (!quilt) return PRO_TK_E_NOT_FOUND;
    value = quilt->inactive;
    featureId = quilt->featureId;
  } else {
    return PRO_TK_BAD_INPUTS;
  }
  // The feature may be absent; then only the item's own flag counts. The result is true when
  // either the item is inactive or its feature has geometryInactive set.
  const Feature* f = item->owner->feature(featureId);
  *inactive = value || (f && f->geometryInactive) ? PRO_B_TRUE : PRO_B_FALSE;
  return PRO_TK_NO_ERROR;
}

ProError ProSolidOutlineGet(ProSolid solid, ProOutline outline) {
  SESSION_OR_FAIL(s);
  if (!s->impl().isModel(solid) || !outline) return PRO_TK_BAD_INPUTS;
  // A forced failure flag is checked before any outline is computed.
  if (solid->outlineFails) return PRO_TK_GENERAL_ERROR;
  const auto box = solid->computedOutline();
  // computedOutline may hold nothing, for example when there is no geometry; then the outline
  // array is left untouched.
  if (!box) return PRO_TK_E_NOT_FOUND;
  // Copies two corner points of three coordinates each, in the order computedOutline gives them.
  for (int k = 0; k < 2; ++k) {
    for (int c = 0; c < 3; ++c) outline[k][c] = (*box)[k][c];
  }
  return PRO_TK_NO_ERROR;
}

// ---- contours and edges

ProError ProSurfaceContourVisit(ProSurface surface, ProContourVisitAction action,
                                ProContourFilterAction filter, ProAppData data) {
  SESSION_OR_FAIL(s);
  if (!surface || !action) return PRO_TK_BAD_INPUTS;
  std::vector<ProContour> items;
  for (ProContourHandle& c : surface->contours) items.push_back(&c);
  return visit_items(items, action, filter, data);
}

ProError ProContourEdgeVisit(ProSurface surface, ProContour contour, ProEdgeVisitAction action,
                             ProEdgeFilterAction filter, ProAppData data) {
  SESSION_OR_FAIL(s);
  // The contour must belong to the given surface; a contour passed with another surface is
  // rejected.
  if (!surface || !contour || !action || contour->surface != surface) return PRO_TK_BAD_INPUTS;
  std::vector<ProEdge> items;
  // Edge ids the model cannot resolve are skipped silently, so the action may see fewer edges than
  // the contour lists.
  for (int id : contour->edgeIds) {
    if (ProEdgeHandle* e = surface->model->edge(id)) items.push_back(e);
  }
  return visit_items(items, action, filter, data);
}

ProError ProContourTraversalGet(ProContour contour, ProContourTraversal* traversal) {
  SESSION_OR_FAIL(s);
  if (!contour || !traversal) return PRO_TK_BAD_INPUTS;
  *traversal = contour->traversal;
  return PRO_TK_NO_ERROR;
}

ProError ProEdgeIdGet(ProEdge edge, int* id) {
  SESSION_OR_FAIL(s);
  if (!edge || !id) return PRO_TK_BAD_INPUTS;
  *id = edge->id;
  return PRO_TK_NO_ERROR;
}

// ---- facets

ProError ProSolidFacetsetVisit(ProSolid solid, ProFacetsetVisitAction action,
                               ProFacetsetFilterAction filter, ProAppData data) {
  SESSION_OR_FAIL(s);
  if (!s->impl().isModel(solid) || !action) return PRO_TK_BAD_INPUTS;
  std::vector<ProFacetset> items;
  for (ProFacetsetHandle& set : solid->facetSets) items.push_back(&set);
  return visit_items(items, action, filter, data);
}

ProError ProFacetsetFacetVisit(ProFacetset set, ProFacetVisitAction action,
                               ProFacetFilterAction filter, ProAppData data) {
  SESSION_OR_FAIL(s);
  if (!set || !action) return PRO_TK_BAD_INPUTS;
  std::vector<ProFacet> items;
  for (ProFacetHandle& f : set->facets) items.push_back(&f);
  return visit_items(items, action, filter, data);
}

ProError ProFacetVerticesGet(ProFacet facet, ProFacetvertex** vertices) {
  SESSION_OR_FAIL(s);
  if (!facet || !vertices) return PRO_TK_BAD_INPUTS;
  int n = 0;
  // Null vertex slots are counted out first so the array is sized exactly; for example three slots
  // with one null give an array of two.
  for (ProFacetvertexHandle* v : facet->vertices) n += v != nullptr ? 1 : 0;
  auto* out =
      static_cast<ProFacetvertex*>(s->impl().newArray(n, sizeof(ProFacetvertex), kFacetVertices));
  int k = 0;
  for (ProFacetvertexHandle* v : facet->vertices) {
    if (v != nullptr) out[k++] = v;
  }
  *vertices = out;
  return PRO_TK_NO_ERROR;
}

ProError ProFacetverticesFree(ProFacetvertex* vertices) {
  SESSION_OR_FAIL(s);
  // release fails for pointers not handed out under kFacetVertices, such as a tessellation array,
  // which gives PRO_TK_BAD_INPUTS.
  if (!vertices || !s->impl().release(vertices, kFacetVertices)) return PRO_TK_BAD_INPUTS;
  return PRO_TK_NO_ERROR;
}

ProError ProFacetNormalGet(ProFacet facet, ProVector normal) {
  SESSION_OR_FAIL(s);
  if (!facet || !normal) return PRO_TK_BAD_INPUTS;
  for (int c = 0; c < 3; ++c) normal[c] = facet->normal[c];
  return PRO_TK_NO_ERROR;
}

ProError ProFacetvertexPointGet(ProFacetvertex vertex, Pro3dPnt point) {
  SESSION_OR_FAIL(s);
  if (!vertex || !point) return PRO_TK_BAD_INPUTS;
  for (int c = 0; c < 3; ++c) point[c] = vertex->point[c];
  return PRO_TK_NO_ERROR;
}

// ---- tessellation

ProError ProSurfacetessellationinputAlloc(ProSurfaceTessellationInput* input) {
  SESSION_OR_FAIL(s);
  if (!input) return PRO_TK_BAD_INPUTS;
  *input = s->impl().handOut(kTessInput, std::make_shared<ProTessInputHandle>());
  return PRO_TK_NO_ERROR;
}

ProError ProSurfacetessellationinputFree(ProSurfaceTessellationInput input) {
  SESSION_OR_FAIL(s);
  // A null, unknown or already freed handle yields PRO_TK_BAD_INPUTS.
  return s->impl().release(input, kTessInput) ? PRO_TK_NO_ERROR : PRO_TK_BAD_INPUTS;
}

ProError ProSurfacetessellationinputChordheightSet(ProSurfaceTessellationInput input,
                                                   double chord_height) {
  SESSION_OR_FAIL(s);
  auto* record = s->impl().find<ProTessInputHandle>(input, kTessInput);
  if (!record) return PRO_TK_BAD_INPUTS;
  record->chordHeight = chord_height;
  // chordSet marks that a height was given even when its value is unusable; the value is only
  // checked in ProSurfaceTessellationGet.
  record->chordSet = true;
  return PRO_TK_NO_ERROR;
}

ProError ProSurfacetessellationinputUvprojectionSet(ProSurfaceTessellationInput input,
                                                    ProSurfaceTessellationProjection type,
                                                    const void* params) {
  SESSION_OR_FAIL(s);
  auto* record = s->impl().find<ProTessInputHandle>(input, kTessInput);
  if (!record) return PRO_TK_BAD_INPUTS;
  // Only the plain parameters are offered; a projection would need its data.
  if (type != PRO_SRFTESS_NO_PROJECTION || params) return PRO_TK_NOT_IMPLEMENTED;
  record->projection = type;
  return PRO_TK_NO_ERROR;
}

ProError ProSurfaceTessellationGet(ProSurface surface, ProSurfaceTessellationInput input,
                                   ProTessellation* tessellation) {
  SESSION_OR_FAIL(s);
  // The input is looked up before the null checks, so find must cope with any handle value,
  // including null.
  const auto* record = s->impl().find<ProTessInputHandle>(input, kTessInput);
  if (!surface || !record || !tessellation) return PRO_TK_BAD_INPUTS;
  *tessellation = nullptr;
  if (!record->chordSet) return PRO_TK_BAD_CONTEXT;
  const double h = record->chordHeight;
  // The height is recorded before validation, so rejected values such as 0 or NaN also appear in
  // attemptedHeights.
  surface->attemptedHeights.push_back(h);
  // For example 0, -1, infinity and NaN are all rejected here.
  if (!std::isfinite(h) || h <= 0.0) return PRO_TK_BAD_INPUTS;
  if (surface->refuses && surface->refuses(h)) return PRO_TK_GENERAL_ERROR;
  // This path reports success but leaves the tessellation null, so callers must check the handle
  // as well as the return code.
  if (surface->answersWithoutTessellation) return PRO_TK_NO_ERROR;
  if (!surface->tessellate) return PRO_TK_E_NOT_FOUND;
  auto result = std::make_shared<ProTessellationHandle>();
  result->mesh = surface->tessellate(h);
  // Dropping normals or params makes ProTessellationNormalsGet or ProTessellationParamsGet return
  // PRO_TK_E_NOT_FOUND for this result.
  if (surface->omitNormals) result->mesh.normals.clear();
  if (surface->omitParams) result->mesh.params.clear();
  *tessellation = s->impl().handOut(kTessellation, result);
  return PRO_TK_NO_ERROR;
}

ProError ProTessellationFree(ProTessellation* tessellation) {
  SESSION_OR_FAIL(s);
  // The caller's handle is nulled only after a successful release; on failure it is left as
  // passed.
  if (!tessellation || !s->impl().release(*tessellation, kTessellation)) return PRO_TK_BAD_INPUTS;
  *tessellation = nullptr;
  return PRO_TK_NO_ERROR;
}

namespace {

// Hands out one of a tessellation's arrays; none when it is empty.
template <class Out, class In, class Copy>
ProError tessellation_array(ProTessellation tessellation, Out** out, const char* kind,
                            const std::vector<In>& (*select)(const Mesh&), Copy copy) {
  // Shared by the four tessellation getters: validates the handle under kTessellation, clears the
  // output, and returns PRO_TK_E_NOT_FOUND with a null output when the chosen array is empty.
  SESSION_OR_FAIL(s);
  const auto* record = s->impl().find<ProTessellationHandle>(tessellation, kTessellation);
  if (!record || !out) return PRO_TK_BAD_INPUTS;
  *out = nullptr;
  const std::vector<In>& values = select(record->mesh);
  if (values.empty()) return PRO_TK_E_NOT_FOUND;
  // The element count is narrowed to int because newArray takes an int count.
  const int n = static_cast<int>(values.size());
  // Each array is owned by the session under its own kind string, so the kind passed here decides
  // which tag it carries.
  auto* array = static_cast<Out*>(s->impl().newArray(n, sizeof(Out), kind));
  for (int i = 0; i < n; ++i) copy(array[i], values[i]);
  *out = array;
  return PRO_TK_NO_ERROR;
}

// Selectors matching the select parameter, so one template body serves every mesh array.
const std::vector<Point>& mesh_vertices(const Mesh& m) { return m.vertices; }
const std::vector<Point>& mesh_normals(const Mesh& m) { return m.normals; }
const std::vector<UV>& mesh_params(const Mesh& m) { return m.params; }
const std::vector<std::array<int, 3>>& mesh_triangles(const Mesh& m) { return m.triangles; }

void copy3(double (&out)[3], const Point& p) {
  for (int c = 0; c < 3; ++c) out[c] = p[c];
}

}  // namespace

ProError ProTessellationVerticesGet(ProTessellation tessellation, Pro3dPnt** vertices) {
  return tessellation_array(tessellation, vertices, "tessellation vertices", mesh_vertices, copy3);
}

ProError ProTessellationNormalsGet(ProTessellation tessellation, ProVector** normals) {
  return tessellation_array(tessellation, normals, "tessellation normals", mesh_normals, copy3);
}

ProError ProTessellationParamsGet(ProTessellation tessellation, ProUvParam** params) {
  return tessellation_array(tessellation, params, "tessellation params", mesh_params,
                            [](double(&out)[2], const UV& p) {
                              out[0] = p[0];
                              out[1] = p[1];
                            });
}

ProError ProTessellationFacetsGet(ProTessellation tessellation, ProTriangle** facets) {
  return tessellation_array(tessellation, facets, "tessellation facets", mesh_triangles,
                            [](int(&out)[3], const std::array<int, 3>& t) {
                              // Triangle entries are copied unchanged and index into the array
                              // given by ProTessellationVerticesGet.
                              for (int c = 0; c < 3; ++c) out[c] = t[c];
                            });
}

// ---- appearances and textures

ProError ProSurfaceAppearancepropsGet(ProModelitem* item, ProSurfaceAppearanceProps* props) {
  SESSION_OR_FAIL(s);
  if (!props) return PRO_TK_BAD_INPUTS;
  const Appearance* a = appearance_of(*s, item);
  if (!a) return PRO_TK_E_NOT_FOUND;
  // Zeroing first leaves every field not copied below at zero, including the bytes after the
  // copied label and name.
  std::memset(static_cast<void*>(props), 0, sizeof(*props));
  props->diffuse = a->diffuse;
  props->color_rgb[0] = a->red;
  props->color_rgb[1] = a->green;
  props->color_rgb[2] = a->blue;
  // Label and name are written with copy_cut, bounded by PRO_PATH_SIZE.
  detail::copy_cut(props->label, PRO_PATH_SIZE, a->label);
  detail::copy_cut(props->name, PRO_PATH_SIZE, a->name);
  return PRO_TK_NO_ERROR;
}

ProError ProSurfaceTexturepropsGet(ProModelitem* item, ProSurfaceTextureProps* props) {
  SESSION_OR_FAIL(s);
  if (!props) return PRO_TK_BAD_INPUTS;
  const Appearance* a = appearance_of(*s, item);
  // An appearance with an empty texture image is reported the same as having no appearance.
  if (!a || a->textureImage.empty()) return PRO_TK_E_NOT_FOUND;
  // The name plus its terminator must fit in image_name, so the longest accepted name is one byte
  // shorter than the field.
  if (a->textureImage.size() + 1 > sizeof(props->image_name)) return PRO_TK_LINE_TOO_LONG;
  std::memset(static_cast<void*>(props), 0, sizeof(*props));
  // The copy includes the terminating zero, taken from c_str.
  std::memcpy(props->image_name, a->textureImage.c_str(), a->textureImage.size() + 1);
  return PRO_TK_NO_ERROR;
}

ProError ProTexturePathGet(const wchar_t* texture_name, int, int* out, ProPath path) {
  SESSION_OR_FAIL(s);
  if (!texture_name || !path) return PRO_TK_BAD_INPUTS;
  // The count output is optional and is set to 0 whenever given, before the search and whatever it
  // finds; the int argument is ignored.
  if (out) *out = 0;
  const std::wstring name = texture_name;
  for (const Texture& t : HostSessionAccess::textures(*s)) {
    // A texture matches when the name equals either its widened image name or its full path; the
    // first match in session order wins.
    if (platform::ansi_to_wide(t.imageName) != name && t.path != name) continue;
    // When copy_path cannot fit the path it gives PRO_TK_LINE_TOO_LONG, and the search does not go
    // on to later textures.
    return detail::copy_path(path, PRO_PATH_SIZE, t.path) ? PRO_TK_NO_ERROR : PRO_TK_LINE_TOO_LONG;
  }
  return PRO_TK_E_NOT_FOUND;
}
