// The dialog that asks for the frame file of a mechanism animation.
#ifndef BRELVIN_ANIMATION_DIALOG_H
#define BRELVIN_ANIMATION_DIALOG_H

#include "CreoPlugin.h"

// Actions of the dialog's buttons, registered with the plug-in object as
// application data. Browse works on thePlugin (created when missing);
// Cancel needs no object.
void on_animation_browse(char* dialog, char* component, ProAppData data);
void on_animation_export(char* dialog, char* component, ProAppData data);
void on_animation_cancel(char* dialog, char* component, ProAppData data);

#endif
