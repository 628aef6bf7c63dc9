// In-memory stand-in for the CAD host behind the toolkit calls of ProToolkit.h.
//
// A HostSession holds what the host would: models (parts and assemblies with
// their components, surfaces, quilts, facet sets, edges, layers, views,
// simplified representations, appearances), textures, registered commands,
// dialogs, and a scripted user who answers file dialogs, the choice of a
// simplified representation and picks, and acts in dialogs. Tests build a
// session in code; the host program fills one from a session file. The
// plug-in never includes this header: it reaches the session only through
// the toolkit calls.
//
// Exactly one session exists at a time (the toolkit calls are free functions
// and find it through HostSession::current()); with none, every call fails
// with PRO_TK_GENERAL_ERROR. Everything runs on one thread.
//
// Linking: toolkit_host is a static library. A host program that loads the
// plug-in as a shared library links it whole and exports its symbols
// (toolkit_link_host() in toolkit/CMakeLists.txt), so the library resolves
// the toolkit calls from the program at load time.
#pragma once

#include "ProToolkit.h"

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace host {

// 16 doubles, element 4 * row + column, row-vector convention (a point p maps
// to p * M), translation in elements 12 to 14.
using Matrix = std::array<double, 16>;
using Point = std::array<double, 3>;
using UV = std::array<double, 2>;

Matrix identity();
Matrix translation(double x, double y, double z);
// Elementary functions (angles in radians) with the same bits on every
// system, for the session's geometry: an exported scene must not depend on
// the C runtime.
double sine(double angle);
double cosine(double angle);
double tangent(double angle);
double arc_cosine(double x);
double arc_tangent2(double y, double x);
double square_root(double x);
// Rotation by angle (radians) about the x (0), y (1) or z (2) axis.
Matrix rotation(int axis, double angle);
// a then b: p * a * b.
Matrix multiply(const Matrix& a, const Matrix& b);
// Inverse of a rigid placement.
Matrix rigid_inverse(const Matrix& m);
Point transform_point(const Point& p, const Matrix& m);
// Direction through the linear part of m, normalised.
Point transform_direction(const Point& d, const Matrix& m);

// Plane polygons (points as (x, y) pairs, the last joined to the first).
// Twice the signed area: positive when the polygon runs counter-clockwise.
double twice_area(const std::vector<UV>& polygon);
// Why the polygon is no simple polygon of positive area with finite points
// (fewer than 3 points, edges that cross or touch), or empty when it is one.
std::string polygon_fault(const std::vector<UV>& polygon);
// Triangles (corner indices, counter-clockwise) that cover a simple
// counter-clockwise polygon.
std::vector<std::array<int, 3>> triangulate(const std::vector<UV>& polygon);

struct BsplineCurve {
  int degree = 1;
  std::vector<double> knots;
  std::vector<double> weights;  // empty: not rational
  std::vector<Point> points;    // the third coordinate of a UV curve is 0
};
Point evaluate(const BsplineCurve& curve, double t);

struct BsplineSurface {
  int uDegree = 1;
  int vDegree = 1;
  std::vector<double> uKnots;
  std::vector<double> vKnots;
  std::vector<double> weights;  // empty: not rational
  std::vector<Point> points;    // point (i, j) at i * nv + j (u outer, v inner)
};
Point evaluate(const BsplineSurface& surface, double u, double v);

// A tessellation as the host hands it out.
struct Mesh {
  std::vector<Point> vertices;
  std::vector<Point> normals;
  std::vector<UV> params;
  std::vector<std::array<int, 3>> triangles;
};

struct Texture {
  std::string imageName;  // as the texture record carries it
  std::wstring path;      // full path the host resolves it to
};

struct Appearance {
  std::wstring name;                // empty: the record's name is empty
  std::wstring label = L"default";  // empty: the appearance does not count
  double diffuse = 1.0;
  double red = 0.5;
  double green = 0.5;
  double blue = 0.5;
  std::string textureImage;  // empty: no texture
};

struct Layer {
  int id = 0;
  std::wstring name;
  int display = PRO_LAYER_DISPLAY_NORMAL;
};

struct SavedView {
  std::wstring name;
  Matrix matrix = identity();
  bool matrixFails = false;  // ProViewMatrixGet fails for this view
};

struct SimprepItem {
  std::vector<int> ids;        // component path below the owner
  bool namesComponent = true;  // false: id count -1
  int action = PRO_SIMPREP_INCLUDE;
};

struct Simprep {
  int id = 0;  // -1: the master representation
  std::wstring name;
  int defaultAction = PRO_SIMPREP_INCLUDE;
  std::vector<SimprepItem> items;
  bool dataFails = false;  // ProSimprepdataGet fails
};

}  // namespace host

// Session objects behind the toolkit's opaque handles. Their addresses are
// the handles; they stay put until the session ends.

struct ProEdgeHandle {
  struct Side {
    int surfaceId = -1;
    int direction = 0;
    std::optional<host::BsplineCurve> uv;
  };
  int id = 0;
  Side sides[2];
  std::optional<host::BsplineCurve> xyz;
};

struct ProContourHandle {
  struct ProSurfaceHandle* surface = nullptr;
  int traversal = PRO_CONTOUR_TRAV_EXTERNAL;
  std::vector<int> edgeIds;  // in contour order
};

struct ProSurfaceHandle {
  struct ProMdlHandle* model = nullptr;
  int id = 0;
  int featureId = 0;
  int quiltId = -1;  // -1: not in a quilt
  bool inactive = false;
  ProSrftype type = PRO_SRF_NONE;
  ProSurfaceOrient orient = PRO_SURF_ORIENT_OUT;
  // Beside the fields above: the queries on every surface of an export read
  // these together, and far apart they would cost a cache miss more each.
  std::optional<host::Appearance> appearance;
  std::optional<host::BsplineSurface> bspline;  // none: not a B-spline
  std::deque<ProContourHandle> contours;

  // Tessellation at a chord height; the built-in shapes set it.
  std::function<host::Mesh(double chordHeight)> tessellate;
  // True for a chord height that the host refuses (status non-zero).
  std::function<bool(double chordHeight)> refuses;
  bool answersWithoutTessellation = false;  // status 0 but no tessellation
  bool omitNormals = false;
  bool omitParams = false;
  // A surface of a quilt that the solid's surface visit reaches as well, as
  // if it were also a surface of its own.
  bool solidVisitToo = false;
  std::vector<double> attemptedHeights;  // every height asked for, in order
};

struct ProQuiltHandle {
  struct ProMdlHandle* model = nullptr;
  int id = 0;
  int featureId = 0;
  bool inactive = false;
  bool hidden = false;
  bool backup = false;
  int layerStatus = PRO_LAYER_ITEM_NORMAL;
  std::vector<int> layerIds;
  std::vector<ProSurfaceHandle*> surfaces;
  // Its interface quilt record lists a null entry before its surfaces.
  bool intfNullEntry = false;
};

struct ProFacetvertexHandle {
  host::Point point{};
};

struct ProFacetHandle {
  // A null entry is a corner the facet lacks: ProFacetVerticesGet hands out
  // only the others.
  ProFacetvertexHandle* vertices[3] = {nullptr, nullptr, nullptr};
  host::Point normal{};
};

struct ProFacetsetHandle {
  std::deque<ProFacetvertexHandle> vertices;
  std::deque<ProFacetHandle> facets;
};

namespace host {

struct Feature {
  int id = 0;
  ProFeattype type = 0;
  ProFeatStatus status = PRO_FEAT_ACTIVE;
  bool hidden = false;
  int layerStatus = PRO_LAYER_ITEM_NORMAL;
  std::vector<int> layerIds;
  struct ::ProMdlHandle* component = nullptr;  // model of a component feature
  Matrix placement = identity();               // component in its assembly
  bool geometryInactive = false;               // its geometry items report inactive
  bool layerQueriesFail = false;  // ProLayeritemStatusGet and ProLayeritemLayersGet fail
};

struct IntfSurface {  // an interface surface beyond the model's own
  int id = 0;
  std::optional<BsplineSurface> bspline;
  std::vector<ProContourHandle> contours;  // traversal and edge ids only
};

// Feature type of the built-in shapes.
constexpr ProFeattype kSolidFeatureType = 917;

// Positions of a model's items by id, for the look-up that nearly every
// toolkit call on an item makes. The ids the session gives are small, so
// they usually index a table directly; ids set far apart go to a hash map.
class IdIndex {
 public:
  // The first item with this id (the index may be stale when ids were
  // changed after the fact: then a scan finds it), or null.
  template <class Container>
  auto* find(Container& items, int id);

 private:
  template <class Container>
  void rebuild(const Container& items);
  // Items when built; a different count means items were added.
  std::size_t builtFor_ = 0;
  std::vector<int> table_;                       // position + 1 by id; 0: none
  std::unordered_map<int, std::size_t> sparse_;  // when the ids are too far apart
};

}  // namespace host

struct ProMdlHandle {
  int sessionId = 0;
  std::wstring name;
  ProMdlType type = PRO_MDL_PART;
  std::wstring lengthUnit = L"mm";
  bool unitsFail = false;
  std::optional<std::array<host::Point, 2>> outline;  // none: from the geometry
  bool outlineFails = false;
  host::Matrix currentView = host::identity();
  bool currentViewFails = false;  // ProViewMatrixGet fails for the current view
  std::deque<host::SavedView> views;
  bool viewNamesFail = false;
  int edits = 0;                               // bumped by edit(); part of the version stamp
  bool verstampFails = false;                  // ProMdlVerstampGet fails
  std::optional<host::Appearance> appearance;  // of the solid as a whole
  std::deque<host::Feature> features;          // in regeneration (visit) order
  std::deque<ProSurfaceHandle> surfaces;
  std::deque<ProQuiltHandle> quilts;
  std::deque<ProEdgeHandle> edges;
  std::deque<ProFacetsetHandle> facetSets;
  std::deque<host::Layer> layers;
  std::deque<host::Simprep> simpreps;
  std::vector<host::IntfSurface> extraIntfSurfaces;
  std::vector<ProEdgeHandle> extraIntfEdges;
  // Faces that the conversion renumbers: a surface's id to the id that its
  // interface surface record, and every side of an interface edge that names
  // it, carry instead (further interface surfaces keep the ids they were
  // given).
  std::map<int, int> intfRenumbered;
  bool intfFails = false;  // ProPartToProIntfData fails
  // The only conversion options the part converts with; others are refused.
  ProIntfDataOptions intfOptions{3u, 2, 2};
  int nextId = 1;  // ids of features, surfaces, edges, quilts, layers

  // ---- building
  host::Feature& addFeature(ProFeattype type);
  // A component feature placing child (component to this assembly).
  host::Feature& addComponent(ProMdlHandle& child, const host::Matrix& placement);
  // A box between two corners, then placed; 6 planar faces, 12 edges.
  std::vector<ProSurfaceHandle*> addBox(const host::Point& min, const host::Point& max,
                                        const host::Matrix& placement = host::identity());
  // A cylinder around the z axis from 0 to height, then placed: two
  // half-cylinder faces and two circular caps, 6 edges. With seamSide, the
  // side is one face round the whole circle, closed by a seam edge at angle 0
  // whose two sides both lie on it (its contour visits the seam twice): the
  // side and the two caps, 3 edges.
  std::vector<ProSurfaceHandle*> addCylinder(double radius, double height,
                                             const host::Matrix& placement = host::identity(),
                                             bool seamSide = false);
  // A plate: the box between two corners with a round hole of the given
  // radius through it along z, centred in x and y, then placed. Top and
  // bottom faces have an outer and an inner contour; the hole is two
  // half-cylinder faces. 8 faces (box faces first), 18 edges.
  std::vector<ProSurfaceHandle*> addPlate(const host::Point& min, const host::Point& max,
                                          double holeRadius,
                                          const host::Matrix& placement = host::identity());
  // A prism: the simple polygon outline (x, y; either direction) extruded
  // along z from z0 to z1 (not equal), then placed. One planar face per
  // outline edge, then the bottom and the top face, whose B-splines span the
  // outline's bounding rectangle and whose contours follow the outline.
  // Throws std::invalid_argument for an outline that polygon_fault refuses.
  std::vector<ProSurfaceHandle*> addPrism(const std::vector<host::UV>& outline, double z0,
                                          double z1,
                                          const host::Matrix& placement = host::identity());
  // An interface surface that repeats a surface's B-spline (or none) and
  // contours under another id or the same one: the host representing one
  // surface by several interface surfaces, or under a new id.
  host::IntfSurface& addIntfSurface(const ProSurfaceHandle& of, int id, bool bspline = true);
  // A surface with a fixed tessellation and no B-spline or contours.
  ProSurfaceHandle& addMeshSurface(const host::Mesh& mesh);
  // Moves surfaces into a new quilt.
  ProQuiltHandle& addQuilt(const std::vector<ProSurfaceHandle*>& surfaces);
  // Faceted geometry: three points per facet; normals from the winding.
  ProFacetsetHandle& addFacetSet(const std::vector<std::array<host::Point, 3>>& facets);
  host::Layer& addLayer(const std::wstring& name, int display = PRO_LAYER_DISPLAY_NORMAL);
  host::SavedView& addView(const std::wstring& name, const host::Matrix& matrix);
  host::Simprep& addSimprep(const std::wstring& name, int id, int defaultAction);
  // Marks the model as edited: its version stamp changes.
  void edit() { ++edits; }

  // ---- looking up
  host::Feature* feature(int id);
  ProSurfaceHandle* surface(int id);
  ProEdgeHandle* edge(int id);
  ProQuiltHandle* quilt(int id);
  host::Layer* layer(int id);
  // Outline from the geometry (and components) when none was set.
  std::optional<std::array<host::Point, 2>> computedOutline() const;

 private:
  // Id look-ups, rebuilt when items were added, so that large models are
  // walked in linear time.
  host::IdIndex featureIndex_;
  host::IdIndex surfaceIndex_;
  host::IdIndex edgeIndex_;
};

namespace host {

class HostSessionAccess;

using Model = ProMdlHandle;
using Surface = ProSurfaceHandle;
using Quilt = ProQuiltHandle;
using Edge = ProEdgeHandle;
using Contour = ProContourHandle;
using FacetSet = ProFacetsetHandle;

// What a person would see of one dialog component.
struct UIComponent {
  enum class Kind {
    label,
    spinbox,
    slider,
    checkbutton,
    radiogroup,
    separator,
    layout,
    pushbutton,
    inputpanel
  };
  std::string name;
  Kind kind = Kind::label;
  std::string layout;  // enclosing layout, empty for the dialog's own grid
  ProUIGridopts grid{};
  std::wstring text;
  std::wstring help;
  // spin box
  int inputType = 0;
  int digits = 0;
  double doubleValue = 0.0;
  double increment = 0.0;
  double fastIncrement = 0.0;
  double minimum = 0.0;
  double maximum = 0.0;
  // slider
  int length = 0;
  int intMinimum = 0;
  int intMaximum = 0;
  int intValue = 0;
  int orientation = 0;
  bool tracking = false;
  // check button
  bool checked = false;
  // radio group
  std::vector<std::string> names;
  std::vector<std::wstring> labels;
  std::vector<std::string> selected;
  // input panel
  int maxLength = 0;  // 0: no limit
  // push button
  bool enabled = true;
  // update action (spin box, slider) or activate action (push button)
  ProUIAction action = nullptr;
  ProAppData actionData = nullptr;
};

struct Dialog {
  std::string name;
  bool resizable = true;
  bool active = false;
  bool exited = false;
  int exitStatus = 0;
  bool cancelledForLackOfScript = false;
  std::vector<UIComponent> components;  // in the order added
  const UIComponent* find(const std::string& component) const;
  UIComponent* find(const std::string& component);
};

struct FileDialogRecord {
  bool save = false;  // ProFileSave, else ProFileOpen
  std::wstring title;
  std::wstring filter;
  std::wstring defaultFolder;
  std::wstring defaultName;
  bool cancelled = false;
  std::wstring result;
  ProError status = PRO_TK_NO_ERROR;  // what the call returned
};

struct Command {
  std::string name;
  ProCmdActionFn action = nullptr;
  ProCmdAccessFn access = nullptr;
  int priority = 0;
  bool allowInNonActive = false;
  bool allowInAccessory = false;
  bool designated = false;
  std::string labelKey;
  std::string helpKey;
  std::string descriptionKey;
  std::wstring messageFile;
  std::wstring label;  // texts looked up at designation
  std::wstring help;
  std::wstring description;
  std::string icon;                      // last icon set
  std::vector<std::string> iconHistory;  // every icon set, in order
};

// The person in front of the host, scripted. Answers are taken in order;
// with none left, file dialogs and the choice of a representation are
// cancelled, picking picks nothing, and a dialog is cancelled (exit status
// PRO_TK_USER_ABORT, recorded in HostSession::cancelledDialogs()).
class ScriptedUser {
 public:
  void answerFile(const std::wstring& path);
  void cancelFile();
  // The next file dialog fails with status (not 0) and fills no path.
  void failFile(ProError status);
  void chooseSimprep(const std::wstring& name);
  void cancelSimprep();
  // Each pick is a component path below the current model (empty: the model).
  void pick(const std::vector<std::vector<int>>& paths);
  // Picks whose component paths the host then cannot give
  // (ProSelectionAsmcomppathGet fails for each).
  void pickUnreadable(const std::vector<std::vector<int>>& paths);
  // The pick dialog fails: ProSelect returns an error and hands out nothing.
  void failPick();

  // Dialog actions, done while that dialog runs, in order.
  void setSpinbox(const std::string& dialog, const std::string& component, double value);
  void setSlider(const std::string& dialog, const std::string& component, int value);
  void chooseRadio(const std::string& dialog, const std::string& component,
                   const std::string& name);
  void setCheck(const std::string& dialog, const std::string& component, bool checked);
  void type(const std::string& dialog, const std::string& component, const std::wstring& text);
  void press(const std::string& dialog, const std::string& component);

  std::size_t pendingDialogActions() const { return actions_.size(); }
  std::size_t pendingFileAnswers() const { return files_.size(); }

  // What the script holds, in order.
  struct FileAnswer {
    bool cancel = false;
    std::wstring path;
    ProError failure = PRO_TK_NO_ERROR;  // not 0: the dialog fails so
  };
  struct SimprepAnswer {
    bool cancel = false;
    std::wstring name;
  };
  struct PickAnswer {
    std::vector<std::vector<int>> paths;
    bool unreadable = false;
    bool fails = false;
  };
  struct DialogAction {
    enum class Kind { spinbox, slider, radio, check, type, press } kind = Kind::press;
    std::string dialog;
    std::string component;
    double doubleValue = 0.0;
    int intValue = 0;
    std::string name;
    std::wstring text;
  };

 private:
  friend class HostSessionAccess;
  std::deque<FileAnswer> files_;
  std::deque<SimprepAnswer> simpreps_;
  std::deque<PickAnswer> picks_;
  std::deque<DialogAction> actions_;
};

class HostSession {
 public:
  HostSession();
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // The session of the process, or null. Inline: every toolkit call asks.
  static HostSession* current() { return current_session_; }

  // ---- models
  Model& addPart(const std::wstring& name);
  Model& addAssembly(const std::wstring& name);
  // The model open in the window (null: none). The mode follows the model
  // type (PRO_MODE_PART, PRO_MODE_ASSEMBLY) unless set with setMode.
  void setCurrentModel(Model* model);
  void setMode(ProMode mode);
  Model* currentModel() const { return current_; }
  const std::deque<Model>& models() const { return models_; }

  // ---- appearances, textures, messages
  void setNoItemAppearance(std::optional<Appearance> appearance);
  void addTexture(const Texture& texture);
  // Folder of the plug-in's message files; icons lie in its "resource" folder.
  // A message file is UTF-8 text of entries separated by lines that begin
  // with '#': each entry is a key line, then its text line, then any further
  // lines (translations), which are not used. Keys are compared exactly.
  void setTextDirectory(const std::string& directory);
  const std::string& textDirectory() const { return textDirectory_; }
  // The text that ProMessageToBuffer finds (uncut), or none.
  std::optional<std::wstring> message(const std::wstring& file, const std::string& key) const;

  ScriptedUser& user() { return user_; }

  // ---- commands
  const Command* command(const std::string& name) const;
  const std::vector<Command>& commands() const { return commands_; }
  // Runs a command's action the way the host does when the user chooses it;
  // none when there is no such command or its access says unavailable.
  std::optional<int> runCommand(const std::string& name);
  // The user edits model (its version stamp changes) between commands: just
  // before the command run in position run (0: the first command run).
  void editBeforeCommand(std::size_t run, Model& model);
  std::size_t commandsRun() const { return commandsRun_; }

  // ---- dialogs and file dialogs
  const Dialog* openDialog(const std::string& name) const;
  // Destroyed dialogs, in order, as they were at their end.
  const std::vector<Dialog>& closedDialogs() const { return closed_; }
  const Dialog* lastClosedDialog(const std::string& name) const;
  const std::vector<std::string>& cancelledDialogs() const { return cancelled_; }
  // Scripted dialog actions that could not be done (no such component, a
  // disabled button, a name the radio group lacks), one line each.
  const std::vector<std::string>& scriptErrors() const { return scriptErrors_; }
  const std::vector<FileDialogRecord>& fileDialogs() const { return fileDialogs_; }
  int simprepSelections() const { return simprepSelections_; }
  int selections() const { return selections_; }

  // ---- scripted refusals
  // The call-th call (counting from 1 over the whole session) of a toolkit
  // call fails as the host would refuse it. Calls that can be refused:
  // ProBsplinedataInit (PRO_TK_GENERAL_ERROR, the record unchanged and the
  // arrays still the caller's) and ProBsplinedataGet (PRO_TK_GENERAL_ERROR,
  // nothing handed out).
  void refuseCall(const std::string& name, int call);
  // How often a refusable call was made so far.
  int callCount(const std::string& name) const;

  // ---- host memory
  // One line per array or record handed out and never released.
  std::vector<std::string> unreleased() const;

  // ---- used by the toolkit calls
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  friend class HostSessionAccess;
  static inline HostSession* current_session_ = nullptr;
  std::unique_ptr<Impl> impl_;
  std::deque<Model> models_;
  Model* current_ = nullptr;
  std::optional<ProMode> mode_;
  std::optional<Appearance> noItemAppearance_;
  std::vector<Texture> textures_;
  std::string textDirectory_;
  ScriptedUser user_;
  std::vector<Command> commands_;
  std::deque<Dialog> open_;
  std::vector<Dialog> closed_;
  std::vector<std::string> cancelled_;
  std::vector<std::string> scriptErrors_;
  std::vector<FileDialogRecord> fileDialogs_;
  int simprepSelections_ = 0;
  int selections_ = 0;
  std::multimap<std::size_t, Model*> editsBefore_;
  std::size_t commandsRun_ = 0;
};

}  // namespace host
