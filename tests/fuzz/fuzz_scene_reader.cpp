// libFuzzer target of the scene reader: no input may crash it or make it read
// outside its input, and a stream fed in pieces must give the same statements
// as the whole buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <vector>

#include "scene_reader.h"

namespace {

// Reads every numeric form the tree holds, so that chunk decoding runs too.
void touch(const scenefile::Statement& s);

void touch(const scenefile::Value& v) {
  try {
    (void)v.floats();
  } catch (const std::domain_error&) {
  }
  try {
    (void)v.ints();
  } catch (const std::domain_error&) {
  }
  try {
    (void)v.doubles();
  } catch (const std::domain_error&) {
  }
  for (const scenefile::Value& inner : v.shaders) touch(inner);
  for (const scenefile::Statement& s : v.body) touch(s);
}

void touch(const scenefile::Statement& s) {
  touch(s.value);
  (void)s.flags();
  for (const scenefile::Statement& c : s.children) touch(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<scenefile::Statement> whole;
  try {
    whole = scenefile::read(data, size);
    touch(*whole);
  } catch (const scenefile::ParseError&) {
  }

  // Piece sizes come from the input itself, so that splits vary.
  scenefile::StreamReader reader;
  std::vector<scenefile::Statement> streamed;
  bool failed = false;
  try {
    scenefile::Statement s;
    std::size_t k = 0;
    while (k < size) {
      std::size_t piece = 1 + data[k] % 17;
      if (piece > size - k) piece = size - k;
      reader.feed(data + k, piece);
      k += piece;
      while (reader.next(s)) streamed.push_back(std::move(s));
    }
    reader.finish();
    while (reader.next(s)) streamed.push_back(std::move(s));
  } catch (const scenefile::ParseError&) {
    failed = true;
  }
  if (whole.has_value() == failed) std::abort();
  if (whole && streamed != whole->children) std::abort();
  return 0;
}
