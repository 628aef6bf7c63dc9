// Start and stop of the plug-in, and its six commands.
#ifndef BRELVIN_COMMANDS_H
#define BRELVIN_COMMANDS_H

#include <string>

#include "CreoPlugin.h"

// initialize_plugin and terminate_plugin are declared with the client
// library's entry points in ProToolkit.h.

// Command actions: the host's arguments are ignored, the result is 0.
int on_manual_selection_command(ProCmdId command, void* value, void* data);
int on_automatic_selection_command(ProCmdId command, void* value, void* data);
int on_settings_command(ProCmdId command, void* value, void* data);
int on_render_command(ProCmdId command, void* value, void* data);
int on_export_command(ProCmdId command, void* value, void* data);
int on_update_command(ProCmdId command, void* value, void* data);

// Access of every command: always available.
ProCmdAccessState command_access(int accessMode);

// The "ExportFinished" dialog: when failure is not empty, that the export
// failed and why; else that it finished, or that nothing was exported when
// nothing was written.
void show_export_finished(const std::string& failure, bool written = true);

// Push-button action of the "ExportFinished" dialog: ends it with status 0.
void close_export_finished(char* dialog, char* component, ProAppData data);

#endif
