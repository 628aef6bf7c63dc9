// Internals of the host session shared by its sources: the registry of host
// memory handed out, and the records behind the toolkit's opaque types.
#pragma once

#include "HostSession.h"

#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace host {

// Storage of one toolkit array: its element count and element size sit
// beside the data, which the caller sees as the array.
struct ArrayBlock {
  int size = 0;
  int objSize = 0;
  std::unique_ptr<std::max_align_t[]> storage;
  void* data() const { return storage.get(); }
};

// An array lent by a record (contours, edge ids, quilt surfaces, simprep
// items): ProArraySizeGet knows it, ProArrayFree refuses it, the record
// releases it.
class HostArray {
 public:
  HostArray() = default;
  HostArray(int n, int objSize);
  ~HostArray();
  HostArray(HostArray&& other) noexcept;
  HostArray& operator=(HostArray&& other) noexcept;
  HostArray(const HostArray&) = delete;
  HostArray& operator=(const HostArray&) = delete;
  void* data() const { return block_ ? block_->data() : nullptr; }
  template <class T>
  T* as() const {
    return static_cast<T*>(data());
  }

 private:
  void release();
  std::unique_ptr<ArrayBlock> block_;
};

std::unique_ptr<ArrayBlock> make_block(int n, int objSize);

}  // namespace host

// Records behind the opaque toolkit types.

struct ProVerstampHandle {
  int modelId = 0;
  int edits = 0;
};

struct ProViewHandle {
  const ProMdlHandle* model = nullptr;
  std::size_t index = 0;
};

struct ProSelectionHandle {
  ProAsmcomppath path{};
  bool unreadable = false;  // the host cannot give its component path
};

struct ProCmdHandle {
  std::size_t index = 0;  // into HostSession's commands
};

struct ProTessInputHandle {
  double chordHeight = 0.0;
  bool chordSet = false;
  int projection = PRO_SRFTESS_NO_PROJECTION;
};

struct ProTessellationHandle {
  host::Mesh mesh;
};

struct ProCurvedataRecord {
  ProEnttype type = PRO_ENT_NONE;
  host::BsplineCurve curve;
};

struct ProEdgedataRecord {
  ProEdgeHandle edge;
};

struct ProSurfaceshapedataRecord {
  std::optional<host::BsplineSurface> bspline;
  std::vector<double> flatPoints;  // the control points as lent to callers
};

struct ProSurfacedataRecord {
  ProSrftype type = PRO_SRF_NONE;
  double uvMin[2] = {0.0, 0.0};
  double uvMax[2] = {1.0, 1.0};
  ProSurfaceOrient orient = PRO_SURF_ORIENT_OUT;
  ProSurfaceshapedataRecord shape;
  int id = 0;
  host::HostArray contours;  // ProContourdata
  std::vector<host::HostArray> edgeIds;
};

struct ProQuiltdataRecord {
  host::HostArray surfaces;  // ProSurfacedata*
};

struct ProIntfDataRecord {
  bool converted = false;
  std::vector<ProEdgeHandle> edges;
  std::vector<std::unique_ptr<ProSurfacedataRecord>> surfaces;
  std::vector<std::vector<ProSurfacedataRecord*>> quilts;
  std::vector<std::unique_ptr<ProSurfacedataRecord>> quiltSurfaces;
};

namespace host {

// Fills a surface record from a surface's geometry and contours.
void fill_surface_record(ProSurfacedataRecord& record, int id, ProSrftype type,
                         ProSurfaceOrient orient, const std::optional<BsplineSurface>& bspline,
                         const std::deque<ProContourHandle>& contours);
void fill_surface_record(ProSurfacedataRecord& record, int id, ProSrftype type,
                         ProSurfaceOrient orient, const std::optional<BsplineSurface>& bspline,
                         const std::vector<ProContourHandle>& contours);

struct HostSession::Impl {
  // One allocation handed out to a caller.
  struct Allocation {
    std::string kind;
    bool array = false;
    std::shared_ptr<void> owner;  // keeps the record or block alive
  };
  std::unordered_map<const void*, Allocation> handedOut;
  std::unordered_map<const void*, ArrayBlock*> lentArrays;
  std::unordered_set<const ProMdlHandle*> models;
  std::deque<ProCmdHandle> commandHandles;
  std::deque<ProViewHandle> viewHandles;
  std::deque<ProSelectionHandle> picks;  // the host's picks of the last ProSelect
  std::vector<ProSelection> pickArray;
  int nextModelId = 1;
  // Looked up by the call's name as given, without a string made of it.
  std::map<std::string, int, std::less<>> callCounts;
  std::map<std::string, std::set<int>, std::less<>> refusals;

  // Counts a refusable call; true when the script refuses this one.
  bool refuses(const char* call) {
    auto count = callCounts.find(call);
    if (count == callCounts.end()) count = callCounts.emplace(call, 0).first;
    const int n = ++count->second;
    auto it = refusals.find(call);
    return it != refusals.end() && it->second.count(n) > 0;
  }

  // Hands a record to a caller; the key is the address the caller sees.
  template <class T>
  T* handOut(const char* kind, std::shared_ptr<T> record, const void* key = nullptr) {
    T* raw = record.get();
    handedOut[key ? key : raw] = Allocation{kind, false, std::move(record)};
    return raw;
  }
  // The record a caller hands back, or null when it is not one of ours.
  template <class T>
  T* find(const void* key, const char* kind) const {
    auto it = handedOut.find(key);
    if (it == handedOut.end() || it->second.kind != kind) return nullptr;
    return static_cast<T*>(it->second.owner.get());
  }
  bool release(const void* key, const char* kind);

  void* newArray(int n, int objSize, const char* kind = "array");
  ArrayBlock* arrayBlock(const void* data) const;  // handed out or lent
  bool isHandedOutArray(const void* data) const;
  // Takes a handed-out array back without freeing it (it passes to a record).
  std::shared_ptr<void> adoptArray(const void* data);

  // Models stay until the session ends, so the model found last needs no
  // second look-up: the calls on a model's items come in runs. Nothing is
  // read through a pointer that is not known to be a model.
  bool isModel(const ProMdlHandle* model) const {
    if (!model) return false;
    if (model == lastModel) return true;
    if (!models.count(model)) return false;
    lastModel = model;
    return true;
  }
  mutable const ProMdlHandle* lastModel = nullptr;
};

namespace detail {

inline HostSession* session() { return HostSession::current(); }

// Opens a toolkit call: names the session s, or fails the call without one.
#define SESSION_OR_FAIL(s)                            \
  ::host::HostSession* s = ::host::detail::session(); \
  if (!s) return PRO_TK_GENERAL_ERROR

// Copies text into a fixed buffer of size characters, cut to fit.
void copy_cut(wchar_t* buffer, std::size_t size, const std::wstring& text);
// Copies a path; false (and an empty buffer) when it does not fit.
bool copy_path(wchar_t* buffer, std::size_t size, const std::wstring& text);
std::wstring wide_or_empty(const wchar_t* text);
std::string narrow_or_empty(const char* text);
// Texts handed to a caller, released with ProStringarrayFree / ProWstringFree.
char** hand_out_strings(HostSession& s, const std::vector<std::string>& texts);
wchar_t* hand_out_wide(HostSession& s, const std::wstring& text);

}  // namespace detail

// Privileged access for the toolkit calls.
class HostSessionAccess {
 public:
  static std::deque<Model>& models(HostSession& s) { return s.models_; }
  static std::optional<ProMode> mode(HostSession& s) { return s.mode_; }
  static std::optional<Appearance>& noItemAppearance(HostSession& s) { return s.noItemAppearance_; }
  static std::vector<Texture>& textures(HostSession& s) { return s.textures_; }
  static ScriptedUser& user(HostSession& s) { return s.user_; }
  static std::vector<Command>& commands(HostSession& s) { return s.commands_; }
  static std::deque<Dialog>& open(HostSession& s) { return s.open_; }
  static std::vector<Dialog>& closed(HostSession& s) { return s.closed_; }
  static std::vector<std::string>& cancelled(HostSession& s) { return s.cancelled_; }
  static std::vector<std::string>& scriptErrors(HostSession& s) { return s.scriptErrors_; }
  static std::vector<FileDialogRecord>& fileDialogs(HostSession& s) { return s.fileDialogs_; }
  static int& simprepSelections(HostSession& s) { return s.simprepSelections_; }
  static int& selections(HostSession& s) { return s.selections_; }

  static std::deque<ScriptedUser::FileAnswer>& files(ScriptedUser& u) { return u.files_; }
  static std::deque<ScriptedUser::SimprepAnswer>& simpreps(ScriptedUser& u) { return u.simpreps_; }
  static std::deque<ScriptedUser::PickAnswer>& picks(ScriptedUser& u) { return u.picks_; }
  static std::deque<ScriptedUser::DialogAction>& actions(ScriptedUser& u) { return u.actions_; }
};

}  // namespace host
