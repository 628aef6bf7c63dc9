// Helpers of the live-link tests: a private installation in a temporary
// folder (own registry file, own renderer copies, own announcement folder),
// renderers started and always stopped and reaped again.
#ifndef ORV_TEST_LIVE_SUPPORT_H
#define ORV_TEST_LIVE_SUPPORT_H

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Log.h"
#include "TestSupport.h"
#include "live_protocol.h"

namespace livetest {

using orvtest::read_file;
using orvtest::remove_tree;
using orvtest::write_file;

inline bool copy_file(const std::string& from, const std::string& to, mode_t mode) {
  {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!in || !out) return false;
    out << in.rdbuf();
  }
  return chmod(to.c_str(), mode) == 0;
}

inline std::vector<std::string> list_files(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  for (int i = 0; i < 100000; ++i) {
    dirent* e = readdir(dir);
    if (!e) break;
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(folder + "/" + name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// One installation key of the private registry.
struct Installation {
  int version = 8;
  std::string hive = "HKEY_CURRENT_USER";
  // Empty: a private copy of the renderer stand-in becomes "BinName".
  std::string bin_name;
  // Empty: the folder of the built live-link library.
  std::string bin_folder;
  // Empty: a folder of the sandbox.
  std::string resource_folder;
  bool ports = false;  // write "LiveLinkPort" and "LiveLinkMaxPort"
  int first_port = 0;
  int last_port = 0;
  bool reports_port = true;
  int idle_seconds = 60;
  bool dump = false;  // keep every stream received in dump_folder(version)
  // Bounds of what one live stream and all of them may hold; 0: the default.
  int max_stream_bytes = 0;
  int max_buffered_bytes = 0;
};

class Sandbox {
 public:
  Sandbox() {
    // Renderers that the factory starts are adopted by this process once
    // their intermediate parent is gone, so that they can be reaped here.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    dir = orvtest::make_temp_dir("orvlive");
    registry = dir + "/registry.reg";
    registry_env.emplace("ORV_REGISTRY_FILE", registry);
    open_log();
    write_registry();
  }

  // The log file stays open for the whole process once a statement opened
  // it, so it is opened first, in a folder that outlives every sandbox.
  static const std::string& log_folder() {
    static const std::string folder = [] {
      const std::string made = orvtest::make_temp_dir("orvlive");
      static std::string keep;
      keep = made;
      std::atexit([] { remove_tree(keep); });
      return made;
    }();
    return folder;
  }

  static std::string log_path() { return log_folder() + "/sceneapi.log"; }

  ~Sandbox() {
    stop_all();
    registry_env.reset();
    remove_tree(dir);
  }

  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Adds an installation key and rewrites the registry file; returns the
  // path of its "BinName".
  std::string install(Installation inst) {
    const std::string home = dir + "/Brelvin " + std::to_string(inst.version) + "-" +
                             std::to_string(installations.size());
    mkdir(home.c_str(), 0700);
    if (inst.bin_name.empty()) {
      inst.bin_name = home + "/brelvin_renderer";
      copy_file(ORV_RENDERER_EXE, inst.bin_name, 0700);
    }
    if (inst.bin_folder.empty()) inst.bin_folder = library_folder();
    if (inst.resource_folder.empty()) {
      inst.resource_folder = dir + "/resources";
      mkdir(inst.resource_folder.c_str(), 0700);
    }
    if (inst.dump) mkdir(dump_folder(inst.version).c_str(), 0700);
    installations.push_back(inst);
    write_registry();
    return inst.bin_name;
  }

  static std::string library_folder() {
    std::string path = ORV_LIVE_LIBRARY;
    return path.substr(0, path.rfind('/'));
  }

  std::string dump_folder(int version) const { return dir + "/dump" + std::to_string(version); }

  std::string announcements() const { return registry + ".instances"; }

  // Starts the renderer of an installation as a child and waits until it
  // announced itself. 0 when it did not.
  pid_t start_renderer(const std::string& bin_name) {
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test
      char* const argv[] = {const_cast<char*>(bin_name.c_str()), nullptr};
      execv(argv[0], argv);
      _exit(127);
    }
    if (pid < 0) return 0;
    started.insert(pid);
    return wait_announced(pid, 10000) ? pid : 0;
  }

  bool wait_announced(pid_t pid, int timeout_ms) const {
    for (int waited = 0; waited < timeout_ms; waited += 10) {
      orvlive::Announcement a;
      if (orvlive::read_announcement(orvlive::announcement_path(announcements(), pid), a)) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::vector<orvlive::Announcement> instances() const {
    return orvlive::read_announcements(announcements());
  }

  // The scene description a renderer gives; empty when it cannot be had.
  std::string scene_of(std::int64_t pid) const {
    orvlive::Announcement a;
    if (!orvlive::read_announcement(orvlive::announcement_path(announcements(), pid), a)) {
      return "";
    }
    const int fd = orvlive::connect_loopback(a.query_port);
    if (fd < 0) return "";
    const std::string request = std::string(orvlive::scene_request) + "\n";
    std::string xml;
    orvlive::send_all(fd, request.data(), request.size());
    orvlive::recv_all(fd, xml, 1 << 20);
    orvlive::close_socket(fd);
    return xml;
  }

  bool shows(std::int64_t pid, const std::string& model) const {
    return scene_of(pid).find("name=\"" + model + "\"") != std::string::npos;
  }

  // Streams a scene holding one model straight to a renderer.
  bool send_model(std::int64_t pid, const std::string& model) const {
    orvlive::Announcement a;
    if (!orvlive::read_announcement(orvlive::announcement_path(announcements(), pid), a)) {
      return false;
    }
    const int fd = orvlive::connect_loopback(a.query_port);
    if (fd < 0) return false;
    const std::string text = std::string(orvlive::live_request) + " 4 1\n";
    const std::string scene = "\ngroup \"" + model + "\" {\nflags 32768\n}\n";
    std::string reply, rest;
    const bool ok = orvlive::send_all(fd, text.data(), text.size()) &&
                    orvlive::recv_line(fd, reply) && reply == orvlive::ok_reply &&
                    orvlive::send_all(fd, scene.data(), scene.size());
    shutdown(fd, SHUT_WR);
    orvlive::recv_all(fd, rest, 1024);
    orvlive::close_socket(fd);
    return ok;
  }

  // Stops one renderer of this sandbox and reaps it; SIGKILL when it does
  // not end within a few seconds.
  static void stop(pid_t pid) {
    // Only renderers of this process: its children, or adopted by it.
    if (pid <= 0 || pid == getpid() || parent_of(pid) != getpid()) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      const pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) return;
      if (r < 0 && !orvlive::process_alive(pid)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid || !orvlive::process_alive(pid)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  static pid_t parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    const auto paren = line.rfind(')');
    if (paren == std::string::npos) return 0;
    std::istringstream rest(line.substr(paren + 1));
    std::string state;
    long long parent = 0;
    rest >> state >> parent;
    return static_cast<pid_t>(parent);
  }

  // Every process this one started or adopted: renderers that a launch
  // started but that have not announced themselves yet are among them.
  static std::vector<pid_t> children() {
    std::vector<pid_t> pids;
    for (const std::string& entry : list_files("/proc")) {
      const std::string name = entry.substr(entry.rfind('/') + 1);
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
      if (parent_of(pid) == getpid()) pids.push_back(pid);
    }
    return pids;
  }

  // Every renderer that announced itself here, was started here or was
  // adopted by this process.
  void stop_all() {
    std::set<pid_t> pids(started.begin(), started.end());
    for (const auto& a : instances()) pids.insert(static_cast<pid_t>(a.process_id));
    for (pid_t pid : children()) pids.insert(pid);
    for (pid_t pid : pids) stop(pid);
    started.clear();
    // Whatever else was adopted meanwhile has ended: reap it.
    for (int i = 0; i < 64 && waitpid(-1, nullptr, WNOHANG) > 0; ++i) {
    }
  }

  std::string dir;
  std::string registry;

 private:
  static std::string reg_text(const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '\\' || c == '"') out.push_back('\\');
      out.push_back(c);
    }
    return "\"" + out + "\"";
  }

  static std::string dword(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(v));
    return buf;
  }

  void open_log() {
    static bool opened = false;
    if (opened) return;
    opened = true;
    Installation logs;
    logs.version = 20;
    logs.bin_name = ORV_RENDERER_EXE;
    logs.resource_folder = log_folder();
    installations.push_back(logs);
    write_registry();
    orv::open_log_file();
    installations.clear();
  }

  void write_registry() const {
    std::ostringstream reg;
    reg << "Windows Registry Editor Version 5.00\n\n";
    for (const auto& i : installations) {
      reg << "[" << i.hive << "\\SOFTWARE\\Orvane\\Brelvin " << i.version << "]\n";
      reg << "\"BinName\"=" << reg_text(i.bin_name) << "\n";
      reg << "\"BinFolder\"=" << reg_text(i.bin_folder) << "\n";
      reg << "\"ResourceFolder\"=" << reg_text(i.resource_folder) << "\n";
      if (i.ports) {
        reg << "\"LiveLinkPort\"=" << dword(i.first_port) << "\n";
        reg << "\"LiveLinkMaxPort\"=" << dword(i.last_port) << "\n";
      }
      if (!i.reports_port) reg << "\"RendererReportsPort\"=" << dword(0) << "\n";
      reg << "\"RendererIdleSeconds\"=" << dword(i.idle_seconds) << "\n";
      if (i.dump) reg << "\"RendererDumpFolder\"=" << reg_text(dump_folder(i.version)) << "\n";
      if (i.max_stream_bytes > 0) {
        reg << "\"RendererMaxStreamBytes\"=" << dword(i.max_stream_bytes) << "\n";
      }
      if (i.max_buffered_bytes > 0) {
        reg << "\"RendererMaxBufferedBytes\"=" << dword(i.max_buffered_bytes) << "\n";
      }
      reg << "\n";
    }
    write_file(registry, reg.str());
  }

  std::vector<Installation> installations;
  std::set<pid_t> started;
  std::optional<orvtest::ScopedEnv> registry_env;
};

}  // namespace livetest

#endif
