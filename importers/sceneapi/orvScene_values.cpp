// Value texts and binary array chunks of the scene-file writer.
#include <cmath>
#include <cstring>

#include "orvScene_api_file.h"
#include "orvScene_text.h"

namespace {

// The largest finite float; single values at or beyond it are written as -1.
const double kFloatLimit = 3.4028234663852886e38;

// Maps NaN, either infinity and any value whose magnitude reaches the largest finite float to -1,
// so a written single value always fits a float; for example 4e38 or -inf give -1, while 3e38
// passes unchanged.
double limited(double value) {
  if (std::isnan(value) || !(value > -kFloatLimit && value < kFloatLimit)) return -1;
  return value;
}

// Rounds a double to the nearest float and back, so a matrix entry is formatted at float
// precision; 0.1 becomes 0.100000001490116..., which six significant digits still write as 0.1.
double as_float(double value) { return static_cast<double>(static_cast<float>(value)); }

}  // namespace

// Layout: three fixed marker bytes, the kind letter, then the value count in four bytes, least
// significant first; 300 values give 0x2c 0x01 0x00 0x00 after the kind.
void orvScene_api_file::chunk_header(char kind, uint32_t values, unsigned char header[8]) {
  header[0] = 0x01;
  header[1] = 0x02;
  header[2] = 0x03;
  header[3] = static_cast<unsigned char>(kind);
  for (int i = 0; i < 4; ++i)
    header[4 + i] = static_cast<unsigned char>((values >> (8 * i)) & 0xff);
}

// A negative count or missing data is taken as an empty array rather than
// read from.
size_t orvScene_api_file::element_count(const ParamArray* array) {
  return (array->data && array->count > 0) ? static_cast<size_t>(array->count) : 0;
}

// Reports the binary chunk letter for an element type, with how many values each element holds and
// their byte width through the out parameters: a float triple is three 4-byte values, 'r' one
// 8-byte double, every other known kind one 4-byte value. Returning 0 tells write_array to fall
// back to text.
char orvScene_api_file::chunk_kind(int type, size_t& per_element, size_t& width) {
  per_element = 1;
  width = 4;
  switch (type) {
    case PARAM_FLOAT3:
      per_element = 3;
      return 'c';
    case PARAM_FLOAT:
      return 'f';
    case PARAM_DOUBLE:
      width = 8;
      return 'r';
    case PARAM_INT:
    case PARAM_INT_B:
      return 'i';
    default:
      return 0;
  }
}

// With no file open nothing is written, not even the header.
void orvScene_api_file::write_chunk(char kind, uint32_t values, const void* data, size_t bytes) {
  if (!file) return;
  unsigned char header[8];
  chunk_header(kind, values, header);
  write_bytes(header, 8);
  write_counted(data, bytes);
}

// write_bytes takes an int count; very large arrays go out in parts.
void orvScene_api_file::write_counted(const void* data, size_t bytes) {
  const char* next = static_cast<const char*>(data);
  // 2^30 bytes fits an int, so a 2.5 GiB array goes out as two full parts and one half-gigabyte
  // part.
  const size_t part_limit = 0x40000000;
  while (bytes > 0) {
    size_t part = bytes < part_limit ? bytes : part_limit;
    write_bytes(next, static_cast<int>(part));
    next += part;
    bytes -= part;
  }
}

// False means another writer must handle the value: arrays, strings, shader text and doubles that
// the fixed form cannot hold. A type with no value form returns true with the piece left empty.
bool orvScene_api_file::compose_value(TextPiece& piece, int type, const void* value) {
  if (type & PARAM_ARRAY) return false;
  const float* f = static_cast<const float*>(value);
  const double* d = static_cast<const double*>(value);
  const int* i = static_cast<const int*>(value);
  // Numbers are put together without the printf family; the text is the
  // same as "%g" and "%d" give.
  auto floats = [&](int count) {
    for (int k = 0; k < count; ++k) {
      if (k > 0) piece.add(' ');
      piece.add_g(static_cast<double>(f[k]));
    }
  };
  auto ints = [&](int count) {
    for (int k = 0; k < count; ++k) {
      if (k > 0) piece.add(' ');
      piece.add_integer(i[k]);
    }
  };
  switch (type) {
    case PARAM_FLOAT3:
      floats(3);
      break;
    case PARAM_FLOAT4:
    case PARAM_FLOAT4_B:
      floats(4);
      break;
    case PARAM_FLOAT:
      // Only the single float goes through limited; the float tuples above are formatted
      // unchanged.
      piece.add_g(limited(f[0]));
      break;
    case PARAM_DOUBLE:
      // Beyond this the fixed form is longer than a piece holds.
      if (!std::isfinite(d[0]) || !(std::fabs(d[0]) < 1e300)) return false;
      piece.add_fixed16(d[0]);
      break;
    case PARAM_DOUBLE3:
      // Formatted at double precision, so the six significant digits are the double's, not its
      // float's.
      piece.add_g(d[0]).add(' ').add_g(d[1]).add(' ').add_g(d[2]);
      break;
    case PARAM_INT:
    case PARAM_INT_B:
      ints(1);
      break;
    case PARAM_BOOL:
      // The single form is on/off, while the array form of a bool writes 1 or 0.
      piece.add(i[0] ? "on" : "off");
      break;
    case PARAM_MATRIX:
      for (int k = 0; k < 16; ++k) {
        if (k > 0) piece.add(' ');
        piece.add_g(as_float(d[k]));
      }
      break;
    case PARAM_FLOAT2:
      floats(2);
      break;
    case PARAM_INT2:
      ints(2);
      break;
    case PARAM_INT3:
      ints(3);
      break;
    case PARAM_INT4:
      ints(4);
      break;
    case PARAM_STRING:
    case PARAM_STRING_PTR:
    case PARAM_SHADER_TEXT:
      return false;
    default:
      break;  // no value form
  }
  return true;
}

// Arrays are handed off with their flag stripped; for any other value the switch below runs only
// when compose_value declines.
void orvScene_api_file::write_value(int type, const void* value) {
  if (!value) return;
  if (type & PARAM_ARRAY) {
    write_array(type & ~PARAM_ARRAY, static_cast<const ParamArray*>(value));
    return;
  }
  TextPiece piece;
  if (compose_value(piece, type, value)) {
    write_piece(piece);
    return;
  }
  switch (type) {
    case PARAM_DOUBLE:
      // Reached only for a non-finite double or one of magnitude at least 1e300.
      write_plain("%16.16f", *static_cast<const double*>(value));
      break;
    case PARAM_STRING:
    case PARAM_STRING_PTR:
      write_name(static_cast<const char*>(value), 0);
      break;
    case PARAM_SHADER_TEXT: {
      // Shader text is written at indent 2 whatever the current indent, which is restored
      // afterwards.
      int saved = indent;
      indent = 2;
      write_captured(static_cast<const ShaderText*>(value));
      indent = saved;
      break;
    }
    default:
      break;
  }
}

void orvScene_api_file::write_array(int type, const ParamArray* array) {
  // Any other element type writes nothing at all for an array.
  switch (type) {
    case PARAM_FLOAT3:
    case PARAM_FLOAT4:
    case PARAM_FLOAT:
    case PARAM_DOUBLE:
    case PARAM_DOUBLE3:
    case PARAM_INT:
    case PARAM_INT_B:
    case PARAM_BOOL:
    case PARAM_MATRIX:
    case PARAM_STRING:
    case PARAM_STRING_PTR:
      break;
    default:
      return;  // no array form, not even the brackets
  }
  const size_t count = element_count(array);
  write_plain("[ ");

  // Only the kinds chunk_kind knows go out binary; bool, matrix, string, float4 and double3 arrays
  // stay text even here. Ten float triples give 30 values and 120 data bytes.
  if (binary) {
    size_t per_element = 1, width = 4;
    const char kind = chunk_kind(type, per_element, width);
    if (kind) {
      const size_t values = per_element * count;
      write_chunk(kind, static_cast<uint32_t>(values), array->data, values * width);
      write_plain("] ");
      return;
    }
  }

  const float* f = static_cast<const float*>(array->data);
  const double* d = static_cast<const double*>(array->data);
  const int* n = static_cast<const int*>(array->data);
  // Each matrix takes its own indented line of 16 entries, with a comma after every matrix but the
  // last.
  if (type == PARAM_MATRIX) {
    for (size_t m = 0; m < count; ++m) {
      write_indented("%s", "");
      const double* e = d + 16 * m;
      for (int k = 0; k < 16; ++k) write_plain("%g ", e[k]);
      write_plain(m + 1 < count ? ",\n" : "\n");
    }
  } else if (type == PARAM_STRING || type == PARAM_STRING_PTR) {
    const char* const* texts = static_cast<const char* const*>(array->data);
    for (size_t k = 0; k < count; ++k) {
      write_name(texts[k], 0);
      write_plain(k + 1 < count ? "," : " ");
      if (k % 8 == 0 && k != 0) write_indented("%s", "");
      write_plain("\n");
    }
  } else {
    for (size_t k = 0; k < count; ++k) {
      const char* sep = k + 1 < count ? "," : " ";
      switch (type) {
        case PARAM_FLOAT3:
          write_plain("%g %g %g%s", f[3 * k], f[3 * k + 1], f[3 * k + 2], sep);
          break;
        case PARAM_FLOAT4:
          write_plain("%g %g %g %g%s", f[4 * k], f[4 * k + 1], f[4 * k + 2], f[4 * k + 3], sep);
          break;
        case PARAM_FLOAT:
          write_plain("%g%s", limited(f[k]), sep);
          break;
        case PARAM_DOUBLE:
          // Doubles in an array pass through limited too, so any beyond the float range read -1.
          write_plain("%16.16f%s", limited(d[k]), sep);
          break;
        case PARAM_DOUBLE3:
          write_plain("%g %g %g%s", d[3 * k], d[3 * k + 1], d[3 * k + 2], sep);
          break;
        case PARAM_INT:
        case PARAM_INT_B:
          write_plain("%d%s", n[k], sep);
          break;
        case PARAM_BOOL:
          write_plain("%d%s", n[k] ? 1 : 0, sep);
          break;
        default:
          break;
      }
      // The break falls after elements 8, 16, 24 and so on, so the first line holds nine elements
      // and each later line eight.
      if (k % 8 == 0 && k != 0) {
        write_plain("\n");
        write_indented("%s", "");
      }
    }
  }
  write_plain("] ");
}
