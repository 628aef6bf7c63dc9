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

// Version stamp of each component occurrence visited; the stamps are the
// holder's to give back with ProVerstampFree.
using VersionStampMap = std::map<ProAsmcomppath, ProVerstamp, ComponentPathLess>;

// Stores stamp under path and gives the stamp it replaces back to the host.
// A null stamp (the host could not give one) removes the entry instead, so
// the occurrence counts as changed next time rather than being compared
// with a stamp that is none.
inline void store_version_stamp(VersionStampMap& stamps, const ProAsmcomppath& path,
                                ProVerstamp stamp) {
  const auto found = stamps.find(path);
  if (found != stamps.end()) {
    if (found->second != nullptr && found->second != stamp) ProVerstampFree(&found->second);
    if (stamp == nullptr) {
      stamps.erase(found);
    } else {
      found->second = stamp;
    }
  } else if (stamp != nullptr) {
    stamps.emplace(path, stamp);
  }
}

#endif
