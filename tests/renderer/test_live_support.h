// Helpers of the live-link tests: a private installation in a temporary
// folder (own registry file, own renderer copies, own announcement folder),
// renderers started and always stopped and reaped again.
#ifndef ORV_TEST_LIVE_SUPPORT_H
#define ORV_TEST_LIVE_SUPPORT_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
#include "live_system.h"
#include "test_support.h"

#ifdef _WIN32
#include <tlhelp32.h>
#else
#include <dlfcn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

namespace livetest {

using orvtest::read_file;
using orvtest::remove_tree;
using orvtest::write_file;

// A process id, as the announcements give it.
using Pid = std::int64_t;

inline Pid own_pid() { return orvlive::sys::current_process_id(); }

// Copies a file; the copy may be run (POSIX: permission bits of mode).
inline bool copy_file(const std::string& from, const std::string& to, unsigned mode = 0700) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return false;
#ifdef _WIN32
  (void)mode;
  return true;
#else
  return chmod(to.c_str(), static_cast<mode_t>(mode)) == 0;
#endif
}

inline void make_folder(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directory(path, ec);
}

// Paths of the entries of a folder, sorted; none when there is no folder.
inline std::vector<std::string> list_files(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    names.push_back(folder + "/" + it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The handle of a library file that this process has loaded, else null; it
// loads nothing.
inline void* loaded_module(const std::string& path) {
#ifdef _WIN32
  return GetModuleHandleW(orvlive::sys::path_of(path).wstring().c_str());
#else
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle;
#endif
}

// ---- processes of the test: started here, never outliving it

#ifdef _WIN32
// Every process of the test runs in one job that ends them all when the test
// process ends; renderers that a launch starts join it too.
inline HANDLE test_job() {
  static const HANDLE job = [] {
    HANDLE j = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    AssignProcessToJobObject(j, GetCurrentProcess());
    return j;
  }();
  return job;
}

// Handles of the processes started here, so that their exit codes stay
// readable after they ended.
inline std::map<Pid, HANDLE>& started_handles() {
  static std::map<Pid, HANDLE> handles;
  return handles;
}

// A handle that may wait for, end and ask about a process, job membership
// included: Wine answers IsProcessInJob only with the full query right, not
// the limited one that Windows also accepts.
inline HANDLE open_process(Pid pid) {
  if (pid <= 0 || pid > 0xffffffffLL) return nullptr;
  return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE,
                     static_cast<DWORD>(pid));
}

inline HANDLE process_handle(Pid pid) {
  const auto it = started_handles().find(pid);
  if (it != started_handles().end()) return it->second;
  HANDLE h = open_process(pid);
  if (h) started_handles()[pid] = h;
  return h;
}
#endif

// The test program's own file.
inline std::string own_program() {
#ifdef _WIN32
  wchar_t path[32768];
  const DWORD n = GetModuleFileNameW(nullptr, path, 32768);
  return n > 0 && n < 32768 ? std::filesystem::path(path).u8string() : std::string();
#else
  return std::filesystem::read_symlink("/proc/self/exe").string();
#endif
}

// Starts a program without arguments as a child of the test; 0 on failure.
inline Pid start_child(const std::string& program) {
#ifdef _WIN32
  test_job();
  std::wstring path = orvlive::sys::path_of(program).wstring();
  std::wstring command = L"\"" + path + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &si, &pi)) {
    return 0;
  }
  CloseHandle(pi.hThread);
  started_handles()[pi.dwProcessId] = pi.hProcess;
  return pi.dwProcessId;
#else
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    execv(argv[0], argv);
    _exit(127);
  }
  return pid > 0 ? pid : 0;
#endif
}

// The exit code of a process of the test once it ended within timeout_ms.
inline std::optional<int> wait_exit(Pid pid, int timeout_ms) {
#ifdef _WIN32
  const HANDLE h = process_handle(pid);
  DWORD code = 0;
  if (!h || WaitForSingleObject(h, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(h, &code)) {
    return std::nullopt;
  }
  return static_cast<int>(code);
#else
  for (int waited = 0;; waited += 10) {
    int status = 0;
    const pid_t r = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0 || waited >= timeout_ms) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
#endif
}

#ifndef _WIN32
inline pid_t parent_of(Pid pid) {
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
#endif

// Whether pid is a process of this test (not the test itself): its child or
// adopted by it on POSIX, in its job on Windows.
inline bool own_process(Pid pid) {
  if (pid <= 0 || pid == own_pid()) return false;
#ifdef _WIN32
  auto& known = started_handles();
  const auto it = known.find(pid);
  const HANDLE h = it != known.end() ? it->second : open_process(pid);
  BOOL in = FALSE;
  const bool own = h && IsProcessInJob(h, test_job(), &in) && in;
  if (h && it == known.end()) {
    if (own) {
      known[pid] = h;
    } else {
      CloseHandle(h);
    }
  }
  return own;
#else
  return parent_of(pid) == getpid();
#endif
}

// Every running process this test started or adopted: renderers that a
// launch started but that have not announced themselves yet are among them.
inline std::vector<Pid> own_processes() {
  std::vector<Pid> pids;
#ifdef _WIN32
  // Every process of the system that is in the test's job (Wine does not
  // list a job's processes).
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return pids;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    const Pid pid = static_cast<Pid>(entry.th32ProcessID);
    if (own_process(pid) && orvlive::process_alive(pid)) pids.push_back(pid);
  }
  CloseHandle(snapshot);
#else
  for (const std::string& entry : list_files("/proc")) {
    const std::string name = entry.substr(entry.rfind('/') + 1);
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const Pid pid = std::atol(name.c_str());
    if (parent_of(pid) == getpid()) pids.push_back(pid);
  }
#endif
  return pids;
}

// Ends a process of the test and waits for it: asked first (the renderer
// then removes its announcement; POSIX only), killed when it does not end
// within a few seconds.
inline void stop_process(Pid pid, bool ask_first = true) {
  if (!own_process(pid)) return;
#ifdef _WIN32
  (void)ask_first;
  const HANDLE h = process_handle(pid);
  TerminateProcess(h, 1);
  WaitForSingleObject(h, 5000);
#else
  if (ask_first) {
    kill(static_cast<pid_t>(pid), SIGTERM);
    for (int i = 0; i < 500; ++i) {
      const pid_t r = waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
      if (r == pid) return;
      if (r < 0 && !orvlive::process_alive(pid)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  kill(static_cast<pid_t>(pid), SIGKILL);
  for (int i = 0; i < 500; ++i) {
    if (waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG) == pid || !orvlive::process_alive(pid)) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
#endif
}

#ifndef _WIN32
// The most memory a running process of the test has held at once (its peak
// resident size), in KiB; -1 when the system does not tell.
inline long peak_memory_kib(Pid pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}
#endif

// ---- helper programs: the test program itself, under a name that says its
// part. Run under such a name it plays the part and never reaches its tests.

// "exits": ends at once. "sleeps": runs 30 s without announcing itself.
// "deaf": listens on loopback, announces itself as a version 8 renderer in
// the announcement folder of its registry and never answers.
inline std::string role_program(const std::string& folder, const std::string& role) {
  const std::filesystem::path self = own_program();
  const std::string path = folder + "/role-" + role + self.extension().string();
  std::error_code ec;
  std::filesystem::create_hard_link(self, path, ec);
  if (ec) copy_file(self.string(), path);
  return path;
}

inline bool play_role_if_named() {
  const std::string name = std::filesystem::path(own_program()).stem().string();
  if (name.rfind("role-", 0) != 0) return false;
  const std::string role = name.substr(5);
  if (role == "sleeps") std::this_thread::sleep_for(std::chrono::seconds(30));
  if (role == "deaf") {
    int port = 0;
    const int fd = orvlive::listen_loopback(0, 0, port);
    orvlive::Announcement a;
    a.version_major = 8;
    a.process_id = own_pid();
    a.livelink_port = a.query_port = port;
    if (fd < 0 || !orvlive::write_announcement(orvlive::announcement_folder(), a)) std::_Exit(1);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::_Exit(0);
}

inline const bool role_played = play_role_if_named();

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
  // How long a live link may send nothing; 0: the default.
  int link_idle_seconds = 0;
  bool dump = false;  // keep every stream received in dump_folder(version)
  // Where the streams are kept instead, for two installations of a version.
  std::string dump_folder;
  // Bounds of what one live stream and all of them may hold; 0: the default.
  int max_stream_bytes = 0;
  int max_buffered_bytes = 0;
};

class Sandbox {
 public:
  Sandbox() {
#ifdef _WIN32
    // Renderers that the factory starts join the test's job only when it is
    // there before they start.
    test_job();
#else
    // Renderers that the factory starts are adopted by this process once
    // their intermediate parent is gone, so that they can be reaped here.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
    dir = orvtest::make_temp_dir("orvlive");
    registry = dir + "/registry.reg";
    registry_file.emplace(registry);
    folder = orvlive::announcement_folder();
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
    registry_file.reset();
    remove_tree(dir);
    remove_tree(orvlive::sys::path_of(folder));
  }

  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Adds an installation key and rewrites the registry file; returns the
  // path of its "BinName".
  std::string install(Installation inst) {
    const std::string home = dir + "/Brelvin " + std::to_string(inst.version) + "-" +
                             std::to_string(installations.size());
    make_folder(home);
    if (inst.bin_name.empty()) {
      inst.bin_name = home + "/" + std::filesystem::path(ORV_RENDERER_EXE).filename().string();
      copy_file(ORV_RENDERER_EXE, inst.bin_name, 0700);
    }
    if (inst.bin_folder.empty()) inst.bin_folder = library_folder();
    if (inst.resource_folder.empty()) {
      inst.resource_folder = dir + "/resources";
      make_folder(inst.resource_folder);
    }
    if (inst.dump)
      make_folder(inst.dump_folder.empty() ? dump_folder(inst.version) : inst.dump_folder);
    installations.push_back(inst);
    write_registry();
    return inst.bin_name;
  }

  static std::string library_folder() {
    std::string path = ORV_LIVE_LIBRARY;
    return path.substr(0, path.rfind('/'));
  }

  std::string dump_folder(int version) const { return dir + "/dump" + std::to_string(version); }

  // The folder where the renderers of this registry announce themselves.
  const std::string& announcements() const { return folder; }

  // Starts a program (a renderer) as a child of the test and waits until it
  // announced itself. 0 when it did not.
  Pid start_renderer(const std::string& bin_name) {
    const Pid pid = start_child(bin_name);
    if (pid <= 0) return 0;
    started.insert(pid);
    return wait_announced(pid, 10000) ? pid : 0;
  }

  bool wait_announced(Pid pid, int timeout_ms) const {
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
  std::string scene_of(Pid pid) const {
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
    orvlive::end_sending(fd);
    orvlive::recv_all(fd, rest, 1024);
    orvlive::close_socket(fd);
    return ok;
  }

  // Stops one renderer of this process and reaps it.
  static void stop(Pid pid) { stop_process(pid); }

  // Every process of this test that still runs: renderers that a launch
  // started but that have not announced themselves yet are among them.
  static std::vector<Pid> children() { return own_processes(); }

  // Every renderer that announced itself here, was started here or was
  // adopted by this process.
  void stop_all() {
    std::set<Pid> pids(started.begin(), started.end());
    for (const auto& a : instances()) pids.insert(a.process_id);
    for (Pid pid : children()) pids.insert(pid);
    for (Pid pid : pids) stop(pid);
    started.clear();
#ifndef _WIN32
    // Whatever else was adopted meanwhile has ended: reap it.
    for (int i = 0; i < 64 && waitpid(-1, nullptr, WNOHANG) > 0; ++i) {
    }
#endif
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
      if (i.link_idle_seconds > 0) {
        reg << "\"RendererLinkIdleSeconds\"=" << dword(i.link_idle_seconds) << "\n";
      }
      if (i.dump) {
        reg << "\"RendererDumpFolder\"="
            << reg_text(i.dump_folder.empty() ? dump_folder(i.version) : i.dump_folder) << "\n";
      }
      if (i.max_stream_bytes > 0) {
        reg << "\"RendererMaxStreamBytes\"=" << dword(i.max_stream_bytes) << "\n";
      }
      if (i.max_buffered_bytes > 0) {
        reg << "\"RendererMaxBufferedBytes\"=" << dword(i.max_buffered_bytes) << "\n";
      }
      reg << "\n";
    }
    registry_file->write(reg.str());
  }

  std::vector<Installation> installations;
  std::set<Pid> started;
  std::optional<test_support::RegistryFile> registry_file;
  std::string folder;
};

}  // namespace livetest

#endif
