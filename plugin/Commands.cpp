#include "Commands.h"

void CreoPlugin::register_commands() {}
