// Session files read into a host session.
#include "SessionFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using host::HostSession;
using host::load_session_text;
using host::SessionFileError;

// A session document that uses most kinds of entry at once. CAR names AXLE and WHEEL before they
// are listed, so components must resolve names across the whole model list. The representation
// path [40, 3] goes through component 40 of CAR (AXLE) and then feature 3 of AXLE (WHEEL). The
// user steps hold two file answers ("file", "cancel_file") and two dialog actions, which the end
// of the next test counts.
const char* const kFull = R"({
  "appearances": [
    {"name": "red", "color": [0.8, 0.1, 0.1], "diffuse": 0.9},
    {"name": "wood", "label": "oak", "texture": "oak.png"}
  ],
  "default_appearance": "red",
  "textures": [{"image": "oak.png", "path": "/textures/oak.png"}],
  "models": [
    {"name": "CAR", "type": "assembly",
     "layers": [{"name": "HIDE", "display": "hidden"}],
     "components": [
       {"model": "AXLE", "id": 40, "placement": {"translate": [0, 0, 100]}},
       {"model": "WHEEL", "placement": {"rotate": [{"axis": "z", "degrees": 90}], "translate": [1, 2, 3]},
        "status": "suppressed", "hidden": true, "layers": ["HIDE"], "layer_status": "hidden"}
     ],
     "representations": [
       {"name": "LIGHT", "id": 7, "default": "exclude",
        "items": [{"path": [40, 3], "action": "include"}, {"path": null, "action": "exclude"}]}
     ],
     "views": [{"name": "FRONT", "matrix": {"rotate": [{"axis": "x", "degrees": 90}]}}],
     "current_view": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1]},
    {"name": "AXLE", "type": "assembly", "components": [{"model": "WHEEL", "id": 3}]},
    {"name": "WHEEL", "type": "part", "unit": "in", "appearance": "wood",
     "shapes": [
       {"cylinder": {"radius": 10, "height": 5}, "appearance": "red"},
       {"box": {"min": [0, 0, 0], "max": [1, 2, 3]}, "quilt": true},
       {"facets": [[[0, 0, 0], [1, 0, 0], [0, 1, 0]]]}
     ]}
  ],
  "current_model": "CAR",
  "user": [
    {"file": "out/car.brv"}, {"cancel_file": true}, {"representation": "LIGHT"},
    {"pick": [[40, 3], []]},
    {"dialog": "Settings", "spinbox": "Quality", "value": 0.4},
    {"dialog": "Settings", "press": "OK"}
  ],
  "commands": ["BV8_Plugin_Export", "BV8_Plugin_Render"]
})";

// The value returned is the "commands" list in document order. The rest of the document fills the
// session passed in.
TEST(SessionFile, BuildsTheSessionAndReturnsTheCommands) {
  HostSession session;
  const std::vector<std::string> commands = load_session_text(kFull, "full.json", session);
  EXPECT_EQ(commands, (std::vector<std::string>{"BV8_Plugin_Export", "BV8_Plugin_Render"}));

  // Models keep their document order, so index 0 is CAR, 1 is AXLE and 2 is WHEEL.
  ASSERT_EQ(session.models().size(), 3u);
  const host::Model& car = session.models()[0];
  const host::Model& axle = session.models()[1];
  const host::Model& wheel = session.models()[2];
  // The current model is the stored Model object itself, compared by address, not a copy of it.
  EXPECT_EQ(session.currentModel(), &car);
  EXPECT_EQ(car.name, L"CAR");
  EXPECT_EQ(car.type, PRO_MDL_ASSEMBLY);
  EXPECT_EQ(wheel.type, PRO_MDL_PART);
  EXPECT_EQ(wheel.lengthUnit, L"in");
  // CAR gives no "unit", so the test expects the length unit to default to "mm".
  EXPECT_EQ(car.lengthUnit, L"mm");

  // Components: the given id is kept, a model listed later is found.
  ASSERT_EQ(car.features.size(), 2u);
  // The placement is a 16-element matrix with row vectors, so the translation sits in elements 12,
  // 13 and 14. Translate [0, 0, 100] therefore puts 100 at index 14.
  const host::Feature& first = car.features[0];
  EXPECT_EQ(first.id, 40);
  EXPECT_EQ(first.component, &axle);
  EXPECT_EQ(first.placement[14], 100.0);
  const host::Feature& second = car.features[1];
  // WHEEL's component gives no id. The test only requires the chosen id to differ from the 40
  // already taken.
  EXPECT_NE(second.id, 40);
  EXPECT_EQ(second.component, &wheel);
  EXPECT_EQ(second.status, PRO_FEAT_SUPPRESSED);
  EXPECT_TRUE(second.hidden);
  EXPECT_EQ(second.layerStatus, PRO_LAYER_ITEM_HIDDEN);
  ASSERT_EQ(second.layerIds.size(), 1u);
  // A component's layer names become the ids of the owning assembly's layers, here the id of CAR's
  // layer "HIDE".
  EXPECT_EQ(second.layerIds[0], car.layers.at(0).id);
  EXPECT_EQ(car.layers.at(0).display, PRO_LAYER_DISPLAY_HIDDEN);
  // Rotation about z by 90 degrees, then the translation (row vectors).
  EXPECT_NEAR(second.placement[0], 0.0, 1e-12);
  // Rotating 90 degrees about z gives cos 90 = 0 at index 0 and sin 90 at index 1. Only the
  // magnitude 1 is checked, so either sign convention passes.
  EXPECT_NEAR(std::fabs(second.placement[1]), 1.0, 1e-12);
  EXPECT_EQ(second.placement[12], 1.0);
  EXPECT_EQ(second.placement[13], 2.0);
  EXPECT_EQ(second.placement[14], 3.0);
  ASSERT_EQ(axle.features.size(), 1u);
  // AXLE keeps its given id 3, which is the second step of the representation path [40, 3].
  EXPECT_EQ(axle.features[0].id, 3);

  // Representations.
  ASSERT_EQ(car.simpreps.size(), 1u);
  // "default": "exclude" and the item actions map to the PRO_SIMPREP_* values.
  const host::Simprep& light = car.simpreps[0];
  EXPECT_EQ(light.name, L"LIGHT");
  EXPECT_EQ(light.id, 7);
  EXPECT_EQ(light.defaultAction, PRO_SIMPREP_EXCLUDE);
  ASSERT_EQ(light.items.size(), 2u);
  EXPECT_EQ(light.items[0].ids, (std::vector<int>{40, 3}));
  EXPECT_EQ(light.items[0].action, PRO_SIMPREP_INCLUDE);
  // An item whose "path" is null does not name a component.
  EXPECT_FALSE(light.items[1].namesComponent);

  // Views.
  ASSERT_EQ(car.views.size(), 1u);
  EXPECT_EQ(car.views[0].name, L"FRONT");
  // A current view given as 16 plain numbers is read row by row, so 5, 6 and 7 land at indices 12
  // to 14.
  EXPECT_EQ(car.currentView[12], 5.0);
  EXPECT_EQ(car.currentView[14], 7.0);

  // Shapes and appearances: cylinder (4 faces, red), box in a quilt, facets.
  ASSERT_EQ(wheel.surfaces.size(), 10u);
  // Surface 0 comes from the cylinder, which carries "red", so it copies that appearance's colour
  // and diffuse values.
  ASSERT_TRUE(wheel.surfaces[0].appearance.has_value());
  EXPECT_EQ(wheel.surfaces[0].appearance->red, 0.8);
  EXPECT_EQ(wheel.surfaces[0].appearance->diffuse, 0.9);
  // Surface 4 is the box's first face. The box names no appearance, and the part's own "wood" is
  // not copied onto it.
  EXPECT_FALSE(wheel.surfaces[4].appearance.has_value());
  // Only the box is marked as a quilt, so the single quilt holds the box's 6 surfaces.
  ASSERT_EQ(wheel.quilts.size(), 1u);
  EXPECT_EQ(wheel.quilts[0].surfaces.size(), 6u);
  EXPECT_EQ(wheel.facetSets.size(), 1u);
  // The part-level appearance "wood" keeps its "label" and its "texture" image name.
  ASSERT_TRUE(wheel.appearance.has_value());
  EXPECT_EQ(wheel.appearance->label, L"oak");
  EXPECT_EQ(wheel.appearance->textureImage, "oak.png");

  // The user's answers wait for the dialogs that ask for them.
  EXPECT_EQ(session.user().pendingFileAnswers(), 2u);
  EXPECT_EQ(session.user().pendingDialogActions(), 2u);
}

// A null "current_view" and a null view "matrix" load without error, but querying their matrix
// then fails.
TEST(SessionFile, ViewWithoutMatrixFailsItsQuery) {
  HostSession session;
  load_session_text(R"({"models": [{"name": "P", "type": "part", "current_view": null,
                                     "views": [{"name": "A", "matrix": null},
                                               {"name": "B", "matrix": {"translate": [1, 2, 3]}}]}]})",
                    "views.json", session);
  // A part added through the API, without a session file, answers the current-view query without
  // error.
  host::Model& part = session.addPart(L"Q");
  // models() gives const access, yet a toolkit model handle is the address of a host::Model, so
  // the constness is cast away.
  ProMdl p = const_cast<host::Model*>(&session.models()[0]);
  ProMatrix m;
  EXPECT_EQ(ProViewMatrixGet(p, nullptr, m), PRO_TK_GENERAL_ERROR);
  EXPECT_EQ(ProViewMatrixGet(&part, nullptr, m), PRO_TK_NO_ERROR);
  const struct {
    const wchar_t* name;
    ProError status;
  } cases[] = {{L"A", PRO_TK_GENERAL_ERROR}, {L"B", PRO_TK_NO_ERROR}};
  // The cases run in the order A then B. B's successful query writes m last, which is why m[3][1]
  // afterwards holds B's translated y value, 2.
  for (const auto& c : cases) {
    ProView view = nullptr;
    ASSERT_EQ(ProViewNameToView(p, c.name, &view), PRO_TK_NO_ERROR);
    EXPECT_EQ(ProViewMatrixGet(p, view, m), c.status) << c.name;
  }
  EXPECT_EQ(m[3][1], 2.0);
}

// An empty object is valid: it gives no commands, no models and no current model.
TEST(SessionFile, EmptyDocumentIsAnEmptySession) {
  HostSession session;
  EXPECT_TRUE(load_session_text("{}", "empty.json", session).empty());
  EXPECT_TRUE(session.models().empty());
  EXPECT_EQ(session.currentModel(), nullptr);
}

// One malformed document together with the exact error text it must produce. The name is used to
// label the test instance.
struct BadCase {
  const char* name;
  std::string json;
  std::string message;  // the whole text of the error
};

// Makes a failing instance print the case's name rather than the raw bytes of the struct.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadSessionFile : public ::testing::TestWithParam<BadCase> {};

// The document must throw SessionFileError with exactly this text. A normal return fails the test,
// and any other exception type escapes and is reported as an error.
TEST_P(BadSessionFile, IsRefusedWithFilePlaceAndReason) {
  HostSession session;
  try {
    load_session_text(GetParam().json, "s.json", session);
    // FAIL() is placed after the load call, so it runs only when the load returns without
    // throwing.
    FAIL() << "no error";
  } catch (const SessionFileError& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

// A minimal part model, repeated to give duplicate model names. It also occupies /models/0 so that
// the assembly after it is /models/1.
const std::string kPart = R"({"name": "P", "type": "part"})";

// Builds a part with one prism shape. The outline and z arrive as raw JSON text, so cases can feed
// wrong sizes and types.
std::string prism(const std::string& outline, const std::string& z) {
  return R"({"models": [{"name": "P", "type": "part", "shapes": [{"prism": {"outline": )" +
         outline + R"(, "z": )" + z + "}}]}]}";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadSessionFile,
    ::testing::Values(
        BadCase{"NotAnObject", "[1, 2]", "s.json: at /: expected an object"},
        BadCase{"UnknownTopKey", R"({"modles": []})", "s.json: at /modles: unknown key \"modles\""},
        BadCase{"ModelWithoutName", R"({"models": [{"type": "part"}]})",
                "s.json: at /models/0: missing key \"name\""},
        BadCase{"UnknownModelType", R"({"models": [{"name": "P", "type": "drawing"}]})",
                "s.json: at /models/0/type: \"drawing\" is none of \"part\", \"assembly\""},
        BadCase{"ModelTwice", R"({"models": [)" + kPart + "," + kPart + "]}",
                "s.json: at /models/1/name: model \"P\" given twice"},
        BadCase{
            "ComponentOfUnknownModel",
            R"({"models": [{"name": "A", "type": "assembly", "components": [{"model": "X"}]}]})",
            "s.json: at /models/0/components/0/model: no model named \"X\""},
        BadCase{"ComponentsOfAPart",
                R"({"models": [{"name": "P", "type": "part", "components": []}]})",
                "s.json: at /models/0/components: only an assembly has components"},
        BadCase{
            "ComponentIdTwice",
            R"({"models": [)" + kPart +
                R"(, {"name": "A", "type": "assembly", "components": [{"model": "P", "id": 5}, {"model": "P", "id": 5}]}]})",
            "s.json: at /models/1/components/1/id: the assembly already has a feature with "
            "id 5"},
        BadCase{"AssemblyContainsItself",
                R"({"models": [{"name": "A", "type": "assembly", "components": [{"model": "B"}]},
                               {"name": "B", "type": "assembly", "components": [{"model": "A"}]}]})",
                "s.json: at /models/1/components/0: assembly \"A\" contains itself"},
        BadCase{
            "ShapeOfTwoKinds",
            R"({"models": [{"name": "P", "type": "part", "shapes": [{"box": {}, "cylinder": {}}]}]})",
            "s.json: at /models/0/shapes/0: a shape is exactly one of \"box\", \"cylinder\", "
            "\"mesh\", \"plate\", \"prism\" or \"facets\""},
        BadCase{"PrismOfTwoPoints", prism(R"([[0, 0], [1, 0]])", "[0, 1]"),
                "s.json: at /models/0/shapes/0/prism/outline: an outline needs at least 3 "
                "points"},
        BadCase{"PrismCrossingItself", prism(R"([[0, 0], [4, 2], [4, 0], [0, 1]])", "[0, 1]"),
                "s.json: at /models/0/shapes/0/prism/outline: the outline crosses or touches "
                "itself"},
        BadCase{"PrismTouchingItself",
                prism(R"([[0, 0], [4, 0], [4, 4], [3, 4], [2, 0], [1, 4], [0, 4]])", "[0, 1]"),
                "s.json: at /models/0/shapes/0/prism/outline: the outline crosses or touches "
                "itself"},
        BadCase{"PrismFoldingBack", prism(R"([[0, 0], [4, 0], [4, 4], [2, 0]])", "[0, 1]"),
                "s.json: at /models/0/shapes/0/prism/outline: the outline crosses or touches "
                "itself"},
        BadCase{"PrismRepeatingAPoint", prism(R"([[0, 0], [4, 0], [4, 0], [0, 4]])", "[0, 1]"),
                "s.json: at /models/0/shapes/0/prism/outline: the outline crosses or touches "
                "itself"},
        BadCase{"PrismWithoutArea", prism(R"([[0, 0], [1, 1], [3, 3]])", "[0, 1]"),
                "s.json: at /models/0/shapes/0/prism/outline: the outline encloses no area"},
        BadCase{"PrismTooLarge", prism(R"([[-1e300, 0], [1e300, 0], [0, 1e300]])", "[0, 1]"),
                "s.json: at /models/0/shapes/0/prism/outline: the outline is too large"},
        BadCase{"NumberBeyondADouble", prism(R"([[0, 0], [1e999, 0], [0, 1]])", "[0, 1]"),
                "s.json: number overflow parsing '1e999'"},
        BadCase{"PrismFlat", prism(R"([[0, 0], [1, 0], [0, 1]])", "[2.5, 2.5]"),
                "s.json: at /models/0/shapes/0/prism/z: the two heights must differ"},
        BadCase{"PrismPointOfThree", prism(R"([[0, 0], [1, 0, 0], [0, 1]])", "[0, 1]"),
                "s.json: at /models/0/shapes/0/prism/outline/1: expected an array of 2 numbers"},
        BadCase{"PrismHeightNotANumber", prism(R"([[0, 0], [1, 0], [0, 1]])", R"([0, "1"])"),
                "s.json: at /models/0/shapes/0/prism/z/1: expected a number"},
        BadCase{
            "EmptyBox",
            R"({"models": [{"name": "P", "type": "part", "shapes": [{"box": {"min": [0, 0, 0], "max": [1, 0, 1]}}]}]})",
            "s.json: at /models/0/shapes/0/box: every coordinate of \"min\" must be below "
            "\"max\""},
        BadCase{"UnknownAppearance",
                R"({"models": [{"name": "P", "type": "part", "appearance": "gold"}]})",
                "s.json: at /models/0/appearance: no appearance named \"gold\""},
        BadCase{
            "UnknownLayer",
            R"({"models": [{"name": "P", "type": "part", "shapes": [{"box": {"min": [0, 0, 0], "max": [1, 1, 1]}, "layers": ["L"]}]}]})",
            "s.json: at /models/0/shapes/0/layers/0: the model has no layer named \"L\""},
        BadCase{"PlacementOfWrongSize",
                R"({"models": [{"name": "P", "type": "part", "current_view": [1, 2, 3]}]})",
                "s.json: at /models/0/current_view: expected an array of 16 numbers"},
        BadCase{
            "RotationAboutUnknownAxis",
            R"({"models": [{"name": "P", "type": "part", "current_view": {"rotate": [{"axis": "w", "degrees": 1}]}}]})",
            "s.json: at /models/0/current_view/rotate/0/axis: \"w\" is none of \"x\", \"y\", "
            "\"z\""},
        BadCase{"UnknownCurrentModel", R"({"current_model": "Z"})",
                "s.json: at /current_model: no model named \"Z\""},
        BadCase{"UnknownUserStep", R"({"user": [{"wave": true}]})",
                "s.json: at /user/0: a user step is one of \"file\", \"cancel_file\", "
                "\"fail_file\", \"representation\", \"cancel_representation\", \"pick\", "
                "\"pick_fails\" or "
                "\"dialog\""},
        BadCase{"DialogStepWithoutAction", R"({"user": [{"dialog": "D"}]})",
                "s.json: at /user/0: a dialog step needs one of \"press\", \"spinbox\", "
                "\"slider\", \"radio\", \"check\" or \"type\""},
        BadCase{"CommandNotText", R"({"commands": ["A", 5]})",
                "s.json: at /commands/1: expected a text"},
        BadCase{"SyntaxError", "{\n\"commands\": [\"A\"\n}",
                "s.json: parse error at line 3, column 1: syntax error while parsing array - "
                "unexpected '}'; expected ']'"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// Builds the ids "1,2,…,26", one more than the 25 a pick path may hold. The error points at the
// first path, /user/0/pick/0.
TEST(SessionFile, PickPathDeeperThanTheHostAllows) {
  std::string ids;
  for (int i = 1; i <= 26; ++i) ids += (i > 1 ? "," : "") + std::to_string(i);
  HostSession session;
  try {
    load_session_text(R"({"user": [{"pick": [[)" + ids + "]]}]}", "s.json", session);
    FAIL() << "no error";
  } catch (const SessionFileError& e) {
    EXPECT_EQ(std::string(e.what()), "s.json: at /user/0/pick/0: a path holds at most 25 ids");
  }
}

// A file that cannot be opened is reported by its path alone, with no JSON location.
TEST(SessionFile, MissingFileIsNamed) {
  HostSession session;
  try {
    host::load_session_file("/nonexistent/session.json", session);
    FAIL() << "no error";
  } catch (const SessionFileError& e) {
    EXPECT_EQ(std::string(e.what()), "/nonexistent/session.json: cannot be opened");
  }
}

// A session of assemblies each holding the next, the last a part.
std::string assembly_chain(int assemblies) {
  // Assembly A<i> holds A<i+1>. For example, assembly_chain(2) gives A0 ⊃ A1 ⊃ A2, where A2 is a
  // part: n assemblies make n + 1 models and n levels of nesting.
  std::string models;
  for (int i = 0; i < assemblies; ++i) {
    models += R"({"name": "A)" + std::to_string(i) +
              R"(", "type": "assembly", "components": [{"model": "A)" + std::to_string(i + 1) +
              R"("}]},)";
  }
  // The loop leaves a trailing comma, so the closing part model must follow it directly.
  return R"({"models": [)" + models + R"({"name": "A)" + std::to_string(assemblies) +
         R"(", "type": "part"}]})";
}

// The first component takes the given id and the second gives none. With "999999999" the loader
// must still find a free id for the second once the top of the range is taken.
std::string with_component_id(const std::string& id) {
  return R"({"models": [{"name": "A", "type": "assembly", "components": [{"model": "P", "id": )" +
         id + R"(}, {"model": "P"}]}, {"name": "P", "type": "part"}]})";
}

// These are the largest accepted values: 999 nested assemblies, and a component id of 999999999.
TEST(SessionFile, IdsAndNestingWithinTheHostsBoundsLoad) {
  for (const std::string& json : {assembly_chain(999), with_component_id("999999999")}) {
    HostSession session;
    EXPECT_NO_THROW(load_session_text(json, "s.json", session));
  }
}

// 2147483647 is the largest int and 1000000000 is just past the top of the range; both are
// refused. Chains of 1000 and of 20000 assemblies fail with the same message at the same place,
// /models/999/components/0, where the limit is first crossed.
TEST(SessionFile, IdsAndNestingBeyondTheHostsBoundsAreRefused) {
  const struct {
    std::string json;
    std::string message;
  } cases[] = {
      {with_component_id("2147483647"),
       "s.json: at /models/0/components/0/id: a component id must be from 1 to 999999999"},
      {with_component_id("1000000000"),
       "s.json: at /models/0/components/0/id: a component id must be from 1 to 999999999"},
      {assembly_chain(1000),
       "s.json: at /models/999/components/0: assemblies nest deeper than 1000 levels"},
      {assembly_chain(20000),
       "s.json: at /models/999/components/0: assemblies nest deeper than 1000 levels"},
  };
  for (const auto& c : cases) {
    HostSession session;
    try {
      load_session_text(c.json, "s.json", session);
      // ADD_FAILURE rather than FAIL, so the loop still runs the remaining cases after one fails.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const SessionFileError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// Loading takes time in proportion to the session's size: many components
// with given ids in one assembly, many shapes in one part. Eight times the
// items take about eight times as long (under the sanitizers about 1.5 and 7
// seconds for the larger sessions); a look-up per added item would take
// sixty-four times as long (about two minutes each). The sizes are timed
// against each other, so a busy machine slows both alike.
TEST(SessionFile, LargeAssembliesAndPartsLoadInLinearTime) {
  // The given ids run from 2·count down to count + 1. For example, 5000 components get ids 10000
  // down to 5001, and the eightfold size gets 80000 down to 40001, all inside the accepted range.
  const auto components = [](int count) {
    std::string list;
    for (int i = 0; i < count; ++i) {
      // Ids from the top down, so that none is above the ones given before.
      list += (i > 0 ? "," : "") + std::string(R"({"model": "P", "id": )") +
              std::to_string(2 * count - i) + "}";
    }
    return R"({"models": [{"name": "A", "type": "assembly", "components": [)" + list +
           R"(]}, {"name": "P", "type": "part"}]})";
  };
  // Every shape is a one-triangle mesh placed on layer "L", so each shape also resolves a layer
  // name.
  const auto shapes = [](int count) {
    std::string list;
    for (int i = 0; i < count; ++i) {
      list += (i > 0 ? "," : "") +
              std::string(R"({"mesh": {"vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]],
                                   "triangles": [[0, 1, 2]]}, "layers": ["L"]})");
    }
    return R"({"models": [{"name": "P", "type": "part", "layers": [{"name": "L"}],
               "shapes": [)" +
           list + "]}]}";
  };
  // Uses a fresh session per run, so runs share no state. steady_clock cannot jump backwards
  // during a measurement.
  const auto seconds_to_load = [](const std::string& json) {
    HostSession session;
    const auto start = std::chrono::steady_clock::now();
    load_session_text(json, "s.json", session);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  struct Case {
    const char* name;
    std::function<std::string(int)> session;
    int count;
  };
  // The larger sessions hold 8 · 5000 = 40000 components and 8 · 3750 = 30000 shapes.
  const Case cases[] = {{"components", components, 5000}, {"shapes", shapes, 3750}};
  for (const Case& c : cases) {
    const std::string small = c.session(c.count);
    double once = seconds_to_load(small);
    // Keeps the fastest of three loads of the small session, so a single slow run does not inflate
    // the baseline.
    for (int i = 0; i < 2; ++i) once = std::min(once, seconds_to_load(small));
    const double eightfold = seconds_to_load(c.session(8 * c.count));
    // Linear growth gives about 8 times the baseline, and a look-up per item about 64 times. The
    // bound of 24 times plus 2 seconds for fixed costs lies between the two: a 0.2 s baseline
    // allows 6.8 s.
    EXPECT_LT(eightfold, 24 * once + 2.0) << c.name << ": " << once << " s for " << c.count;
  }
}

}  // namespace
