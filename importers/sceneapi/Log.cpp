#include "Log.h"

#include <cerrno>
#include <cstdint>

#include "brelvin_install.h"
#include "platform.h"

namespace orv {

int reporting_level = log_debug4;

namespace {

std::FILE* log_file = nullptr;

// Milliseconds in a time stamp count from the first stamp of the process.
bool start_tick_taken = false;
std::uint32_t start_tick = 0;

const char* const level_names[] = {"ERROR",  "WARNING", "INFO",   "DEBUG", "DEBUG1",
                                   "DEBUG2", "DEBUG3",  "DEBUG4", "NONE"};

}  // namespace

std::FILE*& open_log_file() {
  if (log_file != nullptr) return log_file;
  const std::wstring path = join_path(resource_folder(5, 20), L"sceneapi.log");
  // Keep appending until the file is large, then start it afresh.
  const char* mode = file_size(path) < log_restart_size ? "a" : "w";
  log_file = platform::open_file(path, mode);
  if (log_file == nullptr) {
    const int error = errno;
    std::fputs("could not open log file:\n", stderr);
    // The report keeps its order where standard error is buffered (Windows).
    std::fflush(stderr);
    errno = error;
    std::perror("opening log");
  }
  return log_file;
}

const char* level_name(int level) {
  if (level < 0 || level >= static_cast<int>(sizeof level_names / sizeof level_names[0])) {
    return "";
  }
  return level_names[level];
}

std::string NowTime() {
  std::string time;
  if (!platform::time_of_day_text(time)) return "Error in NowTime()";
  // One reading serves both, so the first stamp ends in ".000".
  const std::uint32_t now = platform::tick_count_ms();
  if (!start_tick_taken) {
    start_tick = now;
    start_tick_taken = true;
  }
  char stamp[256];
  std::snprintf(stamp, sizeof stamp, "%s.%03ld", time.c_str(),
                static_cast<long>((now - start_tick) % 1000u));
  return stamp;
}

template <typename Output>
std::ostringstream& Log<Output>::start_line(int level, const char* file, int line) {
  const char* base = file != nullptr ? file : "";
  for (const char* p = base; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') base = p + 1;
  }
  os << base << ':' << line << ' ' << "- " << NowTime() << ' ' << level_name(level) << ": " << ' ';
  return os;
}

template <typename Output>
Log<Output>::~Log() {
  // A log statement never raises, not even when memory runs out.
  try {
    os << '\n';
    Output::output(os.str());
  } catch (...) {
  }
}

void Output2FILE::output(const std::string& text) {
  std::FILE* file = open_log_file();
  if (file == nullptr) return;
  std::fprintf(file, "%s", text.c_str());
  std::fflush(file);
}

template class Log<Output2FILE>;

}  // namespace orv
