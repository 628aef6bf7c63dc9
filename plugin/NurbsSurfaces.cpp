#include "NurbsSurfaces.h"

#include "CreoPlugin.h"

void prepare_interface_data(ProSolid, ProIntfData**, const std::set<int>&,
                            const std::vector<ProSurface>&, EdgeIndexMap&, SurfaceMatchMap&) {}

void write_nurbs_object(ProSurface, ProSurfacedata*, const std::string&, const SurfaceMaterial&,
                        ProIntfData*, const EdgeIndexMap&, const std::set<int>&) {}
