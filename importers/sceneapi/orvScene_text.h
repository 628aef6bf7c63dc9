// A short text put together from literals and numbers without the printf
// family: numbers come out as "%g" and "%d"/"%u" would write them.
#ifndef ORV_SCENE_TEXT_H
#define ORV_SCENE_TEXT_H

#include <charconv>
#include <cstddef>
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
  char text_[kRoom];
  std::size_t used_ = 0;
};

#endif
