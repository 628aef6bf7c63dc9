#include "Cameras.h"

#include "CreoPlugin.h"

float meter_scale_of_model(CreoPlugin*, ProMdl) { return 1.0f; }

void CreoPlugin::export_cameras(ProMdl*) {}
