// session_table: writes a table of host sessions whose scenes two builds must
// export to the same bytes. Parts hold every kind of shape (box, cylinder,
// plate, prism, mesh, facets) with odd sizes, angles and placements;
// assemblies place such parts, and a sub-assembly, the same way; every
// session exports its model several times, each time after the settings
// dialog has set another tessellation quality, up axis, NURBS choice and
// material separation.
//
//   session_table FOLDER [COUNT]
//
// writes FOLDER/session-01.json ... (COUNT sessions besides the first, 8 by
// default; the first is a plate that once came out differently on Windows).
// The table is the same on every run and system: a fixed seed, the standard's
// fully specified engine, the four rounded operations alone (no library
// function), and every number written as the shortest text that reads back
// as it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

class Draw {
 public:
  // A whole number from lo to hi.
  long long whole(long long lo, long long hi) {
    return lo + static_cast<long long>(engine_() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  bool chance(int percent) { return whole(1, 100) <= percent; }
  // A number from lo to hi with three decimals (odd, as a user types them):
  // the double nearest to them, which the session file then holds as those
  // decimals.
  double odd(double lo, double hi) {
    const long long a = static_cast<long long>(lo * 1000), b = static_cast<long long>(hi * 1000);
    return static_cast<double>(whole(a, b)) / 1000;
  }
  template <class T>
  T pick(const std::vector<T>& from) {
    return from[static_cast<std::size_t>(whole(0, static_cast<long long>(from.size()) - 1))];
  }

 private:
  std::mt19937_64 engine_{20240624};
};

// Draws go in braced lists, which C++ evaluates from left to right (the
// arguments of a call it may take in any order).
json point(double x, double y, double z) { return json::array({x, y, z}); }

// Rotations about odd angles in a random order, then an odd translation;
// sometimes 16 numbers: a rotation about z given by a 3-4-5 or 5-12-13
// triangle's cosine and sine, with a translation.
json placement(Draw& d) {
  if (d.chance(20)) {
    const bool small = d.chance(50);
    const double c = small ? 0.6 : 5.0 / 13, s = small ? 0.8 : 12.0 / 13;
    return json::array(
        {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, d.odd(-80, 80), d.odd(-80, 80), d.odd(-80, 80), 1});
  }
  json steps = json::array();
  const long long count = d.whole(1, 3);
  for (long long i = 0; i < count; ++i) {
    steps.push_back(
        {{"axis", d.pick<std::string>({"x", "y", "z"})},
         {"degrees", d.chance(25) ? static_cast<double>(d.whole(-4, 4) * 45) : d.odd(-360, 360)}});
  }
  return {{"rotate", steps},
          {"translate", json::array({d.odd(-90, 90), d.odd(-90, 90), d.odd(-90, 90)})}};
}

json box(Draw& d) {
  const double x = d.odd(-50, 50), y = d.odd(-50, 50), z = d.odd(-50, 50);
  return {{"box",
           {{"min", point(x, y, z)},
            {"max", json::array({x + d.odd(0.5, 120), y + d.odd(0.5, 120), z + d.odd(0.5, 60)})}}}};
}

json cylinder(Draw& d) {
  return {{"cylinder", {{"radius", d.odd(0.2, 60)}, {"height", d.odd(0.2, 90)}}}};
}

// A plate's corners cancel against its centre where the outline touches the
// axes, so half of them start at 0 as a user's often do.
json plate(Draw& d) {
  const bool atZero = d.chance(50);
  const double x = atZero ? 0.0 : d.odd(-40, 40), y = atZero ? 0.0 : d.odd(-40, 40);
  const double w = d.odd(2, 200), depth = d.odd(2, 200);
  const double most = (w < depth ? w : depth) / 2;
  const double r = d.odd(0.001, most * 0.98);
  const double z0 = d.odd(-20, 20), z1 = d.odd(20.5, 40);
  return {{"plate",
           {{"min", point(x, y, z0)}, {"max", point(x + w, y + depth, z1)}, {"hole_radius", r}}}};
}

// An x-monotone outline: distinct x along a lower chain from left to right
// and back along an upper one, so it is simple whatever the numbers.
json prism(Draw& d) {
  const long long n = d.whole(1, 5);
  std::vector<double> xs;
  double x = d.odd(-60, 0);
  for (long long i = 0; i < n + 2; ++i) {
    xs.push_back(x);
    x += d.odd(0.25, 30);
  }
  json outline = json::array();
  outline.push_back({xs.front(), 0.0});
  for (long long i = 1; i <= n; ++i) outline.push_back({xs[i], -d.odd(0.1, 40)});
  outline.push_back({xs.back(), 0.0});
  for (long long i = n; i >= 1; --i) outline.push_back({xs[i], d.odd(0.1, 40)});
  if (d.chance(50)) {
    json reversed = json::array();
    for (auto it = outline.rbegin(); it != outline.rend(); ++it) reversed.push_back(*it);
    outline = reversed;
  }
  const double z0 = d.odd(-30, 30);
  const double down = d.chance(50) ? -1 : 1;
  const double z1 = z0 + down * d.odd(0.1, 50);
  return {{"prism", {{"outline", outline}, {"z", {z0, z1}}}}};
}

// A height field over a small grid, with normals and parameters at times.
json mesh(Draw& d) {
  const int side = static_cast<int>(d.whole(2, 4));
  const double step = d.odd(0.5, 25);
  json vertices = json::array(), normals = json::array(), params = json::array();
  for (int i = 0; i < side; ++i) {
    for (int j = 0; j < side; ++j) {
      vertices.push_back(json::array({i * step, j * step, d.odd(-5, 5)}));
      normals.push_back(json::array({d.odd(-0.3, 0.3), d.odd(-0.3, 0.3), 1}));
      params.push_back({static_cast<double>(i) / (side - 1), static_cast<double>(j) / (side - 1)});
    }
  }
  json triangles = json::array();
  for (int i = 0; i + 1 < side; ++i) {
    for (int j = 0; j + 1 < side; ++j) {
      const int a = i * side + j, b = a + side, c = b + 1, e = a + 1;
      triangles.push_back({a, b, c});
      triangles.push_back({a, c, e});
    }
  }
  json m = {{"vertices", vertices}, {"triangles", triangles}};
  if (d.chance(50)) m["normals"] = normals;
  if (d.chance(50)) m["params"] = params;
  return {{"mesh", m}};
}

json facets(Draw& d) {
  json list = json::array();
  const long long n = d.whole(1, 4);
  for (long long i = 0; i < n; ++i) {
    const double x = d.odd(-50, 50), y = d.odd(-50, 50), z = d.odd(-50, 50);
    list.push_back({point(x, y, z),
                    json::array({x + d.odd(0.5, 30), y + d.odd(-9, 9), z + d.odd(-9, 9)}),
                    json::array({x + d.odd(-9, 9), y + d.odd(0.5, 30), z + d.odd(-9, 9)})});
  }
  return {{"facets", list}};
}

// count shapes, every kind among the first six, plates the most often
// after them; all but facets placed and coloured at times. A plate is placed
// less often: unplaced, its corners' cancellation reaches the scene.
json shapes(Draw& d, int count, const std::vector<std::string>& appearances) {
  json list = json::array();
  json (*const kinds[])(Draw&) = {box, cylinder, plate, prism, mesh, facets};
  for (int i = 0; i < count; ++i) {
    const int kind = i < 6 ? i : d.chance(50) ? 2 : static_cast<int>(d.whole(0, 5));
    json shape = kinds[kind](d);
    if (!shape.contains("facets")) {
      if (d.chance(kind == 2 ? 30 : 70)) shape["placement"] = placement(d);
      if (d.chance(40)) shape["appearance"] = d.pick(appearances);
    }
    list.push_back(shape);
  }
  return list;
}

json appearances(Draw& d, std::vector<std::string>& names) {
  json list = json::array();
  for (int i = 0; i < 3; ++i) {
    names.push_back("paint_" + std::to_string(i));
    list.push_back({{"name", names.back()},
                    {"color", json::array({d.odd(0, 1), d.odd(0, 1), d.odd(0, 1)})},
                    {"diffuse", d.odd(0, 1)}});
  }
  return list;
}

json view(Draw& d) {
  json steps = json::array();
  for (const char* axis : {"x", "y", "z"}) {
    steps.push_back({{"axis", axis}, {"degrees", d.odd(-180, 180)}});
  }
  return {{"rotate", steps}};
}

// Saved views, each a camera of its own in the scene.
json views(Draw& d) {
  json list = json::array();
  for (int i = 1; i <= 4; ++i) {
    list.push_back({{"name", "VIEW_" + std::to_string(i)}, {"matrix", view(d)}});
  }
  return list;
}

// Exports of the current model, each after the settings dialog set odd
// values: the slider (up to 9500, where scenes stay small), an up axis, NURBS
// on and off in turn, separate materials or not.
void exports(Draw& d, json& session, int count) {
  static const std::vector<std::string> kAxes = {"xaxis",  "yaxis",  "zaxis",
                                                 "nxaxis", "nyaxis", "nzaxis"};
  json& user = session["user"];
  json& commands = session["commands"];
  for (int k = 1; k <= count; ++k) {
    const std::string dialog = "Brelvin_Settings";
    user.push_back(
        {{"dialog", dialog}, {"slider", "Brelvin_Tess_Level_Slider"}, {"value", d.whole(0, 9500)}});
    user.push_back(
        {{"dialog", dialog}, {"radio", "Brelvin_Axis_Radiogroup"}, {"choose", d.pick(kAxes)}});
    user.push_back({{"dialog", dialog}, {"check", "Brelvin_NURBS_Check"}, {"value", k % 2 == 1}});
    user.push_back({{"dialog", dialog},
                    {"check", "Brelvin_Separate_Materials_Check"},
                    {"value", d.chance(50)}});
    user.push_back({{"dialog", dialog}, {"press", "Brelvin_OK"}});
    user.push_back({{"file", "scene-" + std::to_string(k) + ".brv"}});
    user.push_back({{"dialog", "ExportFinished"}, {"press", "ExportOk"}});
    commands.push_back("BV8_Plugin_Settings");
    commands.push_back("BV8_Plugin_Export");
  }
}

json part_session(Draw& d) {
  std::vector<std::string> names;
  json session = {{"appearances", appearances(d, names)}};
  json part = {{"name", "PART"},
               {"type", "part"},
               {"unit", d.pick<std::string>({"mm", "cm", "in"})},
               {"shapes", shapes(d, static_cast<int>(d.whole(8, 12)), names)},
               {"current_view", view(d)},
               {"views", views(d)}};
  session["models"] = json::array({part});
  session["current_model"] = "PART";
  session["user"] = json::array();
  session["commands"] = json::array();
  exports(d, session, 4);
  return session;
}

json assembly_session(Draw& d) {
  std::vector<std::string> names;
  json session = {{"appearances", appearances(d, names)}};
  json models = json::array();
  json top = {
      {"name", "TOP"},           {"type", "assembly"}, {"unit", d.pick<std::string>({"mm", "ft"})},
      {"current_view", view(d)}, {"views", views(d)},  {"components", json::array()}};
  json sub = {{"name", "SUB"}, {"type", "assembly"}, {"components", json::array()}};
  const int parts = static_cast<int>(d.whole(3, 4));
  int id = 10;
  for (int p = 0; p < parts; ++p) {
    const std::string name = "PART_" + std::to_string(p);
    json part = {{"name", name},
                 {"type", "part"},
                 {"shapes", shapes(d, p == 0 ? 6 : static_cast<int>(d.whole(2, 4)), names)}};
    if (d.chance(50)) part["appearance"] = d.pick(names);
    models.push_back(part);
    for (int copies = static_cast<int>(d.whole(1, 2)); copies > 0; --copies) {
      json component = {{"model", name}, {"id", id++}};
      if (d.chance(85)) component["placement"] = placement(d);
      (p % 2 == 0 ? top : sub)["components"].push_back(component);
    }
  }
  top["components"].push_back({{"model", "SUB"}, {"id", id++}, {"placement", placement(d)}});
  models.insert(models.begin(), sub);
  models.insert(models.begin(), top);
  session["models"] = models;
  session["current_model"] = "TOP";
  session["user"] = json::array();
  session["commands"] = json::array();
  exports(d, session, 3);
  return session;
}

// The plate of the report that found the fault: 8 bytes of its scene differed.
json reported_plate() {
  json part = {{"name", "PLATE"},
               {"type", "part"},
               {"shapes", json::array({{{"plate",
                                         {{"min", point(0, 0, 0)},
                                          {"max", point(67.594, 181.041, 10.177)},
                                          {"hole_radius", 24.122}}}}})}};
  json session = {{"models", json::array({part})}, {"current_model", "PLATE"}};
  session["user"] = json::array(
      {{{"dialog", "Brelvin_Settings"}, {"slider", "Brelvin_Tess_Level_Slider"}, {"value", 5749}},
       {{"dialog", "Brelvin_Settings"}, {"press", "Brelvin_OK"}},
       {{"file", "scene-1.brv"}},
       {{"dialog", "ExportFinished"}, {"press", "ExportOk"}}});
  session["commands"] = json::array({"BV8_Plugin_Settings", "BV8_Plugin_Export"});
  return session;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: session_table FOLDER [COUNT]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const int count = argc == 3 ? std::atoi(argv[2]) : 8;
  if (count < 0 || count > 9999) {
    std::fprintf(stderr, "session_table: COUNT is a number from 0 to 9999\n");
    return 2;
  }
  Draw d;
  for (int i = 0; i <= count; ++i) {
    const json session = i == 0       ? reported_plate()
                         : i % 2 == 1 ? part_session(d)
                                      : assembly_session(d);
    char name[32];
    std::snprintf(name, sizeof name, "/session-%02d.json", i + 1);
    std::ofstream out(folder + name, std::ios::binary);
    out << session.dump(1) << "\n";
    if (!out) {
      std::fprintf(stderr, "session_table: cannot write %s%s\n", folder.c_str(), name);
      return 1;
    }
  }
  return 0;
}
