// Levelled log of the live-link machinery, in "sceneapi.log" in the
// renderer's resource folder. One statement, one flushed line; the log never
// raises and never stops its caller.
//
//   ORV_LOG(orv::log_debug4) << "Brelvin live: " << pointer;
#pragma once

#include <cstdio>
#include <sstream>
#include <string>

namespace orv {

enum LogLevel {
  log_error = 0,
  log_warning = 1,
  log_info = 2,
  log_debug = 3,
  log_debug1 = 4,
  log_debug2 = 5,
  log_debug3 = 6,
  log_debug4 = 7,
  log_none = 8,
};

// A statement of level L is made only when L <= reporting_level.
extern int reporting_level;

// Log file size from which the file is started afresh instead of appended to.
constexpr long long log_restart_size = 20LL * 1024 * 1024;

// The process-wide log file, opened on first use; still null when it cannot
// be opened (each later call tries again).
std::FILE*& open_log_file();

// "ERROR" .. "NONE"; an empty text for a level outside 0..8.
const char* level_name(int level);

// Time of day "HH:mm:ss" and the milliseconds since the first stamp of the
// process modulo 1000, or "Error in NowTime()".
std::string NowTime();

// One log statement: collects the line, writes it when destroyed.
template <typename Output>
class Log {
 public:
  Log() = default;
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;
  virtual ~Log();

  // Writes the line head (base name of file, line, time stamp, level name)
  // and returns the stream for the message.
  std::ostringstream& start_line(int level, const char* file, int line);

 protected:
  std::ostringstream os;
};

// Sends a finished line to the log file.
class Output2FILE {
 public:
  static void output(const std::string& text);
};

extern template class Log<Output2FILE>;

class FILELog : public Log<Output2FILE> {};

// Turns a finished statement into void, so that the statement macro is one
// expression and nests safely inside an unbraced if.
struct LogVoidify {
  void operator&(std::ostream&) {}
};

}  // namespace orv

// Makes a statement at the caller's source position; evaluates nothing of the
// message when the level test or the file test fails.
#define ORV_LOG(level)                                                    \
  ((level) > ::orv::reporting_level || ::orv::open_log_file() == nullptr) \
      ? (void)0                                                           \
      : ::orv::LogVoidify() & ::orv::FILELog().start_line((level), __FILE__, __LINE__)
