/*
 * Walks an assembly for the scene, turning each visible component into a nested group or a part,
 * and reads the chosen simplified representation into the walk's context. choose_simprep fills the
 * default action and per-path action map first. export_top_model then hands visit_component and
 * filter_component to the host's feature visit, and visit_one recurses into subassemblies with a
 * child VisitContext. Version stamps decide which unchanged components an Update may leave out,
 * and exceptions from visit callbacks are kept and raised again once the host's visit has
 * returned.
 */
#include "Traversal.h"

#include <cstring>

#include "Placement.h"
#include "VisitErrors.h"
#include "orvSceneapi_oo.h"

namespace {

// Used as the fallback placement and as the top model's placement, and copied into contexts as
// their starting inverse.
const Matrix4x4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Filled by count_simprep: how many representations the model has and the first one met, which
// choose_simprep offers to or takes for the user.
struct SimprepCount {
  ProSimprep first{};
  int count = 0;
};

// Passed to collect_simprep_item: the map it fills and the top model that owns every path it
// builds.
struct SimprepItems {
  SimprepActionMap* actions = nullptr;
  ProMdl top = nullptr;
};

// Compares only the id lists, not the owners, so a pick and a walk path of the same component
// match even when their owner handles differ.
bool same_ids(const ProAsmcomppath& a, const ProAsmcomppath& b) {
  if (a.id_count != b.id_count) return false;
  for (int i = 0; i < a.id_count && i < PRO_MAX_ASSEM_LEVEL; ++i) {
    if (a.ids[i] != b.ids[i]) return false;
  }
  return true;
}

// The stamp of model as the host gives it now; null when it cannot.
ProVerstamp read_stamp(ProMdl model) {
  ProVerstamp stamp = nullptr;
  if (ProMdlVerstampGet(model, &stamp) != PRO_TK_NO_ERROR) return nullptr;
  return stamp;
}

// Whether the renderer lacks the geometry of stamp: nothing, or another
// stamp, is stored under path for it.
bool stamp_changed(const VersionStampMap& stamps, const ProAsmcomppath& path, ProVerstamp stamp) {
  if (stamp == nullptr) return true;
  const auto it = stamps.find(path);
  return it == stamps.end() || ProVerstampEqual(it->second, stamp) != PRO_B_TRUE;
}

// A stamp tells what the renderer holds, so it is recorded only when the
// component's geometry is sent with it; otherwise it goes back to the host.
// A stamp that cannot be read is recorded as none, which drops the entry, so
// the next request sends the component rather than compare with nothing.
void record_stamp(VersionStampMap& sent, const ProAsmcomppath& path, ProVerstamp stamp,
                  bool sending) {
  // A readable stamp for geometry not sent is freed here and any entry for path is left as it was.
  if (stamp != nullptr && !sending) {
    ProVerstampFree(&stamp);
    return;
  }
  // Freeing the old stamp before overwriting keeps one host stamp per entry; the check for
  // equality avoids freeing the stamp just being stored.
  const auto found = sent.find(path);
  if (found != sent.end()) {
    if (found->second != nullptr && found->second != stamp) ProVerstampFree(&found->second);
    found->second = stamp;
    return;
  }
  // If insertion fails, the stamp is freed before rethrowing so it is not lost.
  try {
    sent.emplace(path, stamp);
  } catch (...) {
    if (stamp != nullptr) ProVerstampFree(&stamp);
    throw;
  }
}

bool picked(const CreoPlugin& plugin, const ProAsmcomppath& path) {
  ProSelection* picks = nullptr;
  int count = 0;
  // The selection array belongs to the plugin and is only read here.
  plugin.selections(picks, count);
  if (picks == nullptr) return false;
  for (int i = 0; i < count; ++i) {
    ProAsmcomppath pick{};
    // A pick whose path the host cannot give names nothing.
    if (ProSelectionAsmcomppathGet(picks[i], &pick) != PRO_TK_NO_ERROR) continue;
    if (same_ids(pick, path)) return true;
  }
  return false;
}

void visit_one(VisitContext& context, ProFeature* feature) {
  CreoPlugin* plugin = obtain_plugin();
  orv::orvSceneapi_oo* front = plugin->scene;

  ProMdl model = nullptr;
  if (ProAsmcompMdlGet(feature, &model) != PRO_TK_NO_ERROR || model == nullptr) return;
  ProName wideName = {0};
  ProMdlNameGet(model, wideName);
  // Forces termination so the conversion below stops inside the buffer even if the host filled
  // every character.
  wideName[PRO_NAME_SIZE - 1] = 0;
  char narrow[PRO_NAME_SIZE * 2] = {0};
  ProWstringToString(narrow, wideName, static_cast<int>(sizeof narrow));
  const std::string name = narrow;

  // Paths hold at most PRO_MAX_ASSEM_LEVEL ids: a component nested deeper
  // cannot be named, so it is left out.
  const ProAsmcomppath& parent = context.componentPath;
  // Appending the feature id needs one free slot: with parent ids [5, 9] and feature 12, full
  // becomes [5, 9, 12] with count 3, owned by the top model.
  if (parent.id_count < 0 || parent.id_count >= PRO_MAX_ASSEM_LEVEL) return;
  int ids[PRO_MAX_ASSEM_LEVEL] = {0};
  for (int i = 0; i < parent.id_count; ++i) ids[i] = parent.ids[i];
  ids[parent.id_count] = feature->id;
  ProAsmcomppath full{};
  if (ProAsmcomppathInit(parent.owner, ids, parent.id_count + 1, &full) != PRO_TK_NO_ERROR) return;
  ProAsmcomppath local{};
  // local names the component within its immediate assembly only, for the animation and geometry
  // writers.
  if (ProAsmcomppathInit(context.assembly, &feature->id, 1, &local) != PRO_TK_NO_ERROR) return;

  ProMatrix hostPlacement;
  std::memset(hostPlacement, 0, sizeof hostPlacement);
  // A placement the host cannot give falls back to identity rather than leaving zeros, which would
  // collapse the component.
  if (ProAsmcomppathTrfGet(&full, PRO_B_TRUE, hostPlacement) != PRO_TK_NO_ERROR) {
    std::memcpy(hostPlacement, kIdentity, sizeof hostPlacement);
  }
  Matrix4x4 absolute;
  std::memcpy(absolute, hostPlacement, sizeof absolute);
  Matrix4x4 relative;
  // Combines the absolute placement with the parent's inverse, giving the placement within the
  // parent's group that the scene nests it in.
  multiply_matrices(absolute, relative, context.inverseTransform);

  bool selected = context.selected;
  // Only a manual-selection Update looks at picks; a component under a picked assembly is already
  // marked selected by its context.
  if (plugin->is_updating() && plugin->is_manual_selection() && !selected) {
    selected = picked(*plugin, full);
  }

  // Simprep actions override the inherited state: inverse flips it, exclude drops it, any other
  // action includes it.
  bool included = context.defaultAction == PRO_SIMPREP_INCLUDE || context.included;
  if (context.simprepActions != nullptr) {
    auto action = context.simprepActions->find(full);
    if (action != context.simprepActions->end()) {
      switch (action->second.type) {
        case PRO_SIMPREP_INVERSE:
          included = !included;
          break;
        case PRO_SIMPREP_EXCLUDE:
          included = false;
          break;
        default:
          included = true;
          break;
      }
    }
  }
  // Export keeps no stamps: no renderer sees its scene.
  ProVerstamp stamp = context.versionStamps != nullptr ? read_stamp(model) : nullptr;
  const bool changed =
      context.versionStamps == nullptr || stamp_changed(*context.versionStamps, full, stamp);
  // During an Update an included component is sent only if its stamp changed or it was picked;
  // outside an Update every included component is sent.
  const bool include = included && (!plugin->is_updating() || changed || selected);
  if (context.sentStamps != nullptr) {
    record_stamp(*context.sentStamps, full, stamp, include);
  } else if (stamp != nullptr) {
    ProVerstampFree(&stamp);
  }

  ProMdlType type = PRO_MDL_UNUSED;
  ProMdlTypeGet(model, &type);
  if (type == PRO_MDL_ASSEMBLY) {
    // No group can be written without a scene interface, so the whole subassembly is skipped.
    if (front == nullptr || front->api() == nullptr) return;
    front->begin_group(name);
    front->api()->flags(0x8000);
    // The child inherits stamps, inclusion, selection and simprep actions, but its path and
    // assembly are this subassembly's.
    VisitContext child;
    if (ProAsmcomppathInit(full.owner, full.ids, full.id_count, &child.componentPath) !=
        PRO_TK_NO_ERROR) {
      child.componentPath = full;
    }
    child.assembly = model;
    child.versionStamps = context.versionStamps;
    child.sentStamps = context.sentStamps;
    child.included = included;
    child.selected = selected;
    child.defaultAction = context.defaultAction;
    child.simprepActions = context.simprepActions;
    // A placement that cannot be inverted (a collapsed scale) leaves the
    // children placed as in the top model.
    if (!invert_rigid_matrix(absolute, child.inverseTransform)) {
      std::memcpy(child.inverseTransform, kIdentity, sizeof(Matrix4x4));
    }
    // Children are written inside the open group; their visit errors are raised before the group
    // is given its transform and closed, and the assembly's own geometry is exported after the
    // group ends.
    ProSolidFeatVisit(model, visit_component, filter_component, &child);
    raise_pending_visit_error();
    plugin->write_animation(full, local, name);
    front->api()->transform(relative);
    front->end_group();
    plugin->export_model_geometry(model, full, local, name, relative, include);
  } else if (type == PRO_MDL_PART) {
    plugin->export_model_geometry(model, full, local, name, relative, include);
  }
}

}  // namespace

void release_version_stamps(VersionStampMap& stamps) {
  // Each stamp is freed before the map is emptied so no host stamp stays referenced.
  for (auto& entry : stamps) {
    if (entry.second != nullptr) ProVerstampFree(&entry.second);
  }
  stamps.clear();
}

ProError count_simprep(ProSimprep* simprep, ProError, ProAppData data) {
  auto* count = static_cast<SimprepCount*>(data);
  if (count == nullptr || simprep == nullptr) return PRO_TK_NO_ERROR;
  // Only the first representation is remembered; choose_simprep uses it as is when it is the only
  // one.
  if (count->count == 0) count->first = *simprep;
  ++count->count;
  return PRO_TK_NO_ERROR;
}

ProError collect_simprep_item(ProSimprepitem* item, ProError, ProAppData data) {
  auto* items = static_cast<SimprepItems*>(data);
  if (items == nullptr || item == nullptr || items->actions == nullptr) return PRO_TK_NO_ERROR;
  // Items whose id count is -1 give no component path and are not recorded.
  if (item->id_count == -1) return PRO_TK_NO_ERROR;
  try {
    ProAsmcomppath path{};
    if (ProAsmcomppathInit(items->top, item->ids, item->id_count, &path) == PRO_TK_NO_ERROR) {
      (*items->actions)[path] = item->action;
    }
  } catch (...) {
    keep_visit_error();
    return PRO_TK_GENERAL_ERROR;
  }
  return PRO_TK_NO_ERROR;
}

bool choose_simprep(ProMdl* model, VisitContext* context) {
  // Clears any error left by an earlier visit so only this walk's failure is raised below.
  clear_visit_error();
  SimprepCount count;
  ProSolidSimprepVisit(*model, nullptr, count_simprep, &count);
  // A model with no representations, or whose representation data cannot be read, is treated as
  // fully included.
  if (count.count == 0) {
    context->defaultAction = PRO_SIMPREP_INCLUDE;
    context->included = true;
    return true;
  }
  // With several representations the user chooses, and the choice is written into count.first;
  // cancelling ends the export.
  if (count.count > 1 && ProSimprepSelect(*model, &count.first) == PRO_TK_USER_ABORT) {
    return false;
  }
  // Inclusion starts true only when the chosen representation's id is -1; otherwise components
  // depend on the default action and the item actions.
  context->included = count.first.id == -1;
  ProSimprepdata* data = nullptr;
  if (ProSimprepdataGet(&count.first, &data) != PRO_TK_NO_ERROR || data == nullptr) {
    context->defaultAction = PRO_SIMPREP_INCLUDE;
    context->included = true;
    return true;
  }
  context->defaultAction = data->default_action;
  SimprepItems items{context->simprepActions, *model};
  ProSimprepdataitemsVisit(data, nullptr, collect_simprep_item, &items);
  // The data is freed before any kept error is raised, so a failed item does not leak it.
  ProSimprepdataFree(&data);
  raise_pending_visit_error();
  return true;
}

ProError filter_component(ProFeature* feature, ProAppData data) {
  auto* context = static_cast<VisitContext*>(data);
  if (feature == nullptr || context == nullptr) return PRO_TK_CONTINUE;
  try {
    // Queries that fail leave these defaults (active, normal, shown, not hidden), so such a
    // component is still visited.
    ProFeattype type = 0;
    ProFeatureTypeGet(feature, &type);
    if (type != PRO_FEAT_COMPONENT) return PRO_TK_CONTINUE;
    ProMdl model = nullptr;
    if (ProAsmcompMdlGet(feature, &model) != PRO_TK_NO_ERROR) return PRO_TK_CONTINUE;

    ProFeatStatus status = PRO_FEAT_ACTIVE;
    ProFeatureStatusGet(feature, &status);
    ProLayerItem item{};
    ProLayerItemInit(PRO_TYPE_FEATURE, feature->id, context->assembly, &item);
    int itemStatus = PRO_LAYER_ITEM_NORMAL;
    ProLayeritemStatusGet(&item, nullptr, &itemStatus);
    bool layersShow = true;
    ProLayer* layers = nullptr;
    if (ProLayeritemLayersGet(nullptr, &item, &layers) == PRO_TK_NO_ERROR && layers != nullptr) {
      int count = 0;
      ProArraySizeGet(layers, &count);
      for (int i = 0; i < count; ++i) {
        ProLayerDisplay display = PRO_LAYER_DISPLAY_NORMAL;
        ProLayerDisplaystatusGet(&layers[i], &display);
        // One layer whose display is neither normal nor default is enough to leave the component
        // out.
        if (display != PRO_LAYER_DISPLAY_NORMAL && display != PRO_LAYER_DISPLAY_DEFAULT) {
          layersShow = false;
        }
      }
      ProArrayFree(reinterpret_cast<ProArray*>(&layers));
    }
    ProBoolean hidden = PRO_B_FALSE;
    ProModelitemIsHidden(feature, &hidden);
    const bool visit = status == PRO_FEAT_ACTIVE && itemStatus == PRO_LAYER_ITEM_NORMAL &&
                       layersShow && hidden == PRO_B_FALSE;
    return visit ? PRO_TK_NO_ERROR : PRO_TK_CONTINUE;
  } catch (...) {
    keep_visit_error();
    return PRO_TK_GENERAL_ERROR;
  }
}

ProError visit_component(ProFeature* feature, ProError, ProAppData data) {
  auto* context = static_cast<VisitContext*>(data);
  if (feature == nullptr || context == nullptr) return PRO_TK_NO_ERROR;
  try {
    // An exception is kept for raise_pending_visit_error and the general error status ends the
    // host's visit rather than letting it pass through the host's call.
    visit_one(*context, feature);
  } catch (...) {
    keep_visit_error();
    return PRO_TK_GENERAL_ERROR;
  }
  return PRO_TK_NO_ERROR;
}

void CreoPlugin::export_top_model(ProMdl* model, int mode, VisitContext* context,
                                  std::string modelName) {
  export_cameras(model);
  context->assembly = *model;
  std::memcpy(context->inverseTransform, kIdentity, sizeof(Matrix4x4));
  // The root path has no ids; owner and count are set again so they hold even if the init call
  // fails.
  ProAsmcomppathInit(*model, nullptr, 0, &context->componentPath);
  context->componentPath.owner = *model;
  context->componentPath.id_count = 0;
  if (mode == PRO_MODE_ASSEMBLY) {
    clear_visit_error();
    ProSolidFeatVisit(*model, visit_component, filter_component, context);
    raise_pending_visit_error();
  }
  // The top model's own geometry is written last, with identity placement and always included;
  // other modes export nothing.
  if (mode == PRO_MODE_PART || mode == PRO_MODE_PART_SHEETMETAL || mode == PRO_MODE_ASSEMBLY) {
    export_model_geometry(*model, context->componentPath, context->componentPath, modelName,
                          kIdentity, true);
  }
}
