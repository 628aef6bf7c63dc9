// Runs a program as a child process with its standard streams on files and
// a bound on its run time, and runs one test of this program again in a
// child process of its own: for tests that check what a separate process
// does or that change process-wide state (standard output).
#ifndef ORV_TESTS_SUPPORT_CHILD_PROCESS_H
#define ORV_TESTS_SUPPORT_CHILD_PROCESS_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
// Without the old socket declarations, which clash with Winsock 2's.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#endif

#include "TestSupport.h"

namespace orvtest {

#ifndef _WIN32
// Waits for a child process to end, with status its wait status; a child
// still running at the bound is killed and reaped, and false is returned.
inline bool wait_child_within(pid_t child, std::chrono::milliseconds bound, int& status) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
#endif

struct ChildResult {
  int exitCode = -1;  // -1 when the child was killed or could not start
  bool timedOut = false;
};

#ifdef _WIN32
inline std::wstring widened(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

// One argument as the C runtime's command-line parser reads it back.
inline std::wstring command_line_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, the quote itself escaped.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');  // before the closing quote
  return out + L"\"";
}

// A handle the child inherits: the file, created afresh, or the null device.
inline HANDLE inheritable_file(const std::filesystem::path& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(
      path.empty() ? L"NUL" : path.wstring().c_str(), write ? GENERIC_WRITE : GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
      write && !path.empty() ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}
#endif

// Runs program with the arguments in folder dir (empty: this process's), in
// this process's environment, with no input; its standard output and error
// go to the files out and err (empty: nowhere). A child still running after
// timeout is killed.
inline ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                             const std::filesystem::path& dir, const std::filesystem::path& out,
                             const std::filesystem::path& err, std::chrono::milliseconds timeout) {
  ChildResult result;
  std::fflush(nullptr);
#ifdef _WIN32
  std::wstring command = command_line_argument(widened(program));
  for (const std::string& arg : args) command += L" " + command_line_argument(widened(arg));
  HANDLE in = inheritable_file({}, false);
  HANDLE outFile = inheritable_file(out, true);
  HANDLE errFile = inheritable_file(err, true);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = outFile;
  startup.hStdError = errFile;
  PROCESS_INFORMATION process{};
  const std::wstring folder = dir.wstring();
  const bool started =
      in != INVALID_HANDLE_VALUE && outFile != INVALID_HANDLE_VALUE &&
      errFile != INVALID_HANDLE_VALUE &&
      CreateProcessW(widened(program).c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     folder.empty() ? nullptr : folder.c_str(), &startup, &process);
  for (HANDLE h : {in, outFile, errFile}) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  if (!started) return result;
  CloseHandle(process.hThread);
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    result.timedOut = true;
  } else {
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code)) result.exitCode = static_cast<int>(code);
  }
  CloseHandle(process.hProcess);
#else
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) return result;
  if (child == 0) {
    const auto redirect = [](const std::filesystem::path& path, int flags, int fd) {
      const int opened = open(path.empty() ? "/dev/null" : path.c_str(), flags, 0600);
      return opened >= 0 && dup2(opened, fd) >= 0;
    };
    if ((!dir.empty() && chdir(dir.c_str()) != 0) || !redirect({}, O_RDONLY, 0) ||
        !redirect(out, O_WRONLY | O_CREAT | O_TRUNC, 1) ||
        !redirect(err, O_WRONLY | O_CREAT | O_TRUNC, 2)) {
      _exit(127);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (!wait_child_within(child, timeout, status)) {
    result.timedOut = true;
    return result;
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
#endif
  return result;
}

// Kills the process at once (it gets no chance to end on its own).
inline void kill_process(std::int64_t pid) {
#ifdef _WIN32
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return;
  TerminateProcess(process, 1);
  CloseHandle(process);
#else
  kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

// Stops the process where it is, alive but doing nothing more (reading
// nothing), until it is killed.
inline void suspend_process(std::int64_t pid) {
#ifdef _WIN32
  // The system's own call; no documented one stops a whole process.
  using Suspend = LONG(WINAPI*)(HANDLE);
  const auto suspend = reinterpret_cast<Suspend>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSuspendProcess")));
  HANDLE process = OpenProcess(PROCESS_SUSPEND_RESUME, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return;
  if (suspend != nullptr) suspend(process);
  CloseHandle(process);
#else
  kill(static_cast<pid_t>(pid), SIGSTOP);
#endif
}

// The file of the running program.
inline std::string this_program() {
#ifdef _WIN32
  std::wstring path(MAX_PATH, L'\0');
  DWORD n = 0;
  while ((n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) ==
         path.size()) {
    path.resize(path.size() * 2);
  }
  path.resize(n);
  return std::filesystem::path(path).u8string();
#else
  return std::filesystem::read_symlink("/proc/self/exe").string();
#endif
}

// The variable that tells a test run again in a child process where its
// parent's folder is.
constexpr const char* kChildFolderVariable = "ORV_TEST_CHILD_FOLDER";

// The folder the parent handed to this test when it runs as a child (see
// run_test_in_child); empty in the parent.
inline std::string child_folder() {
  const char* folder = std::getenv(kChildFolderVariable);
  return folder != nullptr ? folder : std::string();
}

// Runs the current test again in a child process, which finds the folder in
// child_folder() and does the part to be done in a process of its own; the
// child's exit code (-1 when killed after timeout). Its own output (the test
// framework's) goes to child.out and child.err in the folder.
inline int run_test_in_child(const std::filesystem::path& folder,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  const ScopedEnv childFolder(kChildFolderVariable, folder.string());
  const ChildResult run =
      run_child(this_program(), {filter}, {}, folder / "child.out", folder / "child.err", timeout);
  return run.timedOut ? -1 : run.exitCode;
}

}  // namespace orvtest

#endif
