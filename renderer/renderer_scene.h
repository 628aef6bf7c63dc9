// The renderer stand-in's scene: the models that live streams brought in.
#ifndef ORV_RENDERER_SCENE_H
#define ORV_RENDERER_SCENE_H

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "scene_reader.h"

namespace orvrender {

// The models of one live stream, read while the stream arrives. A model is a
// top-level group that carries the flag 0x8000; only groups that arrived
// whole count, so a stream dropped in the middle brings what was complete.
class StreamModels {
 public:
  void feed(const char* data, std::size_t size);
  // The stream ended: the names of its models, in order of arrival.
  std::vector<std::string> finish();

 private:
  void take();

  scenefile::StreamReader reader;
  std::vector<std::string> models;
  bool failed = false;  // malformed input: nothing after it is read
};

class SceneModels {
 public:
  // A model that is already there is replaced, keeping its place. Linear in
  // the number of models.
  void keep(const std::vector<std::string>& names);
  // <scene><modelsets><modelset modelset="active"><model name=".."/>...
  // Made again only after the models changed.
  const std::string& xml() const;

 private:
  std::vector<std::string> names;         // in order of arrival
  std::unordered_set<std::string> known;  // the same, to look up
  mutable std::string described;          // xml(), while fresh
  mutable bool fresh = false;
};

}  // namespace orvrender

#endif
