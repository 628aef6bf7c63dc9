#include "FrameFile.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

namespace {

// Tokens are runs of up to 255 non-blank characters; a longer run gives
// several tokens.
constexpr int kTokenChars = 255;

struct TokenReader {
  std::FILE* file;
  char token[kTokenChars + 1];

  // False at the end of the file.
  bool next() { return std::fscanf(file, "%255s", token) == 1; }
  bool is(const char* text) const { return std::strcmp(token, text) == 0; }
  // Reads tokens up to and including one equal to text; false at the end.
  bool find(const char* text) {
    while (next()) {
      if (is(text)) return true;
    }
    return false;
  }
};

// A decimal int as "%d" reads it: white space, an optional sign, digits. A
// number beyond the int range does not read (rather than wrapping round to
// another component's id).
bool read_int(std::FILE* file, int& value) {
  int c = std::getc(file);
  while (c != EOF && std::isspace(c)) c = std::getc(file);
  const bool negative = c == '-';
  if (c == '-' || c == '+') c = std::getc(file);
  if (c == EOF || !std::isdigit(c)) {
    if (c != EOF) std::ungetc(c, file);
    return false;
  }
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  long long magnitude = 0;
  bool fits = true;
  for (; c != EOF && std::isdigit(c); c = std::getc(file)) {
    if (fits) magnitude = magnitude * 10 + (c - '0');
    fits = fits && magnitude <= limit;
  }
  if (c != EOF) std::ungetc(c, file);
  if (!fits) return false;
  value = static_cast<int>(negative ? -magnitude : magnitude);
  return true;
}

// True when the literal text (after optional white space when it starts
// with a blank) was matched.
bool read_literal(std::FILE* file, const char* format) {
  int end = -1;
  const int result = std::fscanf(file, format, &end);
  return result != EOF && end >= 0;
}

// The rest of a record after "Part:": the count, the ids in parentheses and
// the 12 numbers. False, with nothing kept, when any of it does not read.
bool read_record(std::FILE* file, ProAsmcomppath& path, std::array<double, 16>& matrix) {
  int count = 0;
  if (!read_int(file, count) || count < 1 || count > PRO_MAX_ASSEM_LEVEL) return false;
  path = ProAsmcomppath{};
  path.id_count = count;
  if (!read_literal(file, " (%n")) return false;
  for (int i = 0; i < count; ++i) {
    if (!read_int(file, path.ids[i])) return false;
  }
  // The closing parenthesis follows the last id directly.
  if (!read_literal(file, ")%n")) return false;
  // Rows 0 to 2 the rotation, row 3 the translation; the fourth column is
  // not in the file.
  for (int k = 0; k < 12; ++k) {
    float value = 0.0f;
    if (std::fscanf(file, "%f", &value) != 1) return false;
    matrix[4 * (k / 3) + k % 3] = value;
  }
  matrix[3] = matrix[7] = matrix[11] = 0.0;
  matrix[15] = 1.0;
  return true;
}

// True when every key equals the first, element by element; an element that
// is not a number equals nothing, so a track holding one always moves.
bool stands_still(const std::list<std::array<double, 16>>& track) {
  const std::array<double, 16>& first = track.front();
  for (const std::array<double, 16>& key : track) {
    for (int i = 0; i < 16; ++i) {
      if (!(key[i] == first[i])) return false;
    }
  }
  return true;
}

}  // namespace

void read_frame_file(std::FILE* file, FrameTracks& tracks, int& frameCount) {
  tracks.clear();
  std::rewind(file);
  TokenReader reader{file, {}};
  int ignored = 0;
  if (reader.find("parts:")) {
    read_int(file, ignored);
    if (reader.find("frames:")) {
      int frames = 0;
      if (read_int(file, frames)) frameCount = frames;
      // Records before the first frame marker are not read; later markers
      // are passed over like any other token.
      if (reader.find("MaFrame")) {
        read_int(file, ignored);
        while (reader.next()) {
          if (!reader.is("Part:")) continue;
          ProAsmcomppath path{};
          std::array<double, 16> matrix{};
          if (read_record(file, path, matrix)) tracks[path].push_back(matrix);
        }
      }
    }
  }
  // The header cannot promise more frames than the records hold: every
  // moving component writes frameCount time stamps.
  std::size_t framesRead = 0;
  for (const auto& track : tracks) framesRead = std::max(framesRead, track.second.size());
  if (frameCount < 0) frameCount = 0;
  if (static_cast<std::size_t>(frameCount) > framesRead) frameCount = static_cast<int>(framesRead);
  for (auto it = tracks.begin(); it != tracks.end();) {
    if (stands_still(it->second)) {
      it = tracks.erase(it);
    } else {
      ++it;
    }
  }
}
