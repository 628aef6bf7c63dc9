// creo_host: a stand-in for the CAD host, not the host itself. It fills an
// in-memory host session from a session file, loads a plug-in library the
// way the host does (user_initialize_plus at start, user_terminate_plus at
// the end), runs the session's commands by name and prints what a person
// would see: the commands added, file dialogs, dialogs, icon changes and what
// the plug-in printed on the console.
//
//   creo_host [--text-dir DIR] PLUGIN_LIBRARY SESSION_FILE
//
// Exit status: 0 when every command ran, 1 on any failure (with a message on
// standard error), 2 for a wrong command line.
//
// Paths on the command line may hold any character: on Windows the wide
// command line is read and taken as UTF-8 from there on. Standard output is
// binary there, so what the plug-in writes to it (a scene for the path "-")
// keeps its bytes.

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <array>
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "HostSession.h"
#include "SessionFile.h"
#include "platform.h"

#ifndef ORV_TEXT_DIR
#define ORV_TEXT_DIR "text"
#endif

namespace {

using InitializeFn = int (*)(int, char**, char*, char*, wchar_t*);
using TerminateFn = void (*)();

const char* const kProgram = "creo_host";

int usage() {
  std::cerr << "usage: " << kProgram << " [--text-dir DIR] PLUGIN_LIBRARY SESSION_FILE\n";
  return 2;
}

int failure(const std::string& message) {
  std::cout.flush();
  std::cerr << kProgram << ": " << message << "\n";
  return 1;
}

std::string utf8(const std::wstring& text) { return platform::wide_to_utf8(text); }

std::string quoted(const std::wstring& text) { return "\"" + utf8(text) + "\""; }

#ifdef _WIN32
// The system's text for an error. A text may name what it is about as an
// insert ("%1 is not a valid Win32 application"); every insert is filled with
// the subject, so that none is left open and none is read from beyond the
// array (a text may hold inserts up to %99).
std::string system_message(DWORD error, const std::wstring& subject) {
  std::array<DWORD_PTR, 99> inserts;
  inserts.fill(reinterpret_cast<DWORD_PTR>(subject.c_str()));
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0,
      reinterpret_cast<va_list*>(inserts.data()));
  std::wstring message(text != nullptr ? text : L"", n);
  LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(error) : utf8(message);
}
#endif

// Why the last load of the library failed, as the system tells it.
std::string load_failure(const std::string& library) {
#ifdef _WIN32
  const DWORD error = GetLastError();
  return system_message(error, platform::utf8_to_wide(library));
#else
  (void)library;  // the system's text names it already
  const char* why = dlerror();
  return why != nullptr ? why : "unknown reason";
#endif
}

// A library named without a folder would be searched on the system's library
// path, not where the user points.
std::string in_working_folder(const std::string& library) {
#ifdef _WIN32
  const bool hasFolder = library.find_first_of("/\\:") != std::string::npos;
  return hasFolder ? library : ".\\" + library;
#else
  return library.find('/') == std::string::npos ? "./" + library : library;
#endif
}

// A scratch file that is gone once closed.
std::FILE* scratch_file() {
#ifdef _WIN32
  // The C runtime's tmpfile() makes its file in the root of the drive,
  // where a user may not write.
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
  if (n == 0 || n > MAX_PATH || GetTempFileNameW(folder, L"cho", 0, name) == 0) return nullptr;
  std::FILE* file = _wfopen(name, L"w+bD");
  if (file == nullptr) DeleteFileW(name);
  return file;
#else
  return std::tmpfile();
#endif
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

void print_component(const host::UIComponent& c) {
  using Kind = host::UIComponent::Kind;
  switch (c.kind) {
    case Kind::label:
      std::cout << "    label " << c.name << ": " << quoted(c.text) << "\n";
      break;
    case Kind::pushbutton:
      std::cout << "    button " << c.name << ": " << quoted(c.text)
                << (c.enabled ? "" : " (disabled)") << "\n";
      break;
    case Kind::checkbutton:
      std::cout << "    check " << c.name << ": " << quoted(c.text) << (c.checked ? " [x]" : " [ ]")
                << "\n";
      break;
    case Kind::radiogroup:
      std::cout << "    radio " << c.name << ": " << joined(c.names)
                << "; selected: " << joined(c.selected) << "\n";
      break;
    case Kind::spinbox:
      std::cout << "    spin box " << c.name << ": " << c.doubleValue << "\n";
      break;
    case Kind::slider:
      std::cout << "    slider " << c.name << ": " << c.intValue << " (" << c.intMinimum << " to "
                << c.intMaximum << ")\n";
      break;
    case Kind::inputpanel:
      std::cout << "    input " << c.name << ": " << quoted(c.text) << "\n";
      break;
    case Kind::separator:
    case Kind::layout:
      break;
  }
}

void print_dialog(const host::Dialog& d) {
  std::cout << "  dialog " << d.name << "\n";
  for (const host::UIComponent& c : d.components) print_component(c);
  if (d.cancelledForLackOfScript) {
    std::cout << "    cancelled: the session's user had nothing more to do in it\n";
  } else {
    std::cout << "    closed with status " << d.exitStatus << "\n";
  }
}

void print_file_dialog(const host::FileDialogRecord& f) {
  std::cout << "  file dialog " << quoted(f.title) << " (" << utf8(f.filter) << "), folder "
            << quoted(f.defaultFolder) << ", name " << quoted(f.defaultName) << ": "
            << (f.cancelled                   ? std::string("cancelled")
                : f.status != PRO_TK_NO_ERROR ? "failed with status " + std::to_string(f.status)
                                              : "chose " + quoted(f.result))
            << "\n";
}

// What changed on screen since the last look: file dialogs and dialogs that
// ended, and icons that changed.
class Screen {
 public:
  explicit Screen(const host::HostSession& session) : session_(session) { remember_icons(); }

  void print_news() {
    const auto& files = session_.fileDialogs();
    for (; files_ < files.size(); ++files_) print_file_dialog(files[files_]);
    const auto& dialogs = session_.closedDialogs();
    for (; dialogs_ < dialogs.size(); ++dialogs_) print_dialog(dialogs[dialogs_]);
    for (const host::Command& c : session_.commands()) {
      auto it = icons_.find(c.name);
      if (it == icons_.end() || it->second != c.icon) {
        std::cout << "  icon of " << c.name << ": " << c.icon << "\n";
      }
    }
    remember_icons();
    std::cout.flush();
  }

 private:
  void remember_icons() {
    icons_.clear();
    for (const host::Command& c : session_.commands()) icons_[c.name] = c.icon;
  }

  const host::HostSession& session_;
  std::size_t files_ = 0;
  std::size_t dialogs_ = 0;
  std::map<std::string, std::string> icons_;
};

// The host's console: what the plug-in prints on standard output while a
// command runs is collected and shown as one line of its own, so that a text
// without a line break does not run into the host's next line.
class Console {
 public:
  void begin() {
    std::cout.flush();
    std::fflush(stdout);
    file_ = scratch_file();
    saved_ = file_ != nullptr ? dup(fileno(stdout)) : -1;
    if (saved_ >= 0 && dup2(fileno(file_), fileno(stdout)) < 0) {
      close(saved_);
      saved_ = -1;
    }
  }
  // What was printed since begin().
  std::string end() {
    std::string text;
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, fileno(stdout));
      close(saved_);
      saved_ = -1;
    }
    if (file_ != nullptr) {
      std::rewind(file_);
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) {
        text.append(buffer, n);
      }
      std::fclose(file_);
      file_ = nullptr;
    }
    return text;
  }

 private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

void print_console(const std::string& text) {
  if (text.empty()) return;
  std::string shown = text;
  while (!shown.empty() && shown.back() == '\n') shown.pop_back();
  std::cout << "  console: " << shown << "\n";
}

void print_commands(const host::HostSession& session) {
  std::cout << "commands added by the plug-in:\n";
  for (const host::Command& c : session.commands()) {
    std::cout << "  " << c.name;
    if (c.designated) std::cout << " " << quoted(c.label);
    if (!c.icon.empty()) std::cout << " icon " << c.icon;
    std::cout << "\n";
  }
}

int run(const std::string& textDir, const std::string& library, const std::string& sessionFile) {
  host::HostSession session;
  session.setTextDirectory(textDir);
  std::vector<std::string> commands;
  try {
    commands = host::load_session_file(sessionFile, session);
  } catch (const host::SessionFileError& e) {
    return failure(e.what());
  }

  platform::LibraryHandle handle =
      platform::load_library(platform::utf8_to_wide(in_working_folder(library)));
  if (handle == nullptr) {
    const std::string why = load_failure(library);
    return failure("cannot load the plug-in library \"" + library + "\": " + why);
  }
  auto initialize =
      reinterpret_cast<InitializeFn>(platform::library_symbol(handle, "user_initialize_plus"));
  auto terminate =
      reinterpret_cast<TerminateFn>(platform::library_symbol(handle, "user_terminate_plus"));
  if (initialize == nullptr || terminate == nullptr) {
    platform::free_library(handle);
    return failure("the plug-in library \"" + library + "\" does not export " +
                   (initialize == nullptr ? "user_initialize_plus" : "user_terminate_plus"));
  }

  std::cout << "loaded " << library << "\n";
  char argv0[] = "creo_host";
  char* argv[] = {argv0, nullptr};
  char version[] = "8.0";
  char build[] = "host";
  wchar_t error[PRO_LINE_SIZE] = {0};
  std::cout.flush();
  int started = 0;
  try {
    started = initialize(1, argv, version, build, error);
  } catch (...) {
    platform::free_library(handle);
    return failure("the plug-in's start-up raised an exception");
  }
  if (started != 0) {
    error[PRO_LINE_SIZE - 1] = 0;
    platform::free_library(handle);
    return failure("the plug-in did not start (status " + std::to_string(started) + ")" +
                   (error[0] != 0 ? ": " + utf8(error) : std::string()));
  }
  print_commands(session);

  Screen screen(session);
  screen.print_news();
  int status = 0;
  for (const std::string& name : commands) {
    const host::Command* command = session.command(name);
    if (command == nullptr) {
      std::vector<std::string> names;
      for (const host::Command& c : session.commands()) names.push_back(c.name);
      status = failure("no command \"" + name + "\"; the plug-in added: " +
                       (names.empty() ? std::string("none") : joined(names)));
      break;
    }
    std::cout << "> " << name << "\n";
    std::cout.flush();
    std::optional<int> result;
    Console console;
    console.begin();
    try {
      result = session.runCommand(name);
    } catch (...) {
      print_console(console.end());
      status = failure("command \"" + name + "\" raised an exception");
      break;
    }
    print_console(console.end());
    std::cout.flush();
    if (!result) {
      status = failure("command \"" + name + "\" is not available");
      break;
    }
    screen.print_news();
    if (*result != 0) std::cout << "  command returned " << *result << "\n";
  }

  try {
    terminate();
  } catch (...) {
    status = failure("the plug-in's shut-down raised an exception");
  }
  std::cout << "plug-in stopped\n";
  std::cout.flush();
  platform::free_library(handle);

  const std::vector<std::string> unreleased = session.unreleased();
  if (!unreleased.empty()) {
    std::ostringstream list;
    for (const std::string& line : unreleased) list << "\n  " << line;
    status = failure("the plug-in did not release host memory:" + list.str());
  }
  const host::ScriptedUser& user = session.user();
  if (user.pendingDialogActions() != 0 || user.pendingFileAnswers() != 0) {
    std::cerr << kProgram << ": note: the session's user had answers left over ("
              << user.pendingFileAnswers() << " file, " << user.pendingDialogActions()
              << " dialog)\n";
  }
  return status;
}

// The command line's arguments as UTF-8.
std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
  // argv holds the arguments in the ANSI code page, where a character
  // outside it is lost; the wide command line has them all.
  (void)argc;
  (void)argv;
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 0; i < count; ++i) args.push_back(platform::wide_to_utf8(wide[i]));
  LocalFree(wide);
  return args;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Line ends are written as they are, as on every other system.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  const std::vector<std::string> args = arguments(argc, argv);
  std::string textDir = ORV_TEXT_DIR;
  std::vector<std::string> positional;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--text-dir") {
      if (i + 1 >= args.size()) return usage();
      textDir = args[++i];
    } else if (arg == "-h" || arg == "--help") {
      usage();
      return 0;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) return usage();
  try {
    return run(textDir, positional[0], positional[1]);
  } catch (const std::exception& e) {
    return failure(e.what());
  }
}
