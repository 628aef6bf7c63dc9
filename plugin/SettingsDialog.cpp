/*
 * Builds and runs the plug-in's modal settings dialog, where the tessellation quality is edited
 * through a spin box and a slider kept in step, alongside check buttons, two radio groups and a
 * row of four buttons. show_settings_dialog reloads the settings and remembers the opening
 * quality, then creates, fills and activates the dialog, which is destroyed when activation ends.
 * Each action gets the plug-in object as its application data and runs inside run_guarded. Quality
 * edits reach the plug-in as soon as a control moves. OK, Render and Update read every control
 * back, save the settings and exit the dialog, while Cancel puts the opening quality back.
 */
#include "SettingsDialog.h"

#include <cmath>
#include <climits>
#include <cstring>
#include <string>

#include "DialogSupport.h"

namespace {

// Every ProUI call here names this dialog; the component names below must be the same when a
// control is built and when it is read back.
const char* const kDialog = "Brelvin_Settings";
const char* const kSpinbox = "stepbox";
const char* const kSlider = "Brelvin_Tess_Level_Slider";
const char* const kSeparateMaterials = "Brelvin_Separate_Materials_Check";
const char* const kNurbs = "Brelvin_NURBS_Check";
const char* const kAxisGroup = "Brelvin_Axis_Radiogroup";
const char* const kUpdateGroup = "Brelvin_Update_Radiogroup";
const char* const kMechanismPrompt = "Brelvin_Mechanism_Prompt_Check";
const char* const kButtonLayout = "Brelvin_OK_Layout";

// The index of a name is the upAxis value it stands for: apply_and_save maps the selected name
// back by its position, and the labels follow the same order.
const char* const kAxisNames[] = {"xaxis", "yaxis", "zaxis", "nxaxis", "nyaxis", "nzaxis"};
const wchar_t* const kAxisLabels[] = {L"x", L"y", L"z", L"-x", L"-y", L"-z"};
// Also sizes the fixed arrays in add_radio_group, so no radio group may have more buttons than
// this; the mode group passes 2.
constexpr int kAxisCount = 6;

// Room of the mechanism check's joined help text, terminator included.
constexpr std::size_t kJoinedHelpSize = 128;

// Quality in memory when the dialog opened; Cancel puts it back, whatever
// the controls went through since.
double g_openingQuality = 0.0;

// The pointer is the plug-in that build_dialog registered with each action.
CreoPlugin* plugin_of(ProAppData data) { return static_cast<CreoPlugin*>(data); }

// A label in column 0, its left attachment removed.
void add_label(int row, const char* name, const std::wstring& text) {
  ProUIGridopts grid = grid_cell(row, 0);
  ProUIDialogLabelAdd(kDialog, name, &grid);
  ProUILabelTextSet(kDialog, name, text.c_str());
  ProUILabelUnattachLeft(kDialog, name);
}

// Placed in column 1 beside its label; only a true value sets the button, a false one leaves it as
// the host created it.
void add_check(int row, const char* name, const char* textKey, const std::wstring& help,
               bool checked) {
  ProUIGridopts grid = grid_cell(row, 1);
  ProUIDialogCheckbuttonAdd(kDialog, name, &grid);
  ProUICheckbuttonTextSet(kDialog, name, message_text(textKey).c_str());
  ProUICheckbuttonHelptextSet(kDialog, name, help.c_str());
  if (checked) ProUICheckbuttonSet(kDialog, name);
}

// The arrays hold pointers into names and labels, so both must outlive the Set calls; a null
// selected leaves every button unselected.
void add_radio_group(int row, const char* name, int count, const char* const* names,
                     const std::wstring* labels, const char* helpKey, const char* selected) {
  ProUIGridopts grid = grid_cell(row, 1);
  ProUIDialogRadiogroupAdd(kDialog, name, &grid);
  char* nameArray[kAxisCount];
  wchar_t* labelArray[kAxisCount];
  for (int i = 0; i < count; ++i) {
    nameArray[i] = const_cast<char*>(names[i]);
    labelArray[i] = const_cast<wchar_t*>(labels[i].c_str());
  }
  ProUIRadiogroupNamesSet(kDialog, name, count, nameArray);
  ProUIRadiogroupLabelsSet(kDialog, name, count, labelArray);
  ProUIRadiogroupOrientationSet(kDialog, name, 0);
  ProUIRadiogroupHelptextSet(kDialog, name, message_text(helpKey).c_str());
  if (selected != nullptr) {
    char* chosen = const_cast<char*>(selected);
    ProUIRadiogroupSelectednamesSet(kDialog, name, 1, &chosen);
  }
}

// The first selected name of a radio group, empty when none can be read.
std::string first_selected(const char* group) {
  int count = 0;
  char** names = nullptr;
  if (ProUIRadiogroupSelectednamesGet(kDialog, group, &count, &names) != PRO_TK_NO_ERROR) {
    return std::string();
  }
  // The name is copied before the host's array is freed, and the array is freed even when it is
  // empty.
  std::string first = count > 0 && names != nullptr && names[0] != nullptr ? names[0] : "";
  if (names != nullptr) ProStringarrayFree(names, count);
  return first;
}

// A check button counts as set only when the host reports 1.
bool check_state(const char* name) {
  ProBoolean state = PRO_B_FALSE;
  ProUICheckbuttonGetState(kDialog, name, &state);
  return state == PRO_B_TRUE;
}

// Moves every control's state into the plug-in, then saves the settings and exits with
// PRO_TK_NO_ERROR, so show_settings_dialog returns true.
void apply_and_save(CreoPlugin* plugin) {
  double quality = 0.0;
  ProUISpinboxDoubleGet(kDialog, kSpinbox, &quality);
  // The spin box's double is narrowed to float here, as in both quality actions.
  plugin->set_tessellation_quality(static_cast<float>(quality));

  const std::string axis = first_selected(kAxisGroup);
  for (int i = 0; i < kAxisCount; ++i) {
    // A name that matches none, such as the empty one first_selected gives when nothing is
    // selected, leaves the up axis as it was.
    if (axis == kAxisNames[i]) plugin->set_up_axis(i);
  }
  // Only "manual" gives mode 1; no selection or any other name gives 0.
  plugin->set_selection_mode(first_selected(kUpdateGroup) == "manual");

  plugin->set_include_nurbs(check_state(kNurbs));
  plugin->set_separate_materials(check_state(kSeparateMaterials));
  plugin->set_prompt_for_mechanism(check_state(kMechanismPrompt));

  plugin->save_settings();
  ProUIDialogExit(kDialog, PRO_TK_NO_ERROR);
}

void build_dialog(CreoPlugin* plugin, const PluginSettings& settings) {
  // Row 0: the quality as a spin box.
  add_label(0, "Brelvin_Tess_Level_Label", message_text("brelvinPluginSettingsLabelTess"));
  ProUIGridopts grid = grid_cell(0, 1);
  ProUIDialogSpinboxAdd(kDialog, kSpinbox, &grid);
  ProUISpinboxInputtypeSet(kDialog, kSpinbox, PROUISPINBOX_INPUT_DOUBLE);
  ProUISpinboxDigitsSet(kDialog, kSpinbox, 2);
  // The opening value comes from the record, which may hold a quality from kLowestQuality to
  // kHighestQuality, beyond the 0 to 1 set below.
  ProUISpinboxDoubleSet(kDialog, kSpinbox, settings.tessellationQuality);
  ProUISpinboxDoubleincrementSet(kDialog, kSpinbox, 0.05);
  ProUISpinboxFastdoubleincrementSet(kDialog, kSpinbox, 0.1);
  ProUISpinboxMindoubleSet(kDialog, kSpinbox, 0.0);
  ProUISpinboxMaxdoubleSet(kDialog, kSpinbox, 1.0);
  // Each change calls on_quality_spinbox_changed, which moves the slider to match.
  ProUISpinboxUpdateActionSet(kDialog, kSpinbox, on_quality_spinbox_changed, plugin);
  ProUISpinboxHelptextSet(kDialog, kSpinbox, message_text("brelvinPluginSettingsTessHelp").c_str());

  // Row 1: the same quality as a slider.
  add_label(1, "Brelvin_Tess_Level_Slider_Label", message_text("brelvinPluginSettingsLabelTess"));
  grid = grid_cell(1, 1);
  ProUIDialogSliderAdd(kDialog, kSlider, &grid);
  ProUISliderLengthSet(kDialog, kSlider, 25);
  ProUISliderMinintegerSet(kDialog, kSlider, 0);
  // Positions 0 to 10000 stand for qualities 0 to 1: quality_slider_position(0.2) gives 2000.
  ProUISliderMaxintegerSet(kDialog, kSlider, 10000);
  ProUISliderIntegerSet(kDialog, kSlider, quality_slider_position(settings.tessellationQuality));
  ProUISliderOrientationSet(kDialog, kSlider, 0);
  // With tracking on, each step of a drag reaches on_quality_slider_changed, which is why Cancel
  // goes back to the opening quality rather than to the last step.
  ProUISliderEnableTracking(kDialog, kSlider);
  ProUISliderUpdateActionSet(kDialog, kSlider, on_quality_slider_changed, plugin);
  ProUISliderHelptextSet(kDialog, kSlider, message_text("brelvinPluginSettingsTessHelp").c_str());

  // Rows 2 and 3: separate materials and NURBS.
  add_label(2, "Brelvin_Materials_Label", message_text("brelvinPluginSettingsLabelMaterials"));
  add_check(2, kSeparateMaterials, "brelvinPluginSettingsSeparateMaterialsLabel",
            message_text("brelvinPluginSettingsSeparateMaterialsHelp"), settings.separateMaterials);
  add_label(3, "Brelvin_NURBS_Label", L"NURBS:");
  add_check(3, kNurbs, "brelvinPluginSettingsNURBSLabel",
            message_text("brelvinPluginSettingsNURBSHelp"), settings.includeNURBS);

  // Row 4: the up axis. An axis outside 0 to 5 (a hand-edited file) has no
  // button; none is selected then.
  add_label(4, "Brelvin_Axis_Label", message_text("brelvinPluginSettingsAxisLabel"));
  std::wstring axisLabels[kAxisCount];
  for (int i = 0; i < kAxisCount; ++i) axisLabels[i] = kAxisLabels[i];
  // Guards the indexing of kAxisNames below.
  const bool knownAxis = settings.upAxis >= 0 && settings.upAxis < kAxisCount;
  add_radio_group(4, kAxisGroup, kAxisCount, kAxisNames, axisLabels,
                  "brelvinPluginSettingsAxisHelp",
                  knownAxis ? kAxisNames[settings.upAxis] : nullptr);

  // Row 5: the selection mode.
  add_label(5, "Brelvin_Update_Label", message_text("brelvinPluginSettingsSelectionLabel"));
  const char* const modeNames[] = {"automatic", "manual"};
  const std::wstring modeLabels[] = {message_text("brelvinPluginSettingsAutomatic"),
                                     message_text("brelvinPluginSettingsManual")};
  // Any other mode selects no button; OK then writes mode 0, because first_selected returns empty.
  const char* mode = settings.selectionMode == 0   ? modeNames[0]
                     : settings.selectionMode == 1 ? modeNames[1]
                                                   : nullptr;
  add_radio_group(5, kUpdateGroup, 2, modeNames, modeLabels, "brelvinPluginSettingsSelectionHelp",
                  mode);

  // Row 6: the prompt for a mechanism animation; its help is two messages
  // joined, cut to the room the help text has.
  add_label(6, "Brelvin_Mechanism_Prompt_Label",
            message_text("brelvinPluginPromptForMechanismLabel"));
  std::wstring help = message_text("brelvinPluginPromptForMechanismHelp") +
                      message_text("brelvinPluginPromptForMechanismHelp2");
  // Keeps at most kJoinedHelpSize - 1, that is 127, characters.
  if (help.size() > kJoinedHelpSize - 1) help.resize(kJoinedHelpSize - 1);
  add_check(6, kMechanismPrompt, "brelvinPluginPromptForMechanismCheck", help,
            settings.promptForMechanism);

  // Rows 7 and 8: a separator and the buttons.
  grid = grid_cell(7, 0);
  ProUIDialogSeparatorAdd(kDialog, "Brelvin_OK_Separator", &grid);
  grid = grid_cell(8, 0, 2);
  ProUIDialogLayoutAdd(kDialog, kButtonLayout, &grid);
  ProUILayoutUnattachLeft(kDialog, kButtonLayout);
  ProUILayoutUnattachRight(kDialog, kButtonLayout);

  struct Button {
    const char* name;
    const char* textKey;
    const char* helpKey;
    ProUIAction action;
  };
  // "Brelvin_Export" carries the Render label and runs Render.
  const Button buttons[] = {
      {"Brelvin_Update", "brelvinPluginUpdate", "brelvinPluginSettingsUpdateHelp",
       on_settings_update},
      {"Brelvin_Export", "brelvinPluginRender", "brelvinPluginSettingsExportHelp",
       on_settings_render},
      {"Brelvin_OK", "brelvinPluginOK", "brelvinPluginSettingsOkHelp", on_settings_ok},
      {"Brelvin_Cancel", "brelvinPluginCancel", "brelvinPluginSettingsCancelHelp",
       on_settings_cancel},
  };
  // The buttons go into row 0 of the layout in the array's order, in columns 0 to 3.
  int column = 0;
  for (const Button& b : buttons) {
    grid = grid_cell(0, column++);
    ProUILayoutPushbuttonAdd(kDialog, kButtonLayout, b.name, &grid);
    ProUIPushbuttonTextSet(kDialog, b.name, message_text(b.textKey).c_str());
  }
  for (const Button& b : buttons) {
    ProUIPushbuttonHelptextSet(kDialog, b.name, message_text(b.helpKey).c_str());
  }
  for (const Button& b : buttons) {
    // The plug-in pointer passed here is what plugin_of casts back in each action.
    ProUIPushbuttonActivateActionSet(kDialog, b.name, b.action, plugin);
  }

  ProUIDialogDisableResizing(kDialog);
}

// Destroys the dialog however the call that created it ends.
struct DialogDestroyer {
  // Runs whether build_dialog and the activation return normally or throw.
  ~DialogDestroyer() { ProUIDialogDestroy(kDialog); }
};

}  // namespace

// The product is truncated and compared as a double before the cast, because converting an
// out-of-range double to int is undefined: 0.123456 gives 1234, -0.00005 gives 0, and a NaN fails
// both comparisons and gives INT_MIN.
int quality_slider_position(double quality) {
  const double position = std::trunc(quality * 10000.0);
  if (!(position > static_cast<double>(INT_MIN))) return INT_MIN;
  if (!(position < static_cast<double>(INT_MAX))) return INT_MAX;
  return static_cast<int>(position);
}

bool CreoPlugin::show_settings_dialog() {
  // The file may have been edited outside the host: the selection commands
  // follow a mode it switched.
  const int shownMode = pluginSettings.selectionMode;
  load_settings();
  if (pluginSettings.selectionMode != shownMode) show_selection_mode();
  ProMdl model = nullptr;
  // With no current model the dialog is not shown and the result is false.
  if (ProMdlCurrentGet(&model) != PRO_TK_NO_ERROR || model == nullptr) return false;
  // Taken after the reload and before any control can change the quality, so Cancel returns to
  // what was in effect on opening.
  g_openingQuality = pluginSettings.tessellationQuality;

  if (ProUIDialogCreate(kDialog, nullptr) != PRO_TK_NO_ERROR) return false;
  DialogDestroyer destroyer;
  build_dialog(this, pluginSettings);
  int status = PRO_TK_NO_ERROR;
  // Blocks until an action calls ProUIDialogExit; its status is PRO_TK_NO_ERROR after OK, Render
  // or Update and PRO_TK_USER_ABORT after Cancel, which makes the result false.
  ProUIDialogActivate(kDialog, &status);
  return status == PRO_TK_NO_ERROR;
}

void on_settings_ok(char*, char*, ProAppData data) {
  CreoPlugin* plugin = plugin_of(data);
  run_guarded(plugin, [&] { apply_and_save(plugin); });
}

void on_settings_cancel(char*, char*, ProAppData data) {
  CreoPlugin* plugin = plugin_of(data);
  run_guarded(plugin, [&] {
    // Every step of a slider drag was a change of its own: going back only
    // one of them would keep almost the whole drag.
    plugin->previousQuality = g_openingQuality;
    plugin->restore_tessellation_quality();
    ProUIDialogExit(kDialog, PRO_TK_USER_ABORT);
  });
}

void on_settings_render(char*, char*, ProAppData data) {
  CreoPlugin* plugin = plugin_of(data);
  run_guarded(plugin, [&] {
    // Settings are applied and saved before the request starts, so Render works with what the
    // dialog showed.
    apply_and_save(plugin);
    plugin->render_live();
  });
}

void on_settings_update(char*, char*, ProAppData data) {
  CreoPlugin* plugin = plugin_of(data);
  run_guarded(plugin, [&] {
    // As with Render, the request runs with the values just saved.
    apply_and_save(plugin);
    plugin->update_live();
  });
}

void on_quality_spinbox_changed(char*, char*, ProAppData data) {
  CreoPlugin* plugin = plugin_of(data);
  run_guarded(plugin, [&] {
    double quality = 0.0;
    ProUISpinboxDoubleGet(kDialog, kSpinbox, &quality);
    plugin->set_tessellation_quality(static_cast<float>(quality));
    // The slider gets the double that was read, not the narrowed float.
    ProUISliderIntegerSet(kDialog, kSlider, quality_slider_position(quality));
  });
}

void on_quality_slider_changed(char*, char*, ProAppData data) {
  CreoPlugin* plugin = plugin_of(data);
  run_guarded(plugin, [&] {
    int position = 0;
    ProUISliderIntegerGet(kDialog, kSlider, &position);
    // Position 2500 gives quality 0.25, which the spin box is then set to.
    const float quality = static_cast<float>(position) / 10000.0f;
    plugin->set_tessellation_quality(quality);
    ProUISpinboxDoubleSet(kDialog, kSpinbox, quality);
  });
}
