// Exceptions inside the actions and filters that the host calls during its
// visits. The host calls them from C, so nothing may pass through it: an
// action that fails keeps its exception and ends the visit with an error
// status, and whoever started the visit raises it again once the host has
// returned, so that the request fails instead of going on with part of the
// model.
#ifndef BRELVIN_VISIT_ERRORS_H
#define BRELVIN_VISIT_ERRORS_H

// In a catch block: keeps the exception being handled, unless one is kept
// already (the first one is the cause).
void keep_visit_error();

// Whether an exception is kept.
bool visit_error_pending();

// Forgets a kept exception: before a walk that starts afresh.
void clear_visit_error();

// Raises the kept exception, if any, and forgets it.
void raise_pending_visit_error();

#endif
