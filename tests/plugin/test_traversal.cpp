// The walk's record of version stamps: one entry per component occurrence
// whose geometry it sent, the stamps of the others given back, a stamp that
// cannot be read dropping its entry, and no record kept when there is no map.
#include "Traversal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PluginTestSupport.h"
#include "RequestTestSupport.h"

namespace {

using reqtest::Cart;
using reqtest::groups_named;
using reqtest::has_geometry;
using reqtest::Statement;

class TraversalStamps : public PluginSceneTest {
 protected:
  // Walks the cart into a scene file with the representation chosen by
  // name, comparing with the plug-in's stamps and, as a confirmed request,
  // keeping what it recorded (with record false, as Export: no stamps at
  // all); the scene read back.
  Statement walk(const wchar_t* representation, bool updating, bool record) {
    session.user().chooseSimprep(representation);
    SimprepActionMap actions;
    VisitContext context;
    context.simprepActions = &actions;
    ProMdl top = cart.cart;
    EXPECT_TRUE(choose_simprep(&top, &context));
    VersionStampMap sent;
    if (record) {
      context.versionStamps = &plugin->versionStamps;
      context.sentStamps = &sent;
    }
    plugin->updating = updating;
    begin_scene();
    plugin->export_top_model(&top, PRO_MODE_ASSEMBLY, &context, "CART");
    plugin->updating = false;
    plugin->keep_sent_stamps(sent, false, plugin->stampsRenderer);
    return finish_scene();
  }

  // Which occurrences sent geometry: wheel 1, wheel 2, bolt, excluded part.
  static std::vector<bool> sent(const Statement& root) {
    std::vector<bool> out;
    for (const Statement* w : groups_named(root, "WHEEL")) out.push_back(has_geometry(*w));
    for (const Statement* a : groups_named(root, "AXLE")) {
      for (const Statement* b : groups_named(*a, "BOLT")) out.push_back(has_geometry(*b));
    }
    for (const Statement* e : groups_named(root, "EXCLUDED")) out.push_back(has_geometry(*e));
    return out;
  }

  ProAsmcomppath path(std::vector<int> ids) const {
    ProAsmcomppath p{};
    ProAsmcomppathInit(cart.cart, ids.data(), static_cast<int>(ids.size()), &p);
    return p;
  }

  // The stamp stored for the occurrence, or null.
  ProVerstamp stored(std::vector<int> ids) const {
    const auto it = plugin->versionStamps.find(path(ids));
    return it != plugin->versionStamps.end() ? it->second : nullptr;
  }

  // Whether the stamp stored for the occurrence is the model's stamp now.
  bool holds_current(std::vector<int> ids, host::Model& model) const {
    const ProVerstamp old = stored(ids);
    if (old == nullptr) return false;
    ProVerstamp now = nullptr;
    if (ProMdlVerstampGet(&model, &now) != PRO_TK_NO_ERROR) return false;
    const bool same = ProVerstampEqual(old, now) == PRO_B_TRUE;
    ProVerstampFree(&now);
    return same;
  }

  Cart cart{session};
};

TEST_F(TraversalStamps, StampsAreRecordedOnlyForTheGeometrySent) {
  const std::vector<int> wheel1{cart.wheel1Id}, wheel2{cart.wheel2Id}, axle{cart.axleId};
  const std::vector<int> bolt{cart.axleId, cart.boltId}, excluded{cart.excludedId};

  // As a Render: every occurrence the representation includes, under its
  // own full path; the part it leaves out sends nothing and keeps no stamp.
  EXPECT_EQ(sent(walk(L"LIGHT", false, true)), (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(plugin->versionStamps.size(), 4u);
  EXPECT_TRUE(holds_current(wheel1, *cart.wheel));
  EXPECT_TRUE(holds_current(wheel2, *cart.wheel));
  EXPECT_TRUE(holds_current(axle, *cart.axle));
  EXPECT_TRUE(holds_current(bolt, *cart.bolt));
  EXPECT_EQ(stored(excluded), nullptr);

  // As an Update after an edit of the bolt, with everything included: the
  // bolt's stamp is replaced, the part left out before now gets one, and
  // the unchanged wheels keep the very stamps they had.
  cart.bolt->edit();
  const ProVerstamp wheelBefore = stored(wheel1);
  EXPECT_EQ(sent(walk(L"MASTER", true, true)), (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(plugin->versionStamps.size(), 5u);
  EXPECT_TRUE(holds_current(bolt, *cart.bolt));
  EXPECT_TRUE(holds_current(excluded, *cart.excludedPart));
  EXPECT_EQ(stored(wheel1), wheelBefore);

  // Stamps that cannot be read drop their entries, whether or not the
  // geometry goes out.
  cart.bolt->verstampFails = true;
  cart.excludedPart->verstampFails = true;
  EXPECT_EQ(sent(walk(L"LIGHT", true, true)), (std::vector<bool>{false, false, true, false}));
  EXPECT_EQ(plugin->versionStamps.size(), 3u);
  EXPECT_EQ(stored(bolt), nullptr);
  EXPECT_EQ(stored(excluded), nullptr);

  // Without a map (a scene file): all included geometry, stamps untouched.
  cart.bolt->verstampFails = false;
  cart.bolt->edit();
  EXPECT_EQ(sent(walk(L"MASTER", false, false)), (std::vector<bool>{true, true, true, true}));
  EXPECT_EQ(plugin->versionStamps.size(), 3u);
  EXPECT_EQ(stored(wheel1), wheelBefore);
  EXPECT_EQ(stored(bolt), nullptr);
}

// A component met for the first time whose stamp cannot be read leaves no
// entry behind, so the next Update sends it.
TEST_F(TraversalStamps, UnreadableStampLeavesNoEntry) {
  cart.wheel->verstampFails = true;
  walk(L"MASTER", false, true);
  EXPECT_EQ(plugin->versionStamps.size(), 3u);  // axle, bolt, excluded part
  for (const auto& entry : plugin->versionStamps) {
    EXPECT_NE(entry.second, nullptr);
    EXPECT_NE(entry.first.ids[0], cart.wheel1Id);
    EXPECT_NE(entry.first.ids[0], cart.wheel2Id);
  }
}

}  // namespace
