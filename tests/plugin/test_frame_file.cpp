// Frame files (.fra) read into animation tracks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Animation.h"
#include "PluginTestSupport.h"

namespace {

// One record: the ids, then a rotation-free placement moved by x.
std::string rec(const std::vector<int>& ids, const std::string& x) {
  // For example, rec({5, 7}, "3") gives "Part: 2 (5 7) 1 0 0 0 1 0 0 0 1 3 0 0" and a newline; the
  // count is always the vector's size, so every record it builds is well formed.
  std::string out = "Part: " + std::to_string(ids.size()) + " (";
  // The ids are separated by single blanks, with none after the opening parenthesis or before the
  // closing one.
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? " " : "") + std::to_string(ids[i]);
  // The nine numbers are an identity rotation and the last three a translation of (x, 0, 0), so x
  // lands at index 12 of the track's matrix, which is what keys() reads back.
  return out + ") 1 0 0 0 1 0 0 0 1 " + x + " 0 0\n";
}

// The tracks by their ids, each key given by its x translation.
using Keys = std::map<std::vector<int>, std::vector<double>>;

// read() hands a stream holding the given text to the plug-in's reader, and keys() reduces the
// tracks it leaves to their x translations, so each case compares plain numbers.
class FrameFileTest : public PluginSceneTest {
 protected:
  // position lets a test hand the reader a stream that is not at its start; 0 seeks back to the
  // first byte.
  void read(const std::string& text, long position = 0) {
    // In the test's folder: Windows' tmpfile() writes to the drive's root.
    std::FILE* file = std::fopen((dir_.path() / "frames.fra").string().c_str(), "w+b");
    ASSERT_NE(file, nullptr);
    std::fputs(text.c_str(), file);
    // fputs leaves the stream at the end of the text; the seek sets the position the reader starts
    // from.
    std::fseek(file, position, SEEK_SET);
    // The test closes the stream after the call, so the reader only reads from it.
    plugin->read_fra_file(file);
    std::fclose(file);
  }
  // Each matrix in a track gives one key: its x translation, index 12 in the layout that rec
  // writes.
  Keys keys() const {
    Keys out;
    for (const auto& [path, track] : plugin->animationTracks) {
      std::vector<int> ids(path.ids, path.ids + path.id_count);
      // Paths read from a frame file carry ids only, never an owning model.
      EXPECT_EQ(path.owner, nullptr);
      for (const auto& m : track) out[ids].push_back(m[12]);
    }
    return out;
  }
};

// The header every case shares: four parts, three frames.
const std::string kHead = "parts: 4\nframes: 3\n";

// A full record before and after each broken one: nothing of the broken
// record reaches the track.
std::string around(const std::string& broken) {
  // A good record at x 1 before the broken text and one at x 2 after it: a case passes only when
  // the track is exactly {1, 2}, with nothing of the broken record and no lost neighbour. The
  // newline ends a broken text that has none.
  return kHead + "MaFrame 1\n" + rec({5}, "1") + broken + "\n" + rec({5}, "2");
}

// As these cases expect, records before the first marker are dropped, a component whose keys all
// equal the first (minus zero included) gets no track, and NaN, unequal to itself, counts as
// movement.
TEST_F(FrameFileTest, TextsToTracks) {
  const std::string x255(255, 'x');
  const struct {
    const char* what;
    std::string text;
    int frameCount;
    Keys keys;
  } cases[] = {
      {"three frames",
       kHead + rec({9}, "5") + "MaFrame 1\n" + rec({5}, "0") + rec({5, 7}, "0") +
           rec({5, 7, 9}, "0") + rec({8}, "4") + rec({9}, "7") + "MaFrame 2\n" + rec({5}, "1") +
           rec({5, 7}, "-1") + rec({5, 7, 9}, "0") + rec({8}, "4") + "MaFrame 3\n" + rec({5}, "2") +
           rec({5, 7}, "-2") + rec({5, 7, 9}, "0.5") + rec({8}, "4"),
       3,
       {{{5}, {0, 1, 2}}, {{5, 7}, {0, -1, -2}}, {{5, 7, 9}, {0, 0, 0.5}}}},
      {"ids of all forms",
       kHead + "MaFrame 7 Part: 1(5)1 0 0 0 1 0 0 0 1 1 0 0\n" +
           "Part:\n3\n  ( -4\t6\n-8) 1 0 0 0 1 0 0 0 1 1 0 0\n" + rec({5}, "2") +
           rec({-4, 6, -8}, "+2.5e0"),
       2,
       {{{5}, {1, 2}}, {{-4, 6, -8}, {1, 2.5}}}},
      {"minus zero equals zero", kHead + "MaFrame 1\n" + rec({5}, "0") + rec({5}, "-0.0"), 2, {}},
      {"not a number moves", kHead + "MaFrame 1\n" + rec({5}, "nan"), 1, {{{5}, {NAN}}}},
      {"count 0", around(rec({}, "9")), 2, {{{5}, {1, 2}}}},
      {"count 26", around(rec(std::vector<int>(26, 5), "9")), 2, {{{5}, {1, 2}}}},
      {"count 25",
       around(rec(std::vector<int>(25, 3), "9") + rec(std::vector<int>(25, 3), "8")),
       2,
       {{{5}, {1, 2}}, {std::vector<int>(25, 3), {9, 8}}}},
      {"count -1", around("Part: -1 (5) 1 0 0 0 1 0 0 0 1 9 0 0"), 2, {{{5}, {1, 2}}}},
      {"count not a number", around("Part: x (5) 1 0 0 0 1 0 0 0 1 9 0 0"), 2, {{{5}, {1, 2}}}},
      {"count beyond the int range",
       around("Part: 4294967297 (5) 1 0 0 0 1 0 0 0 1 9 0 0"),
       2,
       {{{5}, {1, 2}}}},
      {"id beyond the int range",
       around("Part: 1 (4294967301) 1 0 0 0 1 0 0 0 1 9 0 0"),
       2,
       {{{5}, {1, 2}}}},
      {"id not a number", around("Part: 1 (a) 1 0 0 0 1 0 0 0 1 9 0 0"), 2, {{{5}, {1, 2}}}},
      {"fewer ids", around("Part: 2 (5) 1 0 0 0 1 0 0 0 1 9 0 0"), 2, {{{5}, {1, 2}}}},
      {"no opening parenthesis", around("Part: 1 5) 1 0 0 0 1 0 0 0 1 9 0 0"), 2, {{{5}, {1, 2}}}},
      {"blank before closing", around("Part: 1 (5 ) 1 0 0 0 1 0 0 0 1 9 0 0"), 2, {{{5}, {1, 2}}}},
      {"number not a number", around("Part: 1 (5) 1 0 0 0 1 0 0 x 1 9 0 0"), 2, {{{5}, {1, 2}}}},
      {"eleven numbers", around("Part: 1 (5) 1 0 0 0 1 0 0 0 1 9 0"), 2, {{{5}, {1, 2}}}},
      {"end of file inside a record",
       around("") + "Part: 1 (5) 1 0 0 0 1 0 0 0 1 9",
       2,
       {{{5}, {1, 2}}}},
      {"end of file after the count", around("") + "Part: 1", 2, {{{5}, {1, 2}}}},
      {"largest ids and frame count",
       "parts: 1 frames: +2147483647 MaFrame 1\n" + rec({-2147483647 - 1, 2147483647}, "1") +
           rec({-2147483647 - 1, 2147483647}, "2"),
       2,
       {{{-2147483647 - 1, 2147483647}, {1, 2}}}},
      {"frames without a number",
       "parts: 1 frames: many MaFrame 1\n" + rec({5}, "1") + rec({5}, "2"),
       0,
       {{{5}, {1, 2}}}},
      {"no parts header", "frames: 3 MaFrame 1\n" + rec({5}, "1") + rec({5}, "2"), 0, {}},
      {"no frames header", "parts: 3 MaFrame 1\n" + rec({5}, "1") + rec({5}, "2"), 0, {}},
      {"no frame marker", kHead + rec({5}, "1") + rec({5}, "2"), 0, {}},
      {"markers are case-sensitive", kHead + "maframe 1\n" + rec({5}, "1") + rec({5}, "2"), 0, {}},
      {"markers stand alone",
       kHead + "MaFrame1\n" + rec({5}, "1") + rec({5}, "2") +
           "xPart: 1 (5) 1 0 0 0 1 0 0 0 1 3 0 0",
       0,
       {}},
      {"a 255-character token ends before the marker",
       kHead + x255 + "MaFrame 1\n" + rec({5}, "1") + rec({5}, "2"),
       2,
       {{{5}, {1, 2}}}},
      {"a 254-character token takes the marker's first letter",
       kHead + x255.substr(1) + "MaFrame 1\n" + rec({5}, "1") + rec({5}, "2"),
       0,
       {}},
  };
  for (const auto& c : cases) {
    // -5 is a count no reading can produce, so each case's expected count has to come from this
    // reading and not from the case before it.
    plugin->frameCount = -5;
    read(c.text);
    EXPECT_EQ(plugin->frameCount, c.frameCount) << c.what;
    const Keys actual = keys();
    // The size is checked apart from the lookups below, so an extra track fails even when every
    // expected one is found.
    EXPECT_EQ(actual.size(), c.keys.size()) << c.what;
    for (const auto& [ids, expected] : c.keys) {
      const auto found = actual.find(ids);
      if (found == actual.end()) {
        ADD_FAILURE() << c.what << ": no track of " << ids.size() << " ids";
        continue;
      }
      EXPECT_EQ(found->second.size(), expected.size()) << c.what;
      if (found->second.size() != expected.size()) continue;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        // EXPECT_EQ never holds for NaN, so a NaN key is matched by kind.
        if (std::isnan(expected[i])) {
          EXPECT_TRUE(std::isnan(found->second[i])) << c.what;
        } else {
          EXPECT_EQ(found->second[i], expected[i]) << c.what << ", key " << i;
        }
      }
    }
  }
}

// The twelve numbers fill the first three columns row by row, with 0 at indices 3, 7 and 11 and 1
// at 15; 0.1 and 0.3 come back as floats widened to double, while -3.25 and 1e3 are exact in
// float.
TEST_F(FrameFileTest, NumbersFillThreeColumnsRowByRowAsFloats) {
  read(kHead + "MaFrame 1\nPart: 2 (5 7) 1 2 3 4 5 6 7 8 9 10 11 12\n" +
       "Part: 2 (5 7) 0.1 0 0 0 1 0 0 0 1 -3.25 1e3 0.3\n");
  ASSERT_EQ(plugin->animationTracks.size(), 1u);
  const AnimationTrack& track = plugin->animationTracks.begin()->second;
  ASSERT_EQ(track.size(), 2u);
  // The first record's 1 2 3 is row 0; its 10 11 12 is the translation row at indices 12 to 14.
  const std::array<double, 16> first = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1};
  EXPECT_EQ(track.front(), first);
  const std::array<double, 16> second = {0.1f, 0, 0, 0, 0,     1,   0,    0,
                                         0,    0, 1, 0, -3.25, 1e3, 0.3f, 1};
  EXPECT_EQ(track.back(), second);
}

// A second reading leaves only its own tracks, whatever the stream's
// position was.
TEST_F(FrameFileTest, SecondReadingReplacesTheFirst) {
  read(kHead + "MaFrame 1\n" + rec({5}, "1") + rec({5}, "2") + rec({6}, "1") + rec({6}, "2"));
  ASSERT_EQ(keys().size(), 2u);
  EXPECT_EQ(plugin->frameCount, 2);
  const std::string second = "parts: 1\nframes: 4\nMaFrame 1\n" + rec({6, 1}, "3") +
                             rec({6, 1}, "4") + rec({6, 1}, "5") + rec({6, 1}, "6");
  // The stream starts at the end of the text, yet all four keys are expected, so the reader has to
  // take the file from its start.
  read(second, static_cast<long>(second.size()));
  EXPECT_EQ(plugin->frameCount, 4);
  EXPECT_EQ(keys(), (Keys{{{6, 1}, {3, 4, 5, 6}}}));
}

// The header's frame count is held between 0 and the most keys read for one
// component, so that a short file cannot make every moving component write
// billions of time stamps; a header that agrees with the records, or asks for
// fewer frames than they hold, is taken as it stands.
TEST_F(FrameFileTest, FrameCountIsHeldToTheKeysRead) {
  // Three frames; component 6 moves in the first two only, 8 stands still.
  const std::string records = "MaFrame 1\n" + rec({5}, "1") + rec({6}, "1") + rec({8}, "0") +
                              "MaFrame 2\n" + rec({5}, "2") + rec({6}, "2") + rec({8}, "0") +
                              "MaFrame 3\n" + rec({5}, "3") + rec({8}, "0");
  // before is the count held ahead of the reading; where the header has no number ("many"), that
  // count is held between 0 and 3, the most keys any component has: 100 gives 3, 1 stays 1, -4
  // gives 0.
  const struct {
    const char* frames;
    int before;
    int frameCount;
  } cases[] = {
      {"2000000000", 0, 3}, {"2147483647", 0, 3}, {"-5", 7, 0}, {"-2147483648", 7, 0},
      {"3", 0, 3},          {"2", 0, 2},          {"0", 7, 0},  {"many", 100, 3},
      {"many", 1, 1},       {"many", -4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.frames) + " after " + std::to_string(c.before));
    plugin->frameCount = c.before;
    read(std::string("parts: 3\nframes: ") + c.frames + "\n" + records);
    EXPECT_EQ(plugin->frameCount, c.frameCount);
    EXPECT_EQ(keys(), (Keys{{{5}, {1, 2, 3}}, {{6}, {1, 2}}}));
  }
  // Without records nothing can be played.
  plugin->frameCount = 25;
  // A header without records and an empty file both leave 0.
  read("parts: 1\nframes: 25\nMaFrame 1\n");
  EXPECT_EQ(plugin->frameCount, 0);
  plugin->frameCount = 25;
  read("");
  EXPECT_EQ(plugin->frameCount, 0);
}

// A file of a few lines that asks for two billion frames: the block has as many
// time stamps as keys, and the duration follows.
TEST_F(FrameFileTest, AHugeHeaderWritesOnlyTheFramesRead) {
  // Two billion frames are asked for, but two keys give two time stamps, 0 and 40, and a duration
  // of 0.08.
  const std::string text =
      "parts: 1\nframes: 2000000000\nMaFrame 1\n" + rec({5}, "1") + "MaFrame 2\n" + rec({5}, "2");
  read(text);
  ASSERT_EQ(plugin->frameCount, 2);
  ProAsmcomppath path{};
  path.ids[0] = 5;
  path.id_count = 1;
  // begin_scene and finish_scene bracket the write; finish_scene returns the scene read back as
  // statements.
  begin_scene();
  plugin->write_animation(path, path, "P");
  const scenefile::Statement root = finish_scene();
  const scenefile::Statement* block = root.find("animation", "P");
  ASSERT_NE(block, nullptr);
  const scenefile::Statement* duration = block->param("duration");
  ASSERT_NE(duration, nullptr);
  EXPECT_NEAR(duration->value.number(0), 0.08, 1e-6);
  const scenefile::Statement* stamps = block->param("timestamps");
  ASSERT_NE(stamps, nullptr);
  std::vector<std::int32_t> times;
  // The stamps are gathered over every chunk, so the check does not depend on how the writer
  // splits them.
  for (const scenefile::Chunk& chunk : stamps->value.chunks) {
    for (std::int32_t t : chunk.ints()) times.push_back(t);
  }
  EXPECT_EQ(times, (std::vector<std::int32_t>{0, 40}));
}

// The sample frame file beside the example sessions: the wheels of both
// axles turn and the pallet rises; the body stands still.
TEST_F(FrameFileTest, SampleMechanism) {
  // ORV_EXAMPLES names the folder of the example sessions; the file is read as the plug-in would
  // read it, from an open stream.
  std::FILE* file = std::fopen(ORV_EXAMPLES "/mechanism.fra", "r");
  ASSERT_NE(file, nullptr);
  plugin->read_fra_file(file);
  std::fclose(file);
  EXPECT_EQ(plugin->frameCount, 25);
  std::vector<std::vector<int>> ids;
  for (const auto& [path, track] : plugin->animationTracks) {
    ids.emplace_back(path.ids, path.ids + path.id_count);
    EXPECT_EQ(track.size(), 25u);
  }
  // The map's order puts {30} first, so begin() below is the pallet.
  EXPECT_EQ(ids, (std::vector<std::vector<int>>{{30}, {20, 6}, {20, 7}, {21, 6}, {21, 7}}));
  const AnimationTrack& pallet = plugin->animationTracks.begin()->second;
  // Index 14 is the z translation: the pallet rises from 60 to 120 over the 25 frames.
  EXPECT_EQ(pallet.front()[14], 60.0);
  EXPECT_EQ(pallet.back()[14], 120.0);
}

}  // namespace
