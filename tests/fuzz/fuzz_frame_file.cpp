// libFuzzer target of the frame-file reader: no input may crash it or make
// it read outside its buffers, and what it keeps is always well formed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FrameFile.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
  if (file == nullptr) return 0;
  FrameTracks tracks;
  int frameCount = 0;
  read_frame_file(file, tracks, frameCount);
  for (const auto& [path, track] : tracks) {
    check(path.owner == nullptr);
    check(path.id_count >= 1 && path.id_count <= PRO_MAX_ASSEM_LEVEL);
    check(!track.empty());
    for (const auto& m : track) {
      check(m[3] == 0.0 && m[7] == 0.0 && m[11] == 0.0 && m[15] == 1.0);
    }
  }
  // A second reading of the same stream gives the same tracks.
  FrameTracks again;
  int frameCountAgain = -1;
  read_frame_file(file, again, frameCountAgain);
  check(frameCountAgain == frameCount || (frameCountAgain == -1 && frameCount == 0));
  check(again.size() == tracks.size());
  std::fclose(file);
  return 0;
}
