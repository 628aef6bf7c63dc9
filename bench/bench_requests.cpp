// The three requests on a large assembly (by default 10,000 parts of about
// 100 triangles each, in sub-assemblies of 100): Export against what cannot
// be avoided, with the settings as they come (NURBS on: a replay of the host
// calls such an Export must make, plus a plain write of the same bytes, put
// durably in place as the Export puts its scene) and
// without NURBS (the host's tessellation walk plus that write); the host
// calls one Export makes for its trim curves; Render's throughput to the
// renderer stand-in against Export's; and the bytes that Update sends with
// nothing changed and with 1 % of the parts edited. Prints the figures;
// exits non-zero when a bound is missed.
//
//   bench_requests [parts]    (run from a Release build)
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "CreoPlugin.h"
#include "GeometrySession.h"
#include "HostWalk.h"
#include "brelvinlive_loader.h"
#include "live_protocol.h"
#include "platform.h"
#include "scene_reader.h"

// The plug-in's calls of ProArrayAlloc, counted (the program links with
// --wrap=ProArrayAlloc).
extern "C" {
ProError __real_ProArrayAlloc(int n_objs, int obj_size, int reallocation_size, ProArray* p_array);
ProError __wrap_ProArrayAlloc(int n_objs, int obj_size, int reallocation_size, ProArray* p_array);
}

namespace {
long long arrayAllocs = 0;
}  // namespace

ProError __wrap_ProArrayAlloc(int n_objs, int obj_size, int reallocation_size, ProArray* p_array) {
  ++arrayAllocs;
  return __real_ProArrayAlloc(n_objs, obj_size, reallocation_size, p_array);
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A plain write of bytes as any file that must survive a crash is written:
// beside the target, on the disk, then in its place, as the Export puts its
// scene; the disk's part of that is no cost of the plug-in's.
void plain_write(const std::string& path, long long bytes) {
  std::vector<char> buffer(1 << 20, 'x');
  platform::FileReplacement file;
  if (!file.open(platform::utf8_to_wide(path))) return;
  for (long long left = bytes; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<long long>(left, 1 << 20));
    std::fwrite(buffer.data(), 1, n, file.stream());
    left -= static_cast<long long>(n);
  }
  file.commit();
}

long long size_of(const fs::path& path) {
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  return ec ? -1 : static_cast<long long>(n);
}

// One renderer stand-in of a private installation that keeps every stream.
struct Renderer {
  fs::path dir;
  pid_t pid = 0;

  bool start() {
    char name[] = "/tmp/orvbench-requests-XXXXXX";
    if (mkdtemp(name) == nullptr) return false;
    dir = name;
    fs::create_directories(dir / "dump");
    const std::string library = ORV_LIVE_LIBRARY;
    const std::string registry =
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\Orvane\\Brelvin 8]\n"
        "\"BinName\"=\"" ORV_RENDERER_EXE
        "\"\n"
        "\"BinFolder\"=\"" +
        library.substr(0, library.rfind('/')) + "\"\n\"ResourceFolder\"=\"" + dir.string() +
        "\"\n\"RendererDumpFolder\"=\"" + (dir / "dump").string() + "\"\n";
    std::FILE* f = std::fopen((dir / "registry.reg").c_str(), "w");
    if (f == nullptr) return false;
    std::fputs(registry.c_str(), f);
    std::fclose(f);
    setenv("ORV_REGISTRY_FILE", (dir / "registry.reg").c_str(), 1);
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      char* const argv[] = {const_cast<char*>(ORV_RENDERER_EXE), nullptr};
      execv(argv[0], argv);
      _exit(127);
    }
    if (pid < 0) return false;
    for (int i = 0; i < 1000; ++i) {
      orvlive::Announcement a;
      if (orvlive::read_announcement(
              orvlive::announcement_path(orvlive::announcement_folder(), pid), a)) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Waits (at most a minute) until the renderer's scene holds the model.
  void wait_until_shows(const std::string& model) const {
    for (int i = 0; i < 600; ++i) {
      orvlive::Announcement a;
      if (orvlive::read_announcement(
              orvlive::announcement_path(orvlive::announcement_folder(), pid), a)) {
        const int fd = orvlive::connect_loopback(a.query_port);
        if (fd >= 0) {
          const std::string request = std::string(orvlive::scene_request) + "\n";
          std::string xml;
          const bool ok = orvlive::send_all(fd, request.data(), request.size()) &&
                          orvlive::recv_all(fd, xml, 1 << 20);
          orvlive::close_socket(fd);
          if (ok && xml.find("name=\"" + model + "\"") != std::string::npos) return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // The stream received last and its size.
  fs::path last_stream() const {
    fs::path last;
    long best = 0;
    for (const auto& e : fs::directory_iterator(dir / "dump")) {
      const std::string stem = e.path().stem().string();  // stream-N
      const long n = std::atol(stem.substr(stem.find('-') + 1).c_str());
      if (n > best) {
        best = n;
        last = e.path();
      }
    }
    return last;
  }

  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      for (int i = 0; i < 500 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, WNOHANG);
    }
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// The highest heap seen while sampling is on: looked at every 4096th
// operator new (the writer's and the plug-in's memory grows by many small
// blocks, so a peak is not missed by much).
bool sampling = false;
long long sampledPeak = 0;
unsigned long newCalls = 0;

void* sampled_alloc(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (sampling && (++newCalls & 4095) == 0)
    sampledPeak = std::max(sampledPeak, bench::heap_in_use());
  return p;
}

// The trim curves of every "nurbs" geometry of a scene file.
long long trim_curves_written(const fs::path& scene) {
  long long curves = 0;
  const scenefile::Statement root = scenefile::read_file(scene.string());
  for (const scenefile::Statement* object : root.find_all("object")) {
    for (const scenefile::Statement* g : object->blocks("geometry")) {
      if (g->type != "nurbs") continue;
      if (const scenefile::Statement* order = g->param("edge_order")) {
        curves += static_cast<long long>(order->value.ints().size());
      }
    }
  }
  return curves;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

bool holds_objects(const fs::path& stream) {
  std::FILE* f = std::fopen(stream.c_str(), "rb");
  if (f == nullptr) return false;
  std::string bytes;
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
  std::fclose(f);
  return !scenefile::read(bytes).find_all("object").empty();
}

}  // namespace

void* operator new(std::size_t size) { return sampled_alloc(size); }
void* operator new[](std::size_t size) { return sampled_alloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The live-link library asks for memory without exceptions: it is counted,
// and freed by the same free, too.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return sampled_alloc(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

int main(int argc, char** argv) {
  const int parts = argc > 1 ? std::atoi(argv[1]) : 10000;
  Renderer renderer;
  if (!renderer.start()) {
    std::fprintf(stderr, "bench_requests: the renderer stand-in did not start\n");
    renderer.stop();
    return 1;
  }
  // The settings file and the scene file go into the private folder.
  fs::current_path(renderer.dir);
  bool ok = true;
  {
    host::HostSession session;
    bench::GeometrySessionOptions options;
    options.parts = parts;
    bench::GeometrySession built = bench::build_geometry_session(session, options);
    host::Model& top = bench::place_in_assembly(session, built);
    session.setCurrentModel(&top);
    CreoPlugin* plugin = obtain_plugin();
    const double quality = plugin->settings().tessellationQuality;

    // Export, and what it cannot avoid.
    const fs::path scene = renderer.dir / "scene.brv";
    plugin->set_export_path(platform::utf8_to_wide(scene.string()).c_str());
    // The host calls of the first Export for its trim curves: each curve
    // side read once, no curve built by the host, no host array asked for.
    const int readsBefore = session.callCount("ProBsplinedataGet");
    const int buildsBefore = session.callCount("ProBsplinedataInit");
    const long long allocsBefore = arrayAllocs;
    plugin->export_to_file();
    const long long curveReads = session.callCount("ProBsplinedataGet") - readsBefore;
    const long long curveBuilds = session.callCount("ProBsplinedataInit") - buildsBefore;
    const long long hostArrays = arrayAllocs - allocsBefore;
    const long long exportBytes = size_of(scene);
    const long long curvesWritten = trim_curves_written(scene);
    const double readsPerCurve =
        curvesWritten > 0 ? static_cast<double>(curveReads) / static_cast<double>(curvesWritten)
                          : 0.0;
    // ORV_BENCH_KEEP names a folder that keeps the written scene, to compare
    // the bytes of two builds.
    if (const char* keep = std::getenv("ORV_BENCH_KEEP")) {
      fs::copy_file(scene, fs::path(keep) / "bench_requests.brv",
                    fs::copy_options::overwrite_existing);
    }
    // The shorter steps are timed best of several runs, against the noise of
    // a shared machine.
    constexpr int kRuns = 5;
    auto best_of = [&](auto step) {
      double best = 1e300;
      for (int run = 0; run < kRuns; ++run) {
        const auto begin = Clock::now();
        step();
        best = std::min(best, seconds_since(begin));
      }
      return best;
    };
    // The host walk and the same Export without the NURBS output (the
    // triangle path alone) in turns, so that a change in the machine's load
    // falls on both.
    bench::WalkResult walk;
    double walkSeconds = 1e300;
    double meshSeconds = 1e300;
    const bool nurbs = plugin->settings().includeNURBS;
    plugin->set_include_nurbs(false);
    for (int run = 0; run < kRuns; ++run) {
      auto begin = Clock::now();
      walk = bench::host_walk(built.parts, quality);
      walkSeconds = std::min(walkSeconds, seconds_since(begin));
      begin = Clock::now();
      plugin->export_to_file();
      meshSeconds = std::min(meshSeconds, seconds_since(begin));
    }
    plugin->set_include_nurbs(nurbs);
    const long long meshBytes = size_of(scene);
    const long long triangles = walk.triangles;
    const double checksum = walk.checksum;
    const std::string plainPath = (renderer.dir / "plain.bin").string();
    // The Export as it comes (NURBS on) against the host calls it must make
    // and a plain write of its bytes, in turns; each figure the median of
    // its runs, the ratio the median of the runs' ratios.
    constexpr int kReplayRuns = 7;
    std::vector<double> exportTimes, replayTimes, writeTimes, ratios;
    bench::ReplayResult replay;
    for (int run = 0; run < kReplayRuns; ++run) {
      bench::forget_attempts(built.parts);
      auto begin = Clock::now();
      plugin->export_to_file();
      exportTimes.push_back(seconds_since(begin));
      bench::forget_attempts(built.parts);
      begin = Clock::now();
      replay = bench::host_export_replay(&top, quality);
      replayTimes.push_back(seconds_since(begin));
      begin = Clock::now();
      plain_write(plainPath, exportBytes);
      writeTimes.push_back(seconds_since(begin));
      ratios.push_back(exportTimes.back() / (replayTimes.back() + writeTimes.back()));
    }
    const double exportSeconds = median(exportTimes);
    const double replaySeconds = median(replayTimes);
    const double writeSeconds = median(writeTimes);
    const double exportRatio = median(ratios);
    const double meshWriteSeconds = best_of([&] { plain_write(plainPath, meshBytes); });
    const double meshRatio = meshSeconds / (walkSeconds + meshWriteSeconds);

    // The Export's peak heap beyond what the session holds, with and without
    // NURBS, untimed; the host's look-ups of the models' items were built by
    // the runs above, and its record of asked chord heights is its own.
    struct Memory {
      long long peak = 0;
      long long hostRecords = 0;
    };
    auto export_memory = [&](bool withNurbs) {
      plugin->set_include_nurbs(withNurbs);
      bench::forget_attempts(built.parts);
      malloc_trim(0);
      const long long baseline = bench::heap_in_use();
      sampledPeak = baseline;
      sampling = true;
      plugin->export_to_file();
      sampling = false;
      plugin->set_include_nurbs(nurbs);
      return Memory{sampledPeak - baseline, bench::host_attempt_records(built.parts)};
    };
    const Memory nurbsMemory = export_memory(true);
    const Memory meshMemory = export_memory(false);
    const long long allowance = walk.largestSolidBufferBytes + 16LL * 1024 * 1024;

    // Render to the renderer stand-in (empty scene), counted until the
    // renderer has read the whole stream (the link's end waits for it).
    auto start = Clock::now();
    plugin->render_live();
    const double renderSeconds = seconds_since(start);
    const long long renderBytes = size_of(renderer.last_stream());
    const double throughputRatio = (static_cast<double>(renderBytes) / renderSeconds) /
                                   (static_cast<double>(exportBytes) / exportSeconds);

    // The stand-in reads a stream to its end before it answers queries; a
    // query sent meanwhile would time out and make Update start another.
    renderer.wait_until_shows("TOP");

    // Update with nothing changed, then with 1 % of the parts edited.
    plugin->update_live();
    const fs::path unchangedStream = renderer.last_stream();
    const long long unchangedBytes = size_of(unchangedStream);
    const bool unchangedHoldsObjects = holds_objects(unchangedStream);
    int edited = 0;
    for (std::size_t i = 0; i < built.parts.size(); i += 100, ++edited) built.parts[i]->edit();
    plugin->update_live();
    const long long editedBytes = size_of(renderer.last_stream());
    const double extraShare =
        static_cast<double>(editedBytes - unchangedBytes) / static_cast<double>(renderBytes);

    std::printf("parts %d, triangles %lld (checksum %.3g)\n", parts, triangles, checksum);
    std::printf("Export: %.3f s, %lld bytes (median of %d runs)\n", exportSeconds, exportBytes,
                kReplayRuns);
    std::printf(
        "host calls replayed %.3f s (checksum %.3g) + plain synced write %.3f s = %.3f s; Export / "
        "that = %.2f, median of %d runs in turns (bound 1.5)\n",
        replaySeconds, replay.checksum, writeSeconds, replaySeconds + writeSeconds, exportRatio,
        kReplayRuns);
    std::printf(
        "one Export's host calls for %lld trim curves written: ProBsplinedataGet %lld (%.2f per "
        "curve side, bound 1.0; the replay reads %lld sides), ProBsplinedataInit %lld and "
        "ProArrayAlloc %lld (bound 0)\n",
        curvesWritten, curveReads, readsPerCurve, replay.sidesRead, curveBuilds, hostArrays);
    std::printf(
        "Export without NURBS: %.3f s, %lld bytes; host walk + plain synced write %.3f s; "
        "Export / that = %.2f (bound 1.5)\n",
        meshSeconds, meshBytes, walkSeconds + meshWriteSeconds, meshRatio);
    for (const auto& [label, memory] :
         {std::pair{"with NURBS", nurbsMemory}, std::pair{"without NURBS", meshMemory}}) {
      const long long own = memory.peak - memory.hostRecords;
      std::printf(
          "Export %s: peak heap beyond the session %.2f MiB, of which the host's record of "
          "asked chord heights %.2f MiB; the Export's own %.2f MiB (bound %.2f MiB)\n",
          label, memory.peak / 1048576.0, memory.hostRecords / 1048576.0, own / 1048576.0,
          allowance / 1048576.0);
    }
    std::printf(
        "Render: %.3f s, %lld bytes; throughput %.1f MB/s against Export's %.1f MB/s "
        "= %.2f (bound 0.5)\n",
        renderSeconds, renderBytes, renderBytes / renderSeconds / 1e6,
        exportBytes / exportSeconds / 1e6, throughputRatio);
    std::printf("Update, nothing changed: %lld bytes, object blocks: %s\n", unchangedBytes,
                unchangedHoldsObjects ? "yes" : "none");
    std::printf(
        "Update, %d parts edited: %lld bytes; beyond the unchanged Update %.2f %% of "
        "Render's bytes (bound 1.5 %%)\n",
        edited, editedBytes, 100.0 * extraShare);
    // The bound of 1.5 is held against what the host must do for each form:
    // the tessellation walk for the triangles, and with NURBS on the replay
    // of every host call that an export of trimmed surfaces must make.
    ok = meshRatio <= 1.5 && exportRatio <= 1.5 && readsPerCurve <= 1.0 && curveBuilds == 0 &&
         hostArrays == 0 && throughputRatio >= 0.5 && !unchangedHoldsObjects &&
         extraShare <= 0.015 && nurbsMemory.peak - nurbsMemory.hostRecords <= allowance &&
         meshMemory.peak - meshMemory.hostRecords <= allowance;
    delete thePlugin;
    thePlugin = nullptr;
    // The plug-in gives back its version stamps when it goes.
    const bool released = session.unreleased().empty();
    std::printf("host memory released: %s\n", released ? "yes" : "NO");
    ok = ok && released;
  }
  unload_live_library();
  fs::current_path("/");
  renderer.stop();
  return ok ? 0 : 1;
}
