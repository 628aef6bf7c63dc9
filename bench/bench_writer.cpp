// Throughput of the scene-file path (front, writer, file factory) for a mesh
// of one million triangles, against plain fwrite of the same array bytes,
// and the rates of small parameter statements and of small mesh objects.
//
// usage: bench_writer [directory for the temporary files]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "LightFileFactory.h"
#include "orvSceneapi_oo.h"

namespace {

using Clock = std::chrono::steady_clock;

// Four flat arrays, written as they are by both paths; bytes() is the size that plain fwrite
// writes and the basis of every MiB figure.
struct Mesh {
  std::vector<float> vertices;  // x, y, z per vertex
  std::vector<float> normals;   // x, y, z per vertex
  std::vector<float> uv;        // u, v per vertex
  std::vector<int> triangles;   // three vertex indices per triangle

  // For make_mesh, with 4-byte float and int: (1,504,503 + 1,504,503 + 1,003,002) floats and
  // 3,000,000 ints give 28,048,032 bytes, about 26.7 MiB.
  size_t bytes() const {
    return (vertices.size() + normals.size() + uv.size()) * sizeof(float) +
           triangles.size() * sizeof(int);
  }
};

// A wavy grid of 1000 x 500 cells: 501,501 vertices, 1,000,000 triangles.
Mesh make_mesh() {
  const int columns = 1000, rows = 500;
  Mesh m;
  // (1000 + 1) x (500 + 1) = 501,501 grid points, one vertex each.
  const size_t vertex_count = size_t(columns + 1) * (rows + 1);
  m.vertices.reserve(3 * vertex_count);
  m.normals.reserve(3 * vertex_count);
  m.uv.reserve(2 * vertex_count);
  for (int r = 0; r <= rows; ++r) {
    for (int c = 0; c <= columns; ++c) {
      const float u = float(c) / columns, v = float(r) / rows;
      const float z = 0.05f * std::sin(20 * u) * std::cos(10 * v);
      m.vertices.insert(m.vertices.end(), {u * 200, v * 100, z});
      m.normals.insert(m.normals.end(), {0, 0, 1});
      m.uv.insert(m.uv.end(), {u, v});
    }
  }
  // Six indices per cell: 500,000 cells give 3,000,000 ints.
  m.triangles.reserve(size_t(6) * columns * rows);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      // a is a cell's lower-left corner, b the next one along the row, d the corner above a and e
      // the one above b; the cell splits along a-e. For r = 0, c = 0 this gives a = 0, b = 1, d =
      // 1001, e = 1002.
      const int a = r * (columns + 1) + c, b = a + 1, d = a + columns + 1, e = d + 1;
      m.triangles.insert(m.triangles.end(), {a, b, e, a, e, d});
    }
  }
  return m;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Timing {
  double arrays = 0;  // the four array parameters alone
  double whole = 0;   // from opening the file to closing it
};

// The mesh as the plug-in writes it.
Timing write_with_front(const std::string& path, const Mesh& m) {
  Timing t;
  // The clock starts before the factory opens the file, so whole includes opening.
  const Clock::time_point start = Clock::now();
  orv::LightFileFactory factory(path);
  {
    // The scene lives in an inner block, so it is destroyed before factory.close() runs.
    orv::orvSceneapi_oo scene(&factory);
    orvScene_api* api = scene.api();
    scene.begin_group("bench");
    api->begin_object("mesh", true);
    api->begin_geometry("triangles");
    // arrays covers only the four array parameter calls, so it can be compared with the four
    // fwrite calls of write_plain.
    const Clock::time_point arrays = Clock::now();
    scene.set_vec3fs("vertices", m.vertices);
    scene.set_vec3fs("normals", m.normals);
    scene.set_floats("uv_tex", m.uv);
    scene.set_ints("triangles", m.triangles);
    t.arrays = seconds_since(arrays);
    api->end_geometry();
    api->end_object();
    scene.end_group();
  }
  // Closing lies inside whole, so flushing the file is counted.
  factory.close();
  t.whole = seconds_since(start);
  return t;
}

// The same array bytes, straight to a file.
Timing write_plain(const std::string& path, const Mesh& m) {
  Timing t;
  const Clock::time_point start = Clock::now();
  FILE* f = std::fopen(path.c_str(), "wb+");
  // A file that cannot be opened throws, and main then reports it and exits with status 1.
  if (!f) throw std::runtime_error("cannot open " + path);
  const Clock::time_point arrays = Clock::now();
  std::fwrite(m.vertices.data(), sizeof(float), m.vertices.size(), f);
  std::fwrite(m.normals.data(), sizeof(float), m.normals.size(), f);
  std::fwrite(m.uv.data(), sizeof(float), m.uv.size(), f);
  std::fwrite(m.triangles.data(), sizeof(int), m.triangles.size(), f);
  t.arrays = seconds_since(arrays);
  // Checking fclose makes a failure to write out buffered data throw too.
  if (std::fclose(f) != 0) throw std::runtime_error("cannot close " + path);
  t.whole = seconds_since(start);
  return t;
}

// Small statements as materials and options produce them.
double write_statements(const std::string& path, int count) {
  const Clock::time_point start = Clock::now();
  orv::LightFileFactory factory(path);
  {
    orv::orvSceneapi_oo scene(&factory);
    scene.begin_group("statements");
    // Four statements per pass, so count is covered in steps of four: 4,000,000 takes 1,000,000
    // passes.
    for (int i = 0; i < count; i += 4) {
      scene.set_float("roughness", 0.25f);
      scene.set_int("glossy_samples", i);
      scene.set_bool("fresnel", true);
      scene.set_vec3f("diffuse", 0.5f, 0.25f, 0.125f);
    }
    scene.end_group();
  }
  factory.close();
  return seconds_since(start);
}

// Small mesh objects with a material each, in the calls the plug-in makes
// for one solid's surface: 35 triangles, their normals and indices.
double write_objects(const std::string& path, int count) {
  std::vector<float> vertices, normals;
  std::vector<int> triangles;
  // 105 vertices, one per corner of 35 triangles, and indices 0 to 104, so no vertex is shared.
  for (int k = 0; k < 105; ++k) {
    vertices.insert(vertices.end(), {0.5f * k, 0.25f * k, 1.0f + k});
    normals.insert(normals.end(), {0, 0, 1});
    triangles.push_back(k);
  }
  const ParamArray vertex_array{vertices.data(), 105}, normal_array{normals.data(), 105},
      triangle_array{triangles.data(), 105};
  const float diffuse[3] = {0.596078f, 0.25098f, 0.12549f};
  // The clock starts after the arrays are built, so only scene calls and file work are timed.
  const Clock::time_point start = Clock::now();
  orv::LightFileFactory factory(path);
  {
    orv::orvSceneapi_oo scene(&factory);
    orvScene_api* api = scene.api();
    scene.begin_group("objects");
    for (int i = 0; i < count; ++i) {
      api->begin_object("PART", true);
      api->begin_geometry("triangles");
      api->param("vertices", PARAM_FLOAT3 | PARAM_ARRAY, &vertex_array);
      api->param("normals", PARAM_FLOAT3 | PARAM_ARRAY, &normal_array);
      api->param("triangles", PARAM_INT | PARAM_ARRAY, &triangle_array);
      api->end_geometry();
      api->begin_material("part:default:152:64:32", true);
      api->begin_shader(nullptr, "orv_diffuse");
      api->param("diffuse", PARAM_FLOAT3, diffuse);
      // The shader text is read while the shader is still open, then handed to shader_text after
      // end_shader, in the same order as the sample scene.
      const ShaderText* surface = api->current_shader_text();
      api->end_shader();
      api->shader_text(0, surface);
      api->end_material();
      api->end_object();
    }
    scene.end_group();
  }
  factory.close();
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  bool own_dir = false;
  // Without an argument, mkdtemp makes a fresh directory, which main removes at the end.
  if (argc > 1) {
    dir = argv[1];
  } else {
    char pattern[] = "/tmp/bench_writer_XXXXXX";
    if (!mkdtemp(pattern)) {
      std::perror("mkdtemp");
      return 1;
    }
    dir = pattern;
    own_dir = true;
  }
  // The statements and objects runs both use small_path, each removing the file after every run.
  const std::string scene_path = dir + "/mesh.brv", plain_path = dir + "/mesh.raw",
                    small_path = dir + "/statements.brv";
  int status = 0;
  try {
    const Mesh mesh = make_mesh();
    const double mib = mesh.bytes() / (1024.0 * 1024.0);
    const int rounds = 16;
    // Starting at 1e30 lets the first round's times become the minimum.
    Timing front = {1e30, 1e30}, plain = {1e30, 1e30};
    for (int i = 0; i < rounds; ++i) {
      // Both run in every round, in turns first, so that neither is favoured
      // by the state of the page cache.
      Timing p, f;
      // The plain write comes before the scene write in even rounds and after it in odd rounds.
      if (i % 2 == 0) {
        p = write_plain(plain_path, mesh);
        std::remove(plain_path.c_str());
      }
      f = write_with_front(scene_path, mesh);
      std::remove(scene_path.c_str());
      if (i % 2 == 1) {
        p = write_plain(plain_path, mesh);
        std::remove(plain_path.c_str());
      }
      // Each field keeps its own best, so arrays and whole may come from different rounds.
      plain = {std::min(plain.arrays, p.arrays), std::min(plain.whole, p.whole)};
      front = {std::min(front.arrays, f.arrays), std::min(front.whole, f.whole)};
    }
    const int statements = 4000000;
    double best_small = 1e30;
    // Best of three runs, as for the objects below.
    for (int i = 0; i < 3; ++i) {
      best_small = std::min(best_small, write_statements(small_path, statements));
      std::remove(small_path.c_str());
    }
    const int objects = 30000;
    double best_objects = 1e30;
    for (int i = 0; i < 3; ++i) {
      best_objects = std::min(best_objects, write_objects(small_path, objects));
      std::remove(small_path.c_str());
    }
    // For make_mesh this prints 1,000,000 triangles and 501,501 vertices.
    std::printf("mesh: %zu triangles, %zu vertices, %.1f MiB of arrays (best of %d)\n",
                mesh.triangles.size() / 3, mesh.vertices.size() / 3, mib, rounds);
    // Both rates use the same mib, the bytes of the arrays alone. The ratio is the fwrite time
    // over the writer time, so a value below 1 means the writer path took longer.
    const auto report = [mib](const char* what, double writer, double fwrite_time) {
      std::printf("%s\n  front + writer: %8.1f MiB/s  (%.2f ms)\n", what, mib / writer,
                  writer * 1e3);
      std::printf("  plain fwrite:   %8.1f MiB/s  (%.2f ms)\n", mib / fwrite_time,
                  fwrite_time * 1e3);
      std::printf("  ratio:          %8.3f\n", fwrite_time / writer);
    };
    report("arrays:", front.arrays, plain.arrays);
    report("whole file, open to close (fixed costs included):", front.whole, plain.whole);
    // Million statements per second: 4,000,000 in 2 s prints 2.00.
    std::printf("small parameter statements: %.2f million/s  (%d in %.2f ms)\n",
                statements / best_small / 1e6, statements, best_small * 1e3);
    std::printf(
        "small mesh objects with a material, file written: %.2f million/s  (%d in %.2f ms)\n",
        objects / best_objects / 1e6, objects, best_objects * 1e3);
  } catch (const std::exception& e) {
    // Any exception from building the mesh or writing the files ends the run with status 1, and
    // the directory is still removed.
    std::fprintf(stderr, "bench_writer: %s\n", e.what());
    status = 1;
  }
  // rmdir removes only a directory this run created, and only when it is empty; the files in it
  // were all removed after each write.
  if (own_dir) rmdir(dir.c_str());
  return status;
}
