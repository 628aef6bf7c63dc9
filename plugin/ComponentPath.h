// Ordering of host component paths for the maps keyed by them.
#ifndef BRELVIN_COMPONENT_PATH_H
#define BRELVIN_COMPONENT_PATH_H

#include <map>

#include "ProToolkit.h"

// Shorter paths first, then the ids in order. The owner and table entries at
// or beyond the count take no part, so a path without owner (from a frame
// file) finds the occurrence that the traversal reached under the same ids.
struct ComponentPathLess {
  bool operator()(const ProAsmcomppath& a, const ProAsmcomppath& b) const {
    if (a.id_count != b.id_count) return a.id_count < b.id_count;
    for (int i = 0; i < a.id_count && i < PRO_MAX_ASSEM_LEVEL; ++i) {
      if (a.ids[i] != b.ids[i]) return a.ids[i] < b.ids[i];
    }
    return false;
  }
};

// Action record of each item of the chosen simplified representation.
using SimprepActionMap = std::map<ProAsmcomppath, ProSimprepAction, ComponentPathLess>;

#endif
