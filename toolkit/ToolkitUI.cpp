// Toolkit dialog calls. A dialog keeps its whole component tree; while it
// runs, the scripted user acts in it until an action ends it.
#include "HostSessionImpl.h"

#include <algorithm>

using namespace host;
using Kind = UIComponent::Kind;

namespace {

// Searches only the session's open dialogs, by exact name, and returns a pointer into that list. A
// null name gives null. A destroyed dialog has moved to the closed list, so it is not found. The
// pointer stays good only until the open list changes, which is why code that runs actions looks
// the dialog up again.
Dialog* find_dialog(HostSession& s, const char* name) {
  if (!name) return nullptr;
  for (Dialog& d : HostSessionAccess::open(s)) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

// The component of the given kind, or null (status says why).
UIComponent* find_component(HostSession& s, const char* dialog, const char* component, Kind kind,
                            ProError& status) {
  // A missing dialog, a null component name and an unknown component all give PRO_TK_E_NOT_FOUND.
  // A component that exists but is of another kind gives PRO_TK_BAD_INPUTS. For example, asking
  // for "ok" as a slider when it is a pushbutton returns null with PRO_TK_BAD_INPUTS.
  Dialog* d = find_dialog(s, dialog);
  UIComponent* c = d && component ? d->find(component) : nullptr;
  if (!c) {
    status = PRO_TK_E_NOT_FOUND;
    return nullptr;
  }
  if (c->kind != kind) {
    status = PRO_TK_BAD_INPUTS;
    return nullptr;
  }
  status = PRO_TK_NO_ERROR;
  return c;
}

// The checks run in a fixed order. A missing dialog is reported before null inputs. d->find is
// given the name alone, so adding a name that is already taken anywhere in the dialog returns
// PRO_TK_E_FOUND. The component is appended to the dialog's component list with a copy of the grid
// options.
ProError add_component(const char* dialog, const char* layout, const char* component,
                       ProUIGridopts* grid, Kind kind) {
  SESSION_OR_FAIL(s);
  Dialog* d = find_dialog(*s, dialog);
  if (!d) return PRO_TK_E_NOT_FOUND;
  if (!component || !grid) return PRO_TK_BAD_INPUTS;
  if (d->find(component)) return PRO_TK_E_FOUND;
  // A named layout must already exist in the dialog and be of kind layout. The new component keeps
  // only the layout's name, and an empty name means the component sits directly in the dialog.
  if (layout) {
    const UIComponent* parent = d->find(layout);
    if (!parent || parent->kind != Kind::layout) return PRO_TK_E_NOT_FOUND;
  }
  UIComponent c;
  c.name = component;
  c.kind = kind;
  c.layout = layout ? layout : "";
  c.grid = *grid;
  d->components.push_back(c);
  return PRO_TK_NO_ERROR;
}

// Applies a change to one component of the given kind.
template <class F>
ProError change(const char* dialog, const char* component, Kind kind, F f) {
  // This is the shared path for every setter and getter below: look the component up, and on
  // failure return find_component's status. Otherwise the lambda's own status is returned, so a
  // lambda may still refuse the change, as ProUIRadiogroupSelectednamesSet does.
  SESSION_OR_FAIL(s);
  ProError status = PRO_TK_NO_ERROR;
  UIComponent* c = find_component(*s, dialog, component, kind, status);
  if (!c) return status;
  return f(*c);
}

// A maxLength of 0 or below means no limit. Otherwise the text is cut to its first maxLength
// characters, so "hello" with 3 becomes "hel", and a shorter text is returned whole.
std::wstring cut(const std::wstring& text, int maxLength) {
  return maxLength > 0 && text.size() > static_cast<std::size_t>(maxLength)
             ? text.substr(0, static_cast<std::size_t>(maxLength))
             : text;
}

// Does nothing when no action was set. The callback gets pointers into local copies of the dialog
// and component names, so it holds no pointer into the component or the caller's strings while its
// own calls change the session.
void run_action(const UIComponent& c, const std::string& dialog) {
  if (!c.action) return;
  std::string d = dialog;
  std::string n = c.name;
  c.action(d.data(), n.data(), c.actionData);
}

// Does one scripted action in a running dialog; false when it could not be
// done.
bool perform(HostSession& s, const ScriptedUser::DialogAction& a) {
  using A = ScriptedUser::DialogAction::Kind;
  // Returns false when the dialog or component is gone or the component's kind does not fit the
  // step. Spinbox and slider steps store the value and then run the update action. Radio, check
  // and type steps change state without any callback, and a press step runs only the button's
  // action.
  Dialog* d = find_dialog(s, a.dialog.c_str());
  UIComponent* c = d ? d->find(a.component) : nullptr;
  if (!c) return false;
  // Copy what the action needs: it may add or remove dialogs.
  switch (a.kind) {
    case A::spinbox:
      if (c->kind != Kind::spinbox) return false;
      c->doubleValue = a.doubleValue;
      // The copy is taken after the value is stored, so the callback sees the new value whether it
      // reads the copy's data or asks the toolkit.
      run_action(UIComponent(*c), a.dialog);
      return true;
    case A::slider:
      if (c->kind != Kind::slider) return false;
      c->intValue = a.intValue;
      run_action(UIComponent(*c), a.dialog);
      return true;
    case A::radio:
      // The chosen name must be one of those given to ProUIRadiogroupNamesSet. An empty group
      // refuses every choice.
      if (c->kind != Kind::radiogroup ||
          std::find(c->names.begin(), c->names.end(), a.name) == c->names.end()) {
        return false;
      }
      // A scripted choice replaces any earlier selection with exactly this one name.
      c->selected = {a.name};
      return true;
    case A::check:
      if (c->kind != Kind::checkbutton) return false;
      // Any nonzero intValue checks the button; 0 unchecks it.
      c->checked = a.intValue != 0;
      return true;
    case A::type:
      if (c->kind != Kind::inputpanel) return false;
      // Typed text obeys the same limit as ProUIInputpanelValueSet: it is cut to the panel's
      // length, not refused.
      c->text = cut(a.text, c->maxLength);
      return true;
    case A::press:
      // A disabled button, set by ProUIPushbuttonDisable, cannot be pressed. The step fails and
      // becomes a script error.
      if (c->kind != Kind::pushbutton || !c->enabled) return false;
      run_action(UIComponent(*c), a.dialog);
      return true;
  }
  // Reached only for a step kind that the switch does not list.
  return false;
}

}  // namespace

// ---- the dialog itself

ProError ProUIDialogCreate(const char* dialog, const char* resource) {
  // A null name is refused before the resource is looked at. Names are unique only among open
  // dialogs, so the name of a destroyed dialog can be used again.
  SESSION_OR_FAIL(s);
  if (!dialog) return PRO_TK_BAD_INPUTS;
  // Dialogs are built in code here; there are no resource files.
  if (resource) return PRO_TK_NOT_IMPLEMENTED;
  if (find_dialog(*s, dialog)) return PRO_TK_E_FOUND;
  Dialog d;
  d.name = dialog;
  HostSessionAccess::open(*s).push_back(std::move(d));
  return PRO_TK_NO_ERROR;
}

ProError ProUIDialogDisableResizing(const char* dialog) {
  SESSION_OR_FAIL(s);
  Dialog* d = find_dialog(*s, dialog);
  if (!d) return PRO_TK_E_NOT_FOUND;
  // Only the flag is stored; nothing else reads it here.
  d->resizable = false;
  return PRO_TK_NO_ERROR;
}

// Runs the scripted user against this dialog until the dialog is exited, either by ProUIDialogExit
// from an action or by running out of steps meant for it. The status passed to ProUIDialogExit, or
// PRO_TK_USER_ABORT, is written to *status when status is not null.
ProError ProUIDialogActivate(const char* dialog, int* status) {
  SESSION_OR_FAIL(s);
  Dialog* d = find_dialog(*s, dialog);
  if (!d) return PRO_TK_E_NOT_FOUND;
  // A dialog already running cannot be activated again from inside one of its own actions.
  if (d->active) return PRO_TK_BAD_CONTEXT;
  // The name is kept locally because d is looked up afresh on each turn and the name is compared
  // with every step's dialog.
  const std::string name = dialog;
  d->active = true;
  // Clearing exited lets a dialog that ended in an earlier run be activated again.
  d->exited = false;
  auto& actions = HostSessionAccess::actions(s->user());
  // Look the dialog up afresh after every action: actions open and close
  // other dialogs.
  while ((d = find_dialog(*s, name.c_str())) && !d->exited) {
    // If the next step belongs to another dialog, or there are no steps left, the dialog is ended
    // as if the user had cancelled it, and the session's cancelled list records its name.
    if (actions.empty() || actions.front().dialog != name) {
      d->exited = true;
      d->exitStatus = PRO_TK_USER_ABORT;
      d->cancelledForLackOfScript = true;
      HostSessionAccess::cancelled(*s).push_back(name);
      break;
    }
    // The step is copied before pop_front, which destroys the element at the front of the queue.
    // Any dialog that the action itself activates then sees only the later steps.
    const ScriptedUser::DialogAction action = actions.front();
    actions.pop_front();
    // A step that cannot be done is recorded in the session's script errors, and the loop goes on
    // with the next step.
    if (!perform(*s, action)) {
      HostSessionAccess::scriptErrors(*s).push_back(name + ": cannot act on " + action.component);
    }
  }
  if (!d) return PRO_TK_GENERAL_ERROR;  // destroyed while it ran
  d->active = false;
  // After the break, d still points at this dialog; the loop can end with null only when the name
  // has left the open list.
  if (status) *status = d->exitStatus;
  return PRO_TK_NO_ERROR;
}

// Only a running dialog can be exited, so this is meant to be called from an action during
// ProUIDialogActivate. The activation loop notices exited at its next check and returns
// exitStatus.
ProError ProUIDialogExit(const char* dialog, int status) {
  SESSION_OR_FAIL(s);
  Dialog* d = find_dialog(*s, dialog);
  if (!d) return PRO_TK_E_NOT_FOUND;
  if (!d->active) return PRO_TK_BAD_CONTEXT;
  d->exited = true;
  d->exitStatus = status;
  return PRO_TK_NO_ERROR;
}

// A running dialog cannot be destroyed. Otherwise the dialog moves to the session's closed list,
// where its final component state stays available, and the loop returns right after erase so the
// erased iterator is never used again.
ProError ProUIDialogDestroy(const char* dialog) {
  SESSION_OR_FAIL(s);
  auto& open = HostSessionAccess::open(*s);
  for (auto it = open.begin(); it != open.end(); ++it) {
    if (it->name != dialog) continue;
    if (it->active) return PRO_TK_BAD_CONTEXT;
    HostSessionAccess::closed(*s).push_back(std::move(*it));
    open.erase(it);
    return PRO_TK_NO_ERROR;
  }
  return PRO_TK_E_NOT_FOUND;
}

// ---- adding components

ProError ProUIDialogLabelAdd(const char* dialog, const char* component, ProUIGridopts* grid) {
  // The ProUIDialog…Add calls put the component directly in the dialog, with no layout.
  return add_component(dialog, nullptr, component, grid, Kind::label);
}
ProError ProUIDialogSpinboxAdd(const char* dialog, const char* component, ProUIGridopts* grid) {
  return add_component(dialog, nullptr, component, grid, Kind::spinbox);
}
ProError ProUIDialogSliderAdd(const char* dialog, const char* component, ProUIGridopts* grid) {
  return add_component(dialog, nullptr, component, grid, Kind::slider);
}
ProError ProUIDialogCheckbuttonAdd(const char* dialog, const char* component, ProUIGridopts* grid) {
  return add_component(dialog, nullptr, component, grid, Kind::checkbutton);
}
ProError ProUIDialogRadiogroupAdd(const char* dialog, const char* component, ProUIGridopts* grid) {
  return add_component(dialog, nullptr, component, grid, Kind::radiogroup);
}
ProError ProUIDialogSeparatorAdd(const char* dialog, const char* component, ProUIGridopts* grid) {
  return add_component(dialog, nullptr, component, grid, Kind::separator);
}
ProError ProUIDialogLayoutAdd(const char* dialog, const char* component, ProUIGridopts* grid) {
  return add_component(dialog, nullptr, component, grid, Kind::layout);
}
ProError ProUIDialogPushbuttonAdd(const char* dialog, const char* component, ProUIGridopts* grid) {
  return add_component(dialog, nullptr, component, grid, Kind::pushbutton);
}
ProError ProUILayoutPushbuttonAdd(const char* dialog, const char* layout, const char* component,
                                  ProUIGridopts* grid) {
  // A null layout is refused here because add_component would take null to mean "no layout".
  if (!layout) return PRO_TK_BAD_INPUTS;
  return add_component(dialog, layout, component, grid, Kind::pushbutton);
}
ProError ProUILayoutInputpanelAdd(const char* dialog, const char* layout, const char* component,
                                  ProUIGridopts* grid) {
  if (!layout) return PRO_TK_BAD_INPUTS;
  return add_component(dialog, layout, component, grid, Kind::inputpanel);
}

// ---- texts common to several kinds

#define TEXT_SETTER(function, kind, field)                                            \
  ProError function(const char* dialog, const char* component, const wchar_t* text) { \
    if (!text) return PRO_TK_BAD_INPUTS;                                              \
    return change(dialog, component, kind, [&](UIComponent& c) {                      \
      c.field = text;                                                                 \
      return PRO_TK_NO_ERROR;                                                         \
    });                                                                               \
  }

// A null text is refused before any look-up, so it gives PRO_TK_BAD_INPUTS even for an unknown
// dialog. The lambda captures text by reference, which holds because change calls the lambda
// before it returns. The value, unattach and action setters below follow the same path and store
// their values as given. Each action set here is the one run_action calls for scripted spinbox,
// slider and press steps.
TEXT_SETTER(ProUILabelTextSet, Kind::label, text)
TEXT_SETTER(ProUISpinboxHelptextSet, Kind::spinbox, help)
TEXT_SETTER(ProUISliderHelptextSet, Kind::slider, help)
TEXT_SETTER(ProUICheckbuttonTextSet, Kind::checkbutton, text)
TEXT_SETTER(ProUICheckbuttonHelptextSet, Kind::checkbutton, help)
TEXT_SETTER(ProUIRadiogroupHelptextSet, Kind::radiogroup, help)
TEXT_SETTER(ProUIPushbuttonTextSet, Kind::pushbutton, text)
TEXT_SETTER(ProUIPushbuttonHelptextSet, Kind::pushbutton, help)

#define VALUE_SETTER(function, kind, type, field)                            \
  ProError function(const char* dialog, const char* component, type value) { \
    return change(dialog, component, kind, [&](UIComponent& c) {             \
      c.field = value;                                                       \
      return PRO_TK_NO_ERROR;                                                \
    });                                                                      \
  }

VALUE_SETTER(ProUISpinboxInputtypeSet, Kind::spinbox, int, inputType)
VALUE_SETTER(ProUISpinboxDigitsSet, Kind::spinbox, int, digits)
VALUE_SETTER(ProUISpinboxDoubleSet, Kind::spinbox, double, doubleValue)
VALUE_SETTER(ProUISpinboxDoubleincrementSet, Kind::spinbox, double, increment)
VALUE_SETTER(ProUISpinboxFastdoubleincrementSet, Kind::spinbox, double, fastIncrement)
VALUE_SETTER(ProUISpinboxMindoubleSet, Kind::spinbox, double, minimum)
VALUE_SETTER(ProUISpinboxMaxdoubleSet, Kind::spinbox, double, maximum)
VALUE_SETTER(ProUISliderLengthSet, Kind::slider, int, length)
VALUE_SETTER(ProUISliderMinintegerSet, Kind::slider, int, intMinimum)
VALUE_SETTER(ProUISliderMaxintegerSet, Kind::slider, int, intMaximum)
VALUE_SETTER(ProUISliderIntegerSet, Kind::slider, int, intValue)
VALUE_SETTER(ProUISliderOrientationSet, Kind::slider, int, orientation)
VALUE_SETTER(ProUIRadiogroupOrientationSet, Kind::radiogroup, int, orientation)
VALUE_SETTER(ProUIInputpanelInputtypeSet, Kind::inputpanel, int, inputType)

#define UNATTACH(function, kind, side)                           \
  ProError function(const char* dialog, const char* component) { \
    return change(dialog, component, kind, [](UIComponent& c) {  \
      c.grid.side = PRO_B_FALSE;                                 \
      return PRO_TK_NO_ERROR;                                    \
    });                                                          \
  }

UNATTACH(ProUILabelUnattachLeft, Kind::label, attach_left)
UNATTACH(ProUILabelUnattachRight, Kind::label, attach_right)
UNATTACH(ProUILayoutUnattachLeft, Kind::layout, attach_left)
UNATTACH(ProUILayoutUnattachRight, Kind::layout, attach_right)

#define ACTION_SETTER(function, kind)                                              \
  ProError function(const char* dialog, const char* component, ProUIAction action, \
                    ProAppData data) {                                             \
    return change(dialog, component, kind, [&](UIComponent& c) {                   \
      c.action = action;                                                           \
      c.actionData = data;                                                         \
      return PRO_TK_NO_ERROR;                                                      \
    });                                                                            \
  }

ACTION_SETTER(ProUISpinboxUpdateActionSet, Kind::spinbox)
ACTION_SETTER(ProUISliderUpdateActionSet, Kind::slider)
ACTION_SETTER(ProUIPushbuttonActivateActionSet, Kind::pushbutton)

// ---- reading values and the remaining kinds

ProError ProUISpinboxDoubleGet(const char* dialog, const char* component, double* value) {
  // The output pointer is checked before the session, so a null pointer gives PRO_TK_BAD_INPUTS
  // before anything else.
  if (!value) return PRO_TK_BAD_INPUTS;
  return change(dialog, component, Kind::spinbox, [&](UIComponent& c) {
    *value = c.doubleValue;
    return PRO_TK_NO_ERROR;
  });
}

ProError ProUISliderEnableTracking(const char* dialog, const char* component) {
  return change(dialog, component, Kind::slider, [](UIComponent& c) {
    // Only the flag is stored; scripted slider steps do not look at it.
    c.tracking = true;
    return PRO_TK_NO_ERROR;
  });
}

ProError ProUISliderIntegerGet(const char* dialog, const char* component, int* value) {
  if (!value) return PRO_TK_BAD_INPUTS;
  return change(dialog, component, Kind::slider, [&](UIComponent& c) {
    *value = c.intValue;
    return PRO_TK_NO_ERROR;
  });
}

ProError ProUICheckbuttonSet(const char* dialog, const char* component) {
  return change(dialog, component, Kind::checkbutton, [](UIComponent& c) {
    // Only checks the button. A scripted check step with value false can clear it again.
    c.checked = true;
    return PRO_TK_NO_ERROR;
  });
}

ProError ProUICheckbuttonGetState(const char* dialog, const char* component, ProBoolean* state) {
  if (!state) return PRO_TK_BAD_INPUTS;
  return change(dialog, component, Kind::checkbutton, [&](UIComponent& c) {
    *state = c.checked ? PRO_B_TRUE : PRO_B_FALSE;
    return PRO_TK_NO_ERROR;
  });
}

ProError ProUIRadiogroupNamesSet(const char* dialog, const char* component, int count,
                                 char** names) {
  // Every entry is checked before the group changes, so a null entry leaves the old names whole. A
  // count of 0 empties the list.
  if (count < 0 || (count > 0 && !names)) return PRO_TK_BAD_INPUTS;
  for (int i = 0; i < count; ++i) {
    if (!names[i]) return PRO_TK_BAD_INPUTS;
  }
  return change(dialog, component, Kind::radiogroup, [&](UIComponent& c) {
    c.names.assign(names, names + count);
    return PRO_TK_NO_ERROR;
  });
}

ProError ProUIRadiogroupLabelsSet(const char* dialog, const char* component, int count,
                                  wchar_t** labels) {
  // Labels are kept apart from names, and their count is not compared with the number of names.
  if (count < 0 || (count > 0 && !labels)) return PRO_TK_BAD_INPUTS;
  for (int i = 0; i < count; ++i) {
    if (!labels[i]) return PRO_TK_BAD_INPUTS;
  }
  return change(dialog, component, Kind::radiogroup, [&](UIComponent& c) {
    c.labels.assign(labels, labels + count);
    return PRO_TK_NO_ERROR;
  });
}

ProError ProUIRadiogroupSelectednamesSet(const char* dialog, const char* component, int count,
                                         char** names) {
  if (count < 0 || (count > 0 && !names)) return PRO_TK_BAD_INPUTS;
  // Choices are checked against the names already set, so ProUIRadiogroupNamesSet must come first.
  // The selection is built in a local vector and assigned only when every name passes. For
  // example, with names {"a", "b"}, asking for {"a", "c"} returns PRO_TK_BAD_INPUTS and keeps the
  // old selection. A count of 0 clears the selection.
  return change(dialog, component, Kind::radiogroup, [&](UIComponent& c) {
    std::vector<std::string> chosen;
    for (int i = 0; i < count; ++i) {
      if (!names[i] || std::find(c.names.begin(), c.names.end(), names[i]) == c.names.end()) {
        return PRO_TK_BAD_INPUTS;
      }
      chosen.emplace_back(names[i]);
    }
    c.selected = chosen;
    return PRO_TK_NO_ERROR;
  });
}

ProError ProUIRadiogroupSelectednamesGet(const char* dialog, const char* component, int* count,
                                         char*** names) {
  // The session is needed because the returned array comes from detail::hand_out_strings for this
  // session.
  SESSION_OR_FAIL(s);
  if (!count || !names) return PRO_TK_BAD_INPUTS;
  return change(dialog, component, Kind::radiogroup, [&](UIComponent& c) {
    *count = static_cast<int>(c.selected.size());
    *names = detail::hand_out_strings(*s, c.selected);
    return PRO_TK_NO_ERROR;
  });
}

ProError ProUIInputpanelMaxlenSet(const char* dialog, const char* component, int length) {
  // A limit of 0 is accepted, and because cut treats 0 as no limit, it leaves the text unbounded.
  // A positive limit also trims the current text at once: "abcdef" with 4 keeps "abcd".
  if (length < 0) return PRO_TK_BAD_INPUTS;
  return change(dialog, component, Kind::inputpanel, [&](UIComponent& c) {
    c.maxLength = length;
    c.text = cut(c.text, length);
    return PRO_TK_NO_ERROR;
  });
}

ProError ProUIInputpanelValueSet(const char* dialog, const char* component, const wchar_t* text) {
  if (!text) return PRO_TK_BAD_INPUTS;
  return change(dialog, component, Kind::inputpanel, [&](UIComponent& c) {
    // A text longer than the limit is cut, not refused.
    c.text = cut(text, c.maxLength);
    return PRO_TK_NO_ERROR;
  });
}

ProError ProUIInputpanelWidestringGet(const char* dialog, const char* component, wchar_t** value) {
  SESSION_OR_FAIL(s);
  if (!value) return PRO_TK_BAD_INPUTS;
  return change(dialog, component, Kind::inputpanel, [&](UIComponent& c) {
    *value = detail::hand_out_wide(*s, c.text);
    return PRO_TK_NO_ERROR;
  });
}

ProError ProUIPushbuttonEnable(const char* dialog, const char* component) {
  return change(dialog, component, Kind::pushbutton, [](UIComponent& c) {
    // The enabled state is what lets a scripted press step reach the button's action.
    c.enabled = true;
    return PRO_TK_NO_ERROR;
  });
}

ProError ProUIPushbuttonDisable(const char* dialog, const char* component) {
  return change(dialog, component, Kind::pushbutton, [](UIComponent& c) {
    c.enabled = false;
    return PRO_TK_NO_ERROR;
  });
}
