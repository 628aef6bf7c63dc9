// The assembly walk: simplified representation, components as nested
// groups with relative placements, and each solid's own geometry.
#ifndef BRELVIN_TRAVERSAL_H
#define BRELVIN_TRAVERSAL_H

#include "CreoPlugin.h"

// What the component filter and visit of one assembly level share.
struct VisitContext {
  // From the top model to the visited assembly; owner the top model.
  ProAsmcomppath componentPath{};
  ProMdl assembly = nullptr;
  // Stamps of what the renderer holds, which tell the components changed
  // since; null when the scene goes to no renderer (Export).
  const VersionStampMap* versionStamps = nullptr;
  // Where the walk records the stamps of the geometry it sends (null: it
  // records none). They count once the renderer has confirmed the scene.
  VersionStampMap* sentStamps = nullptr;
  // Inclusion in the chosen representation inherited from the parent.
  bool included = true;
  // The parent, or an assembly above it, was picked for a manual Update.
  bool selected = false;
  int defaultAction = PRO_SIMPREP_INCLUDE;
  SimprepActionMap* simprepActions = nullptr;
  // Inverse of the visited assembly's placement in the top model.
  Matrix4x4 inverseTransform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// Gives every stamp of stamps back to the host and empties the map.
void release_version_stamps(VersionStampMap& stamps);

// Lets the user choose the simplified representation of the top model and
// fills the context's inclusion, default action and action map. False when
// the user cancelled the choice.
bool choose_simprep(ProMdl* model, VisitContext* context);

// Visit actions and filter handed to the host.
ProError count_simprep(ProSimprep* simprep, ProError status, ProAppData data);
ProError collect_simprep_item(ProSimprepitem* item, ProError status, ProAppData data);
ProError filter_component(ProFeature* feature, ProAppData data);
ProError visit_component(ProFeature* feature, ProError status, ProAppData data);

#endif
