// Unicode scalar values in wide text and UTF-8, shared by the platform
// implementations so that every platform gives the same bytes. Wide text is
// UTF-32 where wchar_t has 32 bits and UTF-16 where it has 16 (Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform {
namespace utf {

constexpr std::uint32_t replacement_char = 0xFFFD;

inline bool is_high_surrogate(std::uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool is_low_surrogate(std::uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The code unit of a wide character as a number: wchar_t is signed on some
// platforms, and a negative unit is no character.
inline std::uint32_t unit(wchar_t c) {
  return static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(c));
}

// Calls sink with the Unicode scalar values of a wide text; a surrogate pair
// is joined, anything else that is no scalar value becomes U+FFFD.
template <typename Sink>
void for_each_scalar(std::wstring_view text, Sink sink) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = unit(text[i]);
    if (is_high_surrogate(c) && i + 1 < text.size() && is_low_surrogate(unit(text[i + 1]))) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(text[i + 1]) - 0xDC00);
      ++i;
    } else if (is_high_surrogate(c) || is_low_surrogate(c) || c > 0x10FFFF) {
      c = replacement_char;
    }
    sink(c);
  }
}

// Appends a scalar value to wide text: one unit, or a surrogate pair where
// wide text is UTF-16 and the value lies beyond U+FFFF.
inline void append_scalar(std::wstring& out, std::uint32_t c) {
  if (sizeof(wchar_t) == 2 && c > 0xFFFF) {
    c -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out.push_back(static_cast<wchar_t>(c));
  }
}

// Decodes UTF-8; each maximal invalid subpart becomes U+FFFD.
std::wstring decode(const unsigned char* bytes, std::size_t size);

// True when out and its terminating NUL fit in max_bytes.
inline bool fits(const std::string& out, std::size_t max_bytes) {
  return max_bytes != 0 && out.size() <= max_bytes - 1;
}

}  // namespace utf
}  // namespace platform
