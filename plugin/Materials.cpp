#include "Materials.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string_view>

#include "CreoPlugin.h"
#include "orvSceneapi_oo.h"
#include "platform.h"

namespace {

// Buffers the names and paths are converted into, terminator included.
constexpr std::size_t kMaterialNameBytes = 260;
constexpr std::size_t kTexturePathBytes = 1024;
constexpr std::size_t kMaterialTextBytes = 1024;

// A host text field read only up to its own size, so that a field the host
// left without terminator is never read past.
std::wstring_view bounded(const wchar_t* text, std::size_t size) {
  return std::wstring_view(text, wcsnlen(text, size));
}

// -1, 0 or 1 as a is below, equal to or above b. A colour from the host may
// be NaN: it sorts after every number and equal to another NaN, so that the
// material map keeps a strict weak order.
int compare_numbers(double a, double b) {
  const bool nanA = std::isnan(a);
  const bool nanB = std::isnan(b);
  if (nanA || nanB) return static_cast<int>(nanA) - static_cast<int>(nanB);
  return static_cast<int>(a > b) - static_cast<int>(a < b);
}

// The integer part of value, kept inside int: values from a host record are
// not trusted to be sane colours.
int integer_part(double value) {
  if (!(value == value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (value <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

int channel_value(double channel, float diffuseFactor) {
  const int i = integer_part(channel * 255.0 + 0.5);
  const float p = static_cast<float>(i) * diffuseFactor;
  return integer_part(static_cast<double>(p) + 0.5);
}

// The full path of a texture named by image name or path; false when the
// host cannot give one.
bool texture_path(const std::wstring& name, std::wstring& path) {
  ProPath buffer = {};
  int ignored = 0;
  if (ProTexturePathGet(name.c_str(), 1, &ignored, buffer) != PRO_TK_NO_ERROR) return false;
  path.assign(bounded(buffer, PRO_PATH_SIZE));
  return true;
}

// The ANSI form of a name for a buffer of kMaterialNameBytes; a name too long
// for it is cut (single-byte code page, so on a character boundary).
void material_name(std::wstring_view name, std::string& ansi) {
  platform::wide_to_ansi(name, ansi);
  if (ansi.size() > kMaterialNameBytes - 1) ansi.resize(kMaterialNameBytes - 1);
}

// The 16-bit code units of a wide text, one at a time: a character beyond
// 0xFFFF (wide characters here may be 32 bits) gives its surrogate pair.
class Utf16Units {
 public:
  explicit Utf16Units(const std::wstring& text) : text_(text) {}
  bool done() const { return index_ == text_.size() && !low_; }
  std::uint16_t next() {
    if (low_) {
      low_ = false;
      return pendingLow_;
    }
    const auto code = static_cast<std::uint32_t>(text_[index_++]);
    if (code > 0xFFFF && code <= 0x10FFFF) {
      low_ = true;
      pendingLow_ = static_cast<std::uint16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
      return static_cast<std::uint16_t>(0xD800 + ((code - 0x10000) >> 10));
    }
    return static_cast<std::uint16_t>(code);
  }

 private:
  const std::wstring& text_;
  std::size_t index_ = 0;
  bool low_ = false;
  std::uint16_t pendingLow_ = 0;
};

}  // namespace

bool SurfaceMaterial::operator<(const SurfaceMaterial& other) const {
  if (const int c = compare_numbers(red, other.red)) return c < 0;
  if (const int c = compare_numbers(green, other.green)) return c < 0;
  if (const int c = compare_numbers(blue, other.blue)) return c < 0;
  if (const int c = compare_numbers(diffuseFactor, other.diffuseFactor)) return c < 0;
  // std::string compares its chars as unsigned bytes (char_traits<char>).
  const int byName = materialName.compare(other.materialName);
  if (byName != 0) return byName < 0;
  // Paths compare by 16-bit code unit, as the host's own wide texts do.
  Utf16Units mine(texturePath);
  Utf16Units theirs(other.texturePath);
  while (!mine.done() && !theirs.done()) {
    const std::uint16_t a = mine.next();
    const std::uint16_t b = theirs.next();
    if (a != b) return a < b;
  }
  return mine.done() && !theirs.done();
}

SurfaceMaterial material_of_surface(ProModelitem* item,
                                    const ProSurfaceAppearanceProps* solidAppearance,
                                    const ProSurfaceTextureProps* solidTexture) {
  SurfaceMaterial material;
  // Read only after the host filled them (status 0).
  ProSurfaceAppearanceProps props;
  ProSurfaceTextureProps texture;
  const ProSurfaceAppearanceProps* appearance = nullptr;
  const ProSurfaceTextureProps* textureInUse = nullptr;

  auto counts = [](const ProSurfaceAppearanceProps& p) { return p.label[0] != L'\0'; };
  if (ProSurfaceAppearancepropsGet(item, &props) == PRO_TK_NO_ERROR && counts(props)) {
    appearance = &props;
    if (ProSurfaceTexturepropsGet(item, &texture) == PRO_TK_NO_ERROR) textureInUse = &texture;
  } else if (solidAppearance != nullptr) {
    appearance = solidAppearance;
    textureInUse = solidTexture;
  } else {
    if (ProSurfaceAppearancepropsGet(nullptr, &props) != PRO_TK_NO_ERROR || !counts(props)) {
      return material;
    }
    appearance = &props;
    if (ProSurfaceTexturepropsGet(nullptr, &texture) == PRO_TK_NO_ERROR) textureInUse = &texture;
  }

  material.diffuseFactor = static_cast<float>(appearance->diffuse);
  material.red = appearance->color_rgb[0];
  material.green = appearance->color_rgb[1];
  material.blue = appearance->color_rgb[2];
  const std::wstring_view name = bounded(appearance->name, PRO_PATH_SIZE);
  if (!name.empty()) material_name(name, material.materialName);

  if (textureInUse != nullptr) {
    const std::size_t length = strnlen(textureInUse->image_name, sizeof(textureInUse->image_name));
    const std::string image(textureInUse->image_name, length);
    wchar_t wideImage[PRO_PATH_SIZE + 1] = {};
    ProStringToWstring(wideImage, image.c_str(), PRO_PATH_SIZE + 1);
    texture_path(std::wstring(bounded(wideImage, PRO_PATH_SIZE + 1)), material.texturePath);
  }
  return material;
}

void CreoPlugin::write_material(const std::string& modelName, const SurfaceMaterial& material) {
  orvScene_api* api = scene != nullptr ? scene->api() : nullptr;
  if (api == nullptr) return;
  const float factor = material.diffuseFactor;
  const int r = channel_value(material.red, factor);
  const int g = channel_value(material.green, factor);
  const int b = channel_value(material.blue, factor);

  // The name is cut to its buffer rather than overrunning it; each part
  // ends at its first NUL, as a C text does.
  char text[kMaterialTextBytes];
  std::size_t length = 0;
  auto append = [&](const char* piece) {
    for (; *piece != '\0' && length < kMaterialTextBytes - 1; ++piece) text[length++] = *piece;
  };
  if (pluginSettings.separateMaterials) {
    append(modelName.c_str());
    append(":");
  }
  append(material.materialName.c_str());
  for (const int channel : {r, g, b}) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits - 1, channel);
    *result.ptr = '\0';
    append(":");
    append(digits);
  }
  text[length] = '\0';
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
  }
  api->begin_material(text, true);

  const float diffuse[3] = {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
                            static_cast<float>(b) / 255.0f};
  const ShaderText* textureText = nullptr;
  std::string ansiPath;
  // A path too long for its buffer is not written cut (it would name another
  // file); the material then goes out as a plain one.
  bool textured = false;
  if (!material.texturePath.empty()) {
    std::wstring path;
    if (!texture_path(material.texturePath, path)) path = material.texturePath;
    textured = platform::wide_to_ansi(path, ansiPath, kTexturePathBytes);
  }
  if (textured) {
    const int projection = 4;
    const int uvFlags = 44;
    const float black[3] = {0.0f, 0.0f, 0.0f};
    api->begin_shader(nullptr, "texture2_rgb");
    api->param("uv_projection", PARAM_INT, &projection);
    api->param("uv_flags", PARAM_INT, &uvFlags);
    api->param("default_color", PARAM_FLOAT3, black);
    api->param("texture", PARAM_STRING, ansiPath.c_str());
    api->end_shader();
    textureText = api->current_shader_text();
  }
  if (textureText != nullptr) {
    const float specular[3] = {0.0f, 0.0f, 0.0f};
    const int on = 1;
    const float roughness = 0.0f;
    const float ior = 1.5f;
    const int samples = 9;
    const float alpha = 1.0f;
    api->begin_shader(nullptr, "orv_advanced");
    api->param("diffuse", PARAM_FLOAT3, diffuse);
    api->param("specular", PARAM_FLOAT3, specular);
    api->param("fresnel", PARAM_BOOL, &on);
    api->param("roughness", PARAM_FLOAT, &roughness);
    api->param("ior", PARAM_FLOAT, &ior);
    api->param("glossy", PARAM_BOOL, &on);
    api->param("glossy_samples", PARAM_INT, &samples);
    api->param("alpha", PARAM_FLOAT, &alpha);
    api->param_text("diffuse", textureText);
  } else {
    api->begin_shader(nullptr, "orv_diffuse");
    api->param("diffuse", PARAM_FLOAT3, diffuse);
  }
  const ShaderText* surface = api->current_shader_text();
  api->end_shader();
  api->shader_text(0, surface);
  api->end_material();
}
