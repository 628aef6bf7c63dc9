// Runs a program as a separate process in a folder of the test's own and
// keeps what it printed, for tests of the host program end to end.
#ifndef ORV_TESTS_SUPPORT_HOST_PROGRAM_RUN_H
#define ORV_TESTS_SUPPORT_HOST_PROGRAM_RUN_H

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace orvtest {

struct HostRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the program with the arguments in the folder, with no input; its
// standard output and error go to out.txt and err.txt there. A run that has
// not ended after a minute is stopped and fails the test.
inline HostRun run_in(const std::filesystem::path& dir, const std::string& program,
                      const std::vector<std::string>& args) {
  const ChildResult child =
      run_child(program, args, dir, dir / "out.txt", dir / "err.txt", std::chrono::minutes(1));
  EXPECT_FALSE(child.timedOut) << program << " was stopped after a minute";
  HostRun run;
  run.exitCode = child.exitCode;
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
