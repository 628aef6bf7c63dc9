// The renderer stand-in's scene: the models that live streams brought in.
#ifndef ORV_RENDERER_SCENE_H
#define ORV_RENDERER_SCENE_H

#include <cstddef>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "scene_reader.h"

namespace orvrender {

// The models of one live stream, read while the stream arrives. A model is a
// top-level group whose first "flags" statement carries the flag 0x8000. Of
// a group only its first line and its "flags" line are read; everything else
// in it (arrays of any size) is passed over, so the stream's memory is the
// names of its models and the line being read, not its bytes.
class StreamModels {
 public:
  // Reads the next bytes of the stream. False, and nothing more is read,
  // when it would hold more than limit bytes.
  bool feed(const char* data, std::size_t size,
            std::size_t limit = std::numeric_limits<std::size_t>::max());
  // The stream ended whole: the names of its models, in order of arrival. An
  // unfinished last statement brings none.
  std::vector<std::string> finish();
  // The memory it holds, about: the names so far and the line being read.
  std::size_t held() const;

 private:
  enum class Reading { nothing, head, flags };
  bool take(unsigned char c, std::size_t limit);
  void line_read();

  scenefile::Scanner scanner;
  Reading reading = Reading::nothing;
  std::string line;      // the first line of a statement, or a "flags" line of a group
  bool group = false;    // the statement is a top-level group
  bool decided = false;  // its first "flags" statement was read
  bool model = false;    // ... and carries the model flag
  std::string name;      // of the group
  std::vector<std::string> models;
  std::size_t names_bytes = 0;
  bool full = false;  // past its limit: reads nothing more
};

class SceneModels {
 public:
  // A model that is already there is replaced, keeping its place. Linear in
  // the number of models.
  void keep(std::vector<std::string> names);
  // <scene><modelsets><modelset modelset="active"><model name=".."/>...
  // Made again only after the models changed.
  const std::string& xml() const;

 private:
  std::deque<std::string> names;               // in order of arrival; never moved
  std::unordered_set<std::string_view> known;  // the same, to look up
  mutable std::string described;               // xml(), while fresh
  mutable bool fresh = false;
};

}  // namespace orvrender

#endif
