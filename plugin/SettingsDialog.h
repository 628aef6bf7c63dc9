// The settings dialog and its actions.
#ifndef BRELVIN_SETTINGS_DIALOG_H
#define BRELVIN_SETTINGS_DIALOG_H

#include "CreoPlugin.h"

#endif
