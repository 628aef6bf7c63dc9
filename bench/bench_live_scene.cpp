// Reading a renderer's scene description during the live-link search: time
// and peak heap of descriptions of many models in the renderer stand-in's
// form, read in pieces as the factory does, beside one reading of the whole
// text; and what a pass costs that gets the same description again. Run from
// a Release build.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "RepeatLinkFactory.h"
#include "renderer_scene.h"
#ifndef TIXML_USE_STL
#define TIXML_USE_STL  // the system's TinyXML is built with it
#endif
#include "tinyxml.h"

// ---- the heap that the program holds, and its peak

namespace {
std::size_t heap_now = 0;
std::size_t heap_peak = 0;

void* take(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  heap_now += malloc_usable_size(p);
  if (heap_now > heap_peak) heap_peak = heap_now;
  return p;
}

void give(void* p) {
  if (!p) return;
  heap_now -= malloc_usable_size(p);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return take(size); }
void* operator new[](std::size_t size) { return take(size); }
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, std::size_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t) noexcept { give(p); }

namespace {

// The description of a renderer stand-in holding models MODEL_0 .. and, last,
// the model searched for.
const std::string& description(int models) {
  static std::map<int, std::string> made;
  std::string& text = made[models];
  if (text.empty()) {
    std::vector<std::string> names;
    for (int i = 0; i + 1 < models; ++i) names.push_back("MODEL_" + std::to_string(i));
    names.push_back("Asm");
    orvrender::SceneModels scene;
    scene.keep(names);
    text = scene.xml();
  }
  return text;
}

// The most models of that form within the bound.
int models_at_the_bound() {
  const double per_model = static_cast<double>(description(100000).size()) / 100000;
  return static_cast<int>(orv::max_live_scene_bytes / (per_model + 2));
}

// Peak heap of one call beyond what the program held before it, in MiB.
template <class Call>
double peak_mib(Call call) {
  const std::size_t before = heap_now;
  heap_peak = heap_now;
  call();
  return static_cast<double>(heap_peak - before) / (1 << 20);
}

void report(benchmark::State& state, const std::string& text, double peak) {
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["peak_heap_MiB"] = peak;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// As the search reads a description: in pieces.
void BM_ReadInPieces(benchmark::State& state) {
  const int models = state.range(0) > 0 ? static_cast<int>(state.range(0)) : models_at_the_bound();
  const std::string& text = description(models);
  bool shows = false;
  for (auto _ : state) {
    shows = orv::read_live_scene(text.c_str(), "Asm", 4).shows;
    benchmark::DoNotOptimize(shows);
  }
  if (!shows) state.SkipWithError("the model was not found");
  report(state, text, peak_mib([&] { orv::read_live_scene(text.c_str(), "Asm", 4); }));
  state.counters["models"] = models;
}
BENCHMARK(BM_ReadInPieces)
    ->Arg(12000)
    ->Arg(100000)
    ->Arg(500000)
    ->Arg(0)  // at the bound
    ->Unit(benchmark::kMillisecond);

// The slowest shape at the bound: nothing but empty elements, four bytes
// each. The search stops such a reading when its reading time is spent.
void BM_ReadDenseAtTheBound(benchmark::State& state) {
  static const std::string text = [] {
    const std::string head = "<scene><modelsets><modelset modelset=\"active\">";
    const std::string tail = "</modelset></modelsets></scene>";
    std::string t = head;
    while (t.size() + 4 + tail.size() <= orv::max_live_scene_bytes) t += "<m/>";
    return t + tail;
  }();
  for (auto _ : state) benchmark::DoNotOptimize(orv::read_live_scene(text.c_str(), "Asm", 4));
  report(state, text, peak_mib([&] { orv::read_live_scene(text.c_str(), "Asm", 4); }));
}
BENCHMARK(BM_ReadDenseAtTheBound)->Unit(benchmark::kMillisecond);

// One reading of the whole text, as before descriptions were read in pieces.
void BM_ReadWhole(benchmark::State& state) {
  const std::string& text = description(static_cast<int>(state.range(0)));
  const auto read = [&] {
    TiXmlDocument doc;
    doc.Parse(text.c_str());
    const TiXmlElement* root = doc.FirstChildElement();
    return root != nullptr && orv::find_model_element(root, "Asm", 4) != nullptr;
  };
  for (auto _ : state) benchmark::DoNotOptimize(read());
  report(state, text, peak_mib(read));
}
BENCHMARK(BM_ReadWhole)->Arg(12000)->Arg(500000)->Unit(benchmark::kMillisecond);

class SameEveryPass : public orvQuery_api {
 public:
  explicit SameEveryPass(const std::string& text) : text(text) {}
  const char* list_instances() override { return nullptr; }
  bool select_instance(std::int64_t) override { return true; }
  void reserved_q2() override {}
  void release_instance() override {}
  void reserved_q4() override {}
  void reserved_q5() override {}
  const char* scene_xml() override { return text.c_str(); }

 private:
  const std::string& text;
};

class Search : public orv::RepeatLinkFactory {
 public:
  using RepeatLinkFactory::choose_instance;
  Search() {
    set_version_range(8, 9);
    set_model_name("Other");
  }
};

// A pass of a search after the first, whose renderer gives the description
// at the bound that it gave before.
void BM_SamePassAgain(benchmark::State& state) {
  const std::string& text = description(models_at_the_bound());
  SameEveryPass query(text);
  Search search;
  const std::vector<orv::LiveInstance> list = {{9, 1, 1}};
  search.choose_instance(&query, list);
  for (auto _ : state) benchmark::DoNotOptimize(search.choose_instance(&query, list));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_SamePassAgain)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
