// The host session: models and how tests build them, the scripted user,
// commands, dialogs and message texts.
#include "HostSessionImpl.h"

#include "platform.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace host {

// Only one session may exist at a time; constructing a second throws before it becomes current.
HostSession::HostSession() : impl_(std::make_unique<Impl>()) {
  if (current_session_) throw std::logic_error("a host session exists already");
  current_session_ = this;
}

HostSession::~HostSession() {
  // Records released below find no session and leave the index alone.
  current_session_ = nullptr;
}

// Adds a call number to the set refused for that name; repeating a number has no further effect.
void HostSession::refuseCall(const std::string& name, int call) {
  impl_->refusals[name].insert(call);
}

int HostSession::callCount(const std::string& name) const {
  auto it = impl_->callCounts.find(name);
  return it == impl_->callCounts.end() ? 0 : it->second;
}

// Session ids come from one counter, so parts and assemblies never share an id.
Model& HostSession::addPart(const std::wstring& name) {
  Model& m = models_.emplace_back();
  m.sessionId = impl_->nextModelId++;
  m.name = name;
  m.type = PRO_MDL_PART;
  impl_->models.insert(&m);
  return m;
}

// Built as a part and then retyped, so it takes the next id in the same sequence.
Model& HostSession::addAssembly(const std::wstring& name) {
  Model& m = addPart(name);
  m.type = PRO_MDL_ASSEMBLY;
  return m;
}

void HostSession::setCurrentModel(Model* model) { current_ = model; }
void HostSession::setMode(ProMode mode) { mode_ = mode; }

void HostSession::setNoItemAppearance(std::optional<Appearance> appearance) {
  noItemAppearance_ = std::move(appearance);
}

void HostSession::addTexture(const Texture& texture) { textures_.push_back(texture); }

void HostSession::setTextDirectory(const std::string& directory) { textDirectory_ = directory; }

// Returns nothing when no folder is set, the file name is empty, the file cannot be opened, or the
// key is absent. For the lines "#", "title", "Hello", "Bonjour", the key "title" gives "Hello";
// "Bonjour" is skipped until the next '#' line.
std::optional<std::wstring> HostSession::message(const std::wstring& file,
                                                 const std::string& key) const {
  if (textDirectory_.empty() || file.empty()) return std::nullopt;
  // The folder is UTF-8, as the host program takes it (any character on
  // Windows too).
  std::ifstream in(std::filesystem::u8path(textDirectory_ + "/" + platform::wide_to_utf8(file)));
  if (!in) return std::nullopt;
  // Entries are separated by lines that begin with '#': a key line, the
  // text line, then any further lines (translations) that are not used.
  std::string line;
  int position = 0;  // 0: expecting a key, 1: expecting its text, 2: rest
  bool match = false;
  while (std::getline(in, line)) {
    // Drops the carriage return of CRLF files so keys still compare equal.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '#') {
      position = 0;
      match = false;
      continue;
    }
    if (position == 0) {
      // Blank lines are skipped only while a key is expected; an empty text line after a matching
      // key is returned as an empty text.
      if (line.empty()) continue;
      match = line == key;
      position = 1;
    } else if (position == 1) {
      if (match) return platform::utf8_to_wide(line);
      position = 2;
    }
  }
  return std::nullopt;
}

// Returns the first command with the name.
const Command* HostSession::command(const std::string& name) const {
  for (const Command& c : commands_) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The first command with the name decides. If its access check reports it unavailable, or it has
// no action, the result is nothing and neither the run count nor the scheduled edits advance. The
// handle passed is the last one whose index matches.
std::optional<int> HostSession::runCommand(const std::string& name) {
  for (std::size_t i = 0; i < commands_.size(); ++i) {
    if (commands_[i].name != name) continue;
    const Command& c = commands_[i];
    if (c.access && c.access(0) != PRO_CMD_ACCESS_AVAILABLE) return std::nullopt;
    if (!c.action) return std::nullopt;
    ProCmdHandle* handle = nullptr;
    for (ProCmdHandle& h : impl_->commandHandles) {
      if (h.index == i) handle = &h;
    }
    // Runs every edit scheduled for this run number, counted from 0, before the action;
    // editBeforeCommand(0, m) edits m before the first command that actually runs.
    const auto edits = editsBefore_.equal_range(commandsRun_);
    for (auto it = edits.first; it != edits.second; ++it) it->second->edit();
    ++commandsRun_;
    return c.action(handle, nullptr, nullptr);
  }
  return std::nullopt;
}

void HostSession::editBeforeCommand(std::size_t run, Model& model) {
  editsBefore_.emplace(run, &model);
}

// Returns the first open dialog with that name.
const Dialog* HostSession::openDialog(const std::string& name) const {
  for (const Dialog& d : open_) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

// Searches from the newest, so a dialog run twice gives its last closing.
const Dialog* HostSession::lastClosedDialog(const std::string& name) const {
  for (auto it = closed_.rbegin(); it != closed_.rend(); ++it) {
    if (it->name == name) return &*it;
  }
  return nullptr;
}

// Returns the first component with the name, or nullptr.
const UIComponent* Dialog::find(const std::string& component) const {
  for (const UIComponent& c : components) {
    if (c.name == component) return &c;
  }
  return nullptr;
}

UIComponent* Dialog::find(const std::string& component) {
  for (UIComponent& c : components) {
    if (c.name == component) return &c;
  }
  return nullptr;
}

// ---- scripted user

void ScriptedUser::answerFile(const std::wstring& path) {
  // Each call queues one answer, used in the order queued.
  files_.push_back({false, path, PRO_TK_NO_ERROR});
}
void ScriptedUser::cancelFile() { files_.push_back({true, L"", PRO_TK_NO_ERROR}); }
void ScriptedUser::failFile(ProError status) {
  // A failure answer never carries PRO_TK_NO_ERROR; that status is replaced by
  // PRO_TK_GENERAL_ERROR.
  files_.push_back({false, L"", status != PRO_TK_NO_ERROR ? status : PRO_TK_GENERAL_ERROR});
}
void ScriptedUser::chooseSimprep(const std::wstring& name) { simpreps_.push_back({false, name}); }
void ScriptedUser::cancelSimprep() { simpreps_.push_back({true, L""}); }
// Both flags are false here; pickUnreadable sets the first and failPick the second.
void ScriptedUser::pick(const std::vector<std::vector<int>>& paths) {
  picks_.push_back(PickAnswer{paths, false, false});
}

void ScriptedUser::pickUnreadable(const std::vector<std::vector<int>>& paths) {
  picks_.push_back(PickAnswer{paths, true, false});
}

void ScriptedUser::failPick() { picks_.push_back(PickAnswer{{}, false, true}); }

namespace {
// What every scripted dialog action names: its kind, dialog and component.
ScriptedUser::DialogAction dialog_action(ScriptedUser::DialogAction::Kind kind,
                                         const std::string& dialog, const std::string& component) {
  ScriptedUser::DialogAction a;
  a.kind = kind;
  a.dialog = dialog;
  a.component = component;
  return a;
}
}  // namespace

// Queued in actions_ with only the field for its kind set; the test shows queued actions are
// consumed while a dialog is activated.
void ScriptedUser::setSpinbox(const std::string& dialog, const std::string& component,
                              double value) {
  DialogAction a = dialog_action(DialogAction::Kind::spinbox, dialog, component);
  a.doubleValue = value;
  actions_.push_back(a);
}

void ScriptedUser::setSlider(const std::string& dialog, const std::string& component, int value) {
  DialogAction a = dialog_action(DialogAction::Kind::slider, dialog, component);
  a.intValue = value;
  actions_.push_back(a);
}

void ScriptedUser::chooseRadio(const std::string& dialog, const std::string& component,
                               const std::string& name) {
  DialogAction a = dialog_action(DialogAction::Kind::radio, dialog, component);
  a.name = name;
  actions_.push_back(a);
}

void ScriptedUser::setCheck(const std::string& dialog, const std::string& component, bool checked) {
  DialogAction a = dialog_action(DialogAction::Kind::check, dialog, component);
  // The check state is kept in intValue, 1 for checked and 0 for not.
  a.intValue = checked ? 1 : 0;
  actions_.push_back(a);
}

void ScriptedUser::type(const std::string& dialog, const std::string& component,
                        const std::wstring& text) {
  DialogAction a = dialog_action(DialogAction::Kind::type, dialog, component);
  a.text = text;
  actions_.push_back(a);
}

void ScriptedUser::press(const std::string& dialog, const std::string& component) {
  actions_.push_back(dialog_action(DialogAction::Kind::press, dialog, component));
}

// ---- surface records

namespace {
// Shared by both overloads, which differ only in the contour container. A B-spline sets the type
// to PRO_SRF_B_SPLINE, and the uv range comes from the first and last knots only when both knot
// vectors are non-empty; otherwise uvMin and uvMax keep their old values.
template <class Contours>
void fill_record(ProSurfacedataRecord& record, int id, ProSrftype type, ProSurfaceOrient orient,
                 const std::optional<BsplineSurface>& bspline, const Contours& contours) {
  record.id = id;
  record.type = bspline ? PRO_SRF_B_SPLINE : type;
  record.orient = orient;
  record.shape.bspline = bspline;
  if (bspline && !bspline->uKnots.empty() && !bspline->vKnots.empty()) {
    record.uvMin[0] = bspline->uKnots.front();
    record.uvMax[0] = bspline->uKnots.back();
    record.uvMin[1] = bspline->vKnots.front();
    record.uvMax[1] = bspline->vKnots.back();
  }
  // Move-assigning a new HostArray releases the record's previous contour array first.
  record.contours = HostArray(static_cast<int>(contours.size()), sizeof(ProContourdata));
  record.edgeIds.clear();
  int k = 0;
  for (const ProContourHandle& c : contours) {
    HostArray ids(static_cast<int>(c.edgeIds.size()), sizeof(int));
    for (std::size_t i = 0; i < c.edgeIds.size(); ++i) ids.as<int>()[i] = c.edgeIds[i];
    ProContourdata& out = record.contours.as<ProContourdata>()[k++];
    out.traversal = c.traversal;
    out.edge_ids = ids.as<int>();
    // edge_ids points into the storage of ids; moving ids into record.edgeIds moves only the
    // owning pointer, so the address stays valid while the record holds it.
    record.edgeIds.push_back(std::move(ids));
  }
}
}  // namespace

void fill_surface_record(ProSurfacedataRecord& record, int id, ProSrftype type,
                         ProSurfaceOrient orient, const std::optional<BsplineSurface>& bspline,
                         const std::deque<ProContourHandle>& contours) {
  fill_record(record, id, type, orient, bspline, contours);
}

void fill_surface_record(ProSurfacedataRecord& record, int id, ProSrftype type,
                         ProSurfaceOrient orient, const std::optional<BsplineSurface>& bspline,
                         const std::vector<ProContourHandle>& contours) {
  fill_record(record, id, type, orient, bspline, contours);
}

}  // namespace host

// ---- building models

using namespace host;

// nextId is shared with quilts and layers, so their ids never collide within one model.
Feature& ProMdlHandle::addFeature(ProFeattype type) {
  Feature& f = features.emplace_back();
  f.id = nextId++;
  f.type = type;
  return f;
}

Feature& ProMdlHandle::addComponent(ProMdlHandle& child, const Matrix& placement) {
  Feature& f = addFeature(PRO_FEAT_COMPONENT);
  f.component = &child;
  f.placement = placement;
  return f;
}

// The quilt takes its feature id from its first member surface; an empty quilt gets a new feature
// of kSolidFeatureType instead.
ProQuiltHandle& ProMdlHandle::addQuilt(const std::vector<ProSurfaceHandle*>& members) {
  ProQuiltHandle& q = quilts.emplace_back();
  q.model = this;
  q.id = nextId++;
  q.featureId = members.empty() ? addFeature(kSolidFeatureType).id : members.front()->featureId;
  for (ProSurfaceHandle* s : members) {
    s->quiltId = q.id;
    q.surfaces.push_back(s);
  }
  return q;
}

Layer& ProMdlHandle::addLayer(const std::wstring& name, int display) {
  Layer& l = layers.emplace_back();
  l.id = nextId++;
  l.name = name;
  l.display = display;
  return l;
}

SavedView& ProMdlHandle::addView(const std::wstring& name, const Matrix& matrix) {
  return views.emplace_back(SavedView{name, matrix});
}

// The id comes from the caller, not from nextId, so it may match another item's id.
Simprep& ProMdlHandle::addSimprep(const std::wstring& name, int id, int defaultAction) {
  Simprep& s = simpreps.emplace_back();
  s.id = id;
  s.name = name;
  s.defaultAction = defaultAction;
  return s;
}

namespace host {

// Uses a direct table when every id lies in [0, 8n + 1024); each slot holds position + 1, and 0
// marks no item. For ids 5, 7 and 5 the table has 8 slots, with slot 5 = 1 and slot 7 = 2; the
// first item keeps the slot. Any negative or larger id switches to the sparse map.
template <class Container>
void IdIndex::rebuild(const Container& items) {
  const std::size_t n = items.size();
  // A table of up to a few entries per item; beyond that the ids are too
  // far apart for one.
  const std::size_t tableLimit = 8 * n + 1024;
  bool dense = true;
  std::size_t tableSize = 0;
  for (const auto& item : items) {
    if (item.id < 0 || static_cast<std::size_t>(item.id) >= tableLimit) {
      dense = false;
      break;
    }
    tableSize = std::max(tableSize, static_cast<std::size_t>(item.id) + 1);
  }
  table_.clear();
  sparse_.clear();
  builtFor_ = n;
  if (dense) {
    table_.assign(tableSize, 0);
    for (std::size_t i = 0; i < n; ++i) {
      int& slot = table_[static_cast<std::size_t>(items[i].id)];
      if (slot == 0) slot = static_cast<int>(i) + 1;  // the first item with an id is found
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) sparse_.emplace(items[i].id, i);
  }
}

// The index is rebuilt only when the item count changes. A stale entry is caught by checking the
// found item's id, and the fallback linear scan still returns the first match. In dense mode an id
// beyond the table also reaches that scan, because sparse_ is empty then.
template <class Container>
auto* IdIndex::find(Container& items, int id) {
  using Item = typename Container::value_type;
  if (builtFor_ != items.size()) rebuild(items);
  std::size_t position = items.size();
  if (id >= 0 && static_cast<std::size_t>(id) < table_.size()) {
    const int slot = table_[static_cast<std::size_t>(id)];
    if (slot > 0) position = static_cast<std::size_t>(slot) - 1;
  } else if (!sparse_.empty()) {
    auto it = sparse_.find(id);
    if (it != sparse_.end()) position = it->second;
  }
  if (position < items.size() && items[position].id == id) return &items[position];
  for (Item& item : items) {
    if (item.id == id) return &item;
  }
  return static_cast<Item*>(nullptr);
}

}  // namespace host

Feature* ProMdlHandle::feature(int id) { return featureIndex_.find(features, id); }

ProSurfaceHandle* ProMdlHandle::surface(int id) { return surfaceIndex_.find(surfaces, id); }

ProEdgeHandle* ProMdlHandle::edge(int id) { return edgeIndex_.find(edges, id); }

// Linear scan with no index; returns the first quilt with the id.
ProQuiltHandle* ProMdlHandle::quilt(int id) {
  for (ProQuiltHandle& q : quilts) {
    if (q.id == id) return &q;
  }
  return nullptr;
}

// Linear scan; returns the first layer with the id, or nullptr.
Layer* ProMdlHandle::layer(int id) {
  for (Layer& l : layers) {
    if (l.id == id) return &l;
  }
  return nullptr;
}
