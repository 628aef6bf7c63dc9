// Runs a program as a separate process in a folder of the test's own and
// keeps what it printed, for tests of the host program end to end.
#ifndef ORV_TESTS_SUPPORT_HOST_PROGRAM_RUN_H
#define ORV_TESTS_SUPPORT_HOST_PROGRAM_RUN_H

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace orvtest {

struct HostRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs the program with the arguments in the folder, with no input; its
// standard output and error go to out.txt and err.txt there.
inline HostRun run_in(const std::filesystem::path& dir, const std::string& program,
                      const std::vector<std::string>& args) {
  std::string command = "cd " + shell_quoted(dir.string()) + " && " + shell_quoted(program);
  for (const std::string& arg : args) command += " " + shell_quoted(arg);
  command += " > out.txt 2> err.txt < /dev/null";
  const int status = std::system(command.c_str());
  HostRun run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_file(dir / "out.txt");
  run.err = read_file(dir / "err.txt");
  return run;
}

// Each of the texts appears in the output, in this order.
inline void expect_in_order(const std::string& out, const std::vector<std::string>& texts) {
  std::size_t at = 0;
  for (const std::string& text : texts) {
    const std::size_t found = out.find(text, at);
    ASSERT_NE(found, std::string::npos)
        << "\"" << text << "\" missing after position " << at << " in:\n"
        << out;
    at = found + text.size();
  }
}

}  // namespace orvtest

#endif
