#include "MeshObjects.h"

void CreoPlugin::export_model_geometry(ProSolid, const ProAsmcomppath&, const ProAsmcomppath&,
                                       const std::string&, const Matrix4x4, bool) {}
