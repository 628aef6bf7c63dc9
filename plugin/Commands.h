// Start and stop of the plug-in, and its six commands.
#ifndef BRELVIN_COMMANDS_H
#define BRELVIN_COMMANDS_H

#include "CreoPlugin.h"

#endif
