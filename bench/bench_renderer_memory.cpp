// Peak memory of the renderer stand-in for one live stream at its bound,
// against the bound it keeps: 1.5 times the stream bound plus 64 MiB. Each
// form of stream goes to a renderer of its own (bounds given in its registry
// key), whose peak resident size (VmHWM) is read once it kept the stream.
// Run from a Release build:
//   bench_renderer_memory [--bound MiB] [--renderer PATH]
// Linux only: it reads the peak from /proc.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "live_protocol.h"
#include "orvScene_api_file.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double mib = 1024.0 * 1024.0;

// What the scene-file writer writes for calls.
std::string written(const std::function<void(orvScene_api_file&)>& calls, bool binary) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* f = open_memstream(&data, &size);
  {
    orvScene_api_file w(f, binary);
    calls(w);
  }
  std::fclose(f);
  std::string bytes(data, size);
  std::free(data);
  return bytes;
}

// One model whose geometry holds one array of count floats.
std::string one_array(std::size_t count, bool binary) {
  std::vector<float> values(count, 0.5f);
  return written(
      [&](orvScene_api_file& w) {
        w.begin_group("Big", true);
        w.flags(0x8000);
        w.begin_object("mesh", true);
        w.begin_geometry("triangles");
        ParamArray a{values.data(), static_cast<int>(count)};
        w.param("uv_tex", PARAM_FLOAT | PARAM_ARRAY, &a);
        w.end_geometry();
        w.end_object();
        w.end_group();
      },
      binary);
}

// The largest such stream within bound bytes (the bytes grow by a fixed
// amount per value).
std::string array_at_bound(std::size_t bound, bool binary) {
  const std::size_t base = one_array(1000, binary).size();
  const std::size_t per = (one_array(2000, binary).size() - base) / 1000;
  std::size_t count = 1000 + (bound - base) / per;
  std::string bytes = one_array(count, binary);
  while (bytes.size() > bound) bytes = one_array(count -= 1 + (bytes.size() - bound) / per, binary);
  return bytes;
}

// As many small models as fit: what the renderer keeps is their names.
std::string small_models(std::size_t bound) {
  std::string bytes;
  for (int i = 0;; ++i) {
    const std::string m = "\ngroup \"part " + std::to_string(i) + "\" {\nflags 32768\n}\n";
    if (bytes.size() + m.size() > bound) return bytes;
    bytes += m;
  }
}

// Small models of 64 bytes each, a comment after each: their names take
// well within what a stream's names may (half its bound), so all are kept.
std::string small_models_kept(std::size_t bound) {
  std::string bytes;
  for (int i = 0; bytes.size() + 64 <= bound; ++i) {
    std::string m = "group \"part " + std::to_string(i) + "\" {\nflags 32768\n}\n// ";
    m.append(63 - m.size(), '-');
    bytes += m + "\n";
  }
  return bytes;
}

// One model whose name takes length bytes.
std::string long_name(std::size_t length) {
  return "\ngroup \"" + std::string(length, 'n') + "\" {\nflags 32768\n}\n";
}

long peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

struct Run {
  std::string reply;  // the renderer's last line
  bool shown = false;
  double seconds = 0;
  double query_seconds = 0;  // the scene's description, asked after
  long peak = -1;            // KiB
};

// A renderer of its own with both bounds at bound bytes; the stream sent
// whole, its reply read, its scene asked for, its peak read.
Run measure(const std::string& renderer, std::size_t bound, const std::string& stream) {
  Run run;
  char name[] = "/tmp/orvbench-XXXXXX";
  if (!mkdtemp(name)) return run;
  const std::string dir = name;
  const std::string registry = dir + "/registry.reg";
  {
    char bytes[64];
    std::snprintf(bytes, sizeof bytes, "dword:%08zx", bound);
    std::ofstream reg(registry);
    reg << "[HKEY_CURRENT_USER\\SOFTWARE\\Orvane\\Brelvin 8]\n\"BinName\"=\"" << renderer
        << "\"\n\"RendererMaxStreamBytes\"=" << bytes << "\n\"RendererMaxBufferedBytes\"=" << bytes
        << "\n";
  }
  setenv("ORV_REGISTRY_FILE", registry.c_str(), 1);
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    char* const argv[] = {const_cast<char*>(renderer.c_str()), nullptr};
    execv(argv[0], argv);
    _exit(127);
  }
  orvlive::Announcement a;
  for (int i = 0; i < 1000 && pid > 0; ++i) {
    if (orvlive::read_announcement(orvlive::announcement_path(orvlive::announcement_folder(), pid),
                                   a)) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int fd = a.query_port > 0 ? orvlive::connect_loopback(a.query_port) : -1;
  if (fd >= 0) {
    const auto start = Clock::now();
    const std::string request = std::string(orvlive::live_request) + " 4 1\n";
    std::string ok;
    orvlive::send_all(fd, request.data(), request.size());
    orvlive::recv_line(fd, ok);
    orvlive::send_all(fd, stream.data(), stream.size());
    orvlive::end_sending(fd);
    orvlive::recv_line(fd, run.reply, 600000);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    orvlive::close_socket(fd);
    const auto asked = Clock::now();
    const int query = orvlive::connect_loopback(a.query_port);
    const std::string ask = std::string(orvlive::scene_request) + "\n";
    std::string xml;
    orvlive::send_all(query, ask.data(), ask.size());
    orvlive::recv_all(query, xml, std::size_t(4) << 30, 60000, 600000);
    orvlive::close_socket(query);
    run.query_seconds = std::chrono::duration<double>(Clock::now() - asked).count();
    run.shown = xml.find("<model name=") != std::string::npos;
    run.peak = peak_kib(pid);
  }
  if (pid > 0) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 500 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  std::remove((orvlive::announcement_folder()).c_str());
  std::remove(registry.c_str());
  std::remove(dir.c_str());
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t bound = std::size_t(200) << 20;
  std::string renderer = ORV_RENDERER_EXE;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--bound") == 0) bound = std::strtoull(argv[i + 1], nullptr, 10) << 20;
    if (std::strcmp(argv[i], "--renderer") == 0) renderer = argv[i + 1];
  }
  const double allowed = 1.5 * static_cast<double>(bound) / mib + 64;
  std::printf("renderer %s\nboth bounds %.0f MiB; allowed peak %.0f MiB\n\n", renderer.c_str(),
              static_cast<double>(bound) / mib, allowed);
  std::printf("%-34s %10s %8s %10s %8s %8s\n", "stream", "MiB", "reply", "peak MiB", "seconds",
              "query s");
  const struct {
    const char* name;
    std::function<std::string()> make;
  } forms[] = {
      {"one array, binary chunk", [&] { return array_at_bound(bound, true); }},
      {"one array, text numbers", [&] { return array_at_bound(bound, false); }},
      {"small models (names too many)", [&] { return small_models(bound); }},
      {"small models, 64 bytes each", [&] { return small_models_kept(bound); }},
      {"one model, name filling it", [&] { return long_name(bound - 20); }},
      {"one model, name of half of it", [&] { return long_name(bound / 2 - 64); }},
  };
  int over = 0;
  for (const auto& form : forms) {
    const std::string stream = form.make();
    const Run run = measure(renderer, bound, stream);
    const double peak = static_cast<double>(run.peak) / 1024;
    std::printf("%-34s %10.1f %8s %10.1f %8.2f %8.2f%s\n", form.name,
                static_cast<double>(stream.size()) / mib, run.reply.substr(0, 8).c_str(), peak,
                run.seconds, run.query_seconds, run.shown ? "" : "  (model not shown)");
    if (peak > allowed) ++over;
  }
  return over == 0 ? 0 : 1;
}
