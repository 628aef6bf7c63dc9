// Dialogs built through the toolkit and driven by the scripted user.
#include "ToolkitTestSupport.h"

#include "ProToolkit.h"

#include <string>
#include <vector>

namespace {

// Returns options for a single cell at the given row and column, attached on all four sides and
// resizable both ways; callers then change single fields, as SetUp does with horz_cells = 2 for
// the button row.
ProUIGridopts cell(int row, int column) {
  ProUIGridopts g{};
  g.row = row;
  g.column = column;
  g.horz_cells = g.vert_cells = 1;
  g.attach_top = g.attach_bottom = g.attach_left = g.attach_right = PRO_B_TRUE;
  g.horz_resize = g.vert_resize = PRO_B_TRUE;
  g.top_offset = g.bottom_offset = g.left_offset = g.right_offset = -1;
  return g;
}

// What the dialog's actions saw.
struct Events {
  // Each action appends one entry when it runs, so tests compare the whole sequence, order
  // included.
  std::vector<std::string> log;
  double spin = 0;
  int slider = 0;
};

void on_spin(char* dialog, char* component, ProAppData data) {
  auto* e = static_cast<Events*>(data);
  ProUISpinboxDoubleGet(dialog, component, &e->spin);
  e->log.push_back(std::string("spin ") + component);
  // Keeps the slider in step, as a dialog's update action would.
  ProUISliderIntegerSet(dialog, "slider", static_cast<int>(e->spin * 100));
}

// Update action of the slider. The expected log in ScriptedActionsRunTheDialogsActions holds a
// single slide entry, so the slider set from on_spin does not run this action; only the scripted
// setSlider does.
void on_slide(char* dialog, char* component, ProAppData data) {
  auto* e = static_cast<Events*>(data);
  ProUISliderIntegerGet(dialog, component, &e->slider);
  e->log.push_back(std::string("slide ") + component);
}

// The status passed to ProUIDialogExit comes back from ProUIDialogActivate, so a run ended here
// yields 0. The inner dialog's close button uses this action too, which is why "ok" appears twice
// in the nested test.
void on_ok(char* dialog, char*, ProAppData data) {
  static_cast<Events*>(data)->log.push_back("ok");
  ProUIDialogExit(dialog, 0);
}

// Ends the dialog with PRO_TK_USER_ABORT, the same status a dialog cancelled for lack of script
// returns, but the session does not list it as cancelled.
void on_cancel(char* dialog, char*, ProAppData data) {
  static_cast<Events*>(data)->log.push_back("cancel");
  ProUIDialogExit(dialog, PRO_TK_USER_ABORT);
}

// Runs inside an action of "settings": it builds, activates and destroys a second dialog before
// returning, so "settings" stays active throughout and its own remaining script runs afterwards.
void on_nested(char*, char*, ProAppData data) {
  auto* e = static_cast<Events*>(data);
  ProUIDialogCreate("inner", nullptr);
  ProUIGridopts g = cell(0, 0);
  ProUIDialogLayoutAdd("inner", "buttons", &g);
  ProUILayoutPushbuttonAdd("inner", "buttons", "close", &g);
  ProUIPushbuttonActivateActionSet("inner", "close", on_ok, data);
  // Starts at -1, so an activation that never sets the status would not pass for a run ended with
  // 0.
  int status = -1;
  ProUIDialogActivate("inner", &status);
  ProUIDialogDestroy("inner");
  e->log.push_back("inner ended " + std::to_string(status));
}

// SetUp builds the same "settings" dialog before each test; a test either calls run(), which
// activates and destroys it, or destroys it itself.
class DialogTest : public ToolkitTest {
 protected:
  void SetUp() override {
    // ASSERT stops the test here if the dialog cannot be created, so no later call works on a
    // missing dialog.
    ASSERT_EQ(ProUIDialogCreate("settings", nullptr), PRO_TK_NO_ERROR);
    ProUIGridopts g = cell(0, 0);
    ProUIDialogLabelAdd("settings", "label", &g);
    ProUILabelTextSet("settings", "label", L"Quality:");
    // Only the left attachment is dropped; TheTreeShowsWhatAPersonWouldSee checks that
    // attach_right stays PRO_B_TRUE.
    ProUILabelUnattachLeft("settings", "label");
    g = cell(0, 1);
    ProUIDialogSpinboxAdd("settings", "spin", &g);
    ProUISpinboxInputtypeSet("settings", "spin", PROUISPINBOX_INPUT_DOUBLE);
    ProUISpinboxDigitsSet("settings", "spin", 2);
    ProUISpinboxDoubleSet("settings", "spin", 0.2);
    ProUISpinboxMindoubleSet("settings", "spin", 0.0);
    ProUISpinboxMaxdoubleSet("settings", "spin", 1.0);
    // The actions receive a pointer to the fixture's events member, which lives as long as the
    // test, so the pointer stays valid while the dialog runs.
    ProUISpinboxUpdateActionSet("settings", "spin", on_spin, &events);
    ProUISpinboxHelptextSet("settings", "spin", L"How fine");
    g = cell(1, 1);
    ProUIDialogSliderAdd("settings", "slider", &g);
    ProUISliderMaxintegerSet("settings", "slider", 100);
    ProUISliderUpdateActionSet("settings", "slider", on_slide, &events);
    ProUISliderEnableTracking("settings", "slider");
    g = cell(2, 1);
    ProUIDialogCheckbuttonAdd("settings", "check", &g);
    ProUICheckbuttonSet("settings", "check");
    g = cell(3, 1);
    ProUIDialogRadiogroupAdd("settings", "axis", &g);
    // Names and labels are copied into writable arrays because the calls take char** and wchar_t**
    // rather than const pointers.
    char x[] = "x", y[] = "y", z[] = "z";
    char* names[] = {x, y, z};
    ProUIRadiogroupNamesSet("settings", "axis", 3, names);
    wchar_t lx[] = L"X", ly[] = L"Y", lz[] = L"Z";
    wchar_t* labels[] = {lx, ly, lz};
    ProUIRadiogroupLabelsSet("settings", "axis", 3, labels);
    // Preselects "y"; ValuesAreReadBackThroughTheToolkit reads it back, and a name outside the
    // group's names is refused with PRO_TK_BAD_INPUTS.
    char* selected[] = {y};
    ProUIRadiogroupSelectednamesSet("settings", "axis", 1, selected);
    g = cell(4, 0);
    // The button layout spans both grid columns in row 4; the tree test checks horz_cells == 2.
    g.horz_cells = 2;
    ProUIDialogLayoutAdd("settings", "buttons", &g);
    ProUILayoutUnattachLeft("settings", "buttons");
    g = cell(0, 0);
    ProUILayoutInputpanelAdd("settings", "buttons", "path", &g);
    // With a maximum length of 8, the typed "/models/car.fra" keeps only its first 8 characters,
    // "/models/".
    ProUIInputpanelMaxlenSet("settings", "path", 8);
    g = cell(0, 1);
    ProUILayoutPushbuttonAdd("settings", "buttons", "ok", &g);
    ProUIPushbuttonTextSet("settings", "ok", L"OK");
    ProUIPushbuttonActivateActionSet("settings", "ok", on_ok, &events);
    g = cell(0, 2);
    ProUILayoutPushbuttonAdd("settings", "buttons", "cancel", &g);
    ProUIPushbuttonActivateActionSet("settings", "cancel", on_cancel, &events);
    g = cell(0, 3);
    ProUILayoutPushbuttonAdd("settings", "buttons", "more", &g);
    // "more" opens the nested dialog from its action; see on_nested.
    ProUIPushbuttonActivateActionSet("settings", "more", on_nested, &events);
  }
  // Starts with 12345 so an unset status shows. Activation returns after an exit action, or after
  // the session cancels a dialog that has no script. The dialog is then destroyed, so callers must
  // not destroy it again.
  int run() {
    int status = 12345;
    EXPECT_EQ(ProUIDialogActivate("settings", &status), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProUIDialogDestroy("settings"), PRO_TK_NO_ERROR);
    return status;
  }
  Events events;
};

TEST_F(DialogTest, TheTreeShowsWhatAPersonWouldSee) {
  const host::Dialog* d = session.openDialog("settings");
  ASSERT_NE(d, nullptr);
  // Ten components: label, spin, slider, check, axis, the buttons layout and its four children
  // (path, ok, cancel, more).
  ASSERT_EQ(d->components.size(), 10u);
  const host::UIComponent* label = d->find("label");
  EXPECT_EQ(label->text, L"Quality:");
  EXPECT_EQ(label->grid.attach_left, PRO_B_FALSE);
  EXPECT_EQ(label->grid.attach_right, PRO_B_TRUE);
  const host::UIComponent* spin = d->find("spin");
  EXPECT_EQ(spin->kind, host::UIComponent::Kind::spinbox);
  EXPECT_EQ(spin->help, L"How fine");
  EXPECT_EQ(spin->digits, 2);
  EXPECT_DOUBLE_EQ(spin->maximum, 1.0);
  EXPECT_TRUE(d->find("slider")->tracking);
  EXPECT_TRUE(d->find("check")->checked);
  EXPECT_EQ(d->find("axis")->selected, (std::vector<std::string>{"y"}));
  EXPECT_EQ(d->find("axis")->labels[2], L"Z");
  EXPECT_EQ(d->find("ok")->layout, "buttons");
  EXPECT_EQ(d->find("buttons")->grid.horz_cells, 2);
  EXPECT_EQ(d->find("ok")->grid.column, 1);
  // run() is not called here, so the test destroys the dialog itself.
  ProUIDialogDestroy("settings");
}

// Queued actions are replayed in order during run(). setCheck, chooseRadio and type leave no log
// entry because no actions are set for those components, so the log holds only spin, slide and ok.
TEST_F(DialogTest, ScriptedActionsRunTheDialogsActions) {
  session.user().setSpinbox("settings", "spin", 0.45);
  session.user().setSlider("settings", "slider", 70);
  session.user().setCheck("settings", "check", false);
  session.user().chooseRadio("settings", "axis", "z");
  session.user().type("settings", "path", L"/models/car.fra");
  session.user().press("settings", "ok");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(events.log, (std::vector<std::string>{"spin spin", "slide slider", "ok"}));
  EXPECT_DOUBLE_EQ(events.spin, 0.45);
  EXPECT_EQ(events.slider, 70);
  // The state of a destroyed dialog is still readable through lastClosedDialog.
  const host::Dialog* d = session.lastClosedDialog("settings");
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->find("check")->checked);
  EXPECT_EQ(d->find("axis")->selected, (std::vector<std::string>{"z"}));
  EXPECT_EQ(d->find("path")->text, L"/models/");  // cut to the maximum length
  EXPECT_TRUE(session.cancelledDialogs().empty());
  EXPECT_TRUE(session.scriptErrors().empty());
  // Zero pending actions means every queued action was used by this dialog.
  EXPECT_EQ(session.user().pendingDialogActions(), 0u);
}

// Reads values without activating the dialog. Returned strings and arrays are host memory, freed
// through ProWstringFree and ProStringarrayFree, and both frees must succeed.
TEST_F(DialogTest, ValuesAreReadBackThroughTheToolkit) {
  ProUIInputpanelValueSet("settings", "path", L"abc");
  wchar_t* text = nullptr;
  ASSERT_EQ(ProUIInputpanelWidestringGet("settings", "path", &text), PRO_TK_NO_ERROR);
  EXPECT_EQ(std::wstring(text), L"abc");
  EXPECT_EQ(ProWstringFree(text), PRO_TK_NO_ERROR);
  int count = 0;
  char** names = nullptr;
  ASSERT_EQ(ProUIRadiogroupSelectednamesGet("settings", "axis", &count, &names), PRO_TK_NO_ERROR);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(names[0], "y");
  EXPECT_EQ(ProStringarrayFree(names, count), PRO_TK_NO_ERROR);
  ProBoolean state = PRO_B_FALSE;
  ProUICheckbuttonGetState("settings", "check", &state);
  EXPECT_EQ(state, PRO_B_TRUE);
  ProUIDialogDestroy("settings");
}

// No scripted action is queued, so activation ends with PRO_TK_USER_ABORT, the dialog is listed as
// cancelled, and no action callback runs.
TEST_F(DialogTest, ADialogWithoutScriptIsCancelledAndRecorded) {
  EXPECT_EQ(run(), PRO_TK_USER_ABORT);
  EXPECT_EQ(session.cancelledDialogs(), (std::vector<std::string>{"settings"}));
  EXPECT_TRUE(session.lastClosedDialog("settings")->cancelledForLackOfScript);
  EXPECT_TRUE(events.log.empty());
}

// Same status as a dialog with no script, but its own action ended it, so cancelledDialogs stays
// empty.
TEST_F(DialogTest, CancelButtonEndsWithItsStatus) {
  session.user().press("settings", "cancel");
  EXPECT_EQ(run(), PRO_TK_USER_ABORT);
  EXPECT_TRUE(session.cancelledDialogs().empty());
  EXPECT_EQ(events.log, (std::vector<std::string>{"cancel"}));
}

// Pressing "more" runs on_nested, which activates "inner". The next queued press belongs to
// "inner" and closes it with status 0; then "ok" ends "settings". "inner" therefore closes first.
TEST_F(DialogTest, NestedDialogsRunInsideAnAction) {
  session.user().press("settings", "more");
  session.user().press("inner", "close");
  session.user().press("settings", "ok");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(events.log, (std::vector<std::string>{"ok", "inner ended 0", "ok"}));
  ASSERT_EQ(session.closedDialogs().size(), 2u);
  EXPECT_EQ(session.closedDialogs()[0].name, "inner");
}

// Each impossible action is reported once in scriptErrors and skipped (3 errors), and the script
// goes on to "cancel", the only action that runs.
TEST_F(DialogTest, ImpossibleScriptedActionsAreReported) {
  ProUIPushbuttonDisable("settings", "ok");
  session.user().press("settings", "ok");               // disabled
  session.user().chooseRadio("settings", "axis", "w");  // no such button
  session.user().press("settings", "nothing");          // no such component
  session.user().press("settings", "cancel");
  EXPECT_EQ(run(), PRO_TK_USER_ABORT);
  EXPECT_EQ(session.scriptErrors().size(), 3u);
  EXPECT_EQ(events.log, (std::vector<std::string>{"cancel"}));
}

// Uses the plain ToolkitTest without the fixture. The button goes straight into the dialog's grid,
// so its layout is empty; a repeated name gives PRO_TK_E_FOUND, and an unknown dialog gives
// PRO_TK_E_NOT_FOUND.
TEST_F(ToolkitTest, PushButtonInTheDialogsOwnGrid) {
  ASSERT_EQ(ProUIDialogCreate("finished", nullptr), PRO_TK_NO_ERROR);
  ProUIGridopts g = cell(0, 0);
  ASSERT_EQ(ProUIDialogLabelAdd("finished", "text", &g), PRO_TK_NO_ERROR);
  g = cell(1, 0);
  ASSERT_EQ(ProUIDialogPushbuttonAdd("finished", "ok", &g), PRO_TK_NO_ERROR);
  EXPECT_EQ(ProUIPushbuttonTextSet("finished", "ok", L"OK"), PRO_TK_NO_ERROR);
  Events events;
  EXPECT_EQ(ProUIPushbuttonActivateActionSet("finished", "ok", on_ok, &events), PRO_TK_NO_ERROR);
  EXPECT_EQ(ProUIDialogPushbuttonAdd("finished", "ok", &g), PRO_TK_E_FOUND);
  EXPECT_EQ(ProUIDialogPushbuttonAdd("nowhere", "ok", &g), PRO_TK_E_NOT_FOUND);

  const host::UIComponent* button = session.openDialog("finished")->find("ok");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->kind, host::UIComponent::Kind::pushbutton);
  EXPECT_EQ(button->layout, "");
  EXPECT_EQ(button->grid.row, 1);
  EXPECT_EQ(button->text, L"OK");

  session.user().press("finished", "ok");
  int status = -1;
  EXPECT_EQ(ProUIDialogActivate("finished", &status), PRO_TK_NO_ERROR);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(events.log, (std::vector<std::string>{"ok"}));
  EXPECT_EQ(ProUIDialogDestroy("finished"), PRO_TK_NO_ERROR);
}

// Each call breaks one rule. "label" exists but is not a layout, so adding a button into it gives
// PRO_TK_E_NOT_FOUND; exit outside activation gives PRO_TK_BAD_CONTEXT; a second destroy finds
// nothing.
TEST_F(DialogTest, WrongCallsAreRefused) {
  ProUIGridopts g = cell(9, 9);
  EXPECT_EQ(ProUIDialogCreate("settings", nullptr), PRO_TK_E_FOUND);
  EXPECT_EQ(ProUIDialogLabelAdd("settings", "label", &g), PRO_TK_E_FOUND);
  EXPECT_EQ(ProUIDialogLabelAdd("nowhere", "label", &g), PRO_TK_E_NOT_FOUND);
  EXPECT_EQ(ProUILayoutPushbuttonAdd("settings", "label", "b", &g), PRO_TK_E_NOT_FOUND);
  EXPECT_EQ(ProUILabelTextSet("settings", "spin", L"x"), PRO_TK_BAD_INPUTS);  // not a label
  char w[] = "w";
  char* bad[] = {w};
  EXPECT_EQ(ProUIRadiogroupSelectednamesSet("settings", "axis", 1, bad), PRO_TK_BAD_INPUTS);
  EXPECT_EQ(ProUIDialogExit("settings", 0), PRO_TK_BAD_CONTEXT);  // not running
  EXPECT_EQ(ProUIDialogCreate("withresource", "file.res"), PRO_TK_NOT_IMPLEMENTED);
  ProUIDialogDestroy("settings");
  EXPECT_EQ(ProUIDialogDestroy("settings"), PRO_TK_E_NOT_FOUND);
}

}  // namespace
