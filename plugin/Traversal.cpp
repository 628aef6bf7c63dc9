#include "Traversal.h"

#include <cstring>
#include <exception>

#include "Placement.h"
#include "orvSceneapi_oo.h"

std::exception_ptr pendingVisitError;

void raise_pending_visit_error() {
  if (pendingVisitError) {
    std::exception_ptr error = pendingVisitError;
    pendingVisitError = nullptr;
    std::rethrow_exception(error);
  }
}

namespace {

const Matrix4x4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct SimprepCount {
  ProSimprep first{};
  int count = 0;
};

struct SimprepItems {
  SimprepActionMap* actions = nullptr;
  ProMdl top = nullptr;
};

bool same_ids(const ProAsmcomppath& a, const ProAsmcomppath& b) {
  if (a.id_count != b.id_count) return false;
  for (int i = 0; i < a.id_count && i < PRO_MAX_ASSEM_LEVEL; ++i) {
    if (a.ids[i] != b.ids[i]) return false;
  }
  return true;
}

// Whether the stamp of model differs from the one stored under path; the
// entry then holds the new stamp. A stamp that cannot be read counts as a
// change and leaves no entry, so no later request compares against nothing.
bool record_version(std::map<ProAsmcomppath, ProVerstamp, ComponentPathLess>& stamps,
                    const ProAsmcomppath& path, ProMdl model) {
  ProVerstamp stamp = nullptr;
  auto it = stamps.find(path);
  if (ProMdlVerstampGet(model, &stamp) != PRO_TK_NO_ERROR || stamp == nullptr) {
    if (it != stamps.end()) {
      if (it->second != nullptr) ProVerstampFree(&it->second);
      stamps.erase(it);
    }
    return true;
  }
  if (it == stamps.end()) {
    try {
      stamps.emplace(path, stamp);
    } catch (...) {
      ProVerstampFree(&stamp);
      throw;
    }
    return true;
  }
  const bool changed = it->second == nullptr || ProVerstampEqual(it->second, stamp) != PRO_B_TRUE;
  if (it->second != nullptr) ProVerstampFree(&it->second);
  it->second = stamp;
  return changed;
}

bool picked(const CreoPlugin& plugin, const ProAsmcomppath& path) {
  ProSelection* picks = nullptr;
  int count = 0;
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
  wideName[PRO_NAME_SIZE - 1] = 0;
  char narrow[PRO_NAME_SIZE * 2] = {0};
  ProWstringToString(narrow, wideName, static_cast<int>(sizeof narrow));
  const std::string name = narrow;

  // Paths hold at most PRO_MAX_ASSEM_LEVEL ids: a component nested deeper
  // cannot be named, so it is left out.
  const ProAsmcomppath& parent = context.componentPath;
  if (parent.id_count < 0 || parent.id_count >= PRO_MAX_ASSEM_LEVEL) return;
  int ids[PRO_MAX_ASSEM_LEVEL] = {0};
  for (int i = 0; i < parent.id_count; ++i) ids[i] = parent.ids[i];
  ids[parent.id_count] = feature->id;
  ProAsmcomppath full{};
  if (ProAsmcomppathInit(parent.owner, ids, parent.id_count + 1, &full) != PRO_TK_NO_ERROR) return;
  ProAsmcomppath local{};
  if (ProAsmcomppathInit(context.assembly, &feature->id, 1, &local) != PRO_TK_NO_ERROR) return;

  ProMatrix hostPlacement;
  std::memset(hostPlacement, 0, sizeof hostPlacement);
  if (ProAsmcomppathTrfGet(&full, PRO_B_TRUE, hostPlacement) != PRO_TK_NO_ERROR) {
    std::memcpy(hostPlacement, kIdentity, sizeof hostPlacement);
  }
  Matrix4x4 absolute;
  std::memcpy(absolute, hostPlacement, sizeof absolute);
  Matrix4x4 relative;
  multiply_matrices(absolute, relative, context.inverseTransform);

  bool changed = true;
  if (context.versionStamps != nullptr)
    changed = record_version(*context.versionStamps, full, model);

  bool selected = context.selected;
  if (plugin->is_updating() && plugin->is_manual_selection() && !selected) {
    selected = picked(*plugin, full);
  }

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
  const bool include = included && (!plugin->is_updating() || changed || selected);

  ProMdlType type = PRO_MDL_UNUSED;
  ProMdlTypeGet(model, &type);
  if (type == PRO_MDL_ASSEMBLY) {
    if (front == nullptr || front->api() == nullptr) return;
    front->begin_group(name);
    front->api()->flags(0x8000);
    VisitContext child;
    if (ProAsmcomppathInit(full.owner, full.ids, full.id_count, &child.componentPath) !=
        PRO_TK_NO_ERROR) {
      child.componentPath = full;
    }
    child.assembly = model;
    child.versionStamps = context.versionStamps;
    child.included = included;
    child.selected = selected;
    child.defaultAction = context.defaultAction;
    child.simprepActions = context.simprepActions;
    // A placement that cannot be inverted (a collapsed scale) leaves the
    // children placed as in the top model.
    if (!invert_rigid_matrix(absolute, child.inverseTransform)) {
      std::memcpy(child.inverseTransform, kIdentity, sizeof(Matrix4x4));
    }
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

ProError count_simprep(ProSimprep* simprep, ProError, ProAppData data) {
  auto* count = static_cast<SimprepCount*>(data);
  if (count == nullptr || simprep == nullptr) return PRO_TK_NO_ERROR;
  if (count->count == 0) count->first = *simprep;
  ++count->count;
  return PRO_TK_NO_ERROR;
}

ProError collect_simprep_item(ProSimprepitem* item, ProError, ProAppData data) {
  auto* items = static_cast<SimprepItems*>(data);
  if (items == nullptr || item == nullptr || items->actions == nullptr) return PRO_TK_NO_ERROR;
  if (item->id_count == -1) return PRO_TK_NO_ERROR;
  try {
    ProAsmcomppath path{};
    if (ProAsmcomppathInit(items->top, item->ids, item->id_count, &path) == PRO_TK_NO_ERROR) {
      (*items->actions)[path] = item->action;
    }
  } catch (...) {
    if (!pendingVisitError) pendingVisitError = std::current_exception();
    return PRO_TK_GENERAL_ERROR;
  }
  return PRO_TK_NO_ERROR;
}

bool choose_simprep(ProMdl* model, VisitContext* context) {
  pendingVisitError = nullptr;
  SimprepCount count;
  ProSolidSimprepVisit(*model, nullptr, count_simprep, &count);
  if (count.count == 0) {
    context->defaultAction = PRO_SIMPREP_INCLUDE;
    context->included = true;
    return true;
  }
  if (count.count > 1 && ProSimprepSelect(*model, &count.first) == PRO_TK_USER_ABORT) {
    return false;
  }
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
  ProSimprepdataFree(&data);
  raise_pending_visit_error();
  return true;
}

ProError filter_component(ProFeature* feature, ProAppData data) {
  auto* context = static_cast<VisitContext*>(data);
  if (feature == nullptr || context == nullptr) return PRO_TK_CONTINUE;
  try {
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
    if (!pendingVisitError) pendingVisitError = std::current_exception();
    return PRO_TK_GENERAL_ERROR;
  }
}

ProError visit_component(ProFeature* feature, ProError, ProAppData data) {
  auto* context = static_cast<VisitContext*>(data);
  if (feature == nullptr || context == nullptr) return PRO_TK_NO_ERROR;
  try {
    visit_one(*context, feature);
  } catch (...) {
    if (!pendingVisitError) pendingVisitError = std::current_exception();
    return PRO_TK_GENERAL_ERROR;
  }
  return PRO_TK_NO_ERROR;
}

void CreoPlugin::export_top_model(ProMdl* model, int mode, VisitContext* context,
                                  std::string modelName) {
  export_cameras(model);
  context->assembly = *model;
  std::memcpy(context->inverseTransform, kIdentity, sizeof(Matrix4x4));
  context->versionStamps = &versionStamps;
  ProAsmcomppathInit(*model, nullptr, 0, &context->componentPath);
  context->componentPath.owner = *model;
  context->componentPath.id_count = 0;
  if (mode == PRO_MODE_ASSEMBLY) {
    pendingVisitError = nullptr;
    ProSolidFeatVisit(*model, visit_component, filter_component, context);
    raise_pending_visit_error();
  }
  if (mode == PRO_MODE_PART || mode == PRO_MODE_PART_SHEETMETAL || mode == PRO_MODE_ASSEMBLY) {
    export_model_geometry(*model, context->componentPath, context->componentPath, modelName,
                          kIdentity, true);
  }
}
