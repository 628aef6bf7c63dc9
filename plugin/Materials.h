// The plug-in's material record, taken from a surface's appearance, and
// the material blocks written for it.
#ifndef BRELVIN_MATERIALS_H
#define BRELVIN_MATERIALS_H

#include <string>

#include "ProToolkit.h"

struct SurfaceMaterial {
  std::string materialName = "color";  // ANSI code page
  std::wstring texturePath;            // empty: no texture
  double red = 0.5;
  double green = 0.5;
  double blue = 0.5;
  float diffuseFactor = 1.0f;

  // Colour, then factor, name and texture: the order of the material groups.
  bool operator<(const SurfaceMaterial& other) const;
};

// The surface's own appearance, else the solid's, else the appearance for
// no item, else the default grey. Any argument may be null.
SurfaceMaterial material_of_surface(ProModelitem* item,
                                    const ProSurfaceAppearanceProps* solidAppearance,
                                    const ProSurfaceTextureProps* solidTexture);

#endif
