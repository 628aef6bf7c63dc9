// Trim loops end to end: the host program exports a part with NURBS on, and
// every loop of every "nurbs" object read back from the scene closes and
// turns the way its kind asks for, also for the faces whose edges the host
// hands out under other ids and for a face closed by a seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "NurbsCheck.h"
#include "PluginHostRun.h"
#include "scene_reader.h"

namespace {

namespace fs = std::filesystem;
using nurbscheck::WrittenNurbs;

struct Case {
  const char* name;
  const char* shape;                     // the part's one shape, without its placement
  const char* interface;                 // the part's "interface", or empty
  std::vector<std::vector<int>> curves;  // per object, its loops' curve counts, in any order
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Every face of the box under a new id, and face 2 copied under its own id
// and under a new one: face 2 gets three objects.
const char* const kRenumberedBox = R"({"renumber": [
    {"shape": 0, "face": 0}, {"shape": 0, "face": 1}, {"shape": 0, "face": 2},
    {"shape": 0, "face": 3}, {"shape": 0, "face": 4}, {"shape": 0, "face": 5}],
  "surfaces": [{"shape": 0, "face": 2, "id": "same"}, {"shape": 0, "face": 2, "id": "new"}]})";

const Case kCases[] = {
    {"RenumberedBoxWithCopiedFace",
     R"({"box": {"min": [0, 0, 0], "max": [2, 3, 4]}})",
     kRenumberedBox,
     {{4}, {4}, {4}, {4}, {4}, {4}, {4}, {4}}},
    {"CylinderWithSeamSide",
     R"({"cylinder": {"radius": 2, "height": 5, "seam": true}})",
     "",
     {{4}, {1}, {1}}},
    // The seam's two sides under the side's new id, the caps' records tied
    // to them by their contours.
    {"CylinderWithSeamSideRenumbered",
     R"({"cylinder": {"radius": 2, "height": 5, "seam": true}})",
     R"({"renumber": [{"shape": 0, "face": 0}, {"shape": 0, "face": 1}, {"shape": 0, "face": 2}]})",
     {{4}, {1}, {1}}},
};

class TrimLoopsHostProgram : public ::testing::TestWithParam<std::tuple<Case, bool>> {
 protected:
  orvtest::TempDir temp_{"trim_loops_host_test"};
  const fs::path dir_ = temp_.path();
};

TEST_P(TrimLoopsHostProgram, EveryLoopOfEveryObjectClosesAndTurnsByItsKind) {
  const Case& c = std::get<0>(GetParam());
  const bool placed = std::get<1>(GetParam());
  std::string shape = c.shape;
  if (placed) {
    shape.insert(shape.size() - 1,
                 R"(, "placement": {"rotate": [{"axis": "x", "degrees": 35},
                    {"axis": "z", "degrees": -70}], "translate": [12, -4, 9]})");
  }
  std::string part = R"({"name": "P", "type": "part", "shapes": [)" + shape + "]";
  if (*c.interface != '\0') part += std::string(R"(, "interface": )") + c.interface;
  part += "}";
  const orvtest::HostRun r = run_plugin_session(dir_, R"({"models": [)" + part + R"(],
    "current_model": "P",
    "user": [{"file": "p.brv"}, {"dialog": "ExportFinished", "press": "ExportOk"}],
    "commands": ["BV8_Plugin_Export"]})");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("label ExportFinishedLabel: \"Export finished.\""), std::string::npos)
      << r.out;

  const std::vector<WrittenNurbs> objects =
      nurbscheck::nurbs_objects(scenefile::read_file((dir_ / "p.brv").string()));
  std::vector<std::vector<int>> curves;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    SCOPED_TRACE("object " + std::to_string(i));
    EXPECT_TRUE(objects[i].hasSurface);
    EXPECT_EQ(objects[i].inside, std::vector<int>(objects[i].nedges.size(), 1));
    nurbscheck::expect_sound_trims(objects[i]);
    curves.push_back(objects[i].nedges);
  }
  std::vector<std::vector<int>> expected = c.curves;
  std::sort(curves.begin(), curves.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(curves, expected) << "no loop needed a bridge";
}

INSTANTIATE_TEST_SUITE_P(Parts, TrimLoopsHostProgram,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Placed" : "");
                         });

}  // namespace
