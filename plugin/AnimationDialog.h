// The dialog that asks for the frame file of a mechanism animation.
#ifndef BRELVIN_ANIMATION_DIALOG_H
#define BRELVIN_ANIMATION_DIALOG_H

#include "CreoPlugin.h"

#endif
