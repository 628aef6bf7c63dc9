// Text conversions that are the same on every platform: UTF-8 both ways,
// and the by-value forms of the platform's own conversions.

#include "platform_utf8.h"

#include "platform.h"

namespace platform {
namespace utf {

// Reads one sequence at a time. The lead byte sets the sequence length and the allowed range of
// the second byte. A sequence that breaks off gives one U+FFFD for the bytes it took, and decoding
// resumes at the byte that broke it. For example, E2 82 41 gives U+FFFD, then 'A'.
std::wstring decode(const unsigned char* p, std::size_t n) {
  std::wstring out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(static_cast<wchar_t>(b));
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t c = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;  // overlong
      if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      c = b & 0x07;
      if (b == 0xF0) lo = 0x90;  // overlong
      if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      // C0, C1, F5 to FF and any stray continuation byte 80 to BF each give one U+FFFD.
      out.push_back(static_cast<wchar_t>(replacement_char));
      ++i;
      continue;
    }
    std::size_t k = 1;
    // Stops at the end of input too, so a truncated sequence has k < len and becomes U+FFFD.
    for (; k < len && i + k < n; ++k) {
      const unsigned char t = p[i + k];
      const unsigned char tlo = k == 1 ? lo : 0x80;
      const unsigned char thi = k == 1 ? hi : 0xBF;
      if (t < tlo || t > thi) break;
      c = (c << 6) | (t & 0x3F);
    }
    // Where wchar_t has 16 bits, a value above U+FFFF is written as a surrogate pair.
    append_scalar(out, k == len ? c : replacement_char);
    i += k;
  }
  return out;
}

}  // namespace utf

// Lone surrogates arrive as U+FFFD and are encoded as EF BF BD. For example, U+20AC takes the
// three-byte branch and gives E2 82 AC.
bool wide_to_utf8(const std::wstring& text, std::string& out, std::size_t max_bytes) {
  out.clear();
  utf::for_each_scalar(text, [&](std::uint32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  });
  // The limit counts a terminating NUL, so a max_bytes of 0 always fails.
  if (!utf::fits(out, max_bytes)) {
    out.clear();
    return false;
  }
  return true;
}

std::string wide_to_utf8(const std::wstring& text) {
  std::string out;
  // The result flag is ignored, so text over the limit yields an empty string.
  wide_to_utf8(text, out);
  return out;
}

std::string wide_to_ansi(std::wstring_view text) {
  std::string out;
  wide_to_ansi(text, out);
  return out;
}

std::wstring utf8_to_wide(const std::string& text) {
  // Read as unsigned so that bytes from 0x80 up compare as lead or continuation bytes.
  return utf::decode(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace platform
