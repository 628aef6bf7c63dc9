// Mechanism animation: the frame file read into tracks, and the animation
// block of a component.
#ifndef BRELVIN_ANIMATION_H
#define BRELVIN_ANIMATION_H

#include "CreoPlugin.h"

#endif
