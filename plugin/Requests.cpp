#include "Requests.h"

void CreoPlugin::export_to_file() {}

void CreoPlugin::render_live() {}

void CreoPlugin::update_live() {}
