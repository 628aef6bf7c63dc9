// A short text put together from literals and numbers without the printf
// family: numbers come out as "%g" and "%d"/"%u" would write them.
#ifndef ORV_SCENE_TEXT_H
#define ORV_SCENE_TEXT_H

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

class TextPiece {
 public:
  // Room for a transform statement of sixteen numbers with its keyword.
  static constexpr std::size_t kRoom = 512;

  TextPiece& add(const char* literal) {
    const std::size_t n = std::strlen(literal);
    if (n <= kRoom - 1 - used_) {
      std::memcpy(text_ + used_, literal, n);
      used_ += n;
    }
    return *this;
  }
  TextPiece& add(char c) {
    if (used_ < kRoom - 1) text_[used_++] = c;
    return *this;
  }
  // The shortest form of six significant digits, as "%g" writes it.
  TextPiece& add_g(double value) {
    if (add_g_of_float(value)) return *this;
    const auto result =
        std::to_chars(text_ + used_, text_ + kRoom - 1, value, std::chars_format::general, 6);
    if (result.ec == std::errc()) used_ = static_cast<std::size_t>(result.ptr - text_);
    return *this;
  }
  // As "%16.16f" writes it: sixteen decimals, blanks before a shorter text.
  TextPiece& add_fixed16(double value) {
    char digits[kRoom];
    const auto result =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 16);
    if (result.ec != std::errc()) return *this;
    const std::size_t n = static_cast<std::size_t>(result.ptr - digits);
    for (std::size_t k = n; k < 16; ++k) add(' ');
    if (n <= kRoom - 1 - used_) {
      std::memcpy(text_ + used_, digits, n);
      used_ += n;
    }
    return *this;
  }
  template <typename Integer>
  TextPiece& add_integer(Integer value) {
    const auto result = std::to_chars(text_ + used_, text_ + kRoom - 1, value);
    if (result.ec == std::errc()) used_ = static_cast<std::size_t>(result.ptr - text_);
    return *this;
  }
  const char* c_str() {
    text_[used_] = '\0';
    return text_;
  }
  const char* data() const { return text_; }
  std::size_t size() const { return used_; }

 private:
  // "%g" of zero or a float between 1e-4 and 1e6 (most values written are such),
  // by exact integer arithmetic, which costs a fraction of the general
  // conversion; false, with nothing added, for any other value.
  bool add_g_of_float(double value) {
    if (value == 0 && kRoom - 1 - used_ >= 2) {
      if (std::signbit(value)) text_[used_++] = '-';
      text_[used_++] = '0';
      return true;
    }
    const double magnitude = value < 0 ? -value : value;
    if (!(magnitude >= 1e-4 && magnitude < 1e6) || kRoom - 1 - used_ < 16) return false;
    const float single = static_cast<float>(magnitude);
    if (static_cast<double>(single) != magnitude) return false;
    // magnitude = mantissa * 2^-shift exactly, 3 <= shift <= 37.
    std::uint32_t bits;
    std::memcpy(&bits, &single, sizeof bits);
    const std::uint64_t mantissa = (bits & 0x7fffffu) | 0x800000u;
    const int shift = 150 - static_cast<int>((bits >> 23) & 0xffu);
    // The decimal exponent: none of these powers has a float between it and
    // its nearest double, so the comparisons are exact for floats.
    static constexpr double kPowers[] = {1e-3, 1e-2, 1e-1, 1, 1e1, 1e2, 1e3, 1e4, 1e5};
    int exponent = -4;
    while (exponent < 5 && magnitude >= kPowers[exponent + 4]) ++exponent;
    // Six digits, rounded to nearest with ties to even as printf rounds:
    // magnitude * 10^(5 - exponent) is below 2^54, so the product is exact.
    static constexpr std::uint64_t kTens[] = {1,      10,      100,      1000,      10000,
                                              100000, 1000000, 10000000, 100000000, 1000000000};
    const std::uint64_t scaled = mantissa * kTens[5 - exponent];
    std::uint64_t digits = scaled >> shift;
    const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (digits & 1) != 0)) ++digits;
    if (digits == 1000000) {
      digits = 100000;
      if (++exponent == 6) return false;  // the exponent form
    }
    char six[6];
    for (int k = 5; k >= 0; --k, digits /= 10) six[k] = static_cast<char>('0' + digits % 10);
    int last = 5;  // trailing zeros of the fraction are left out
    while (last > exponent && last > 0 && six[last] == '0') --last;
    if (value < 0) text_[used_++] = '-';
    if (exponent < 0) {
      text_[used_++] = '0';
      text_[used_++] = '.';
      for (int k = exponent + 1; k < 0; ++k) text_[used_++] = '0';
      for (int k = 0; k <= last; ++k) text_[used_++] = six[k];
    } else {
      for (int k = 0; k <= last; ++k) {
        if (k == exponent + 1) text_[used_++] = '.';
        text_[used_++] = six[k];
      }
    }
    return true;
  }

  char text_[kRoom];
  std::size_t used_ = 0;
};

#endif
