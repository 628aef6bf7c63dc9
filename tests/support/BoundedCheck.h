// A check that may block or spin for ever, run where it can be stopped.
#ifndef ORV_TESTS_SUPPORT_BOUNDED_CHECK_H
#define ORV_TESTS_SUPPORT_BOUNDED_CHECK_H

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "ChildProcess.h"

namespace orvtest {

// Runs check in a child process, so that code that blocks or reads for ever
// can be stopped; true when check ended within the bound and held.
inline bool holds_within(std::chrono::seconds bound, const std::function<bool()>& check) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) _exit(check() ? 0 : 1);
  int status = 0;
  return wait_child_within(child, bound, status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace orvtest

#endif
