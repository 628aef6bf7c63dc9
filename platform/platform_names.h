// Names of the files written beside their targets, the same on every
// platform.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

namespace platform {
namespace names {

// Digits of a number in base 36: short names for the written files.
template <typename String>
String base36(unsigned long value) {
  String digits;
  do {
    digits.insert(digits.begin(), static_cast<typename String::value_type>(
                                      "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36]));
    value /= 36;
  } while (value != 0);
  return digits;
}

// Shortest name length every file system offers.
constexpr std::size_t shortest_name_max = 14;

// "." + the start of base + "." + token, no longer than base (or the
// shortest name length): it fits where base fits. The start is cut at a
// character, not inside one: continues(unit) tells a unit that continues
// the character before it.
template <typename String, typename Continues>
String name_beside(const String& base, const String& token, Continues continues) {
  const std::size_t room = std::max(base.size(), shortest_name_max);
  std::size_t keep = room > token.size() + 2 ? room - token.size() - 2 : 0;
  keep = std::min(keep, base.size());
  while (keep > 0 && keep < base.size() && continues(base[keep])) --keep;
  const String dot(1, static_cast<typename String::value_type>('.'));
  return dot + base.substr(0, keep) + dot + token;
}

}  // namespace names
}  // namespace platform
