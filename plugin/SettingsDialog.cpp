#include "SettingsDialog.h"

bool CreoPlugin::show_settings_dialog() { return false; }
