#include "VisitErrors.h"

#include <exception>

namespace {
// The system has one thread, on which the host calls every visit.
std::exception_ptr pendingVisitError;
}  // namespace

void keep_visit_error() {
  if (!pendingVisitError) pendingVisitError = std::current_exception();
}

bool visit_error_pending() { return static_cast<bool>(pendingVisitError); }

void clear_visit_error() { pendingVisitError = nullptr; }

void raise_pending_visit_error() {
  if (pendingVisitError) {
    std::exception_ptr error = pendingVisitError;
    pendingVisitError = nullptr;
    std::rethrow_exception(error);
  }
}
