// The settings dialog and its actions.
#ifndef BRELVIN_SETTINGS_DIALOG_H
#define BRELVIN_SETTINGS_DIALOG_H

#include "CreoPlugin.h"

// Actions of the dialog's buttons and quality controls; the application
// data is the plug-in object.
void on_settings_ok(char* dialog, char* component, ProAppData data);
void on_settings_cancel(char* dialog, char* component, ProAppData data);
void on_settings_render(char* dialog, char* component, ProAppData data);
void on_settings_update(char* dialog, char* component, ProAppData data);
void on_quality_spinbox_changed(char* dialog, char* component, ProAppData data);
void on_quality_slider_changed(char* dialog, char* component, ProAppData data);

// The slider's position for a quality: the quality times 10000, truncated
// toward zero (kept within int).
int quality_slider_position(double quality);

#endif
