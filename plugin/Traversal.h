// The assembly walk: simplified representation, components as nested
// groups with relative placements, and each solid's own geometry.
#ifndef BRELVIN_TRAVERSAL_H
#define BRELVIN_TRAVERSAL_H

#include "CreoPlugin.h"

struct VisitContext {
  ProAsmcomppath componentPath{};
  ProMdl assembly = nullptr;
  std::map<ProAsmcomppath, ProVerstamp, ComponentPathLess>* versionStamps = nullptr;
  bool included = true;
  bool selected = false;
  int defaultAction = PRO_SIMPREP_INCLUDE;
  SimprepActionMap* simprepActions = nullptr;
  Matrix4x4 inverseTransform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// False when the user cancelled the choice.
bool choose_simprep(ProMdl* model, VisitContext* context);

#endif
