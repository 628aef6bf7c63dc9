// The three requests: Export to a scene file, Render and Update live.
#ifndef BRELVIN_REQUESTS_H
#define BRELVIN_REQUESTS_H

#include "CreoPlugin.h"

#endif
