// The animation block of a component with a track.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Animation.h"
#include "PluginTestSupport.h"

namespace {

using host::Matrix;

// What the scene file holds of one animation block.
struct Block {
  // Fields stay empty when the block lacks the parameter.
  std::string type, name;
  std::vector<std::string> order;  // parameter names in order
  std::vector<double> startTime, duration;
  std::string folder;
  std::vector<double> matrices;  // 16 numbers per key
  std::vector<double> timestamps;
};

// Gathers the ints of every binary chunk first, then appends the text numbers.
std::vector<double> array_numbers(const scenefile::Value& v) {
  // Ints may come as binary chunks, everything else as text numbers.
  std::vector<double> out;
  for (const scenefile::Chunk& c : v.chunks) {
    for (std::int32_t i : c.ints()) out.push_back(i);
  }
  out.insert(out.end(), v.numbers.begin(), v.numbers.end());
  return out;
}

std::vector<Block> blocks_of(const scenefile::Statement& root) {
  std::vector<Block> out;
  for (const scenefile::Statement* s : root.find_all("animation")) {
    Block b;
    b.type = s->type;
    b.name = s->name;
    // Records every parameter name as written, so that tests can check their sequence.
    for (const scenefile::Statement* p : s->params()) b.order.push_back(p->name);
    if (const auto* p = s->param("start_time")) b.startTime = p->value.numbers;
    if (const auto* p = s->param("duration")) b.duration = p->value.numbers;
    if (const auto* p = s->param("folder")) b.folder = p->value.text;
    if (const auto* p = s->param("matrices")) b.matrices = array_numbers(p->value);
    if (const auto* p = s->param("timestamps")) b.timestamps = array_numbers(p->value);
    out.push_back(b);
  }
  return out;
}

// Builds a component path from owner through ids, with id_count counting the ids pushed.
ProAsmcomppath path_of(ProMdl owner, std::vector<int> ids) {
  ProAsmcomppath p{};
  p.owner = owner;
  for (int id : ids) p.ids[p.id_count++] = id;
  return p;
}

// Copies a matrix into the 16-number form a track key takes.
std::array<double, 16> key(const Matrix& m) {
  std::array<double, 16> out;
  std::copy(m.begin(), m.end(), out.begin());
  return out;
}

// An assembly TOP holding SUB (id 10), which holds PART (id 20).
class AnimationTest : public PluginSceneTest {
 protected:
  // TOP places SUB at x 100, and SUB places PART rotated and moved. fullPath runs from TOP through
  // 10 and 20, while placementPath runs from SUB to 20 alone, and that is the placement whose
  // inverse the keys are multiplied by.
  void SetUp() override {
    PluginSceneTest::SetUp();
    top = &session.addAssembly(L"TOP");
    sub = &session.addAssembly(L"SUB");
    part = &session.addPart(L"PART");
    part->addBox({0, 0, 0}, {1, 1, 1});
    top->addFeature(0);  // ids are not in order of the components
    top->addComponent(*sub, host::translation(100, 0, 0)).id = 10;
    inner = &sub->addComponent(
        *part, host::multiply(host::rotation(0, 0.6), host::translation(5, -2, 30)));
    inner->id = 20;
    fullPath = path_of(top, {10, 20});
    placementPath = path_of(sub, {20});
  }

  // Each call opens a new scene file, writes one animation named PART, and reads back every
  // animation block.
  std::vector<Block> write(const ProAsmcomppath& path) {
    begin_scene();
    plugin->write_animation(path, placementPath, "PART");
    return blocks_of(finish_scene());
  }

  // The tolerance grows with the element's size: an expected 100 allows 1e-3, and anything up to 1
  // allows 1e-5.
  void expect_matrices(const std::vector<double>& actual, const std::vector<Matrix>& expected) {
    ASSERT_EQ(actual.size(), 16 * expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
      for (int i = 0; i < 16; ++i) {
        // The scene file prints six significant digits.
        EXPECT_NEAR(actual[16 * k + i], expected[k][i],
                    1e-5 * std::max(1.0, std::fabs(expected[k][i])))
            << "key " << k << ", element " << i;
      }
    }
  }

  host::Model* top = nullptr;
  host::Model* sub = nullptr;
  host::Model* part = nullptr;
  host::Feature* inner = nullptr;
  ProAsmcomppath fullPath{};
  ProAsmcomppath placementPath{};
};

TEST_F(AnimationTest, FiftyFramesOfKeysTakenBackByThePlacement) {
  std::vector<Matrix> keys;
  // The track key has a null owner, yet the test expects writing fullPath, owned by TOP, to find
  // it.
  AnimationTrack& track = plugin->animationTracks[path_of(nullptr, {10, 20})];
  for (int i = 0; i < 50; ++i) {
    keys.push_back(host::multiply(host::rotation(2, 0.05 * i), host::translation(i, 2 * i, -3)));
    track.push_back(key(keys.back()));
  }
  plugin->frameCount = 50;
  const std::vector<Block> blocks = write(fullPath);
  ASSERT_EQ(blocks.size(), 1u);
  const Block& b = blocks[0];
  EXPECT_EQ(b.type, "fbx_animation");
  EXPECT_EQ(b.name, "PART");
  EXPECT_EQ(b.order, (std::vector<std::string>{"start_time", "duration", "folder", "matrices",
                                               "timestamps"}));
  EXPECT_EQ(b.startTime, (std::vector<double>{0}));
  // Fifty frames give 2.0 and timestamps 40 apart, that is 50 × 0.04 and 0.04 × 1000.
  EXPECT_EQ(b.duration, (std::vector<double>{2.0}));
  EXPECT_EQ(b.folder, "Creo animation");
  const Matrix inverse = host::rigid_inverse(inner->placement);
  std::vector<Matrix> expected;
  // Each expected key is the track key multiplied by the inverse of PART's placement.
  for (const Matrix& k : keys) expected.push_back(host::multiply(k, inverse));
  expect_matrices(b.matrices, expected);
  ASSERT_EQ(b.timestamps.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(b.timestamps[i], 40 * i);
}

TEST_F(AnimationTest, FrameCountDecidesDurationAndTimestampsOnly) {
  const struct {
    int frameCount;
    double duration;
  } cases[] = {
      {0, 0.0}, {1, static_cast<double>(0.04f)}, {-3, static_cast<double>(-3 * 0.04f)}, {100, 4.0}};
  plugin->animationTracks[fullPath] = {key(host::translation(1, 0, 0)),
                                       key(host::translation(2, 0, 0)),
                                       key(host::translation(3, 0, 0))};
  for (const auto& c : cases) {
    plugin->frameCount = c.frameCount;
    const std::vector<Block> blocks = write(fullPath);
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].duration.size(), 1u);
    EXPECT_NEAR(blocks[0].duration[0], c.duration, 1e-6) << c.frameCount;
    EXPECT_EQ(blocks[0].matrices.size(), 3u * 16) << c.frameCount;
    EXPECT_EQ(blocks[0].timestamps.size(), static_cast<std::size_t>(std::max(0, c.frameCount)))
        << c.frameCount;
  }
}

TEST_F(AnimationTest, KeyEqualToThePlacementGivesTheIdentity) {
  // The key equal to the placement cancels to the identity, and the identity key gives the inverse
  // placement itself.
  plugin->animationTracks[fullPath] = {key(inner->placement), key(host::identity())};
  plugin->frameCount = 2;
  const std::vector<Block> blocks = write(fullPath);
  ASSERT_EQ(blocks.size(), 1u);
  expect_matrices(blocks[0].matrices, {host::identity(), host::rigid_inverse(inner->placement)});
}

// A placement that cannot be inverted or that the host cannot give leaves
// the keys as they are.
TEST_F(AnimationTest, PlacementWithoutInverseLeavesTheKeys) {
  const Matrix k = host::multiply(host::rotation(1, 0.2), host::translation(7, 8, 9));
  plugin->animationTracks[fullPath] = {key(k), key(host::identity())};
  plugin->frameCount = 2;
  Matrix flat = inner->placement;
  // Zeroing elements 0 to 2 makes the placement singular.
  flat[0] = flat[1] = flat[2] = 0.0;
  inner->placement = flat;
  std::vector<Block> blocks = write(fullPath);
  ASSERT_EQ(blocks.size(), 1u);
  expect_matrices(blocks[0].matrices, {k, host::identity()});

  // SUB holds no id 99, so the host has no placement to give.
  placementPath = path_of(sub, {99});
  blocks = write(fullPath);
  ASSERT_EQ(blocks.size(), 1u);
  expect_matrices(blocks[0].matrices, {k, host::identity()});
}

TEST_F(AnimationTest, PathWithoutTrackWritesNothing) {
  plugin->animationTracks[path_of(nullptr, {10})] = {key(host::identity())};
  plugin->frameCount = 1;
  // None of these paths matches the track's {10}: the empty path, one without 10, and one going
  // past 10, 20. The map keeps its single entry afterwards, so a lookup adds none.
  for (const ProAsmcomppath& p :
       {path_of(top, {}), path_of(top, {20}), path_of(top, {10, 20, 1})}) {
    EXPECT_TRUE(write(p).empty());
  }
  EXPECT_EQ(plugin->animationTracks.size(), 1u);
}

}  // namespace
