// Trim loops of a surface in (u, v): collected edge by edge, ordered,
// bridged, oriented and written as the trim arrays.
#ifndef BRELVIN_TRIM_LOOPS_H
#define BRELVIN_TRIM_LOOPS_H

#include "CreoPlugin.h"

#endif
