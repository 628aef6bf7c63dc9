// Meter scale of the model's unit, and the views written as cameras.
#include "Cameras.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <string>
#include <vector>

#include "PluginTestSupport.h"
#include "platform.h"

namespace {

using host::Matrix;

// Only the exact lower-case units of the table scale. Other cases, an empty or padded name, an
// unlisted unit and a failing unit query all give 1. The float literals match the float that
// meter_scale_of_model returns, widened to double.
TEST(MeterScale, EveryUnitOfTheTableAndAnyOther) {
  const struct {
    const wchar_t* unit;
    double factor;
  } cases[] = {
      {L"cm", 100.0},
      {L"ft", static_cast<double>(3.28084f)},
      {L"in", 39.370079040527344},
      {L"mm", 1000.0},
      {L"mil", static_cast<double>(39370.08f)},
      {L"micron", 1000000.0},
      {L"m", 1.0},
      {L"MM", 1.0},
      {L"In", 1.0},
      {L"", 1.0},
      {L"mm ", 1.0},
      {L"inch", 1.0},
  };
  host::HostSession session;
  for (const auto& c : cases) {
    // A fresh part each case, so that only the unit differs.
    host::Model& part = session.addPart(L"P");
    part.lengthUnit = c.unit;
    EXPECT_EQ(static_cast<double>(meter_scale_of_model(nullptr, &part)), c.factor)
        << "unit \"" << testing::PrintToString(std::wstring(c.unit)) << "\"";
  }
  host::Model& failing = session.addPart(L"F");
  failing.lengthUnit = L"mm";
  failing.unitsFail = true;
  EXPECT_EQ(meter_scale_of_model(nullptr, &failing), 1.0f);
}

// A written camera as the scene file holds it.
struct Camera {
  std::string name;
  std::string projection;
  std::vector<double> position, direction, up;
  // The transform's 16 numbers, left empty when the block has none.
  std::vector<double> matrix;
};

// Reads every camera block in file order; absent parameters leave their fields empty.
std::vector<Camera> cameras_of(const scenefile::Statement& root) {
  std::vector<Camera> out;
  for (const scenefile::Statement* block : root.find_all("camera")) {
    Camera c;
    c.name = block->name;
    if (const auto* p = block->param("projection")) c.projection = p->value.text;
    if (const auto* p = block->param("position")) c.position = p->value.numbers;
    if (const auto* p = block->param("direction")) c.direction = p->value.numbers;
    if (const auto* p = block->param("up")) c.up = p->value.numbers;
    if (const auto* t = block->first(scenefile::Statement::Kind::Transform)) c.matrix = t->numbers;
    out.push_back(c);
  }
  return out;
}

// What a view's camera should carry: the inverse view without translation.
Matrix camera_matrix(const Matrix& view) {
  // A view translated by (5, 6, 7) still gives zeros in elements 12 to 14.
  Matrix m = host::rigid_inverse(view);
  m[12] = m[13] = m[14] = 0.0;
  return m;
}

void expect_matrix(const std::vector<double>& actual, const Matrix& expected,
                   const std::string& what) {
  ASSERT_EQ(actual.size(), 16u) << what;
  // The scene file prints six significant digits.
  for (int i = 0; i < 16; ++i) {
    // The tolerance scales with the element, never below 1e-5; an expected 2000 allows 0.02.
    EXPECT_NEAR(actual[i], expected[i], 1e-5 * std::max(1.0, std::fabs(expected[i])))
        << what << " " << i;
  }
}

class CameraTest : public PluginSceneTest {
 protected:
  // Passes the address of a handle to the model, then reads back every camera the scene received.
  std::vector<Camera> export_cameras_of(host::Model& model) {
    begin_scene();
    ProMdl handle = &model;
    plugin->export_cameras(&handle);
    return cameras_of(finish_scene());
  }
};

// The current view comes first under a fixed name, then each saved view in the order added, named
// by its ANSI conversion.
TEST_F(CameraTest, CurrentViewFirstThenSavedViewsInOrder) {
  host::Model& cart = session.addAssembly(L"CART");
  cart.currentView = host::multiply(host::rotation(0, -1.2), host::translation(5, 6, 7));
  const std::vector<std::pair<std::wstring, Matrix>> views = {
      {L"SIDE", host::rotation(1, 0.4)},
      {L"FRONT", host::multiply(host::rotation(2, 2.0), host::translation(-3, 0, 1))},
      {L"BACK", host::identity()},
  };
  for (const auto& v : views) cart.addView(v.first, v.second);

  const std::vector<Camera> cameras = export_cameras_of(cart);
  ASSERT_EQ(cameras.size(), 4u);
  EXPECT_EQ(cameras[0].name, "Current Creo camera");
  expect_matrix(cameras[0].matrix, camera_matrix(cart.currentView), "current");
  for (std::size_t i = 0; i < views.size(); ++i) {
    EXPECT_EQ(cameras[i + 1].name, platform::wide_to_ansi(views[i].first));
    expect_matrix(cameras[i + 1].matrix, camera_matrix(views[i].second), cameras[i + 1].name);
  }
  // Every camera shares one orthographic frame, at z 2000 looking down -z with y up.
  for (const Camera& c : cameras) {
    EXPECT_EQ(c.projection, "orthographic") << c.name;
    EXPECT_EQ(c.position, (std::vector<double>{0, 0, 2000})) << c.name;
    EXPECT_EQ(c.direction, (std::vector<double>{0, 0, -1})) << c.name;
    EXPECT_EQ(c.up, (std::vector<double>{0, 1, 0})) << c.name;
    ASSERT_EQ(c.matrix.size(), 16u);
    EXPECT_EQ(c.matrix[12], 0.0);
    EXPECT_EQ(c.matrix[13], 0.0);
    EXPECT_EQ(c.matrix[14], 0.0);
  }
}

// One pass has no saved views and the other has a view whose names cannot be listed; both leave
// only the current camera.
TEST_F(CameraTest, ModelWithoutSavedViewsOrWhoseViewsCannotBeListed) {
  for (bool namesFail : {false, true}) {
    host::Model& part = session.addPart(L"P");
    if (namesFail) part.addView(L"TOP", host::identity());
    part.viewNamesFail = namesFail;
    const std::vector<Camera> cameras = export_cameras_of(part);
    ASSERT_EQ(cameras.size(), 1u) << namesFail;
    EXPECT_EQ(cameras[0].name, "Current Creo camera");
  }
}

// A view matrix that cannot be inverted or that the host cannot give leaves
// the camera with the identity.
TEST_F(CameraTest, ViewWithoutUsableMatrixGivesTheIdentity) {
  Matrix flat = host::translation(1, 2, 3);
  // A first element of 1e-10 in place of 1 is what these cases treat as not invertible.
  flat[0] = 1e-10;
  const struct {
    const char* what;
    bool currentFails;
    Matrix current;
    bool savedFails;
    Matrix saved;
  } cases[] = {
      {"current cannot be inverted", false, flat, false, host::rotation(0, 0.5)},
      {"current cannot be given", true, host::rotation(0, 0.5), false, host::rotation(0, 0.5)},
      {"saved cannot be inverted", false, host::rotation(0, 0.5), false, flat},
      {"saved cannot be given", false, host::rotation(0, 0.5), true, host::rotation(0, 0.5)},
  };
  for (const auto& c : cases) {
    host::Model& part = session.addPart(L"P");
    part.currentView = c.current;
    part.currentViewFails = c.currentFails;
    part.addView(L"SAVED", c.saved).matrixFails = c.savedFails;
    const std::vector<Camera> cameras = export_cameras_of(part);
    ASSERT_EQ(cameras.size(), 2u) << c.what;
    // A matrix counts as unusable when the host refuses it or when its first element equals
    // flat's.
    const bool currentUsable = !c.currentFails && c.current[0] != flat[0];
    const bool savedUsable = !c.savedFails && c.saved[0] != flat[0];
    expect_matrix(cameras[0].matrix, currentUsable ? camera_matrix(c.current) : host::identity(),
                  std::string(c.what) + ", current");
    expect_matrix(cameras[1].matrix, savedUsable ? camera_matrix(c.saved) : host::identity(),
                  std::string(c.what) + ", saved");
  }
}

// Names in the ANSI code page: precomposed, '?' for what it lacks. A name
// longer than the host lists is cut cleanly, and the view it no longer
// names gets the identity.
TEST_F(CameraTest, NonAsciiNamesConvertedAndLongNamesCutCleanly) {
  struct Piece {
    const wchar_t* wide;
    const char* ansi;
  };
  const Piece pieces[] = {{L"\u00e9", "\xe9"},
                          {L"\u20ac", "\x80"},
                          {L"e\u0301", "\xe9"},
                          {L"\u03a9", "?"},
                          {L"a", "a"}};
  // Full-length name: 80 characters, found by its name.
  std::wstring full;
  std::string fullAnsi;
  // Adds whole pieces until the next would pass PRO_LINE_SIZE - 1 wide characters, so a base
  // letter and its combining mark are never split.
  for (int i = 0; full.size() < PRO_LINE_SIZE - 1; ++i) {
    const Piece& p = pieces[i % 5];
    if (full.size() + std::wcslen(p.wide) > PRO_LINE_SIZE - 1) break;
    full += p.wide;
    fullAnsi += p.ansi;
  }
  // Too long a name: its first 80 characters, the last of them a base letter
  // whose combining mark falls beyond the cut.
  std::wstring longName(79, L'\u00fc');
  longName += L"e\u0301";
  longName += std::wstring(40, L'\u00fc');
  // The expected ANSI name is the 79 converted letters and a bare e, since the accent lies past
  // the cut.
  const std::string longAnsi = std::string(79, '\xfc') + "e";

  host::Model& part = session.addPart(L"P");
  const Matrix m = host::rotation(2, 0.3);
  // Both views share one matrix, so only their names can tell the two cameras apart.
  part.addView(full, m);
  part.addView(longName, m);
  const std::vector<Camera> cameras = export_cameras_of(part);
  ASSERT_EQ(cameras.size(), 3u);
  EXPECT_EQ(cameras[1].name, fullAnsi);
  expect_matrix(cameras[1].matrix, camera_matrix(m), "full-length name");
  EXPECT_EQ(cameras[2].name, longAnsi);
  expect_matrix(cameras[2].matrix, host::identity(), "cut name");
}

}  // namespace
