// The renderer stand-in's scene: the models that live streams brought in.
#ifndef ORV_RENDERER_SCENE_H
#define ORV_RENDERER_SCENE_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "scene_reader.h"

namespace orvrender {

// Names one after another in one text, each found by where it ends: a name
// costs its bytes and one word, not an allocation of its own, so that what
// the names hold is known exactly before they hold it.
class NameList {
 public:
  std::size_t size() const { return ends.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t from = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text).substr(from, ends[i] - from);
  }
  // Adds a name, growing by at most budget bytes (less what it grew by);
  // false, and nothing added, when that is too little.
  bool add(std::string_view name, std::size_t& budget);
  bool add(std::string_view name) {
    std::size_t any = std::numeric_limits<std::size_t>::max();
    return add(name, any);
  }
  // The bytes it holds.
  std::size_t held() const { return text.capacity() + ends.capacity() * sizeof(std::size_t); }

 private:
  std::string text;
  std::vector<std::size_t> ends;
};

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
  // Whether the stream may end here: its last statement ended with its line
  // break. A stream cut off in the middle of a statement is not whole,
  // however its connection ended.
  bool may_end() const { return scanner.may_end(); }
  // The stream ended whole: the names of its models, in order of arrival. An
  // unfinished last statement brings none.
  NameList finish();
  // The memory it holds: the names so far and the line being read.
  std::size_t held() const;

 private:
  enum class Reading { nothing, head, flags };
  bool take(unsigned char c, std::size_t limit);
  bool read_into_line(const unsigned char* p, std::size_t n, std::size_t limit);
  void line_read();

  scenefile::Scanner scanner;
  Reading reading = Reading::nothing;
  std::string line;      // the first line of a statement, or a "flags" line of a group
  bool group = false;    // the statement is a top-level group
  bool decided = false;  // its first "flags" statement was read
  bool model = false;    // ... and carries the model flag
  std::string name;      // of the group
  NameList models;
  bool full = false;  // past its limit: reads nothing more
};

// The models of the scene, in order of arrival; they are only ever added,
// so the first n of them stay what they are.
class SceneModels {
 public:
  // A model that is already there is replaced, keeping its place. Linear in
  // the number of models.
  void keep(const NameList& incoming);
  void keep(const std::vector<std::string>& incoming);
  std::size_t size() const { return names.size(); }
  std::string_view operator[](std::size_t i) const { return names[i]; }
  // The whole description (see SceneDescription).
  std::string xml() const;

 private:
  void keep_one(std::string_view name);

  NameList names;
  // Open addressing: the place of a name, plus one, where its hash leads;
  // 0 where none is. At most half of them are taken. Four bytes a place:
  // a scene of more names is refused as one without memory.
  std::vector<std::uint32_t> slots;
};

// The description of the scene as it was when asked, made a piece at a time
// so that a reply of any length holds only a piece:
// <scene><modelsets><modelset modelset="active"><model name=".."/>... as
// TinyXML prints it.
class SceneDescription {
 public:
  explicit SceneDescription(const SceneModels& scene) : models(scene.size()) {}
  // Appends the next piece, of about `about` bytes, to out; false once all
  // of it was given.
  bool next(const SceneModels& scene, std::string& out, std::size_t about = 256 * 1024);

 private:
  // Writes the model's name from where it stands, until out reaches until.
  // True once the name is out.
  bool encode(std::string_view name, std::string& out, std::size_t until);

  std::size_t models;  // how many there were when asked
  std::size_t at = 0;  // the model being described
  enum class Stage { head, models, tail, done } stage = Stage::head;
  // Within the model's name, which may take many pieces: where it stands,
  // and its quote.
  std::size_t offset = 0;
  char quote = 0;
};

}  // namespace orvrender

#endif
