/*
 * Builds and runs a modal dialog that asks for a mechanism frame file, then reads that file into
 * the plug-in's animation tracks. show_animation_dialog creates the dialog, fills it through
 * build_dialog and blocks in activation until a button action exits it. The exit status becomes
 * its result, true only when Export got through. Browse fills the path panel from a file dialog,
 * Export stores the path, reads the file and saves the settings, and Cancel only aborts.
 */
#include "AnimationDialog.h"

#include <cstdio>
#include <string>

#include "DialogSupport.h"
#include "platform.h"

namespace {

// The actions reach the widgets only through these names, so each must be the same in build_dialog
// and in the handlers.
const char* const kDialog = "Brelvin_Animation";
const char* const kLayout = "Brelvin_Animation_Layout";
const char* const kOkLayout = "Brelvin_Animation_OK_Layout";
const char* const kInput = "Brelvin_Animation_Inputpanel";
const char* const kBrowse = "Brelvin_Animation_Browse";
const char* const kExport = "Brelvin_Animation_Export";
const char* const kCancel = "Brelvin_Animation_Cancel";

// Longest frame file path the panel takes, as a file dialog returns it.
constexpr int kPathMaxLength = 260;

// Lays the widgets on a grid: the label in row 0, the path panel and Browse in row 1, a separator
// in row 2, and Export with Cancel in row 3. A stored frame file path is put in the panel, so
// Export can run without browsing.
void build_dialog(CreoPlugin* plugin) {
  ProUIGridopts grid = grid_cell(0, 0);
  ProUIDialogLabelAdd(kDialog, "Brelvin_Animation_Label", &grid);
  ProUILabelTextSet(kDialog, "Brelvin_Animation_Label",
                    message_text("brelvinPluginAnimationLabel").c_str());
  ProUILabelUnattachLeft(kDialog, "Brelvin_Animation_Label");
  ProUILabelUnattachRight(kDialog, "Brelvin_Animation_Label");

  grid = grid_cell(1, 0);
  ProUIDialogLayoutAdd(kDialog, kLayout, &grid);
  grid = grid_cell(0, 0);
  ProUILayoutInputpanelAdd(kDialog, kLayout, kInput, &grid);
  ProUIInputpanelInputtypeSet(kDialog, kInput, PROUIINPUTPANEL_INPUT_STRING);
  ProUIInputpanelMaxlenSet(kDialog, kInput, kPathMaxLength);
  grid = grid_cell(0, 1);
  ProUILayoutPushbuttonAdd(kDialog, kLayout, kBrowse, &grid);
  ProUIPushbuttonTextSet(kDialog, kBrowse, message_text("brelvinPluginBrowse").c_str());
  ProUIPushbuttonActivateActionSet(kDialog, kBrowse, on_animation_browse, plugin);

  grid = grid_cell(2, 0);
  ProUIDialogSeparatorAdd(kDialog, "Brelvin_OK_Separator", &grid);
  grid = grid_cell(3, 0);
  ProUIDialogLayoutAdd(kDialog, kOkLayout, &grid);
  ProUILayoutUnattachLeft(kDialog, kOkLayout);
  ProUILayoutUnattachRight(kDialog, kOkLayout);
  grid = grid_cell(0, 0);
  ProUILayoutPushbuttonAdd(kDialog, kOkLayout, kExport, &grid);
  ProUIPushbuttonTextSet(kDialog, kExport, message_text("brelvinPluginOk").c_str());
  grid = grid_cell(0, 1);
  ProUILayoutPushbuttonAdd(kDialog, kOkLayout, kCancel, &grid);
  ProUIPushbuttonTextSet(kDialog, kCancel, message_text("brelvinPluginCancel").c_str());
  ProUIPushbuttonHelptextSet(kDialog, kExport,
                             message_text("brelvinPluginAnimationExportHelp").c_str());
  ProUIPushbuttonHelptextSet(kDialog, kCancel, message_text("brelvinPluginCancel").c_str());
  ProUIPushbuttonActivateActionSet(kDialog, kExport, on_animation_export, plugin);
  ProUIPushbuttonActivateActionSet(kDialog, kCancel, on_animation_cancel, plugin);

  ProUIDialogDisableResizing(kDialog);

  const std::wstring fraPath = plugin->settings().fraPath;
  if (!fraPath.empty()) ProUIInputpanelValueSet(kDialog, kInput, fraPath.c_str());
}

// Destroys the dialog on every way out of show_animation_dialog after creation, exceptions
// included, so the next call can create the same name again.
struct DialogDestroyer {
  ~DialogDestroyer() { ProUIDialogDestroy(kDialog); }
};

// Text the host lent, given back however the action ends.
struct HostText {
  wchar_t* text = nullptr;
  ~HostText() {
    if (text != nullptr) ProWstringFree(text);
  }
};

struct OpenFile {
  std::FILE* file = nullptr;
  ~OpenFile() {
    if (file != nullptr) std::fclose(file);
  }
};

}  // namespace

bool CreoPlugin::show_animation_dialog() {
  ProMdl model = nullptr;
  if (ProMdlCurrentGet(&model) != PRO_TK_NO_ERROR || model == nullptr) return false;
  if (ProUIDialogCreate(kDialog, nullptr) != PRO_TK_NO_ERROR) return false;
  DialogDestroyer destroyer;
  build_dialog(this);
  // Activation blocks until an action calls ProUIDialogExit; Cancel and a failed Export both exit
  // with PRO_TK_USER_ABORT, which makes the result false.
  int status = PRO_TK_NO_ERROR;
  ProUIDialogActivate(kDialog, &status);
  return status == PRO_TK_NO_ERROR;
}

void on_animation_browse(char*, char*, ProAppData) {
  // thePlugin may still be null here: run_guarded gets whatever object exists, and the lambda then
  // fetches it or creates it.
  CreoPlugin* plugin = thePlugin;
  run_guarded(plugin, [&] {
    plugin = obtain_plugin();
    // The stored path, not the text now in the panel.
    const FileDialogDefaults defaults = file_dialog_defaults(plugin->settings().fraPath);
    ProPath chosen = {0};
    const ProError status = ProFileOpen(L"Locate .fra animation", L"*.fra", nullptr, nullptr,
                                        defaults.folder.c_str(), defaults.name.c_str(), chosen);
    if (status != PRO_TK_NO_ERROR) return;
    // Forces a terminator into the last element, so the panel never reads past the buffer.
    chosen[PRO_PATH_SIZE - 1] = 0;
    ProUIInputpanelValueSet(kDialog, kInput, chosen);
    ProUIPushbuttonEnable(kDialog, kExport);
  });
}

void on_animation_export(char*, char*, ProAppData data) {
  CreoPlugin* plugin = static_cast<CreoPlugin*>(data);
  const bool done = run_guarded(plugin, [&] {
    // The panel's text is freed when the lambda ends, and a null text is read as an empty path.
    HostText path;
    ProUIInputpanelWidestringGet(kDialog, kInput, &path.text);
    const std::wstring fraPath = path.text != nullptr ? path.text : L"";
    // The path is stored before the file is tried, so a path that does not open is still kept and
    // saved.
    plugin->set_fra_path(fraPath.c_str());
    {
      // A path that does not open reads nothing and is not reported; nor
      // does anything but a regular file (a FIFO would block the host, a
      // device never end).
      OpenFile frames{platform::open_regular_file(fraPath)};
      if (frames.file != nullptr) plugin->read_fra_file(frames.file);
    }
    // The inner scope has already closed the file by the time the settings are written and the
    // dialog exits with success.
    plugin->save_settings();
    ProUIDialogExit(kDialog, PRO_TK_NO_ERROR);
  });
  // A frame file that broke off while being read would send half an
  // animation: the request does not go on.
  if (!done) ProUIDialogExit(kDialog, PRO_TK_USER_ABORT);
}

// Exits with the abort status, so show_animation_dialog returns false and no frames are read.
void on_animation_cancel(char*, char*, ProAppData) { ProUIDialogExit(kDialog, PRO_TK_USER_ABORT); }
