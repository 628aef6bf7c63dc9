#include "AnimationDialog.h"

bool CreoPlugin::show_animation_dialog() { return true; }
