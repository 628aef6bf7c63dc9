// Time of the trimmed NURBS path per surface: the interface data of every
// part prepared and matched, then one "nurbs" object written into a scene
// file for every matched interface surface, with its trim loops.
//
// Two series, each printed as time per surface:
//  - parts: 1,000 and 10,000 parts of a box and a cylinder each (10
//    surfaces, 18 edges per part), one interface surface per part under a
//    new id that is matched through its contour's edges;
//  - one part of many boxes: 100, 1,000 and 10,000 boxes, each with a
//    new-id interface surface, so that contour matching meets many surfaces
//    and edges of one model.
// Linear work gives the same time per surface across each series.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CreoPlugin.h"
#include "HostSession.h"
#include "LightFileFactory.h"
#include "NurbsSurfaces.h"
#include "orvSceneapi_oo.h"

namespace {

struct Result {
  long surfaces = 0;
  long objects = 0;
  double seconds = 0.0;
};

// Runs the NURBS path over every part of the session into one scene file.
Result run(host::HostSession& session, const std::string& path) {
  CreoPlugin* plugin = obtain_plugin();
  orv::LightFileFactory factory(path);
  orv::orvSceneapi_oo front(&factory);
  plugin->scene = &front;
  Result r;
  const auto start = std::chrono::steady_clock::now();
  for (const host::Model& model : session.models()) {
    auto* part = const_cast<host::Model*>(&model);
    std::vector<ProSurface> surfaces;
    std::set<int> ids;
    for (host::Surface& s : part->surfaces) {
      surfaces.push_back(&s);
      ids.insert(s.id);
    }
    ProIntfData* data = nullptr;
    EdgeIndexMap edgeIndex;
    SurfaceMatchMap matches;
    prepare_interface_data(part, &data, ids, surfaces, edgeIndex, matches);
    for (ProSurface s : surfaces) {
      ++r.surfaces;
      auto it = matches.find(s->id);
      if (it == matches.end()) continue;
      const std::vector<int> own = interface_surface_ids(it->second);
      for (ProSurfacedata* record : it->second) {
        write_nurbs_object(s, record, "PART", SurfaceMaterial{}, data, edgeIndex, ids, own);
        ++r.objects;
      }
    }
    if (data != nullptr) ProIntfDataFree(data);
  }
  plugin->scene = nullptr;
  factory.close();
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  delete thePlugin;
  thePlugin = nullptr;
  return r;
}

void report(const char* series, long size, const Result& r, long edges) {
  std::printf("%-26s %7ld  surfaces %7ld  edges %8ld  objects %7ld  %8.3f s  %7.2f us/surface\n",
              series, size, r.surfaces, edges, r.objects, r.seconds,
              1e6 * r.seconds / static_cast<double>(r.surfaces));
}

long edge_count(const host::HostSession& session) {
  long n = 0;
  for (const host::Model& m : session.models()) n += static_cast<long>(m.edges.size());
  return n;
}

}  // namespace

int main() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "bench_nurbs";
  std::filesystem::create_directories(dir);
  const std::string scene = (dir / "scene.brv").string();

  for (const long parts : {1000L, 10000L}) {
    host::HostSession session;
    for (long i = 0; i < parts; ++i) {
      host::Model& part = session.addPart(L"PART" + std::to_wstring(i));
      const double x = static_cast<double>(i % 100);
      auto box = part.addBox({x, 0, 0}, {x + 1, 2, 3});
      part.addCylinder(0.5, 2.0, host::translation(x, 5, 0));
      part.addIntfSurface(*box[2], part.nextId++);
    }
    report("parts (box and cylinder)", parts, run(session, scene), edge_count(session));
    if (!session.unreleased().empty()) std::printf("host memory left unreleased\n");
  }

  for (const long boxes : {100L, 1000L, 10000L}) {
    host::HostSession session;
    host::Model& part = session.addPart(L"BLOCKS");
    for (long i = 0; i < boxes; ++i) {
      const double x = static_cast<double>(i);
      auto box = part.addBox({x, 0, 0}, {x + 0.5, 1, 1});
      part.addIntfSurface(*box[i % 6], part.nextId++);
    }
    report("one part of boxes", boxes, run(session, scene), edge_count(session));
    if (!session.unreleased().empty()) std::printf("host memory left unreleased\n");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
