/*
 * Registers the plug-in's menu commands with the host and runs each one inside run_guarded. Every
 * handler takes thePlugin as it stands, then fetches or creates the object inside the guard before
 * it does its work. The export command asks for a .brv path and runs the export. It turns any
 * exception into a stored failure message, then shows a dialog that reports failure, success or
 * that nothing was written. initialize_plugin registers the commands at start, and
 * terminate_plugin deletes the shared object.
 */
#include "Commands.h"

#include <cstdio>
#include <exception>
#include <string>

#include "DialogSupport.h"
#include "platform.h"

namespace {

// Name of the result dialog, shared by show_export_finished and close_export_finished.
const char* const kExportFinished = "ExportFinished";

// A command name from its format, with the renderer's release for "%d".
std::string command_name(const char* format) {
  char name[64];
  // If the release were 7, "BV%d_Plugin_Export" would become "BV7_Plugin_Export"; a result longer
  // than 63 characters is cut to fit the buffer.
  std::snprintf(name, sizeof name, format, kBrelvinVersion);
  return name;
}

// Registers the action under its versioned name with priority 2 and command_access as its
// availability check. The returned id is what ProCmdDesignate and ProCmdIconSet take later.
ProCmdId add_command(const char* format, ProCmdActionFn action) {
  ProCmdId id = nullptr;
  ProCmdActionAdd(command_name(format).c_str(), action, 2, command_access, PRO_B_TRUE, PRO_B_FALSE,
                  &id);
  return id;
}

void export_command(CreoPlugin* plugin) {
  const FileDialogDefaults defaults = file_dialog_defaults(plugin->settings().exportPath);
  ProPath chosen = {0};
  const ProError status = ProFileSave(L"Save as brv", L"*.brv", nullptr, nullptr,
                                      defaults.folder.c_str(), defaults.name.c_str(), chosen);
  // The user's cancel, and a dialog that failed and filled no path alike.
  if (status != PRO_TK_NO_ERROR) return;
  // Forces a terminator into the last element before the path is used.
  chosen[PRO_PATH_SIZE - 1] = 0;
  // The path is kept even when the export then fails, and save_settings at the end writes it out.
  plugin->set_export_path(chosen);

  // Otherwise a failure left over from an earlier export would be reported again.
  plugin->exportFailure.clear();
  try {
    plugin->export_to_file();
  } catch (const std::exception& e) {
    // Drops the scene pointer, so that nothing later works on the scene of the failed export.
    plugin->scene = nullptr;
    // An empty message would leave failure empty, and the report would then show success or
    // nothing; "unknown error" keeps it a failure.
    plugin->exportFailure = e.what()[0] != 0 ? e.what() : "unknown error";
  } catch (...) {
    plugin->scene = nullptr;
    plugin->exportFailure = "unknown error";
  }
  show_export_finished(plugin->exportFailure, plugin->exportWritten);
  plugin->save_settings();
}

}  // namespace

void show_export_finished(const std::string& failure, bool written) {
  std::wstring text;
  // Failure is checked first, then written, so a failure is reported even when written is true.
  if (!failure.empty()) {
    text = message_text("brelvinPluginExportFailedLabel") + L" " + platform::utf8_to_wide(failure);
  } else if (written) {
    text = message_text("brelvinPluginExportFinishedLabel");
  } else {
    // No model open, a dialog cancelled, or no file name: "finished" would
    // send the user looking for a file that is not there.
    text = message_text("brelvinPluginExportNothingLabel");
  }
  ProUIDialogCreate(kExportFinished, nullptr);
  ProUIGridopts grid = grid_cell(0, 0);
  ProUIDialogLabelAdd(kExportFinished, "ExportFinishedLabel", &grid);
  grid = grid_cell(1, 0);
  ProUIDialogPushbuttonAdd(kExportFinished, "ExportOk", &grid);
  ProUILabelTextSet(kExportFinished, "ExportFinishedLabel", text.c_str());
  ProUIPushbuttonTextSet(kExportFinished, "ExportOk", message_text("brelvinPluginOK").c_str());
  ProUIPushbuttonActivateActionSet(kExportFinished, "ExportOk", close_export_finished, nullptr);
  int status = 0;
  // Activation blocks until OK calls close_export_finished; the dialog is then destroyed, so the
  // next export can create the same name.
  ProUIDialogActivate(kExportFinished, &status);
  ProUIDialogDestroy(kExportFinished);
}

int initialize_plugin(int, char**, char*, char*, wchar_t*) {
  // A plug-in that could not even be set up tells the host it did not start.
  CreoPlugin* plugin = thePlugin;
  const bool started = run_guarded(plugin, [&] {
    plugin = obtain_plugin();
    plugin->register_commands();
  });
  return started ? 0 : PRO_TK_GENERAL_ERROR;
}

void terminate_plugin() {
  if (thePlugin == nullptr) return;
  // Deleting and clearing thePlugin means a later obtain_plugin starts from a new object.
  delete thePlugin;
  thePlugin = nullptr;
}

void CreoPlugin::register_commands() {
  manualSelectionCommand = add_command("BV%d_Manual_Selection", on_manual_selection_command);
  ProCmdDesignate(manualSelectionCommand, "brelvinPluginSettingsManual",
                  "brelvinPluginSettingsManualHelp", "brelvinPluginSettingsManualHelp",
                  kMessageFile);
  automaticSelectionCommand =
      add_command("BV%d_Automatic_Selection", on_automatic_selection_command);
  ProCmdDesignate(automaticSelectionCommand, "brelvinPluginSettingsAutomatic",
                  "brelvinPluginSettingsAutomaticHelp", "brelvinPluginSettingsAutomaticHelp",
                  kMessageFile);

  // Sets the two selection icons from the stored mode, once both commands exist.
  show_selection_mode();

  settingsCommand = add_command("BV%d_Plugin_Settings", on_settings_command);
  ProCmdIconSet(settingsCommand, "bv_settings.png");
  renderCommand = add_command("BV%d_Plugin_Render", on_render_command);
  ProCmdIconSet(renderCommand, "bv_render.png");
  exportCommand = add_command("BV%d_Plugin_Export", on_export_command);
  ProCmdIconSet(exportCommand, "bv_export.png");
  updateCommand = add_command("BV%d_Plugin_Update", on_update_command);
  ProCmdIconSet(updateCommand, "bv_update.png");

  ProCmdDesignate(settingsCommand, "brelvinPluginSettings", "brelvinPluginSettingsHelp",
                  "Brelvin Plugin Settings", kMessageFile);
  ProCmdDesignate(renderCommand, "brelvinPluginRender", "brelvinPluginRenderHelp",
                  "Brelvin Plugin Render", kMessageFile);
  ProCmdDesignate(exportCommand, "brelvinPluginExport", "brelvinPluginExportHelp",
                  "Brelvin Plugin Export", kMessageFile);
  ProCmdDesignate(updateCommand, "brelvinPluginUpdate", "brelvinPluginUpdateHelp",
                  "Brelvin Plugin Update", kMessageFile);
}

void CreoPlugin::show_selection_mode() {
  // Mode 0 marks automatic and mode 1 marks manual; any other value sets neither icon.
  if (pluginSettings.selectionMode == 0) {
    ProCmdIconSet(manualSelectionCommand, "bv_update_unchecked.png");
    ProCmdIconSet(automaticSelectionCommand, "bv_update_checked.png");
  } else if (pluginSettings.selectionMode == 1) {
    ProCmdIconSet(manualSelectionCommand, "bv_update_checked.png");
    ProCmdIconSet(automaticSelectionCommand, "bv_update_unchecked.png");
  }
}

// Every command is always available, and the argument is ignored.
ProCmdAccessState command_access(int) { return PRO_CMD_ACCESS_AVAILABLE; }

void close_export_finished(char*, char*, ProAppData) {
  ProUIDialogExit(kExportFinished, PRO_TK_NO_ERROR);
}

int on_manual_selection_command(ProCmdId, void*, void*) {
  CreoPlugin* plugin = thePlugin;
  run_guarded(plugin, [&] {
    plugin = obtain_plugin();
    plugin->set_selection_mode(true);
    plugin->save_settings();
    ProCmdIconSet(plugin->manualSelectionCommand, "checked.png");
    ProCmdIconSet(plugin->automaticSelectionCommand, "unchecked.png");
  });
  // run_guarded's result is not used: the handler returns 0 either way.
  return 0;
}

int on_automatic_selection_command(ProCmdId, void*, void*) {
  CreoPlugin* plugin = thePlugin;
  run_guarded(plugin, [&] {
    plugin = obtain_plugin();
    plugin->set_selection_mode(false);
    plugin->save_settings();
    ProCmdIconSet(plugin->manualSelectionCommand, "unchecked.png");
    ProCmdIconSet(plugin->automaticSelectionCommand, "checked.png");
  });
  return 0;
}

int on_settings_command(ProCmdId, void*, void*) {
  CreoPlugin* plugin = thePlugin;
  run_guarded(plugin, [&] {
    plugin = obtain_plugin();
    plugin->show_settings_dialog();
  });
  return 0;
}

int on_render_command(ProCmdId, void*, void*) {
  CreoPlugin* plugin = thePlugin;
  run_guarded(plugin, [&] {
    plugin = obtain_plugin();
    plugin->render_live();
  });
  return 0;
}

int on_update_command(ProCmdId, void*, void*) {
  CreoPlugin* plugin = thePlugin;
  run_guarded(plugin, [&] {
    plugin = obtain_plugin();
    plugin->update_live();
  });
  return 0;
}

int on_export_command(ProCmdId, void*, void*) {
  CreoPlugin* plugin = thePlugin;
  run_guarded(plugin, [&] {
    plugin = obtain_plugin();
    export_command(plugin);
  });
  return 0;
}
