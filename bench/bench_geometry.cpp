// The plug-in's geometry path on a large session: every part's own geometry
// exported through CreoPlugin::export_model_geometry into a scene file.
// Prints the time per triangle and the ratio to what cannot be avoided: the
// host's tessellation walk alone plus a plain write of the same bytes (put durably in place,
// as the export puts its file); and
// the peak memory the export takes beyond the host session's own.
//
//   bench_geometry [parts]    (default 10000; run from a Release build)
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "CreoPlugin.h"
#include "GeometrySession.h"
#include "platform.h"
#include "HostWalk.h"
#include "LightFileFactory.h"
#include "Tessellation.h"
#include "orvSceneapi_oo.h"

// ---- a counter of live heap bytes behind every operator new

namespace {
std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};
// On from the start of the process; the timing process turns it off for
// good, its counts then no longer mean anything.
bool counting = true;

void* counted_alloc(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (!counting) return p;
  const long long now = liveBytes.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                        static_cast<long long>(malloc_usable_size(p));
  long long peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  if (!counting) {
    std::free(p);
    return;
  }
  liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }

namespace {

using bench::host_walk;
using bench::WalkResult;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct HeapSamples {
  long long peak = 0;         // after each solid, and before the file closes
  long long beforeClose = 0;  // the writer still open
  long long afterClose = 0;
};

void export_parts(CreoPlugin& plugin, const std::vector<host::Model*>& parts,
                  const std::string& path, HeapSamples& heap, bool sample) {
  orv::LightFileFactory factory(path);
  {
    orv::orvSceneapi_oo front(&factory);
    plugin.scene = &front;
    const Matrix4x4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (host::Model* part : parts) {
      ProAsmcomppath own{};
      own.owner = part;
      char name[64];
      std::snprintf(name, sizeof(name), "%ls", part->name.c_str());
      plugin.export_model_geometry(part, own, own, name, identity, true);
      if (sample) heap.peak = std::max(heap.peak, bench::heap_in_use());
    }
    plugin.scene = nullptr;
  }
  if (sample) {
    heap.beforeClose = bench::heap_in_use();
    heap.peak = std::max(heap.peak, heap.beforeClose);
  }
  factory.close();
  if (sample) heap.afterClose = bench::heap_in_use();
}

// Steps of the export taken one by one, without writing: the visits, the
// materials of every surface, and tessellation into the plug-in's buffers.
struct Steps {
  double collect = 0.0;
  double materials = 0.0;
  double tessellate = 0.0;
};

Steps time_steps(CreoPlugin& plugin, const std::vector<host::Model*>& parts) {
  Steps steps;
  std::vector<GeometryCollector> collected;
  collected.reserve(parts.size());
  auto start = Clock::now();
  for (host::Model* part : parts) collected.push_back(collect_model_geometry(part));
  steps.collect = seconds_since(start);

  start = Clock::now();
  double sum = 0.0;
  for (const GeometryCollector& c : collected) {
    for (ProSurface s : c.surfaces) {
      ProGeomitem item{};
      ProSurfaceToGeomitem(c.solid, s, &item);
      sum += material_of_surface(&item, nullptr, nullptr).red;
    }
  }
  steps.materials = seconds_since(start);

  start = Clock::now();
  for (const GeometryCollector& c : collected) {
    ProSurfaceTessellationInput input =
        make_tessellation_input(c.solid, plugin.pluginSettings.tessellationQuality);
    int offset = 0;
    for (ProSurface s : c.surfaces) {
      plugin.tessellate_surface(s, SurfaceMaterial(), c.solid, "", nullptr, {}, {}, input, offset,
                                {});
    }
    ProSurfacetessellationinputFree(input);
    plugin.vertexBuffer.clear();
    plugin.normalBuffer.clear();
    plugin.uvBuffer.clear();
    plugin.indexBuffer.clear();
  }
  steps.tessellate = seconds_since(start);
  if (sum < 0) std::printf("%g\n", sum);
  return steps;
}

// The bytes written as any file that must survive a crash is: beside the
// target, on the disk, then in its place. That is what the export must do
// too, so the disk's part of it is no cost of the plug-in's.
double plain_write(const std::vector<char>& bytes, const std::string& path) {
  const auto start = Clock::now();
  platform::FileReplacement file;
  if (!file.open(platform::utf8_to_wide(path)) ||
      std::fwrite(bytes.data(), 1, bytes.size(), file.stream()) != bytes.size() || !file.commit()) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), file.reason().c_str());
    std::exit(1);
  }
  return seconds_since(start);
}

// What the memory run finds; measured in a process of its own.
struct MemoryFigures {
  long long heapPeakBeyond = 0;
  long long newPeakBeyond = 0;
  long long writerHeld = 0;
  long long hostRecords = 0;
  long long largestSolidBufferBytes = 0;
  long rssGrowthKib = 0;
};

// The peak memory of one export with a fresh plug-in, beyond what the
// session holds.
MemoryFigures measure_memory(const bench::GeometrySessionOptions& options,
                             const std::string& scenePath) {
  host::HostSession session;
  bench::GeometrySession built = bench::build_geometry_session(session, options);
  CreoPlugin plugin;
  plugin.pluginSettings.includeNURBS = false;
  MemoryFigures figures;
  figures.largestSolidBufferBytes =
      host_walk(built.parts, plugin.pluginSettings.tessellationQuality).largestSolidBufferBytes;
  bench::forget_attempts(built.parts);
  malloc_trim(0);
  const long long newBaseline = liveBytes.load();
  peakBytes.store(newBaseline);
  HeapSamples heap;
  const long long heapBaseline = bench::heap_in_use();
  const long rssBefore = max_rss_kib();
  export_parts(plugin, built.parts, scenePath, heap, true);
  figures.rssGrowthKib = max_rss_kib() - rssBefore;
  figures.newPeakBeyond = peakBytes.load() - newBaseline;
  figures.heapPeakBeyond = heap.peak - heapBaseline;
  figures.writerHeld = heap.beforeClose - heap.afterClose;
  figures.hostRecords = bench::host_attempt_records(built.parts);
  return figures;
}

// Runs the memory run in a child process, where every allocation since the
// start has been counted; the parent stops counting, so that the timed runs
// do not pay for it.
bool memory_in_child(const bench::GeometrySessionOptions& options, const std::string& scenePath,
                     MemoryFigures& figures) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    close(fds[0]);
    const MemoryFigures measured = measure_memory(options, scenePath);
    const bool sent = write(fds[1], &measured, sizeof measured) == sizeof measured;
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  const bool got = read(fds[0], &figures, sizeof figures) == sizeof figures;
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bench::GeometrySessionOptions options;
  if (argc > 1) options.parts = std::max(1, std::atoi(argv[1]));
  constexpr int kRuns = 5;

  char folder[] = "/tmp/bench_geometry_XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::filesystem::path dir = folder;
  std::filesystem::current_path(dir);  // the plug-in's settings file lies here
  const std::string scenePath = (dir / "scene.brv").string();
  const std::string plainPath = (dir / "plain.bin").string();

  MemoryFigures memory;
  if (!memory_in_child(options, scenePath, memory)) {
    std::fprintf(stderr, "the memory run failed\n");
    return 1;
  }
  counting = false;

  host::HostSession session;
  bench::GeometrySession built = bench::build_geometry_session(session, options);
  CreoPlugin plugin;
  plugin.pluginSettings.includeNURBS = false;
  const double quality = plugin.pluginSettings.tessellationQuality;

  // One export first, untimed: it gives the bytes the plain write writes,
  // and every timed export then replaces a file, as a repeated one does.
  {
    bench::forget_attempts(built.parts);
    HeapSamples unused;
    export_parts(plugin, built.parts, scenePath, unused, false);
  }
  std::vector<char> bytes;
  {
    std::ifstream in(scenePath, std::ios::binary);
    bytes.resize(std::filesystem::file_size(scenePath));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // The host walk alone, the export and the plain write, best of the runs;
  // taken in turns, so that a change in the machine's load falls on all three.
  WalkResult walk;
  double walkSeconds = 1e300;
  double exportSeconds = 1e300;
  double writeSeconds = 1e300;
  for (int run = 0; run < kRuns; ++run) {
    bench::forget_attempts(built.parts);
    auto start = Clock::now();
    walk = host_walk(built.parts, quality);
    walkSeconds = std::min(walkSeconds, seconds_since(start));

    // The host builds its own look-ups of the models' items on the way.
    bench::forget_attempts(built.parts);
    start = Clock::now();
    HeapSamples unused;
    export_parts(plugin, built.parts, scenePath, unused, false);
    exportSeconds = std::min(exportSeconds, seconds_since(start));

    writeSeconds = std::min(writeSeconds, plain_write(bytes, plainPath));
  }

  // The steps, each the best of the runs as well.
  Steps steps{1e300, 1e300, 1e300};
  for (int run = 0; run < kRuns; ++run) {
    bench::forget_attempts(built.parts);
    const Steps taken = time_steps(plugin, built.parts);
    steps.collect = std::min(steps.collect, taken.collect);
    steps.materials = std::min(steps.materials, taken.materials);
    steps.tessellate = std::min(steps.tessellate, taken.tessellate);
  }

  const bool released = session.unreleased().empty();
  const double triangles = static_cast<double>(walk.triangles);
  const double ratio = exportSeconds / (walkSeconds + writeSeconds);
  const long long allowance = memory.largestSolidBufferBytes + 16LL * 1024 * 1024;
  std::printf("parts                      %d\n", options.parts);
  std::printf("triangles                  %.0f\n", triangles);
  std::printf("scene file                 %.1f MiB\n", bytes.size() / 1048576.0);
  std::printf("export                     %.3f s, %.1f ns per triangle\n", exportSeconds,
              1e9 * exportSeconds / triangles);
  std::printf("host walk alone            %.3f s, %.1f ns per triangle\n", walkSeconds,
              1e9 * walkSeconds / triangles);
  std::printf("plain synced write         %.3f s\n", writeSeconds);
  std::printf(
      "  of the export: visits %.3f s, materials %.3f s, tessellation into the "
      "buffers %.3f s, the rest (objects, materials and groups written) %.3f s\n",
      steps.collect, steps.materials, steps.tessellate,
      exportSeconds - steps.collect - steps.materials - steps.tessellate);
  std::printf("ratio                      %.2f (target <= 1.5)\n", ratio);
  // The visits' filters and the appearance queries are host calls the
  // export must make too; against them as well, what the plug-in and the
  // scene writer add.
  std::printf("ratio with the host's filter and appearance queries in the baseline %.2f\n",
              exportSeconds / (walkSeconds + steps.collect + steps.materials + writeSeconds));
  const double MiB = 1048576.0;
  std::printf("largest solid's buffers    %.3f MiB; allowed beyond the session %.2f MiB\n",
              memory.largestSolidBufferBytes / MiB, allowance / MiB);
  std::printf("peak heap beyond session   %.2f MiB (operator new only: %.2f MiB)\n",
              memory.heapPeakBeyond / MiB, memory.newPeakBeyond / MiB);
  std::printf(
      "  of which held by the scene writer until it closes %.2f MiB, the host's "
      "record of attempted heights %.2f MiB\n",
      memory.writerHeld / MiB, memory.hostRecords / MiB);
  // The host's record is the host session's own; the writer's texts are the
  // export's, and they grow with the number of material blocks.
  const long long own = memory.heapPeakBeyond - memory.hostRecords;
  std::printf("  the export's own (all but the host's record) %.2f MiB: %s\n", own / MiB,
              own <= allowance ? "within the allowance" : "ABOVE the allowance");
  std::printf("max RSS growth in export   %.2f MiB\n", memory.rssGrowthKib / 1024.0);
  std::printf("host memory released       %s\n", released ? "yes" : "NO");
  std::printf("checksum                   %g\n", walk.checksum);
  // ORV_BENCH_KEEP names a folder that keeps the written scene, to compare
  // the bytes of two builds.
  if (const char* keep = std::getenv("ORV_BENCH_KEEP")) {
    std::filesystem::copy_file(scenePath, std::filesystem::path(keep) / "bench_geometry.brv",
                               std::filesystem::copy_options::overwrite_existing);
  }
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return released ? 0 : 1;
}
