/*
 * Turns a JSON session document into the state of a HostSession and returns the command names it
 * lists. load_session_file reads the bytes and load_session_text parses them. A fresh Reader then
 * walks the tree in a fixed order: appearances, default appearance, textures, models, current
 * model, user steps, refusals, then commands. Every failed check throws SessionFileError with the
 * file name and the JSON pointer of the offending value, so loading stops at the first fault with
 * the session partly filled. Models are registered by name in one pass and filled in a second, so
 * components may name models listed later; the Reader's maps let later sections refer back by name
 * or position, and check_no_cycle walks the finished assemblies.
 */
#include "SessionFile.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform.h"

namespace host {
namespace {

using nlohmann::json;
using Pointer = json::json_pointer;

// Used only to turn the degrees of a placement rotation into radians.
const double kPi = 3.14159265358979323846;

// Highest component id a session file may give.
constexpr int kMaxComponentId = 999999999;
// Deepest nesting of assemblies a session file may give; far beyond real
// assemblies, far below what recursive traversals of the host and the
// plug-in can take.
constexpr std::size_t kMaxAssemblyDepth = 1000;

// Reads one session document, failing with the file name and the JSON
// pointer of the offending value.
class Reader {
 public:
  // The Reader keeps a reference to the session and fills it as it reads, so the session must
  // outlive the call to read.
  Reader(std::string file, HostSession& session) : file_(std::move(file)), session_(session) {}

  // Can be called once per Reader, because the maps from one document stay in place and would turn
  // a second document's models into duplicates.
  std::vector<std::string> read(const json& root);

 private:
  [[noreturn]] void fail(const Pointer& at, const std::string& what) const {
    // The document root has an empty pointer and is shown as "/". A bad model name shows, for
    // example, as "f.json: at /models/0/name: expected a text".
    const std::string place = at.empty() ? std::string("/") : at.to_string();
    throw SessionFileError(file_ + ": at " + place + ": " + what);
  }

  void expect_object(const json& value, const Pointer& at) const {
    if (!value.is_object()) fail(at, "expected an object");
  }
  void expect_array(const json& value, const Pointer& at) const {
    if (!value.is_array()) fail(at, "expected an array");
  }
  // Rejects keys outside the allowed set, so that a misspelt key is not
  // silently ignored.
  void allow_keys(const json& object, const Pointer& at,
                  std::initializer_list<const char*> allowed) const {
    for (auto it = object.begin(); it != object.end(); ++it) {
      bool known = false;
      for (const char* key : allowed) known = known || it.key() == key;
      // The error points at the unknown key itself, so a misspelt "colour" in the first appearance
      // is reported at /appearances/0/colour.
      if (!known) fail(at / it.key(), "unknown key \"" + it.key() + "\"");
    }
  }
  const json& member(const json& object, const Pointer& at, const char* key) const {
    // The error points at the object that lacks the key, because the key has no place of its own.
    if (!object.contains(key)) fail(at, std::string("missing key \"") + key + "\"");
    return object.at(key);
  }

  std::string text(const json& value, const Pointer& at) const {
    if (!value.is_string()) fail(at, "expected a text");
    return value.get<std::string>();
  }
  std::wstring wide(const json& value, const Pointer& at) const {
    // Checked as text first, so the error names the JSON type, not the conversion.
    return platform::utf8_to_wide(text(value, at));
  }
  double number(const json& value, const Pointer& at) const {
    if (!value.is_number()) fail(at, "expected a number");
    // Whole numbers are accepted too and read as doubles.
    return value.get<double>();
  }
  int integer(const json& value, const Pointer& at) const {
    // A number written with a fraction or exponent, even 1.0, is refused, because nlohmann keeps
    // it as a float.
    if (!value.is_number_integer()) fail(at, "expected a whole number");
    const long long n = value.get<long long>();
    // The value must fit a 32-bit int; 2147483648 fails here instead of wrapping in the cast.
    if (n < -2147483648LL || n > 2147483647LL) fail(at, "number out of range");
    return static_cast<int>(n);
  }
  // [a, b]; the parser refuses numbers beyond a double, so both are finite.
  UV pair(const json& value, const Pointer& at) const {
    if (!value.is_array() || value.size() != 2) fail(at, "expected an array of 2 numbers");
    // Each element is checked on its own, so an error points at /…/0 or /…/1.
    return {number(value[0], at / 0), number(value[1], at / 1)};
  }
  bool boolean(const json& value, const Pointer& at) const {
    if (!value.is_boolean()) fail(at, "expected true or false");
    return value.get<bool>();
  }
  Point point(const json& value, const Pointer& at) const {
    if (!value.is_array() || value.size() != 3) fail(at, "expected an array of 3 numbers");
    return {number(value[0], at / 0), number(value[1], at / 1), number(value[2], at / 2)};
  }
  // One of names; the result is its position.
  int choice(const json& value, const Pointer& at, std::initializer_list<const char*> names) const {
    const std::string given = text(value, at);
    int index = 0;
    std::string list;
    for (const char* name : names) {
      if (given == name) return index;
      list += (index == 0 ? "" : ", ") + std::string("\"") + name + "\"";
      ++index;
    }
    fail(at, "\"" + given + "\" is none of " + list);
  }
  std::vector<int> id_path(const json& value, const Pointer& at) const {
    expect_array(value, at);
    // More than PRO_MAX_ASSEM_LEVEL ids are refused before any is read. An empty array gives an
    // empty path.
    if (value.size() > PRO_MAX_ASSEM_LEVEL) fail(at, "a path holds at most 25 ids");
    std::vector<int> ids;
    for (std::size_t i = 0; i < value.size(); ++i) ids.push_back(integer(value[i], at / i));
    return ids;
  }

  Matrix placement(const json& value, const Pointer& at) const;
  Mesh mesh(const json& value, const Pointer& at, const Matrix& where) const;
  std::function<bool(double)> refusal(const json& value, const Pointer& at) const;
  void read_appearances(const json& list, const Pointer& at);
  Appearance appearance_named(const json& value, const Pointer& at) const;
  void read_model(const json& object, const Pointer& at, Model& model);
  void read_shape(const json& object, const Pointer& at, Model& model);
  void read_component(const json& object, const Pointer& at, Model& assembly,
                      std::unordered_set<int>& featureIds);
  void read_representation(const json& object, const Pointer& at, Model& model);
  void read_interface(const json& object, const Pointer& at, Model& model);
  const Surface& face_of(const json& entry, const Pointer& at, Model& model);
  int interface_id(const json& given, const Pointer& at, const Surface& of, Model& model) const;
  void read_refusals(const json& object, const Pointer& at);
  std::vector<int> layer_ids(const json& value, const Pointer& at, Model& model) const;
  void read_user(const json& list, const Pointer& at);
  void check_no_cycle() const;

  // Used only as the prefix of every error message.
  std::string file_;
  HostSession& session_;
  // Filled by read_appearances and looked up by name. The maps are keyed by the UTF-8 names as
  // written in the file.
  std::map<std::string, Appearance> appearances_;
  std::map<std::string, Model*> models_;
  // check_no_cycle starts its walks in this order, so it reports the first offending component in
  // file order.
  std::vector<const Model*> modelOrder_;  // as the file lists them
  // Keyed by assembly and feature id, this records where each component was given, so a cycle or
  // depth error can point at the component that caused it.
  std::map<std::pair<const Model*, int>, Pointer> componentPlaces_;
  // Holds one entry per listed shape, empty for facets, so that face_of can count shapes as the
  // file lists them.
  std::map<const Model*, std::vector<std::vector<Surface*>>> shapeSurfaces_;  // per shape
};

// A placement is 16 numbers (row vectors, translation in 12..14), or
// {"rotate": [{"axis": "x", "degrees": 90}, ...], "translate": [x, y, z]}:
// the rotations in order, then the translation.
Matrix Reader::placement(const json& value, const Pointer& at) const {
  // In the array form the 16 numbers are copied in order into the matrix, with no check that they
  // form a rigid motion.
  if (value.is_array()) {
    if (value.size() != 16) fail(at, "expected an array of 16 numbers");
    Matrix m{};
    for (std::size_t i = 0; i < 16; ++i) m[i] = number(value[i], at / i);
    return m;
  }
  if (!value.is_object()) fail(at, "expected a placement: 16 numbers or an object");
  allow_keys(value, at, {"rotate", "translate"});
  // Each rotation is multiplied on the right of what came before, and the translation comes last.
  // An empty object gives the identity matrix.
  Matrix m = identity();
  if (value.contains("rotate")) {
    const Pointer list = at / "rotate";
    expect_array(value["rotate"], list);
    for (std::size_t i = 0; i < value["rotate"].size(); ++i) {
      const json& r = value["rotate"][i];
      const Pointer here = list / i;
      expect_object(r, here);
      allow_keys(r, here, {"axis", "degrees"});
      const int axis = choice(member(r, here, "axis"), here / "axis", {"x", "y", "z"});
      const double degrees = number(member(r, here, "degrees"), here / "degrees");
      // degrees * kPi / 180 turns 90 degrees into pi/2 radians before rotation builds the matrix.
      m = multiply(m, rotation(axis, degrees * kPi / 180.0));
    }
  }
  if (value.contains("translate")) {
    const Point t = point(value["translate"], at / "translate");
    m = multiply(m, translation(t[0], t[1], t[2]));
  }
  return m;
}

// An explicit tessellation: {"vertices": [[x, y, z], ...], "triangles":
// [[a, b, c], ...], "normals": [[x, y, z], ...], "params": [[u, v], ...]};
// normals and params are optional and, when given, one per vertex. The
// placement moves the vertices and turns the normals.
Mesh Reader::mesh(const json& value, const Pointer& at, const Matrix& where) const {
  // Vertices must come before triangles, because the triangle indices are checked against the
  // number of vertices read.
  expect_object(value, at);
  allow_keys(value, at, {"vertices", "triangles", "normals", "params"});
  Mesh m;
  const json& vertices = member(value, at, "vertices");
  expect_array(vertices, at / "vertices");
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    // Vertices are moved by the placement as they are read, so the mesh is stored already placed.
    m.vertices.push_back(transform_point(point(vertices[i], at / "vertices" / i), where));
  }
  const int count = static_cast<int>(m.vertices.size());
  const json& triangles = member(value, at, "triangles");
  expect_array(triangles, at / "triangles");
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    const Pointer here = at / "triangles" / i;
    const json& t = triangles[i];
    if (!t.is_array() || t.size() != 3) fail(here, "expected 3 vertex indices");
    std::array<int, 3> corners{};
    for (std::size_t k = 0; k < 3; ++k) {
      corners[k] = integer(t[k], here / k);
      // Indices count from 0, so with 4 vertices index 4 fails as "no such vertex". A triangle may
      // repeat a vertex.
      if (corners[k] < 0 || corners[k] >= count) fail(here / k, "no such vertex");
    }
    m.triangles.push_back(corners);
  }
  if (value.contains("normals")) {
    const json& normals = value["normals"];
    expect_array(normals, at / "normals");
    if (normals.size() != vertices.size()) fail(at / "normals", "expected one per vertex");
    for (std::size_t i = 0; i < normals.size(); ++i) {
      // Normals go through transform_direction with the same placement; they are not made unit
      // length here.
      m.normals.push_back(transform_direction(point(normals[i], at / "normals" / i), where));
    }
  }
  if (value.contains("params")) {
    const json& params = value["params"];
    expect_array(params, at / "params");
    if (params.size() != vertices.size()) fail(at / "params", "expected one per vertex");
    for (std::size_t i = 0; i < params.size(); ++i) {
      const Pointer here = at / "params" / i;
      if (!params[i].is_array() || params[i].size() != 2) fail(here, "expected 2 numbers");
      m.params.push_back({number(params[i][0], here / 0), number(params[i][1], here / 1)});
    }
  }
  return m;
}

// Chord heights the host refuses to tessellate at: "always", or
// {"min": a, "max": b}, the heights from a to b (either end may be left
// open).
std::function<bool(double)> Reader::refusal(const json& value, const Pointer& at) const {
  // "always" is the only text accepted, and it refuses every height.
  if (value.is_string()) {
    choice(value, at, {"always"});
    return [](double) { return true; };
  }
  if (!value.is_object()) fail(at, "expected \"always\" or an object");
  allow_keys(value, at, {"min", "max"});
  const double low = value.contains("min") ? number(value["min"], at / "min")
                                           : -std::numeric_limits<double>::infinity();
  const double high = value.contains("max") ? number(value["max"], at / "max")
                                            : std::numeric_limits<double>::infinity();
  // Written as !(low <= high) so that only a "min" above "max" fails. An open end is infinite, so
  // {"min": 0.1} refuses every height from 0.1 up.
  if (!(low <= high)) fail(at, "\"min\" must not be above \"max\"");
  // Both ends are included: with min 0.1 and max 0.5, the heights 0.1 and 0.5 are refused.
  return [low, high](double h) { return h >= low && h <= high; };
}

void Reader::read_appearances(const json& list, const Pointer& at) {
  expect_array(list, at);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const json& a = list[i];
    const Pointer here = at / i;
    expect_object(a, here);
    allow_keys(a, here, {"name", "label", "color", "diffuse", "texture"});
    Appearance appearance;
    const std::string name = text(member(a, here, "name"), here / "name");
    // Names must be non-empty and unique across the list. Fields left out keep the values of a
    // default Appearance.
    if (name.empty()) fail(here / "name", "an appearance needs a name");
    if (appearances_.count(name)) fail(here / "name", "appearance \"" + name + "\" given twice");
    appearance.name = platform::utf8_to_wide(name);
    if (a.contains("label")) appearance.label = wide(a["label"], here / "label");
    if (a.contains("color")) {
      const Point c = point(a["color"], here / "color");
      appearance.red = c[0];
      appearance.green = c[1];
      appearance.blue = c[2];
    }
    if (a.contains("diffuse")) appearance.diffuse = number(a["diffuse"], here / "diffuse");
    if (a.contains("texture")) appearance.textureImage = text(a["texture"], here / "texture");
    // Stored under the UTF-8 name so that shapes, models and default_appearance can find it. Each
    // of them takes a copy.
    appearances_[name] = appearance;
  }
}

Appearance Reader::appearance_named(const json& value, const Pointer& at) const {
  const std::string name = text(value, at);
  auto it = appearances_.find(name);
  if (it == appearances_.end()) fail(at, "no appearance named \"" + name + "\"");
  // A copy is returned, so later changes to one surface's appearance do not reach others that
  // share the name.
  return it->second;
}

// Layers are looked up in the model's own list, so read_model must read a model's "layers" before
// its shapes and components. A name the model lacks fails at that entry.
std::vector<int> Reader::layer_ids(const json& value, const Pointer& at, Model& model) const {
  expect_array(value, at);
  std::vector<int> ids;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const std::wstring name = wide(value[i], at / i);
    const Layer* found = nullptr;
    for (const Layer& layer : model.layers) {
      if (layer.name == name) found = &layer;
    }
    if (found == nullptr)
      fail(at / i, "the model has no layer named \"" + text(value[i], at / i) + "\"");
    // The same layer may be named twice and then appears twice in the ids.
    ids.push_back(found->id);
  }
  return ids;
}

void Reader::read_shape(const json& object, const Pointer& at, Model& model) {
  expect_object(object, at);
  allow_keys(object, at,
             {"box", "cylinder", "plate", "prism", "mesh", "facets", "placement", "appearance",
              "quilt", "quilt_null_entry", "solid_visit_too", "layers", "layer_status", "refuse"});
  // A shape is exactly one of the six kinds. Zero or two of them fail at the shape's object.
  int kinds = 0;
  for (const char* kind : {"box", "cylinder", "plate", "prism", "mesh", "facets"}) {
    kinds += static_cast<int>(object.contains(kind));
  }
  if (kinds != 1) {
    fail(at,
         "a shape is exactly one of \"box\", \"cylinder\", \"mesh\", \"plate\", \"prism\" or "
         "\"facets\"");
  }
  // Applied to every kind but facets, which refuse a placement.
  const Matrix where =
      object.contains("placement") ? placement(object["placement"], at / "placement") : identity();

  if (object.contains("facets")) {
    for (const char* key : {"placement", "appearance", "quilt", "quilt_null_entry",
                            "solid_visit_too", "layers", "layer_status", "refuse"}) {
      // A facet set takes no other key, so it never carries a placement, appearance, layers or
      // quilt.
      if (object.contains(key)) fail(at / key, "facets take no \"" + std::string(key) + "\"");
    }
    const Pointer list = at / "facets";
    expect_array(object["facets"], list);
    std::vector<std::array<Point, 3>> facets;
    for (std::size_t i = 0; i < object["facets"].size(); ++i) {
      const json& f = object["facets"][i];
      if (!f.is_array() || f.size() != 3) fail(list / i, "expected 3 points");
      facets.push_back(
          {point(f[0], list / i / 0), point(f[1], list / i / 1), point(f[2], list / i / 2)});
    }
    model.addFacetSet(facets);
    // An empty entry keeps shapes counted as listed, so a later "shape" index still lines up.
    // face_of then finds no face in it.
    shapeSurfaces_[&model].emplace_back();
    return;
  }

  std::vector<Surface*> surfaces;
  if (object.contains("box")) {
    const json& box = object["box"];
    const Pointer here = at / "box";
    expect_object(box, here);
    allow_keys(box, here, {"min", "max"});
    const Point min = point(member(box, here, "min"), here / "min");
    const Point max = point(member(box, here, "max"), here / "max");
    for (int i = 0; i < 3; ++i) {
      // Each axis must be strictly increasing; equal bounds would give a flat box and are refused.
      if (!(min[i] < max[i])) fail(here, "every coordinate of \"min\" must be below \"max\"");
    }
    surfaces = model.addBox(min, max, where);
  } else if (object.contains("plate")) {
    const json& plate = object["plate"];
    const Pointer here = at / "plate";
    expect_object(plate, here);
    allow_keys(plate, here, {"min", "max", "hole_radius"});
    const Point min = point(member(plate, here, "min"), here / "min");
    const Point max = point(member(plate, here, "max"), here / "max");
    for (int i = 0; i < 3; ++i) {
      if (!(min[i] < max[i])) fail(here, "every coordinate of \"min\" must be below \"max\"");
    }
    const double radius = number(member(plate, here, "hole_radius"), here / "hole_radius");
    // The hole's diameter must be less than the plate's x and y extents. With min (0,0,0), max
    // (10,4,1) and radius 2, the diameter 4 is not below 4, so the plate fails.
    if (!(radius > 0.0) || !(2 * radius < max[0] - min[0]) || !(2 * radius < max[1] - min[1])) {
      fail(here / "hole_radius", "the hole must lie inside the plate (radius above 0)");
    }
    surfaces = model.addPlate(min, max, radius, where);
  } else if (object.contains("prism")) {
    const json& prism = object["prism"];
    const Pointer here = at / "prism";
    expect_object(prism, here);
    allow_keys(prism, here, {"outline", "z"});
    const json& outline = member(prism, here, "outline");
    expect_array(outline, here / "outline");
    std::vector<UV> points;
    for (std::size_t i = 0; i < outline.size(); ++i) {
      points.push_back(pair(outline[i], here / "outline" / i));
    }
    const std::string fault = polygon_fault(points);
    // polygon_fault returns a message for an outline it refuses, and that message becomes the
    // error at /prism/outline.
    if (!fault.empty()) fail(here / "outline", fault);
    const UV z = pair(member(prism, here, "z"), here / "z");
    // The heights may come in either order; only equal heights are refused.
    if (z[0] == z[1]) fail(here / "z", "the two heights must differ");
    surfaces = model.addPrism(points, z[0], z[1], where);
  } else if (object.contains("mesh")) {
    surfaces.push_back(&model.addMeshSurface(mesh(object["mesh"], at / "mesh", where)));
  } else {
    const json& cylinder = object["cylinder"];
    const Pointer here = at / "cylinder";
    expect_object(cylinder, here);
    allow_keys(cylinder, here, {"radius", "height", "seam"});
    const double radius = number(member(cylinder, here, "radius"), here / "radius");
    const double height = number(member(cylinder, here, "height"), here / "height");
    if (!(radius > 0.0) || !(height > 0.0)) fail(here, "radius and height must be above 0");
    // "seam" defaults to false when left out.
    const bool seam = cylinder.contains("seam") && boolean(cylinder["seam"], here / "seam");
    surfaces = model.addCylinder(radius, height, where, seam);
  }

  if (object.contains("appearance")) {
    const Appearance appearance = appearance_named(object["appearance"], at / "appearance");
    // The appearance and refusal go onto each surface of the shape, not onto the model.
    for (Surface* s : surfaces) s->appearance = appearance;
  }
  if (object.contains("refuse")) {
    const auto refuses = refusal(object["refuse"], at / "refuse");
    for (Surface* s : surfaces) s->refuses = refuses;
  }
  // Each shape adds its one feature first and no other, so the model's last
  // feature is the shape's (a look-up would rebuild the model's id index for
  // every shape added).
  Feature* feature = surfaces.empty() ? nullptr : &model.features.back();
  // A shape with no surfaces has no feature, so its layers and layer status are read and then
  // dropped unless it is a quilt.
  const bool quilt = object.contains("quilt") && boolean(object["quilt"], at / "quilt");
  std::vector<int> layers;
  if (object.contains("layers")) layers = layer_ids(object["layers"], at / "layers", model);
  int layerStatus = PRO_LAYER_ITEM_NORMAL;
  if (object.contains("layer_status")) {
    // Position 0, "hidden", maps to PRO_LAYER_ITEM_HIDDEN; "normal" and the default map to
    // PRO_LAYER_ITEM_NORMAL.
    layerStatus = choice(object["layer_status"], at / "layer_status", {"hidden", "normal"}) == 0
                      ? PRO_LAYER_ITEM_HIDDEN
                      : PRO_LAYER_ITEM_NORMAL;
  }
  const bool nullEntry = object.contains("quilt_null_entry") &&
                         boolean(object["quilt_null_entry"], at / "quilt_null_entry");
  if (nullEntry && !quilt) fail(at / "quilt_null_entry", "only a quilt has a null entry");
  // Recorded before the quilt is made, so face indices refer to the shape's surfaces whether or
  // not it becomes a quilt.
  shapeSurfaces_[&model].push_back(surfaces);
  if (object.contains("solid_visit_too")) {
    if (!quilt) fail(at / "solid_visit_too", "only the surfaces of a quilt take it");
    const bool too = boolean(object["solid_visit_too"], at / "solid_visit_too");
    for (Surface* s : surfaces) s->solidVisitToo = too;
  }
  // A quilt takes the layers, layer status and null-entry flag; the shape's feature keeps its own
  // defaults.
  if (quilt) {
    Quilt& q = model.addQuilt(surfaces);
    q.layerIds = layers;
    q.layerStatus = layerStatus;
    q.intfNullEntry = nullEntry;
  } else if (feature != nullptr) {
    feature->layerIds = layers;
    feature->layerStatus = layerStatus;
  }
}

// featureIds: the ids of the assembly's features so far, kept by the caller
// (looking them up in the model would rebuild its id index for every
// component added).
void Reader::read_component(const json& object, const Pointer& at, Model& assembly,
                            std::unordered_set<int>& featureIds) {
  expect_object(object, at);
  allow_keys(object, at,
             {"model", "id", "placement", "status", "hidden", "layers", "layer_status"});
  // Any model in the file may be named, even one listed later, because the first pass of read
  // registered every name before any model was filled.
  const std::string name = text(member(object, at, "model"), at / "model");
  auto it = models_.find(name);
  if (it == models_.end()) fail(at / "model", "no model named \"" + name + "\"");
  const Matrix where =
      object.contains("placement") ? placement(object["placement"], at / "placement") : identity();
  int id = 0;
  if (object.contains("id")) {
    // Without "id", the component keeps the id that addComponent gives it.
    id = integer(object["id"], at / "id");
    // Ids the session gives later count on from the highest, so room is
    // left above it.
    if (id <= 0 || id > kMaxComponentId) {
      fail(at / "id", "a component id must be from 1 to " + std::to_string(kMaxComponentId));
    }
    // featureIds includes the assembly's shape features and every component added so far, so an
    // explicit id clashing with any of them is refused.
    if (featureIds.count(id) != 0) {
      fail(at / "id", "the assembly already has a feature with id " + std::to_string(id));
    }
  }
  Feature& feature = assembly.addComponent(*it->second, where);
  if (id != 0) {
    feature.id = id;
    // The model's counter moves past the explicit id, so later ids do not collide. With nextId 5
    // and id 40, nextId becomes 41.
    if (assembly.nextId <= id) assembly.nextId = id + 1;
  }
  featureIds.insert(feature.id);
  componentPlaces_[{&assembly, feature.id}] = at;
  if (object.contains("status")) {
    // The position is stored as the status: 0 for active, 1 for suppressed, 2 for inactive.
    feature.status = choice(object["status"], at / "status", {"active", "suppressed", "inactive"});
  }
  if (object.contains("hidden")) feature.hidden = boolean(object["hidden"], at / "hidden");
  if (object.contains("layers"))
    feature.layerIds = layer_ids(object["layers"], at / "layers", assembly);
  if (object.contains("layer_status")) {
    feature.layerStatus =
        choice(object["layer_status"], at / "layer_status", {"hidden", "normal"}) == 0
            ? PRO_LAYER_ITEM_HIDDEN
            : PRO_LAYER_ITEM_NORMAL;
  }
}

void Reader::read_representation(const json& object, const Pointer& at, Model& model) {
  expect_object(object, at);
  allow_keys(object, at, {"name", "id", "default", "items"});
  const std::wstring name = wide(member(object, at, "name"), at / "name");
  // Names are unique within one model; ids are checked separately below.
  for (const Simprep& rep : model.simpreps) {
    if (rep.name == name) fail(at / "name", "representation given twice");
  }
  int id = 0;
  if (object.contains("id")) {
    id = integer(object["id"], at / "id");
  } else {
    // A missing id takes the model's next id and advances it, so read order decides the number.
    id = model.nextId++;
  }
  for (const Simprep& rep : model.simpreps) {
    // An explicit id is checked only against other representations of the model, not against
    // feature ids.
    if (rep.id == id) fail(at / "id", "representation id " + std::to_string(id) + " given twice");
  }
  // This array is in the same order as the names given to choice, so a choice position picks the
  // matching constant.
  const int kActions[] = {PRO_SIMPREP_INCLUDE, PRO_SIMPREP_EXCLUDE, PRO_SIMPREP_INVERSE};
  int defaultAction = PRO_SIMPREP_INCLUDE;
  if (object.contains("default")) {
    defaultAction =
        kActions[choice(object["default"], at / "default", {"include", "exclude", "inverse"})];
  }
  Simprep& rep = model.addSimprep(name, id, defaultAction);
  if (!object.contains("items")) return;
  const Pointer list = at / "items";
  expect_array(object["items"], list);
  for (std::size_t i = 0; i < object["items"].size(); ++i) {
    const json& item = object["items"][i];
    const Pointer here = list / i;
    expect_object(item, here);
    allow_keys(item, here, {"path", "action"});
    SimprepItem out;
    const json& path = member(item, here, "path");
    // null: an item that names no component
    if (path.is_null()) {
      out.namesComponent = false;
    } else {
      out.ids = id_path(path, here / "path");
    }
    out.action = kActions[choice(member(item, here, "action"), here / "action",
                                 {"include", "exclude", "inverse"})];
    rep.items.push_back(out);
  }
}

// "interface": what the part's interface data holds beyond its shapes:
// {"fails": true, "options": [flags, surface form, curve form], "surfaces":
// [{"shape": 0, "face": 2, "id": "same" | "new" | 123, "bspline": false}],
// "renumber": [{"shape": 0, "face": 2, "id": "new" | 123}]}.
void Reader::read_interface(const json& object, const Pointer& at, Model& model) {
  expect_object(object, at);
  allow_keys(object, at, {"fails", "options", "surfaces", "renumber"});
  // The "fails" flag is stored as given.
  if (object.contains("fails")) model.intfFails = boolean(object["fails"], at / "fails");
  if (object.contains("options")) {
    const json& o = object["options"];
    const Pointer here = at / "options";
    if (!o.is_array() || o.size() != 3) fail(here, "expected an array of 3 whole numbers");
    const int flags = integer(o[0], here / 0);
    // Flags are read as an int and must not be negative, so the cast to unsigned keeps the value.
    if (flags < 0) fail(here / 0, "the flags are not negative");
    model.intfOptions = ProIntfDataOptions{static_cast<unsigned int>(flags),
                                           integer(o[1], here / 1), integer(o[2], here / 2)};
  }
  if (object.contains("surfaces")) {
    const Pointer list = at / "surfaces";
    expect_array(object["surfaces"], list);
    for (std::size_t i = 0; i < object["surfaces"].size(); ++i) {
      const json& e = object["surfaces"][i];
      const Pointer here = list / i;
      expect_object(e, here);
      allow_keys(e, here, {"shape", "face", "id", "bspline"});
      const Surface& of = face_of(e, here, model);
      // Without "id", the entry keeps the face's own id.
      const int id = e.contains("id") ? interface_id(e["id"], here / "id", of, model) : of.id;
      // "bspline" defaults to true when left out.
      const bool bspline = !e.contains("bspline") || boolean(e["bspline"], here / "bspline");
      model.addIntfSurface(of, id, bspline);
    }
  }
  if (object.contains("renumber")) {
    const Pointer list = at / "renumber";
    expect_array(object["renumber"], list);
    for (std::size_t i = 0; i < object["renumber"].size(); ++i) {
      const json& e = object["renumber"][i];
      const Pointer here = list / i;
      expect_object(e, here);
      allow_keys(e, here, {"shape", "face", "id"});
      const Surface& of = face_of(e, here, model);
      const int id =
          e.contains("id") ? interface_id(e["id"], here / "id", of, model) : model.nextId++;
      // A renumbered face must get an id other than its own, whether the id was given or taken as
      // "same".
      if (id == of.id) fail(here / "id", "a renumbered face takes another id");
      // Keyed by the face's own id, so a second entry for the same face fails.
      if (!model.intfRenumbered.emplace(of.id, id).second) fail(here, "face renumbered twice");
    }
  }
}

// Face "face" of shape "shape" of the model, shapes counted as listed.
const Surface& Reader::face_of(const json& entry, const Pointer& at, Model& model) {
  // operator[] creates an empty entry for a model with no shapes, which then fails as "no such
  // shape".
  const std::vector<std::vector<Surface*>>& shapes = shapeSurfaces_[&model];
  const int shape = integer(member(entry, at, "shape"), at / "shape");
  // Shapes count from 0 in the order read_shape saw them, facet sets included.
  if (shape < 0 || shape >= static_cast<int>(shapes.size())) fail(at / "shape", "no such shape");
  const std::vector<Surface*>& faces = shapes[static_cast<std::size_t>(shape)];
  const int face = integer(member(entry, at, "face"), at / "face");
  // Faces count from 0 in the order the model's add call returned them.
  if (face < 0 || face >= static_cast<int>(faces.size())) fail(at / "face", "no such face");
  return *faces[static_cast<std::size_t>(face)];
}

// An interface surface's id: "same" (the face's own), "new" (one the model
// gives no other item) or a number.
int Reader::interface_id(const json& given, const Pointer& at, const Surface& of,
                         Model& model) const {
  if (!given.is_string()) return integer(given, at);
  // A number is taken as given; "new" uses up the model's next id; "same" gives the face's own id.
  return choice(given, at, {"same", "new"}) == 1 ? model.nextId++ : of.id;
}

void Reader::read_refusals(const json& object, const Pointer& at) {
  expect_object(object, at);
  // Only the two listed calls can be refused.
  allow_keys(object, at, {"ProBsplinedataInit", "ProBsplinedataGet"});
  for (auto it = object.begin(); it != object.end(); ++it) {
    const Pointer here = at / it.key();
    expect_array(it.value(), here);
    for (std::size_t i = 0; i < it.value().size(); ++i) {
      const int call = integer(it.value()[i], here / i);
      // Each number is passed to refuseCall with the call's name. A value below 1 fails, as the
      // message says.
      if (call < 1) fail(here / i, "calls count from 1");
      session_.refuseCall(it.key(), call);
    }
  }
}

// Reads the sections in a fixed order that later sections rely on. Layers come before shapes and
// components, which name them. Shapes come before interface data, which counts them.
void Reader::read_model(const json& object, const Pointer& at, Model& model) {
  // The type was fixed in the first pass of read and decides which sections are allowed.
  const bool assembly = model.type == PRO_MDL_ASSEMBLY;
  if (object.contains("unit")) model.lengthUnit = wide(object["unit"], at / "unit");
  if (object.contains("appearance")) {
    model.appearance = appearance_named(object["appearance"], at / "appearance");
  }
  if (object.contains("layers")) {
    const Pointer list = at / "layers";
    expect_array(object["layers"], list);
    for (std::size_t i = 0; i < object["layers"].size(); ++i) {
      const json& l = object["layers"][i];
      const Pointer here = list / i;
      expect_object(l, here);
      allow_keys(l, here, {"name", "display"});
      const std::wstring name = wide(member(l, here, "name"), here / "name");
      for (const Layer& layer : model.layers) {
        // Layer names are unique within a model, so a look-up by name has one answer.
        if (layer.name == name) fail(here / "name", "layer given twice");
      }
      int display = PRO_LAYER_DISPLAY_NORMAL;
      if (l.contains("display")) {
        const int kDisplays[] = {PRO_LAYER_DISPLAY_NORMAL, PRO_LAYER_DISPLAY_BLANK,
                                 PRO_LAYER_DISPLAY_HIDDEN, PRO_LAYER_DISPLAY_DEFAULT};
        // Positions map through kDisplays in the same order as the names.
        display = kDisplays[choice(l["display"], here / "display",
                                   {"normal", "blank", "hidden", "default"})];
      }
      model.addLayer(name, display);
    }
  }
  if (object.contains("verstamp_fails")) {
    model.verstampFails = boolean(object["verstamp_fails"], at / "verstamp_fails");
  }
  if (object.contains("view_names_fail")) {
    model.viewNamesFail = boolean(object["view_names_fail"], at / "view_names_fail");
  }
  // null: the host cannot give the view's matrix.
  if (object.contains("current_view")) {
    if (object["current_view"].is_null()) {
      // A null view keeps currentView as it was and only sets the failure flag.
      model.currentViewFails = true;
    } else {
      model.currentView = placement(object["current_view"], at / "current_view");
    }
  }
  if (object.contains("views")) {
    const Pointer list = at / "views";
    expect_array(object["views"], list);
    for (std::size_t i = 0; i < object["views"].size(); ++i) {
      const json& v = object["views"][i];
      const Pointer here = list / i;
      expect_object(v, here);
      allow_keys(v, here, {"name", "matrix"});
      const json& matrix = member(v, here, "matrix");
      if (matrix.is_null()) {
        // A view whose matrix is null still gets its name, is stored with the identity matrix, and
        // has matrixFails set.
        model.addView(wide(member(v, here, "name"), here / "name"), identity()).matrixFails = true;
      } else {
        model.addView(wide(member(v, here, "name"), here / "name"),
                      placement(matrix, here / "matrix"));
      }
    }
  }
  if (object.contains("shapes")) {
    const Pointer list = at / "shapes";
    expect_array(object["shapes"], list);
    for (std::size_t i = 0; i < object["shapes"].size(); ++i) {
      read_shape(object["shapes"][i], list / i, model);
    }
  }
  if (object.contains("interface")) {
    // Interface data and components are each refused on the wrong model type at the section's own
    // pointer.
    if (assembly) fail(at / "interface", "only a part has interface data");
    read_interface(object["interface"], at / "interface", model);
  }
  if (object.contains("components")) {
    if (!assembly) fail(at / "components", "only an assembly has components");
    const Pointer list = at / "components";
    expect_array(object["components"], list);
    std::unordered_set<int> featureIds;
    // Seeded with the features already present, including those added by the assembly's own
    // shapes, so component ids cannot reuse them.
    for (const Feature& f : model.features) featureIds.insert(f.id);
    for (std::size_t i = 0; i < object["components"].size(); ++i) {
      read_component(object["components"][i], list / i, model, featureIds);
    }
  }
  if (object.contains("representations")) {
    const Pointer list = at / "representations";
    expect_array(object["representations"], list);
    for (std::size_t i = 0; i < object["representations"].size(); ++i) {
      read_representation(object["representations"][i], list / i, model);
    }
  }
}

// An assembly that contains itself would send any traversal round forever,
// and one nested beyond reason would exhaust the stack of any recursive one.
// The walk keeps its own stack for the same reason.
void Reader::check_no_cycle() const {
  // Models missing from the map read as 0, meaning not yet seen. Each model is walked once; after
  // a model is done, a later component that uses it is skipped.
  std::map<const Model*, int> state;  // 1 on the current path, 2 done
  struct Step {
    const Model* model;
    std::size_t next;  // the next feature to look at
  };
  std::vector<Step> path;
  for (const Model* top : modelOrder_) {
    if (state[top] != 0) continue;
    state[top] = 1;
    path.push_back({top, 0});
    while (!path.empty()) {
      // The reference is taken again on each turn because push_back below can reallocate path.
      Step& step = path.back();
      if (step.next == step.model->features.size()) {
        state[step.model] = 2;
        path.pop_back();
        continue;
      }
      const Feature& f = step.model->features[step.next++];
      // Features without a component, such as shape features, add nothing to the walk.
      if (f.component == nullptr) continue;
      const int s = state[f.component];
      // A model still on the path means the component leads back to an assembly being walked. For
      // A containing B and B containing A, the walk reaches A again from B and fails at B's
      // component.
      if (s == 1) {
        fail(componentPlaces_.at({step.model, f.id}),
             "assembly \"" + platform::wide_to_utf8(f.component->name) + "\" contains itself");
      }
      if (s != 0) continue;
      // Checked before the push, so path never grows beyond kMaxAssemblyDepth models.
      if (path.size() >= kMaxAssemblyDepth) {
        fail(componentPlaces_.at({step.model, f.id}),
             "assemblies nest deeper than " + std::to_string(kMaxAssemblyDepth) + " levels");
      }
      state[f.component] = 1;
      path.push_back({f.component, 0});
    }
  }
}

void Reader::read_user(const json& list, const Pointer& at) {
  expect_array(list, at);
  ScriptedUser& user = session_.user();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const json& step = list[i];
    const Pointer here = at / i;
    expect_object(step, here);
    // Each step is told apart by its first matching key in this order. allow_keys then refuses any
    // other key, so a step holding both "file" and "pick" fails.
    if (step.contains("file")) {
      allow_keys(step, here, {"file"});
      user.answerFile(wide(step["file"], here / "file"));
    } else if (step.contains("cancel_file")) {
      allow_keys(step, here, {"cancel_file"});
      // Only true is accepted; false would be a step that does nothing.
      if (!boolean(step["cancel_file"], here / "cancel_file"))
        fail(here / "cancel_file", "expected true");
      user.cancelFile();
    } else if (step.contains("fail_file")) {
      allow_keys(step, here, {"fail_file"});
      const int status = integer(step["fail_file"], here / "fail_file");
      // A failure status must not be PRO_TK_NO_ERROR.
      if (status == PRO_TK_NO_ERROR) fail(here / "fail_file", "a failure status is not 0");
      user.failFile(status);
    } else if (step.contains("representation")) {
      allow_keys(step, here, {"representation"});
      user.chooseSimprep(wide(step["representation"], here / "representation"));
    } else if (step.contains("cancel_representation")) {
      allow_keys(step, here, {"cancel_representation"});
      if (!boolean(step["cancel_representation"], here / "cancel_representation")) {
        fail(here / "cancel_representation", "expected true");
      }
      user.cancelSimprep();
    } else if (step.contains("pick_fails")) {
      allow_keys(step, here, {"pick_fails"});
      if (!boolean(step["pick_fails"], here / "pick_fails"))
        fail(here / "pick_fails", "expected true");
      user.failPick();
    } else if (step.contains("pick")) {
      allow_keys(step, here, {"pick", "unreadable"});
      const Pointer picks = here / "pick";
      expect_array(step["pick"], picks);
      std::vector<std::vector<int>> paths;
      for (std::size_t k = 0; k < step["pick"].size(); ++k) {
        paths.push_back(id_path(step["pick"][k], picks / k));
      }
      // "unreadable" defaults to false, giving an ordinary pick.
      if (step.contains("unreadable") && boolean(step["unreadable"], here / "unreadable")) {
        user.pickUnreadable(paths);
      } else {
        user.pick(paths);
      }
    } else if (step.contains("dialog")) {
      // Dialog steps go to the session's ScriptedUser. ProUIDialogActivate takes them from its
      // action queue only while the front step names the running dialog, so their order in the
      // file matters.
      const std::string dialog = text(step["dialog"], here / "dialog");
      if (step.contains("press")) {
        allow_keys(step, here, {"dialog", "press"});
        user.press(dialog, text(step["press"], here / "press"));
      } else if (step.contains("spinbox")) {
        allow_keys(step, here, {"dialog", "spinbox", "value"});
        user.setSpinbox(dialog, text(step["spinbox"], here / "spinbox"),
                        number(member(step, here, "value"), here / "value"));
      } else if (step.contains("slider")) {
        allow_keys(step, here, {"dialog", "slider", "value"});
        user.setSlider(dialog, text(step["slider"], here / "slider"),
                       integer(member(step, here, "value"), here / "value"));
      } else if (step.contains("radio")) {
        allow_keys(step, here, {"dialog", "radio", "choose"});
        user.chooseRadio(dialog, text(step["radio"], here / "radio"),
                         text(member(step, here, "choose"), here / "choose"));
      } else if (step.contains("check")) {
        allow_keys(step, here, {"dialog", "check", "value"});
        user.setCheck(dialog, text(step["check"], here / "check"),
                      boolean(member(step, here, "value"), here / "value"));
      } else if (step.contains("type")) {
        allow_keys(step, here, {"dialog", "type", "text"});
        user.type(dialog, text(step["type"], here / "type"),
                  wide(member(step, here, "text"), here / "text"));
      } else {
        fail(here,
             "a dialog step needs one of \"press\", \"spinbox\", \"slider\", \"radio\", "
             "\"check\" or \"type\"");
      }
    } else {
      fail(here,
           "a user step is one of \"file\", \"cancel_file\", \"fail_file\", \"representation\", "
           "\"cancel_representation\", \"pick\", \"pick_fails\" or \"dialog\"");
    }
  }
}

// Sections are read in this order whatever their order in the file. Appearances come first because
// default_appearance and models name them, and models come before current_model and the edit
// commands.
std::vector<std::string> Reader::read(const json& root) {
  const Pointer top;
  expect_object(root, top);
  allow_keys(root, top,
             {"appearances", "default_appearance", "textures", "models", "current_model", "user",
              "commands", "refuse"});

  if (root.contains("appearances")) read_appearances(root["appearances"], top / "appearances");
  if (root.contains("default_appearance")) {
    session_.setNoItemAppearance(
        appearance_named(root["default_appearance"], top / "default_appearance"));
  }
  if (root.contains("textures")) {
    const Pointer list = top / "textures";
    expect_array(root["textures"], list);
    for (std::size_t i = 0; i < root["textures"].size(); ++i) {
      const json& t = root["textures"][i];
      const Pointer here = list / i;
      expect_object(t, here);
      allow_keys(t, here, {"image", "path"});
      session_.addTexture(Texture{text(member(t, here, "image"), here / "image"),
                                  wide(member(t, here, "path"), here / "path")});
    }
  }

  // Models first by name, so that components may name models listed later.
  if (root.contains("models")) {
    const Pointer list = top / "models";
    const json& models = root["models"];
    expect_array(models, list);
    for (std::size_t i = 0; i < models.size(); ++i) {
      const Pointer here = list / i;
      expect_object(models[i], here);
      allow_keys(
          models[i], here,
          {"name", "type", "unit", "appearance", "layers", "current_view", "views", "shapes",
           "interface", "components", "representations", "verstamp_fails", "view_names_fail"});
      const std::string name = text(member(models[i], here, "name"), here / "name");
      if (name.empty()) fail(here / "name", "a model needs a name");
      if (models_.count(name)) fail(here / "name", "model \"" + name + "\" given twice");
      const bool assembly =
          choice(member(models[i], here, "type"), here / "type", {"part", "assembly"}) == 1;
      const std::wstring wname = platform::utf8_to_wide(name);
      Model& model = assembly ? session_.addAssembly(wname) : session_.addPart(wname);
      models_[name] = &model;
      modelOrder_.push_back(&model);
    }
    for (std::size_t i = 0; i < models.size(); ++i) {
      // get is used without a check because the first pass already found the name to be text.
      const std::string name = models[i]["name"].get<std::string>();
      read_model(models[i], list / i, *models_[name]);
    }
    // Runs only after every model is filled, because components may point forward in the list.
    check_no_cycle();
  }

  if (root.contains("current_model")) {
    const std::string name = text(root["current_model"], top / "current_model");
    auto it = models_.find(name);
    if (it == models_.end()) fail(top / "current_model", "no model named \"" + name + "\"");
    session_.setCurrentModel(it->second);
  }
  if (root.contains("user")) read_user(root["user"], top / "user");
  // Refusals are read after the models and user steps but before the commands.
  if (root.contains("refuse")) read_refusals(root["refuse"], top / "refuse");

  std::vector<std::string> commands;
  if (root.contains("commands")) {
    const Pointer list = top / "commands";
    expect_array(root["commands"], list);
    for (std::size_t i = 0; i < root["commands"].size(); ++i) {
      const json& step = root["commands"][i];
      // {"edit": "MODEL"}: the user edits the model before the next command.
      if (step.is_object()) {
        allow_keys(step, list / i, {"edit"});
        const std::string name = text(member(step, list / i, "edit"), list / i / "edit");
        auto it = models_.find(name);
        if (it == models_.end()) fail(list / i / "edit", "no model named \"" + name + "\"");
        // The edit is tied to the count of commands so far, which is the index of the next
        // command. In ["a", {"edit": "M"}, "b"], M is tied to index 1, before "b".
        session_.editBeforeCommand(commands.size(), *it->second);
        continue;
      }
      const std::string name = text(step, list / i);
      // Empty command names are refused. Repeated names are kept, in file order.
      if (name.empty()) fail(list / i, "a command needs a name");
      commands.push_back(name);
    }
  }
  return commands;
}

}  // namespace

std::vector<std::string> load_session_text(const std::string& text, const std::string& name,
                                           HostSession& session) {
  json root;
  try {
    // A syntax error or a number too large for a double throws here and is turned into a
    // SessionFileError.
    root = json::parse(text);
  } catch (const json::exception& e) {
    // nlohmann's text starts with its own tag in brackets; the rest says
    // where (line and column) and what, or, for a number too large for a
    // double, which number.
    std::string what = e.what();
    // Everything up to and including the first "] " is dropped. A message without one is kept
    // whole.
    const std::size_t end = what.find("] ");
    if (end != std::string::npos) what = what.substr(end + 2);
    throw SessionFileError(name + ": " + what);
  }
  // A fresh Reader for each document, so names from an earlier load do not clash with this one.
  return Reader(name, session).read(root);
}

std::vector<std::string> load_session_file(const std::string& path, HostSession& session) {
  // The path is UTF-8; a narrow path would be taken in the ANSI code page on
  // Windows, where a name outside it could not be opened.
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  // The path is used as the file name in every message, including those from load_session_text.
  if (!in) throw SessionFileError(path + ": cannot be opened");
  std::ostringstream content;
  content << in.rdbuf();
  // The file is read whole in binary mode, so its bytes reach the parser unchanged; a read error
  // after opening fails here.
  if (in.bad()) throw SessionFileError(path + ": cannot be read");
  return load_session_text(content.str(), path, session);
}

}  // namespace host
