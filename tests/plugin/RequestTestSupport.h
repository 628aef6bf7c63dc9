// Sessions and checks shared by the request tests: an assembly with every
// kind of component the walk tells apart, placements the tests compute on
// their own, and look-ups in the scene tree that a request wrote.
#ifndef TESTS_PLUGIN_REQUEST_TEST_SUPPORT_H
#define TESTS_PLUGIN_REQUEST_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "CreoPlugin.h"
#include "HostSession.h"
#include "TempWorkDir.h"
#include "scene_reader.h"

namespace reqtest {

using scenefile::Statement;

inline host::Matrix placed(int axis, double degrees, double x, double y, double z) {
  return host::multiply(host::rotation(axis, degrees * 3.14159265358979323846 / 180.0),
                        host::translation(x, y, z));
}

// The cart: two wheels, an axle (a sub-assembly holding a bolt), and one
// component each that is hidden, suppressed, on a blanked layer and left
// out by the representation "LIGHT".
struct Cart {
  explicit Cart(host::HostSession& session) {
    wheel = &session.addPart(L"WHEEL");
    wheel->addBox({0, 0, 0}, {10, 10, 10});
    bolt = &session.addPart(L"BOLT");
    bolt->addCylinder(1, 8);
    hiddenPart = &session.addPart(L"HIDDEN");
    hiddenPart->addBox({0, 0, 0}, {1, 1, 1});
    suppressedPart = &session.addPart(L"SUPPRESSED");
    suppressedPart->addBox({0, 0, 0}, {1, 1, 1});
    blankedPart = &session.addPart(L"BLANKED");
    blankedPart->addBox({0, 0, 0}, {1, 1, 1});
    excludedPart = &session.addPart(L"EXCLUDED");
    excludedPart->addBox({0, 0, 0}, {2, 2, 2});
    axle = &session.addAssembly(L"AXLE");
    boltId = axle->addComponent(*bolt, boltPlacement).id;
    cart = &session.addAssembly(L"CART");
    wheel1Id = cart->addComponent(*wheel, wheel1Placement).id;
    wheel2Id = cart->addComponent(*wheel, wheel2Placement).id;
    axleId = cart->addComponent(*axle, axlePlacement).id;
    cart->addComponent(*hiddenPart, host::identity()).hidden = true;
    cart->addComponent(*suppressedPart, host::identity()).status = PRO_FEAT_SUPPRESSED;
    const int blank = cart->addLayer(L"BLANK", PRO_LAYER_DISPLAY_BLANK).id;
    cart->addComponent(*blankedPart, host::identity()).layerIds = {blank};
    excludedId = cart->addComponent(*excludedPart, host::translation(0, 0, 50)).id;
    cart->addSimprep(L"MASTER", -1, PRO_SIMPREP_INCLUDE);
    host::Simprep& light = cart->addSimprep(L"LIGHT", 900, PRO_SIMPREP_INCLUDE);
    light.items.push_back({{excludedId}, true, PRO_SIMPREP_EXCLUDE});
    session.setCurrentModel(cart);
  }

  host::Model* wheel = nullptr;
  host::Model* bolt = nullptr;
  host::Model* hiddenPart = nullptr;
  host::Model* suppressedPart = nullptr;
  host::Model* blankedPart = nullptr;
  host::Model* excludedPart = nullptr;
  host::Model* axle = nullptr;
  host::Model* cart = nullptr;
  int wheel1Id = 0, wheel2Id = 0, axleId = 0, boltId = 0, excludedId = 0;
  host::Matrix wheel1Placement = placed(2, 90, 100, 0, 0);
  host::Matrix wheel2Placement = placed(0, 30, -100, 5, 0);
  host::Matrix axlePlacement = placed(1, 45, 0, 20, 3);
  host::Matrix boltPlacement = placed(0, -60, 7, 0, 1);
};

// The groups directly inside group that carry name, in order.
inline std::vector<const Statement*> groups_named(const Statement& group, const std::string& name) {
  std::vector<const Statement*> out;
  for (const Statement* g : group.blocks("group")) {
    if (g->name == name) out.push_back(g);
  }
  return out;
}

// The transform written inside a group, as 16 numbers; empty when none.
inline std::vector<double> transform_of(const Statement& group) {
  const Statement* t = group.first(Statement::Kind::Transform);
  return t != nullptr ? t->numbers : std::vector<double>{};
}

inline void expect_matrix(const std::vector<double>& got, const host::Matrix& want) {
  ASSERT_EQ(got.size(), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << "element " << i;
}

// Whether a solid's group holds any geometry.
inline bool has_geometry(const Statement& group) { return !group.find_all("object").empty(); }

// The import options of the load block of "orvrtopt.so".
inline const Statement* import_options(const Statement& root) {
  for (const Statement* load : root.find_all("load")) {
    if (load->name == "orvrtopt.so") return load;
  }
  return nullptr;
}

inline bool option(const Statement& options, const std::string& name) {
  const Statement* p = options.param(name);
  EXPECT_NE(p, nullptr) << name;
  return p != nullptr && p->value.number() != 0.0;
}

// A request test: a host session, the plug-in object made in it, and a
// working folder of its own (where the settings file goes). When the test
// ends the object is gone and the host has every piece of memory back.
class PluginRequestTest : public TempWorkDir {
 protected:
  void SetUp() override {
    TempWorkDir::SetUp();
    plugin = obtain_plugin();
  }
  void TearDown() override {
    delete thePlugin;
    thePlugin = nullptr;
    after_plugin_deleted();
    EXPECT_TRUE(session.unreleased().empty())
        << "host memory never released: " << testing::PrintToString(session.unreleased());
    TempWorkDir::TearDown();
  }
  // What else must end before the host's memory is counted.
  virtual void after_plugin_deleted() {}

  host::HostSession session;
  CreoPlugin* plugin = nullptr;
};

}  // namespace reqtest

#endif
