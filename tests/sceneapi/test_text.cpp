// Numbers put together without the printf family read as printf writes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "orvScene_text.h"

namespace {

// Renders the value through TextPiece::add_g and copies exactly size() bytes from data(), so the
// result does not depend on the piece holding a terminating NUL.
std::string General(double value) {
  TextPiece piece;
  piece.add_g(value);
  return std::string(piece.data(), piece.size());
}

// The reference form: snprintf with "%g" gives six significant digits and switches to exponent
// form when the exponent is below -4 or at least 6. The longest such result, for example
// -1.79769e+308, fits easily in 64 bytes.
std::string Printf(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The values sit where %g changes form or where rounding carries into a new digit. 999999.5 rounds
// up to 1e+06, 0.0001 stays in fixed form, and 1e-5f goes to exponent form. Each float literal
// enters as its exact double value, so 0.1f only prints as 0.1 after rounding to six digits.
TEST(TextPieceGeneral, EdgesOfTheFixedFormAsPrintf) {
  const double values[] = {0,
                           -0.0,
                           1,
                           -1,
                           0.5,
                           0.1f,
                           0.25f,
                           1.0f / 3,
                           2.0f / 3,
                           123456,
                           1234567,
                           999999,
                           999999.5,
                           999999.4f,
                           99999.95f,
                           99999.94f,
                           100000.5,
                           100001.5,
                           0.0001,
                           1e-4f,
                           0.000099999f,
                           0.00009999995,
                           0.000123456789f,
                           9.999995f,
                           9.999994f,
                           1e-5f,
                           1e6,
                           1e6f,
                           65504,
                           16777216,
                           0.596078f,
                           1.5e-3f,
                           std::numeric_limits<float>::min(),
                           std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::denorm_min(),
                           0.1,
                           1.0 / 3,
                           3.4e38,
                           1e300};
  // Each value is checked with both signs, so -0.0 is also checked as 0.0, and every other case
  // also checks the leading minus on both sides.
  for (double value : values) {
    EXPECT_EQ(General(value), Printf(value)) << value;
    EXPECT_EQ(General(-value), Printf(-value)) << -value;
  }
}

// Every 7919th float from below 1e-5 to beyond 1e7, both signs.
TEST(TextPieceGeneral, SpreadOfFloatsAsPrintf) {
  // Positive floats order the same way as their bit patterns read as unsigned integers. Stepping
  // the pattern from that of 1e-5f up to that of 1e7f therefore visits floats in ascending order,
  // and the step of 7919 keeps the walk to some tens of thousands of values.
  const float low = 1e-5f, high = 1e7f;
  std::uint32_t from, to;
  std::memcpy(&from, &low, sizeof from);
  std::memcpy(&to, &high, sizeof to);
  int differing = 0;
  // The loop stops after ten mismatches, so a broken formatter reports a handful of values rather
  // than thousands of failures.
  for (std::uint32_t bits = from; bits < to && differing < 10; bits += 7919) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    const double v = value;
    if (General(v) != Printf(v) || General(-v) != Printf(-v)) {
      ++differing;
      ADD_FAILURE() << "differs for " << Printf(v);
    }
  }
  EXPECT_EQ(differing, 0);
}

}  // namespace
