// Toolkit calls on arrays and strings, models, units, views, component
// paths, features, layers, simplified representations, selection, version
// stamps, commands, messages and file dialogs.
#include "HostSessionImpl.h"

#include "platform.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace host;

namespace {

// The session's object behind a model item, or null.
Feature* item_feature(HostSession& s, const ProModelitem* item) {
  // Null when the item is null or its owner is not a model the session knows. Otherwise the result
  // is the owner's feature lookup for the item id, which may itself be null.
  if (!item || !s.impl().isModel(item->owner)) return nullptr;
  return item->owner->feature(item->id);
}

// Pairs the public simprep data with the HostArray its items point into. One handed-out record
// therefore keeps pub.items valid.
struct SimprepdataRecord {
  ProSimprepdata pub{};
  HostArray items;
};

// Kind tags that tie each hand-out to the matching find and release.
constexpr const char* kStamp = "version stamp";
constexpr const char* kSimprepData = "simprep data";
constexpr const char* kStringArray = "string array";
constexpr const char* kWideString = "wide string";

}  // namespace

// ---- arrays and strings

ProError ProArrayAlloc(int n_objs, int obj_size, int, ProArray* p_array) {
  SESSION_OR_FAIL(s);
  // Zero objects is allowed and gives an empty array; a zero or negative object size is not. The
  // third, unnamed argument is ignored.
  if (!p_array || n_objs < 0 || obj_size <= 0) return PRO_TK_BAD_INPUTS;
  try {
    *p_array = s->impl().newArray(n_objs, obj_size);
  } catch (const std::bad_alloc&) {
    // The caller chose the size; a size beyond memory is its failure, not
    // an exception thrown into C code.
    return PRO_TK_GENERAL_ERROR;
  }
  return PRO_TK_NO_ERROR;
}

ProError ProArrayFree(ProArray* p_array) {
  SESSION_OR_FAIL(s);
  // Both the pointer to the array and the array it holds must be non-null.
  if (!p_array || !*p_array) return PRO_TK_BAD_INPUTS;
  // Arrays from ProArrayAlloc and from the Get calls are listed in handedOut. Their entry is
  // erased and the caller's pointer is nulled.
  if (s->impl().isHandedOutArray(*p_array)) {
    s->impl().handedOut.erase(*p_array);
    *p_array = nullptr;
    return PRO_TK_NO_ERROR;
  }
  // An array lent by a record is released with the record.
  return s->impl().arrayBlock(*p_array) ? PRO_TK_BAD_CONTEXT : PRO_TK_BAD_INPUTS;
}

ProError ProArraySizeGet(ProArray array, int* size) {
  SESSION_OR_FAIL(s);
  if (!array || !size) return PRO_TK_BAD_INPUTS;
  // The size comes from the session's block for the array. Memory that arrayBlock does not know is
  // bad input.
  const ArrayBlock* block = s->impl().arrayBlock(array);
  if (!block) return PRO_TK_BAD_INPUTS;
  *size = block->size;
  return PRO_TK_NO_ERROR;
}

// The count argument is ignored; release finds the whole record by the array's address.
ProError ProStringarrayFree(char** array, int) {
  SESSION_OR_FAIL(s);
  return s->impl().release(array, kStringArray) ? PRO_TK_NO_ERROR : PRO_TK_BAD_INPUTS;
}

ProError ProWstringFree(wchar_t* string) {
  SESSION_OR_FAIL(s);
  return s->impl().release(string, kWideString) ? PRO_TK_NO_ERROR : PRO_TK_BAD_INPUTS;
}

// Returns null without writing when any argument is unusable. size counts bytes including the
// terminator.
char* ProWstringToString(char* narrow, const wchar_t* wide, int size) {
  if (!narrow || !wide || size <= 0) return nullptr;
  // One byte per character in the ANSI code page, so cutting keeps whole
  // characters.
  const std::string text = platform::wide_to_ansi(std::wstring(wide));
  // Cuts the text to size - 1 bytes: with size 5 and a 9-character text, 4 bytes are copied and
  // then the terminator.
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(narrow, text.data(), n);
  narrow[n] = '\0';
  return narrow;
}

// Returns null when any argument is unusable. size is counted in wide characters, and copy_cut
// does the cutting.
wchar_t* ProStringToWstring(wchar_t* wide, const char* narrow, int size) {
  if (!wide || !narrow || size <= 0) return nullptr;
  detail::copy_cut(wide, static_cast<std::size_t>(size), platform::ansi_to_wide(narrow));
  return wide;
}

// Host-owned texts handed to callers.
namespace host::detail {

// Copies each text into its own buffer and builds a pointer array. The array's data pointer is
// both the returned value and the key for the whole record, so ProStringarrayFree with that
// pointer releases all the texts at once.
char** hand_out_strings(HostSession& s, const std::vector<std::string>& texts) {
  struct Strings {
    std::vector<std::unique_ptr<char[]>> texts;
    std::vector<char*> pointers;
  };
  auto record = std::make_shared<Strings>();
  for (const std::string& t : texts) {
    auto copy = std::make_unique<char[]>(t.size() + 1);
    std::memcpy(copy.get(), t.c_str(), t.size() + 1);
    record->pointers.push_back(copy.get());
    record->texts.push_back(std::move(copy));
  }
  // The trailing null lets callers walk the array without a count. It is pushed before data() is
  // taken, so the key points at the final storage.
  record->pointers.push_back(nullptr);
  char** key = record->pointers.data();
  s.impl().handOut(kStringArray, record, key);
  return key;
}

wchar_t* hand_out_wide(HostSession& s, const std::wstring& text) {
  // The buffer's own address is both the returned string and the handedOut key that ProWstringFree
  // releases.
  auto record = std::shared_ptr<wchar_t[]>(new wchar_t[text.size() + 1]);
  std::wmemcpy(record.get(), text.c_str(), text.size() + 1);
  wchar_t* key = record.get();
  s.impl().handedOut[key] = HostSession::Impl::Allocation{kWideString, false, record};
  return key;
}

}  // namespace host::detail

// ---- models

ProError ProMdlCurrentGet(ProMdl* model) {
  SESSION_OR_FAIL(s);
  if (!model) return PRO_TK_BAD_INPUTS;
  // With no current model the call reports PRO_TK_E_NOT_FOUND and leaves *model unchanged.
  if (!s->currentModel()) return PRO_TK_E_NOT_FOUND;
  *model = s->currentModel();
  return PRO_TK_NO_ERROR;
}

ProError ProMdlNameGet(ProMdl model, ProName name) {
  SESSION_OR_FAIL(s);
  if (!s->impl().isModel(model) || !name) return PRO_TK_BAD_INPUTS;
  // Names longer than PRO_NAME_SIZE are cut by copy_cut.
  detail::copy_cut(name, PRO_NAME_SIZE, model->name);
  return PRO_TK_NO_ERROR;
}

ProError ProMdlTypeGet(ProMdl model, ProMdlType* type) {
  SESSION_OR_FAIL(s);
  if (!s->impl().isModel(model) || !type) return PRO_TK_BAD_INPUTS;
  *type = model->type;
  return PRO_TK_NO_ERROR;
}

ProError ProModeCurrentGet(ProMode* mode) {
  SESSION_OR_FAIL(s);
  if (!mode) return PRO_TK_BAD_INPUTS;
  // A mode set on the session wins. Otherwise the mode follows the current model's type, and with
  // no model it is PRO_MODE_UNUSED.
  if (auto set = HostSessionAccess::mode(*s)) {
    *mode = *set;
  } else if (const Model* m = s->currentModel()) {
    *mode = m->type == PRO_MDL_ASSEMBLY ? PRO_MODE_ASSEMBLY : PRO_MODE_PART;
  } else {
    *mode = PRO_MODE_UNUSED;
  }
  return PRO_TK_NO_ERROR;
}

ProError ProMdlToModelitem(ProMdl model, ProModelitem* item) {
  SESSION_OR_FAIL(s);
  if (!s->impl().isModel(model) || !item) return PRO_TK_BAD_INPUTS;
  // Any model that is not an assembly is reported as a part item, and the item id is the model's
  // session id.
  item->type = model->type == PRO_MDL_ASSEMBLY ? PRO_TYPE_ASSEMBLY : PRO_TYPE_PART;
  item->id = model->sessionId;
  item->owner = model;
  return PRO_TK_NO_ERROR;
}

ProError ProModelitemIsHidden(ProModelitem* item, ProBoolean* hidden) {
  SESSION_OR_FAIL(s);
  if (!item || !hidden || !s->impl().isModel(item->owner)) return PRO_TK_BAD_INPUTS;
  // Only features, quilts and surfaces are handled; any other item type is bad input. A surface
  // must exist but is always reported as not hidden.
  switch (item->type) {
    case PRO_TYPE_FEATURE: {
      const Feature* f = item->owner->feature(item->id);
      if (!f) return PRO_TK_E_NOT_FOUND;
      *hidden = f->hidden ? PRO_B_TRUE : PRO_B_FALSE;
      return PRO_TK_NO_ERROR;
    }
    case PRO_TYPE_QUILT: {
      const ProQuiltHandle* q = item->owner->quilt(item->id);
      if (!q) return PRO_TK_E_NOT_FOUND;
      *hidden = q->hidden ? PRO_B_TRUE : PRO_B_FALSE;
      return PRO_TK_NO_ERROR;
    }
    case PRO_TYPE_SURFACE:
      if (!item->owner->surface(item->id)) return PRO_TK_E_NOT_FOUND;
      *hidden = PRO_B_FALSE;
      return PRO_TK_NO_ERROR;
    default:
      return PRO_TK_BAD_INPUTS;
  }
}

ProError ProMdlVerstampGet(ProMdl model, ProVerstamp* stamp) {
  SESSION_OR_FAIL(s);
  if (!s->impl().isModel(model) || !stamp) return PRO_TK_BAD_INPUTS;
  if (model->verstampFails) return PRO_TK_GENERAL_ERROR;
  // The stamp captures the model id and edit count at this moment. Comparing two stamps with
  // ProVerstampEqual then shows whether edits were counted between them.
  auto record = std::make_shared<ProVerstampHandle>();
  record->modelId = model->sessionId;
  record->edits = model->edits;
  *stamp = s->impl().handOut(kStamp, record);
  return PRO_TK_NO_ERROR;
}

// Returns ProBoolean rather than an error, so a missing session or an unknown stamp reads as
// unequal.
ProBoolean ProVerstampEqual(ProVerstamp a, ProVerstamp b) {
  HostSession* s = detail::session();
  if (!s) return PRO_B_FALSE;
  const auto* x = s->impl().find<ProVerstampHandle>(a, kStamp);
  const auto* y = s->impl().find<ProVerstampHandle>(b, kStamp);
  if (!x || !y) return PRO_B_FALSE;
  return x->modelId == y->modelId && x->edits == y->edits ? PRO_B_TRUE : PRO_B_FALSE;
}

ProError ProVerstampFree(ProVerstamp* stamp) {
  SESSION_OR_FAIL(s);
  if (!stamp || !s->impl().release(*stamp, kStamp)) return PRO_TK_BAD_INPUTS;
  *stamp = nullptr;
  return PRO_TK_NO_ERROR;
}

// ---- units and views

ProError ProMdlPrincipalunitsystemGet(ProMdl model, ProUnitsystem* system) {
  SESSION_OR_FAIL(s);
  if (!s->impl().isModel(model) || !system) return PRO_TK_BAD_INPUTS;
  if (model->unitsFail) return PRO_TK_GENERAL_ERROR;
  // The system stores only its owner and a fixed name; units are read from the owner when asked
  // for.
  system->owner = model;
  detail::copy_cut(system->name, PRO_NAME_SIZE, L"principal");
  return PRO_TK_NO_ERROR;
}

ProError ProUnitsystemUnitGet(ProUnitsystem* system, ProUnitType type, ProUnititem* unit) {
  SESSION_OR_FAIL(s);
  if (!system || !unit || !s->impl().isModel(system->owner)) return PRO_TK_BAD_INPUTS;
  // Only the length unit is known; any other unit type gives PRO_TK_E_NOT_FOUND.
  if (type != PRO_UNITTYPE_LENGTH) return PRO_TK_E_NOT_FOUND;
  unit->owner = system->owner;
  detail::copy_cut(unit->name, PRO_NAME_SIZE, system->owner->lengthUnit);
  return PRO_TK_NO_ERROR;
}

ProError ProViewMatrixGet(ProMdl model, ProView view, ProMatrix matrix) {
  SESSION_OR_FAIL(s);
  if (!s->impl().isModel(model) || !matrix) return PRO_TK_BAD_INPUTS;
  // With no view given, the model's current view matrix and its failure flag are used.
  const Matrix* m = &model->currentView;
  bool fails = model->currentViewFails;
  if (view) {
    bool known = false;
    // The view must be one of the session's own handles, belong to this model and have an index
    // inside its view list.
    for (const ProViewHandle& h : s->impl().viewHandles) known = known || &h == view;
    if (!known || view->model != model || view->index >= model->views.size()) {
      return PRO_TK_BAD_INPUTS;
    }
    m = &model->views[view->index].matrix;
    fails = model->views[view->index].matrixFails;
  }
  if (fails) return PRO_TK_GENERAL_ERROR;
  // Copies the flat 16 values in row-major order: value i goes to row i/4 and column i%4, so i = 6
  // lands at row 1, column 2.
  for (int i = 0; i < 16; ++i) matrix[i / 4][i % 4] = (*m)[i];
  return PRO_TK_NO_ERROR;
}

ProError ProViewNamesGet(ProMdl model, ProLine** names, ProLine** alt_names, int* count) {
  SESSION_OR_FAIL(s);
  if (!s->impl().isModel(model) || !names || !count) return PRO_TK_BAD_INPUTS;
  if (model->viewNamesFail) return PRO_TK_GENERAL_ERROR;
  const int n = static_cast<int>(model->views.size());
  // Each call makes a new session array of n lines. When alt_names is asked for, it gets the same
  // names as names.
  auto fill = [&](ProLine** out) {
    *out = static_cast<ProLine*>(s->impl().newArray(n, sizeof(ProLine), "view names"));
    for (int i = 0; i < n; ++i) detail::copy_cut((*out)[i], PRO_LINE_SIZE, model->views[i].name);
  };
  fill(names);
  if (alt_names) fill(alt_names);
  *count = n;
  return PRO_TK_NO_ERROR;
}

ProError ProViewNameToView(ProMdl model, const wchar_t* name, ProView* view) {
  SESSION_OR_FAIL(s);
  if (!s->impl().isModel(model) || !name || !view) return PRO_TK_BAD_INPUTS;
  // Views are matched by exact name, and the first match wins.
  for (std::size_t i = 0; i < model->views.size(); ++i) {
    if (model->views[i].name != name) continue;
    // An existing handle for the same model and index is reused, so asking twice gives the same
    // ProView pointer.
    for (ProViewHandle& h : s->impl().viewHandles) {
      if (h.model == model && h.index == i) {
        *view = &h;
        return PRO_TK_NO_ERROR;
      }
    }
    *view = &s->impl().viewHandles.emplace_back(ProViewHandle{model, i});
    return PRO_TK_NO_ERROR;
  }
  return PRO_TK_E_NOT_FOUND;
}

// ---- component paths

namespace {

// The placements along a path, outermost first; false when an id is no
// component of the model reached so far.
bool path_placements(const ProAsmcomppath& path, std::vector<const Feature*>& out) {
  // Walks down from the owner. Each id is looked up in the model reached so far, and a component's
  // model becomes the next level. With ids {10, 4}, feature 10 of the owner places sub-assembly A,
  // then feature 4 of A places the part.
  Model* model = path.owner;
  for (int i = 0; i < path.id_count; ++i) {
    const Feature* f = model ? model->feature(path.ids[i]) : nullptr;
    if (!f || f->type != PRO_FEAT_COMPONENT || !f->component) return false;
    out.push_back(f);
    model = f->component;
  }
  return true;
}

}  // namespace

ProError ProAsmcomppathInit(ProMdl owner, const int* ids, int count, ProAsmcomppath* path) {
  SESSION_OR_FAIL(s);
  if (!path || !s->impl().isModel(owner)) return PRO_TK_BAD_INPUTS;
  // count runs from 0 to PRO_MAX_ASSEM_LEVEL, and 0 names the owner itself. ids may be null only
  // when count is 0.
  if (count < 0 || count > PRO_MAX_ASSEM_LEVEL || (count > 0 && !ids)) return PRO_TK_BAD_INPUTS;
  ProAsmcomppath made{};
  made.owner = owner;
  made.id_count = count;
  for (int i = 0; i < count; ++i) made.ids[i] = ids[i];
  std::vector<const Feature*> placements;
  // The path is checked before *path is written, so an invalid path leaves the caller's path
  // unchanged.
  if (!path_placements(made, placements)) return PRO_TK_E_NOT_FOUND;
  *path = made;
  return PRO_TK_NO_ERROR;
}

ProError ProAsmcomppathTrfGet(ProAsmcomppath* path, ProBoolean bottom_up, ProMatrix transform) {
  SESSION_OR_FAIL(s);
  if (!path || !transform || !s->impl().isModel(path->owner)) return PRO_TK_BAD_INPUTS;
  if (path->id_count < 0 || path->id_count > PRO_MAX_ASSEM_LEVEL) return PRO_TK_BAD_INPUTS;
  std::vector<const Feature*> placements;
  if (!path_placements(*path, placements)) return PRO_TK_E_NOT_FOUND;
  // Component to owner: first into the innermost parent, then outwards.
  Matrix m = identity();
  // An empty path gives the identity. For two levels the product is the inner placement multiplied
  // by the outer one.
  for (auto it = placements.rbegin(); it != placements.rend(); ++it) {
    m = multiply(m, (*it)->placement);
  }
  // Top-down asks for the owner-to-component transform, the inverse of the product built above.
  if (!bottom_up) m = rigid_inverse(m);
  for (int i = 0; i < 16; ++i) transform[i / 4][i % 4] = m[i];
  return PRO_TK_NO_ERROR;
}

ProError ProAsmcompMdlGet(ProAsmcomp* component, ProMdl* model) {
  SESSION_OR_FAIL(s);
  if (!component || !model) return PRO_TK_BAD_INPUTS;
  // A component is looked up as a feature of its owner. It must be a component feature that has a
  // model.
  const Feature* f = item_feature(*s, component);
  if (!f || f->type != PRO_FEAT_COMPONENT || !f->component) return PRO_TK_E_NOT_FOUND;
  *model = f->component;
  return PRO_TK_NO_ERROR;
}

// ---- features

ProError ProSolidFeatVisit(ProSolid solid, ProFeatureVisitAction action,
                           ProFeatureFilterAction filter, ProAppData data) {
  SESSION_OR_FAIL(s);
  if (!s->impl().isModel(solid) || !action) return PRO_TK_BAD_INPUTS;
  // Features are visited in stored order. The filter skips a feature with PRO_TK_CONTINUE and
  // visits it with PRO_TK_NO_ERROR; any other filter status stops the walk and is returned. The
  // action stops the walk by returning anything but PRO_TK_NO_ERROR.
  for (std::size_t i = 0; i < solid->features.size(); ++i) {
    ProFeature item{PRO_TYPE_FEATURE, solid->features[i].id, solid};
    if (filter) {
      const ProError rc = filter(&item, data);
      if (rc == PRO_TK_CONTINUE) continue;
      if (rc != PRO_TK_NO_ERROR) return rc;
    }
    const ProError rc = action(&item, PRO_TK_NO_ERROR, data);
    if (rc != PRO_TK_NO_ERROR) return rc;
  }
  return PRO_TK_NO_ERROR;
}

ProError ProFeatureTypeGet(ProFeature* feature, ProFeattype* type) {
  SESSION_OR_FAIL(s);
  if (!type) return PRO_TK_BAD_INPUTS;
  const Feature* f = item_feature(*s, feature);
  if (!f) return PRO_TK_E_NOT_FOUND;
  *type = f->type;
  return PRO_TK_NO_ERROR;
}

ProError ProFeatureStatusGet(ProFeature* feature, ProFeatStatus* status) {
  SESSION_OR_FAIL(s);
  if (!status) return PRO_TK_BAD_INPUTS;
  const Feature* f = item_feature(*s, feature);
  if (!f) return PRO_TK_E_NOT_FOUND;
  *status = f->status;
  return PRO_TK_NO_ERROR;
}

// ---- layers

namespace {

// Status and layers of a layer item's object; false when there is none.
bool layer_item_object(const ProLayerItem& item, int*& status, std::vector<int>*& layers) {
  // Only features and quilts carry layer data; any other type, or an id with no object, gives
  // false. The out-parameters point into the model itself.
  if (item.type == PRO_TYPE_FEATURE) {
    Feature* f = item.owner->feature(item.id);
    if (!f) return false;
    status = &f->layerStatus;
    layers = &f->layerIds;
    return true;
  }
  if (item.type == PRO_TYPE_QUILT) {
    ProQuiltHandle* q = item.owner->quilt(item.id);
    if (!q) return false;
    status = &q->layerStatus;
    layers = &q->layerIds;
    return true;
  }
  return false;
}

// Whether the item is a feature whose layer queries are made to fail.
bool layer_queries_fail(const ProLayerItem& item) {
  if (item.type != PRO_TYPE_FEATURE) return false;
  const Feature* f = item.owner->feature(item.id);
  return f && f->layerQueriesFail;
}

}  // namespace

ProError ProLayerItemInit(ProType type, int id, ProMdl owner, ProLayerItem* item) {
  SESSION_OR_FAIL(s);
  // Type and id are not checked here. An item that does not exist surfaces later as
  // PRO_TK_E_NOT_FOUND.
  if (!item || !s->impl().isModel(owner)) return PRO_TK_BAD_INPUTS;
  item->type = type;
  item->id = id;
  item->owner = owner;
  return PRO_TK_NO_ERROR;
}

ProError ProLayeritemStatusGet(ProLayerItem* item, ProLayer* layer, int* status) {
  SESSION_OR_FAIL(s);
  if (!item || !status || !s->impl().isModel(item->owner)) return PRO_TK_BAD_INPUTS;
  // The forced failure is checked before the item is looked up.
  if (layer_queries_fail(*item)) return PRO_TK_GENERAL_ERROR;
  int* own = nullptr;
  std::vector<int>* layers = nullptr;
  if (!layer_item_object(*item, own, layers)) return PRO_TK_E_NOT_FOUND;
  // When a layer is given, the item must be on it. The status returned is the item's own, the same
  // whichever layer is named.
  if (layer && std::find(layers->begin(), layers->end(), layer->id) == layers->end()) {
    return PRO_TK_E_NOT_FOUND;
  }
  *status = *own;
  return PRO_TK_NO_ERROR;
}

// The model argument is ignored; the layers come from the item's owner.
ProError ProLayeritemLayersGet(ProMdl, ProLayerItem* item, ProLayer** layers) {
  SESSION_OR_FAIL(s);
  if (!item || !layers || !s->impl().isModel(item->owner)) return PRO_TK_BAD_INPUTS;
  if (layer_queries_fail(*item)) return PRO_TK_GENERAL_ERROR;
  int* own = nullptr;
  std::vector<int>* ids = nullptr;
  if (!layer_item_object(*item, own, ids)) return PRO_TK_E_NOT_FOUND;
  const int n = static_cast<int>(ids->size());
  // A new session array; an item on no layers gets an empty array.
  auto* out = static_cast<ProLayer*>(s->impl().newArray(n, sizeof(ProLayer), "layers"));
  for (int i = 0; i < n; ++i) out[i] = ProLayer{PRO_TYPE_LAYER, (*ids)[i], item->owner};
  *layers = out;
  return PRO_TK_NO_ERROR;
}

ProError ProLayerDisplaystatusGet(ProLayer* layer, ProLayerDisplay* status) {
  SESSION_OR_FAIL(s);
  if (!layer || !status || !s->impl().isModel(layer->owner)) return PRO_TK_BAD_INPUTS;
  const Layer* l = layer->owner->layer(layer->id);
  if (!l) return PRO_TK_E_NOT_FOUND;
  *status = l->display;
  return PRO_TK_NO_ERROR;
}

// ---- simplified representations

ProError ProSolidSimprepVisit(ProSolid solid, ProSimprepFilterAction filter,
                              ProSimprepVisitAction action, ProAppData data) {
  SESSION_OR_FAIL(s);
  if (!s->impl().isModel(solid) || !action) return PRO_TK_BAD_INPUTS;
  // Same filter and action rules as ProSolidFeatVisit, over the solid's representations in stored
  // order.
  for (std::size_t i = 0; i < solid->simpreps.size(); ++i) {
    ProSimprep rep{PRO_TYPE_SIMPREP, solid->simpreps[i].id, solid};
    if (filter) {
      const ProError rc = filter(&rep, data);
      if (rc == PRO_TK_CONTINUE) continue;
      if (rc != PRO_TK_NO_ERROR) return rc;
    }
    const ProError rc = action(&rep, PRO_TK_NO_ERROR, data);
    if (rc != PRO_TK_NO_ERROR) return rc;
  }
  return PRO_TK_NO_ERROR;
}

ProError ProSimprepSelect(ProSolid solid, ProSimprep* simprep) {
  SESSION_OR_FAIL(s);
  if (!s->impl().isModel(solid) || !simprep) return PRO_TK_BAD_INPUTS;
  // The counter rises even when the answer is missing or cancels. Answers are consumed front
  // first, one per call, and an empty queue reads as a user abort.
  ++HostSessionAccess::simprepSelections(*s);
  auto& answers = HostSessionAccess::simpreps(s->user());
  if (answers.empty()) return PRO_TK_USER_ABORT;
  const auto answer = answers.front();
  answers.pop_front();
  if (answer.cancel) return PRO_TK_USER_ABORT;
  // The answer's name is matched against the solid's representations. A name that is not found
  // gives PRO_TK_E_NOT_FOUND, and the answer is consumed anyway.
  for (const Simprep& rep : solid->simpreps) {
    if (rep.name == answer.name) {
      *simprep = ProSimprep{PRO_TYPE_SIMPREP, rep.id, solid};
      return PRO_TK_NO_ERROR;
    }
  }
  return PRO_TK_E_NOT_FOUND;
}

ProError ProSimprepdataGet(ProSimprep* simprep, ProSimprepdata** data) {
  SESSION_OR_FAIL(s);
  if (!simprep || !data || !s->impl().isModel(simprep->owner)) return PRO_TK_BAD_INPUTS;
  for (const Simprep& rep : simprep->owner->simpreps) {
    if (rep.id != simprep->id) continue;
    if (rep.dataFails) return PRO_TK_GENERAL_ERROR;
    auto record = std::make_shared<SimprepdataRecord>();
    detail::copy_cut(record->pub.name, PRO_NAME_SIZE, rep.name);
    record->pub.default_action = rep.defaultAction;
    // Sized to the representation's items; its data pointer becomes pub.items.
    record->items = HostArray(static_cast<int>(rep.items.size()), sizeof(ProSimprepitem));
    auto* items = record->items.as<ProSimprepitem>();
    for (std::size_t i = 0; i < rep.items.size(); ++i) {
      const SimprepItem& in = rep.items[i];
      ProSimprepitem& out = items[i];
      // Component items copy at most PRO_MAX_ASSEM_LEVEL ids and drop any deeper ones. Other items
      // get id_count -1.
      if (in.namesComponent) {
        const std::size_t n = std::min<std::size_t>(in.ids.size(), PRO_MAX_ASSEM_LEVEL);
        for (std::size_t k = 0; k < n; ++k) out.ids[k] = in.ids[k];
        out.id_count = static_cast<int>(n);
      } else {
        out.id_count = -1;
      }
      out.action.type = in.action;
    }
    record->pub.items = items;
    // Handed out under &record->pub, so the pointer given back is the key that ProSimprepdataFree
    // and ProSimprepdataitemsVisit look up.
    s->impl().handOut(kSimprepData, record, &record->pub);
    *data = &record->pub;
    return PRO_TK_NO_ERROR;
  }
  return PRO_TK_E_NOT_FOUND;
}

ProError ProSimprepdataFree(ProSimprepdata** data) {
  SESSION_OR_FAIL(s);
  if (!data || !s->impl().release(*data, kSimprepData)) return PRO_TK_BAD_INPUTS;
  *data = nullptr;
  return PRO_TK_NO_ERROR;
}

ProError ProSimprepdataitemsVisit(ProSimprepdata* data, ProSimprepitemFilterAction filter,
                                  ProSimprepitemVisitAction action, ProAppData app_data) {
  SESSION_OR_FAIL(s);
  auto* record = s->impl().find<SimprepdataRecord>(data, kSimprepData);
  if (!record || !action) return PRO_TK_BAD_INPUTS;
  int n = 0;
  // The count is the array's session size. If that lookup fails, n stays 0 and nothing is visited.
  ProArraySizeGet(record->items.data(), &n);
  for (int i = 0; i < n; ++i) {
    // Items are visited in stored order, with the same filter rules as feature visits.
    ProSimprepitem* item = record->items.as<ProSimprepitem>() + i;
    if (filter) {
      const ProError rc = filter(item, app_data);
      if (rc == PRO_TK_CONTINUE) continue;
      if (rc != PRO_TK_NO_ERROR) return rc;
    }
    const ProError rc = action(item, PRO_TK_NO_ERROR, app_data);
    if (rc != PRO_TK_NO_ERROR) return rc;
  }
  return PRO_TK_NO_ERROR;
}

// ---- selection

ProError ProSelect(const char*, int max_count, ProSelection*, void*, void*, void*,
                   ProSelection** picks, int* n_picks) {
  SESSION_OR_FAIL(s);
  if (!picks || !n_picks) return PRO_TK_BAD_INPUTS;
  // Counted before any answer is read, so aborted and failed selections are counted too.
  ++HostSessionAccess::selections(*s);
  HostSession::Impl& impl = s->impl();
  // Each call first clears the previous picks and outputs, so selections from an earlier call no
  // longer match in ProSelectionAsmcomppathGet, even when this call aborts or fails.
  impl.pickArray.clear();
  impl.picks.clear();
  *picks = nullptr;
  *n_picks = 0;
  auto& answers = HostSessionAccess::picks(s->user());
  if (answers.empty()) return PRO_TK_USER_ABORT;
  const auto answer = answers.front();
  answers.pop_front();
  if (answer.fails) return PRO_TK_GENERAL_ERROR;
  for (const auto& ids : answer.paths) {
    // A max_count of 0 or less means no limit. With max 2 and 3 paths in the answer, 2 picks are
    // made.
    if (max_count > 0 && static_cast<int>(impl.picks.size()) >= max_count) break;
    ProSelectionHandle& h = impl.picks.emplace_back();
    // Each pick's path is rooted at the current model, and its ids are cut at PRO_MAX_ASSEM_LEVEL.
    h.path.owner = s->currentModel();
    const std::size_t n = std::min<std::size_t>(ids.size(), PRO_MAX_ASSEM_LEVEL);
    for (std::size_t k = 0; k < n; ++k) h.path.ids[k] = ids[k];
    h.path.id_count = static_cast<int>(n);
    // The unreadable flag comes from the answer, so it applies to all picks made from that answer.
    h.unreadable = answer.unreadable;
    impl.pickArray.push_back(&h);
  }
  *picks = impl.pickArray.empty() ? nullptr : impl.pickArray.data();
  *n_picks = static_cast<int>(impl.pickArray.size());
  return PRO_TK_NO_ERROR;
}

ProError ProSelectionAsmcomppathGet(ProSelection selection, ProAsmcomppath* path) {
  SESSION_OR_FAIL(s);
  if (!selection || !path) return PRO_TK_BAD_INPUTS;
  // A selection is accepted only if it is one of the handles from the latest ProSelect; anything
  // else is bad input.
  for (const ProSelectionHandle& h : s->impl().picks) {
    if (&h == selection) {
      if (h.unreadable) return PRO_TK_GENERAL_ERROR;
      *path = h.path;
      return PRO_TK_NO_ERROR;
    }
  }
  return PRO_TK_BAD_INPUTS;
}

// ---- commands and icons

namespace {

// A command id is the address of one of the session's command handles, and the handle's index
// selects the command. An unknown id gives null.
Command* command_of(HostSession& s, ProCmdId id) {
  for (ProCmdHandle& h : s.impl().commandHandles) {
    if (&h == id) return &HostSessionAccess::commands(s)[h.index];
  }
  return nullptr;
}

// When the message file has no text for the key, the key itself, widened, is used instead.
std::wstring message_or_key(HostSession& s, const std::wstring& file, const std::string& key) {
  if (auto text = s.message(file, key)) return *text;
  return platform::ansi_to_wide(key);
}

}  // namespace

ProError ProCmdActionAdd(const char* name, ProCmdActionFn action, int priority,
                         ProCmdAccessFn access, ProBoolean allow_in_non_active,
                         ProBoolean allow_in_accessory, ProCmdId* id) {
  SESSION_OR_FAIL(s);
  if (!name || !action || !id) return PRO_TK_BAD_INPUTS;
  // Command names are unique. Adding a name already taken gives PRO_TK_E_FOUND and changes
  // nothing.
  if (s->command(name)) return PRO_TK_E_FOUND;
  auto& commands = HostSessionAccess::commands(*s);
  // The new command goes at the end of the list, and its handle records that last index.
  Command& c = commands.emplace_back();
  c.name = name;
  c.action = action;
  c.access = access;
  c.priority = priority;
  c.allowInNonActive = allow_in_non_active != PRO_B_FALSE;
  c.allowInAccessory = allow_in_accessory != PRO_B_FALSE;
  *id = &s->impl().commandHandles.emplace_back(ProCmdHandle{commands.size() - 1});
  return PRO_TK_NO_ERROR;
}

ProError ProCmdDesignate(ProCmdId id, const char* label_key, const char* help_key,
                         const char* description_key, const wchar_t* msg_file) {
  SESSION_OR_FAIL(s);
  Command* c = command_of(*s, id);
  // The help and description keys may be null and then become empty. The label key and the message
  // file may not be null.
  if (!c || !label_key || !msg_file) return PRO_TK_BAD_INPUTS;
  c->designated = true;
  c->labelKey = label_key;
  c->helpKey = detail::narrow_or_empty(help_key);
  c->descriptionKey = detail::narrow_or_empty(description_key);
  c->messageFile = msg_file;
  // Texts are resolved once, here. A later change to the message file is seen only when
  // ProCmdDesignate is called again.
  c->label = message_or_key(*s, c->messageFile, c->labelKey);
  c->help = message_or_key(*s, c->messageFile, c->helpKey);
  c->description = message_or_key(*s, c->messageFile, c->descriptionKey);
  return PRO_TK_NO_ERROR;
}

ProError ProCmdIconSet(ProCmdId id, const char* icon_file) {
  SESSION_OR_FAIL(s);
  Command* c = command_of(*s, id);
  if (!c || !icon_file) return PRO_TK_BAD_INPUTS;
  // Recorded even when the picture is missing, so what was asked for shows.
  c->icon = icon_file;
  c->iconHistory.push_back(icon_file);
  // With no text directory the icon cannot be looked for, so the call reports PRO_TK_E_NOT_FOUND
  // after recording the icon.
  if (s->textDirectory().empty()) return PRO_TK_E_NOT_FOUND;
  // The icon is looked for as <text directory>/resource/<icon_file>. The file is only opened to
  // test that it exists, then closed.
  std::FILE* f = platform::open_file(
      platform::utf8_to_wide(s->textDirectory() + "/resource/" + icon_file), "rb");
  if (!f) return PRO_TK_E_NOT_FOUND;
  std::fclose(f);
  return PRO_TK_NO_ERROR;
}

// ---- messages and file dialogs

ProError ProMessageToBuffer(wchar_t* buffer, const wchar_t* msg_file, const char* key) {
  SESSION_OR_FAIL(s);
  if (!buffer || !key) return PRO_TK_BAD_INPUTS;
  // Found text is cut to a line. Otherwise the key itself is written into the buffer and
  // PRO_TK_E_NOT_FOUND is returned, so the buffer is filled either way.
  if (auto text = s->message(detail::wide_or_empty(msg_file), key)) {
    detail::copy_cut(buffer, PRO_LINE_SIZE, *text);
    return PRO_TK_NO_ERROR;
  }
  detail::copy_cut(buffer, PRO_LINE_SIZE, platform::ansi_to_wide(key));
  return PRO_TK_E_NOT_FOUND;
}

namespace {

// Shared by the save and open dialogs. Each call takes at most one queued answer: a failure status
// wins, then a non-cancelled answer supplies the path, and anything else is a user abort. A record
// of the call is appended whatever the outcome.
ProError file_dialog(bool save, const wchar_t* title, const wchar_t* filter,
                     const wchar_t* default_folder, const wchar_t* default_name, ProPath result) {
  SESSION_OR_FAIL(s);
  if (!result) return PRO_TK_BAD_INPUTS;
  FileDialogRecord record;
  record.save = save;
  record.title = detail::wide_or_empty(title);
  record.filter = detail::wide_or_empty(filter);
  record.defaultFolder = detail::wide_or_empty(default_folder);
  record.defaultName = detail::wide_or_empty(default_name);
  auto& answers = HostSessionAccess::files(s->user());
  ProError status = PRO_TK_USER_ABORT;
  if (!answers.empty() && answers.front().failure != PRO_TK_NO_ERROR) {
    status = answers.front().failure;
  } else if (!answers.empty() && !answers.front().cancel) {
    record.result = answers.front().path;
    // A path longer than PRO_PATH_SIZE gives PRO_TK_LINE_TOO_LONG. The record still keeps that
    // path and is not marked cancelled.
    status = detail::copy_path(result, PRO_PATH_SIZE, record.result) ? PRO_TK_NO_ERROR
                                                                     : PRO_TK_LINE_TOO_LONG;
  }
  // Only the abort status marks the dialog as cancelled, which covers both a cancelled answer and
  // an empty queue.
  record.cancelled = status == PRO_TK_USER_ABORT;
  record.status = status;
  if (!answers.empty()) answers.pop_front();
  HostSessionAccess::fileDialogs(*s).push_back(record);
  return status;
}

}  // namespace

// The two ProLine arguments are ignored.
ProError ProFileSave(const wchar_t* title, const wchar_t* filter, ProLine*, ProLine*,
                     const wchar_t* default_folder, const wchar_t* default_name, ProPath result) {
  return file_dialog(true, title, filter, default_folder, default_name, result);
}

ProError ProFileOpen(const wchar_t* title, const wchar_t* filter, ProLine*, ProLine*,
                     const wchar_t* default_folder, const wchar_t* default_name, ProPath result) {
  return file_dialog(false, title, filter, default_folder, default_name, result);
}
