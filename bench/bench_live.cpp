// Throughput of a one-million-triangle mesh sent live to the renderer
// stand-in, next to the same mesh written as a scene file. A live send counts
// until the renderer has read the whole stream. Run from a Release build.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "live_protocol.h"
#include "orvLive_api.h"
#include "orvScene_api_file.h"

namespace {

// A grid of 708 x 708 quads: 1,002,528 triangles.
struct Mesh {
  // Per vertex, vertices and normals hold three floats each and uv two.
  std::vector<float> vertices, normals, uv;
  std::vector<int> indices;
};

// Built on first call and kept as a function-local static: 709 x 709 = 502,681 vertices and 708 x
// 708 x 2 triangles.
const Mesh& mesh() {
  static const Mesh m = [] {
    Mesh r;
    const int n = 708;
    for (int y = 0; y <= n; ++y) {
      for (int x = 0; x <= n; ++x) {
        const float u = static_cast<float>(x) / n, v = static_cast<float>(y) / n;
        // Heights form a small sine-cosine ripple, while every normal stays straight up along z.
        r.vertices.insert(r.vertices.end(), {u, v, 0.1f * std::sin(6 * u) * std::cos(6 * v)});
        r.normals.insert(r.normals.end(), {0, 0, 1});
        r.uv.insert(r.uv.end(), {u, v});
      }
    }
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        // a is the quad's corner at (x, y), b the next along x, c the one above a, d diagonal; at
        // x = y = 0 they are 0, 1, 709, 710, split into a-b-d and a-d-c.
        const int a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
        r.indices.insert(r.indices.end(), {a, b, d, a, d, c});
      }
    }
    return r;
  }();
  return m;
}

// Group, object and geometry open in that order and close in reverse, so both writers receive the
// same nesting.
void write_mesh(orvScene_api* api) {
  const Mesh& m = mesh();
  api->begin_group("Bench", true);
  api->flags(0x8000);
  api->begin_object("mesh", true);
  api->begin_geometry("triangles");
  // Vertex and normal counts are float counts divided by three; uv goes as a flat float array
  // counted in floats.
  ParamArray v{m.vertices.data(), static_cast<int>(m.vertices.size() / 3)};
  api->param("vertices", PARAM_FLOAT3 | PARAM_ARRAY, &v);
  ParamArray nrm{m.normals.data(), static_cast<int>(m.normals.size() / 3)};
  api->param("normals", PARAM_FLOAT3 | PARAM_ARRAY, &nrm);
  ParamArray uv{m.uv.data(), static_cast<int>(m.uv.size())};
  api->param("uv_tex", PARAM_FLOAT | PARAM_ARRAY, &uv);
  ParamArray ix{m.indices.data(), static_cast<int>(m.indices.size())};
  api->param("triangles", PARAM_INT | PARAM_ARRAY, &ix);
  api->end_geometry();
  api->end_object();
  api->end_group();
}

// State shared by start_renderer, both benchmarks and stop_renderer.
std::string temp_dir;
pid_t renderer = 0;
int renderer_port = 0;
void* library = nullptr;
orvLive_api* live = nullptr;

std::string scene_file() { return temp_dir + "/bench.brv"; }

// Size of the last scene file written, 0 if none exists; both benchmarks report bytes from it, so
// BM_LiveLink's rate rests on BM_SceneFile having written the file.
long long file_bytes() {
  std::FILE* f = std::fopen(scene_file().c_str(), "rb");
  if (!f) return 0;
  std::fseek(f, 0, SEEK_END);
  const long long size = std::ftell(f);
  std::fclose(f);
  return size;
}

void BM_SceneFile(benchmark::State& state) {
  mesh();
  for (auto _ : state) {
    // The writer lives in its own scope so it is destroyed before the file is closed.
    std::FILE* f = std::fopen(scene_file().c_str(), "wb");
    {
      orvScene_api_file writer(f, true);
      write_mesh(&writer);
    }
    std::fclose(f);
  }
  state.SetBytesProcessed(state.iterations() * file_bytes());
}

void BM_LiveLink(benchmark::State& state) {
  mesh();
  orvScene_api* api = live ? live->get_scene_api() : nullptr;
  // Without the live library or a renderer port the benchmark reports an error instead of timing.
  if (!api || renderer_port <= 0) {
    state.SkipWithError("no renderer");
    return;
  }
  for (auto _ : state) {
    // Each iteration is one full session: connect, send the mesh, disconnect; a failed connect or
    // disconnect ends the loop.
    if (!api->connect("127.0.0.1", renderer_port, 4)) {
      state.SkipWithError("connect failed");
      break;
    }
    write_mesh(api);
    if (!api->disconnect()) {
      state.SkipWithError("stream broken");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * file_bytes());
}

// Wall-clock time is used so the time spent until the renderer has read the stream counts too.
BENCHMARK(BM_SceneFile)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_LiveLink)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// A private registry (so a private announcement folder) and one renderer.
bool start_renderer() {
  char name[] = "/tmp/orvbench-XXXXXX";
  if (!mkdtemp(name)) return false;
  temp_dir = name;
  // Set before the fork so the renderer inherits the private registry path.
  setenv("ORV_REGISTRY_FILE", (temp_dir + "/registry.reg").c_str(), 1);
  renderer = fork();
  if (renderer == 0) {
    // The renderer is killed if this process dies first.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    char* const argv[] = {const_cast<char*>(ORV_RENDERER_EXE), nullptr};
    execv(argv[0], argv);
    // Reached only when execv fails.
    _exit(127);
  }
  if (renderer < 0) return false;
  // Polls for the renderer's announcement up to 1000 times, 10 ms apart, about 10 seconds in all.
  for (int i = 0; i < 1000; ++i) {
    orvlive::Announcement a;
    if (orvlive::read_announcement(
            orvlive::announcement_path(orvlive::announcement_folder(), renderer), a)) {
      renderer_port = a.livelink_port;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  library = dlopen(ORV_LIVE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  auto init = library
                  ? reinterpret_cast<orv_live_initialize_fn>(dlsym(library, ORV_LIVE_ENTRY_POINT))
                  : nullptr;
  live = init ? init() : nullptr;
  // Success needs both a port from the announcement and a live API from the library.
  return renderer_port > 0 && live;
}

void stop_renderer() {
  delete live;
  if (library) dlclose(library);
  if (renderer > 0) {
    // Asks the renderer to stop, waits up to 500 x 10 ms = 5 seconds for it to exit, then sends
    // SIGKILL anyway.
    kill(renderer, SIGTERM);
    for (int i = 0; i < 500 && waitpid(renderer, nullptr, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(renderer, SIGKILL);
    waitpid(renderer, nullptr, WNOHANG);
  }
  // std::remove deletes a folder only when it is already empty, so the files go first.
  std::remove(scene_file().c_str());
  std::remove((orvlive::announcement_folder()).c_str());
  std::remove(temp_dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The benchmarks still run when the renderer fails; BM_LiveLink then reports "no renderer".
  if (!start_renderer()) std::fprintf(stderr, "bench_live: the renderer stand-in did not start\n");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  stop_renderer();
  return 0;
}
