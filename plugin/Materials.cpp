#include "Materials.h"

#include "CreoPlugin.h"

bool SurfaceMaterial::operator<(const SurfaceMaterial&) const { return false; }

SurfaceMaterial material_of_surface(ProModelitem*, const ProSurfaceAppearanceProps*,
                                    const ProSurfaceTextureProps*) {
  return SurfaceMaterial();
}

void CreoPlugin::write_material(const std::string&, const SurfaceMaterial&) {}
