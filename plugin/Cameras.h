// The model's length unit as a meter scale, and the views as cameras.
#ifndef BRELVIN_CAMERAS_H
#define BRELVIN_CAMERAS_H

#include "ProToolkit.h"

class CreoPlugin;

// Model units per meter of the model's length unit; 1 when unknown.
float meter_scale_of_model(CreoPlugin* plugin, ProMdl model);

#endif
