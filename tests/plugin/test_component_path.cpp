// Ordering of component paths and the maps keyed by them.
#include "ComponentPath.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "FrameFile.h"
#include "PluginTestSupport.h"

namespace {

ProMdl owner(int n) { return reinterpret_cast<ProMdl>(static_cast<std::uintptr_t>(0x1000 * n)); }

// A path with the given ids; table entries beyond them hold filler.
ProAsmcomppath path(std::initializer_list<int> ids, ProMdl model = nullptr, int filler = 0) {
  ProAsmcomppath p;
  p.owner = model;
  for (int& id : p.ids) id = filler;
  p.id_count = 0;
  for (int id : ids) p.ids[p.id_count++] = id;
  return p;
}

std::string text(const ProAsmcomppath& p) {
  std::string out = "(";
  for (int i = 0; i < p.id_count; ++i) out += (i ? " " : "") + std::to_string(p.ids[i]);
  return out + ")";
}

TEST(ComponentPathLess, OrdersByCountThenIdsIgnoringOwnerAndTail) {
  const struct {
    ProAsmcomppath a, b;
    int order;  // -1: a before b, 0: the same key, 1: b before a
  } cases[] = {
      {path({7}), path({1, 1}), -1},
      {path({3, -1}), path({3, 0}), -1},
      {path({-5}), path({2}), -1},
      {path({1, 2, 3}), path({1, 2, 4}), -1},
      {path({9, 1}), path({1, 9, 0}), -1},
      {path({2, 5}), path({1, 9}), 1},
      {path({}, owner(1)), path({}, owner(2)), 0},
      {path({5, 7}, owner(1)), path({5, 7}, nullptr), 0},
      {path({5, 7}, owner(1), 11), path({5, 7}, owner(1), -3), 0},
      {path({-2147483647 - 1}), path({2147483647}), -1},
  };
  const ComponentPathLess less;
  for (const auto& c : cases) {
    EXPECT_EQ(less(c.a, c.b), c.order < 0) << text(c.a) << " " << text(c.b);
    EXPECT_EQ(less(c.b, c.a), c.order > 0) << text(c.b) << " " << text(c.a);
  }
}

// Every map finds an entry under another owner with the same ids, and not
// under a path of another depth.
template <typename Map>
void check_map(const typename Map::mapped_type& value) {
  Map map;
  map[path({5, 7}, owner(1))] = value;
  map[path({5}, owner(1))] = value;
  const struct {
    ProAsmcomppath probe;
    bool found;
  } probes[] = {
      {path({5, 7}, owner(2), 99), true},
      {path({5, 7}), true},
      {path({5}, owner(3)), true},
      {path({7}), false},
      {path({5, 7, 1}), false},
      {path({}), false},
      {path({7, 5}), false},
  };
  for (const auto& p : probes) {
    EXPECT_EQ(map.count(p.probe), p.found ? 1u : 0u) << text(p.probe);
    EXPECT_EQ(map.find(p.probe) != map.end(), p.found) << text(p.probe);
  }
  EXPECT_EQ(map.size(), 2u);
  // Looking up an equivalent key under another owner replaces, not adds.
  map[path({5, 7}, owner(4), 3)] = value;
  EXPECT_EQ(map.size(), 2u);
  // In order: shorter paths first.
  EXPECT_EQ(map.begin()->first.id_count, 1);
}

TEST(ComponentPathMaps, EquivalentKeysAcrossOwnersAndDepths) {
  check_map<SimprepActionMap>(ProSimprepAction{PRO_SIMPREP_EXCLUDE, {}});
  check_map<VersionStampMap>(reinterpret_cast<ProVerstamp>(0x10));
  check_map<FrameTracks>({std::array<double, 16>{}});
}

TEST(ComponentPathMaps, LookUpOfANewKeyGivesTheDefault) {
  SimprepActionMap actions;
  EXPECT_EQ(actions[path({4})].type, 0);
  EXPECT_EQ(actions[path({4})].details[131], 0);
  FrameTracks tracks;
  EXPECT_TRUE(tracks[path({4})].empty());
}

// Stamps that are replaced or dropped go back to the host.
class VersionStampTest : public PluginSceneTest {};

TEST_F(VersionStampTest, ReplacedAndDroppedStampsAreFreed) {
  host::Model& a = session.addPart(L"A");
  host::Model& b = session.addPart(L"B");
  auto stamp = [](host::Model& m) {
    ProVerstamp s = nullptr;
    EXPECT_EQ(ProMdlVerstampGet(&m, &s), PRO_TK_NO_ERROR);
    return s;
  };
  store_version_stamp(plugin->versionStamps, path({1, 2}, &a), stamp(a));
  store_version_stamp(plugin->versionStamps, path({3}, &a), stamp(a));
  EXPECT_EQ(session.unreleased().size(), 2u);
  // Same ids under another top model: the entry is replaced.
  ProVerstamp newer = stamp(b);
  store_version_stamp(plugin->versionStamps, path({1, 2}, &b), newer);
  EXPECT_EQ(session.unreleased().size(), 2u);
  ASSERT_EQ(plugin->versionStamps.size(), 2u);
  EXPECT_EQ(plugin->versionStamps.at(path({1, 2})), newer);
  // No stamp this time: the entry goes, so the next visit counts as changed.
  store_version_stamp(plugin->versionStamps, path({3}), nullptr);
  EXPECT_EQ(session.unreleased().size(), 1u);
  EXPECT_EQ(plugin->versionStamps.count(path({3})), 0u);
  store_version_stamp(plugin->versionStamps, path({8}), nullptr);
  EXPECT_EQ(plugin->versionStamps.size(), 1u);
  plugin->clear_version_stamps();
  EXPECT_TRUE(plugin->versionStamps.empty());
  EXPECT_TRUE(session.unreleased().empty());
}

}  // namespace
