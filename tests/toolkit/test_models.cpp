// Models, features, visits with filters, component paths and their
// transformations, layers, simplified representations, stamps, picks,
// units and views.
#include "ToolkitTestSupport.h"

#include "ProToolkit.h"

#include <cmath>
#include <vector>

namespace {

using host::Matrix;

// Collects what a visit hands to its filter and action.
struct Visited {
  // Ids handed to the filter and to the action, in visit order. skipId makes the filter answer
  // PRO_TK_CONTINUE so that feature's action is skipped; stopId makes the action answer
  // PRO_TK_E_FOUND to end the visit.
  std::vector<int> filtered;
  std::vector<int> acted;
  int skipId = -1;
  int stopId = -1;
};

ProError record_filter(ProFeature* f, ProAppData data) {
  auto* v = static_cast<Visited*>(data);
  v->filtered.push_back(f->id);
  return f->id == v->skipId ? PRO_TK_CONTINUE : PRO_TK_NO_ERROR;
}

ProError record_action(ProFeature* f, ProError, ProAppData data) {
  auto* v = static_cast<Visited*>(data);
  v->acted.push_back(f->id);
  return f->id == v->stopId ? PRO_TK_E_FOUND : PRO_TK_NO_ERROR;
}

// The car holds left, right (turned 90 degrees about axis 2) and the axle; axleWheel is an id
// inside the axle, not the car, so it is only reached through the path axleId then axleWheel.
class ModelTest : public ToolkitTest {
 protected:
  // car: wheel placed twice, axle (a sub-assembly holding a wheel).
  void SetUp() override {
    wheel = &session.addPart(L"WHEEL");
    wheel->addCylinder(1.0, 0.5);
    axle = &session.addAssembly(L"AXLE");
    axleWheel = axle->addComponent(*wheel, host::translation(0, 0, 5)).id;
    car = &session.addAssembly(L"CAR");
    left = car->addComponent(*wheel, host::translation(10, 0, 0)).id;
    right = car->addComponent(*wheel, host::rotation(2, M_PI / 2)).id;
    axleId = car->addComponent(*axle, host::translation(0, 7, 0)).id;
    session.setCurrentModel(car);
  }
  host::Model* wheel = nullptr;
  host::Model* axle = nullptr;
  host::Model* car = nullptr;
  int axleWheel = 0, left = 0, right = 0, axleId = 0;
};

TEST_F(ModelTest, CurrentModelNameTypeAndMode) {
  ProMdl model = nullptr;
  ASSERT_EQ(ProMdlCurrentGet(&model), PRO_TK_NO_ERROR);
  EXPECT_EQ(model, car);
  ProName name;
  ProMdlNameGet(model, name);
  EXPECT_EQ(std::wstring(name), L"CAR");
  ProMdlType type = 0;
  ProMdlTypeGet(wheel, &type);
  EXPECT_EQ(type, PRO_MDL_PART);
  ProMode mode = 0;
  ProModeCurrentGet(&mode);
  EXPECT_EQ(mode, PRO_MODE_ASSEMBLY);
  // The mode follows the type of the current model.
  session.setCurrentModel(wheel);
  ProModeCurrentGet(&mode);
  EXPECT_EQ(mode, PRO_MODE_PART);
  session.setCurrentModel(nullptr);
  EXPECT_EQ(ProMdlCurrentGet(&model), PRO_TK_E_NOT_FOUND);
}

TEST_F(ModelTest, HandlesOfNoModelAreRefused) {
  ProName name;
  EXPECT_EQ(ProMdlNameGet(nullptr, name), PRO_TK_BAD_INPUTS);
  host::Model stranger;  // not one of the session's models
  EXPECT_EQ(ProMdlNameGet(&stranger, name), PRO_TK_BAD_INPUTS);
}

TEST_F(ModelTest, FeatureVisitHonoursFilterAndStopsOnAction) {
  Visited v;
  v.skipId = right;
  // The filter sees all three components, but the action runs only for those the filter passes; a
  // visit whose actions all finish returns PRO_TK_NO_ERROR.
  ASSERT_EQ(ProSolidFeatVisit(car, record_action, record_filter, &v), PRO_TK_NO_ERROR);
  EXPECT_EQ(v.filtered, (std::vector<int>{left, right, axleId}));
  EXPECT_EQ(v.acted, (std::vector<int>{left, axleId}));

  Visited stop;
  stop.stopId = left;
  // With no filter every feature goes to the action, and the first PRO_TK_E_FOUND ends the visit
  // and becomes its result.
  EXPECT_EQ(ProSolidFeatVisit(car, record_action, nullptr, &stop), PRO_TK_E_FOUND);
  EXPECT_EQ(stop.acted, (std::vector<int>{left}));
}

TEST_F(ModelTest, FeatureTypeStatusHiddenAndComponentModel) {
  car->feature(right)->status = PRO_FEAT_SUPPRESSED;
  car->feature(right)->hidden = true;
  ProFeature f{PRO_TYPE_FEATURE, right, car};
  ProFeattype type = 0;
  ProFeatStatus status = 0;
  ProBoolean hidden = PRO_B_FALSE;
  ProMdl model = nullptr;
  EXPECT_EQ(ProFeatureTypeGet(&f, &type), PRO_TK_NO_ERROR);
  EXPECT_EQ(type, PRO_FEAT_COMPONENT);
  ProFeatureStatusGet(&f, &status);
  EXPECT_EQ(status, PRO_FEAT_SUPPRESSED);
  ProModelitemIsHidden(&f, &hidden);
  EXPECT_EQ(hidden, PRO_B_TRUE);
  ASSERT_EQ(ProAsmcompMdlGet(&f, &model), PRO_TK_NO_ERROR);
  EXPECT_EQ(model, wheel);
  // The wheel's first feature is not a component, so it has no model to return.
  ProFeature solid{PRO_TYPE_FEATURE, wheel->features.front().id, wheel};
  EXPECT_NE(ProAsmcompMdlGet(&solid, &model), PRO_TK_NO_ERROR);
  ProFeature missing{PRO_TYPE_FEATURE, 9999, car};
  EXPECT_EQ(ProFeatureTypeGet(&missing, &type), PRO_TK_E_NOT_FOUND);
}

// Copies the 4 by 4 matrix row by row into the flat form: element 7 is m[1][3].
Matrix read(const ProMatrix m) {
  Matrix out{};
  for (int i = 0; i < 16; ++i) out[i] = m[i / 4][i % 4];
  return out;
}

void expect_near(const Matrix& a, const Matrix& b) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a[i], b[i], 1e-12) << "element " << i;
}

TEST_F(ModelTest, PathTransformationsComposeInRowVectorConvention) {
  const int ids[2] = {axleId, axleWheel};
  ProAsmcomppath path;
  // The ids run from the outermost assembly inwards.
  ASSERT_EQ(ProAsmcomppathInit(car, ids, 2, &path), PRO_TK_NO_ERROR);
  EXPECT_EQ(path.owner, car);
  EXPECT_EQ(path.id_count, 2);
  ProMatrix m;
  // PRO_B_TRUE gives the transformation from component to owner; PRO_B_FALSE gives its inverse.
  ASSERT_EQ(ProAsmcomppathTrfGet(&path, PRO_B_TRUE, m), PRO_TK_NO_ERROR);
  // The wheel's origin sits 5 up in the axle, the axle 7 along y in the car.
  expect_near(read(m), host::translation(0, 7, 5));
  ASSERT_EQ(ProAsmcomppathTrfGet(&path, PRO_B_FALSE, m), PRO_TK_NO_ERROR);
  expect_near(read(m), host::translation(0, -7, -5));

  // Rotation about z by 90 degrees: x goes to y, row-vector convention.
  const int one[1] = {right};
  ProAsmcomppathInit(car, one, 1, &path);
  ProAsmcomppathTrfGet(&path, PRO_B_TRUE, m);
  // The point is a row vector multiplied on the left of the matrix.
  const host::Point p = host::transform_point({1, 0, 0}, read(m));
  EXPECT_NEAR(p[0], 0.0, 1e-12);
  EXPECT_NEAR(p[1], 1.0, 1e-12);

  // Placements apply innermost first: the wheel's origin is 1 along x in a
  // sub-assembly turned by 90 degrees about z and moved 10 along x.
  host::Model& turned = session.addAssembly(L"TURNED");
  const int inner = turned.addComponent(*wheel, host::translation(1, 0, 0)).id;
  // The wheel's origin (1, 0, 0) in TURNED is rotated to (0, 1, 0) and then moved 10 along x to
  // (10, 1, 0), which is what the checks below expect.
  const int outer = car->addComponent(turned, host::multiply(host::rotation(2, M_PI / 2),
                                                             host::translation(10, 0, 0)))
                        .id;
  const int nested[2] = {outer, inner};
  ASSERT_EQ(ProAsmcomppathInit(car, nested, 2, &path), PRO_TK_NO_ERROR);
  ProAsmcomppathTrfGet(&path, PRO_B_TRUE, m);
  const host::Point origin = host::transform_point({0, 0, 0}, read(m));
  EXPECT_NEAR(origin[0], 10.0, 1e-12);
  EXPECT_NEAR(origin[1], 1.0, 1e-12);
  EXPECT_NEAR(origin[2], 0.0, 1e-12);

  // No ids: the owner itself.
  ProAsmcomppathInit(car, nullptr, 0, &path);
  ProAsmcomppathTrfGet(&path, PRO_B_TRUE, m);
  expect_near(read(m), host::identity());
}

TEST_F(ModelTest, PathsThatLeadNowhereAreRefused) {
  ProAsmcomppath path;
  // left leads to the wheel, a part with no components, so axleWheel cannot be found under it.
  const int wrong[2] = {left, axleWheel};  // the wheel has no components
  EXPECT_EQ(ProAsmcomppathInit(car, wrong, 2, &path), PRO_TK_E_NOT_FOUND);
  // One level more than PRO_MAX_ASSEM_LEVEL is refused whatever the ids hold; these are all zero.
  int deep[PRO_MAX_ASSEM_LEVEL + 1] = {};
  EXPECT_EQ(ProAsmcomppathInit(car, deep, PRO_MAX_ASSEM_LEVEL + 1, &path), PRO_TK_BAD_INPUTS);
  EXPECT_EQ(ProAsmcomppathInit(car, nullptr, -1, &path), PRO_TK_BAD_INPUTS);
  // A path filled by hand with a bad count is refused, never read past.
  ProAsmcomppath bad{};
  bad.owner = car;
  bad.id_count = 40;
  ProMatrix m;
  EXPECT_EQ(ProAsmcomppathTrfGet(&bad, PRO_B_TRUE, m), PRO_TK_BAD_INPUTS);
}

TEST_F(ModelTest, PathsNestTwentyFiveLevels) {
  host::Model* inner = wheel;
  std::vector<int> ids;
  for (int level = 0; level < PRO_MAX_ASSEM_LEVEL; ++level) {
    host::Model& a = session.addAssembly(L"LEVEL" + std::to_wstring(level));
    // Each new assembly wraps the previous one, so its id goes to the front to keep the ids
    // outermost first.
    ids.insert(ids.begin(), a.addComponent(*inner, host::translation(1, 0, 0)).id);
    inner = &a;
  }
  ProAsmcomppath path;
  ASSERT_EQ(ProAsmcomppathInit(inner, ids.data(), PRO_MAX_ASSEM_LEVEL, &path), PRO_TK_NO_ERROR);
  ProMatrix m;
  ASSERT_EQ(ProAsmcomppathTrfGet(&path, PRO_B_TRUE, m), PRO_TK_NO_ERROR);
  // Twenty-five moves of 1 along x add up, and in the row-vector convention the translation sits
  // in row 3.
  EXPECT_DOUBLE_EQ(m[3][0], 25.0);
}

TEST_F(ModelTest, LayersAndTheirDisplayStatus) {
  host::Layer& blank = car->addLayer(L"BLANKED", PRO_LAYER_DISPLAY_BLANK);
  host::Layer& shown = car->addLayer(L"SHOWN", PRO_LAYER_DISPLAY_NORMAL);
  // The layers come back in the order of layerIds, so the displays below read normal, then blank.
  car->feature(left)->layerIds = {shown.id, blank.id};
  car->feature(left)->layerStatus = PRO_LAYER_ITEM_HIDDEN;
  ProLayerItem item;
  ASSERT_EQ(ProLayerItemInit(PRO_TYPE_FEATURE, left, car, &item), PRO_TK_NO_ERROR);
  // -5 is no status, so an unchanged value would stand out.
  int status = -5;
  ASSERT_EQ(ProLayeritemStatusGet(&item, nullptr, &status), PRO_TK_NO_ERROR);
  EXPECT_EQ(status, PRO_LAYER_ITEM_HIDDEN);
  ProLayer* layers = nullptr;
  ASSERT_EQ(ProLayeritemLayersGet(nullptr, &item, &layers), PRO_TK_NO_ERROR);
  int count = 0;
  ProArraySizeGet(layers, &count);
  ASSERT_EQ(count, 2);
  std::vector<int> displays;
  for (int i = 0; i < count; ++i) {
    ProLayerDisplay d = 0;
    ProLayerDisplaystatusGet(&layers[i], &d);
    displays.push_back(d);
  }
  EXPECT_EQ(displays, (std::vector<int>{PRO_LAYER_DISPLAY_NORMAL, PRO_LAYER_DISPLAY_BLANK}));
  ProArrayFree(reinterpret_cast<ProArray*>(&layers));

  // An item on no layer has an empty list and the normal status.
  ProLayerItemInit(PRO_TYPE_FEATURE, right, car, &item);
  ProLayeritemStatusGet(&item, nullptr, &status);
  EXPECT_EQ(status, PRO_LAYER_ITEM_NORMAL);
  ProLayeritemLayersGet(nullptr, &item, &layers);
  ProArraySizeGet(layers, &count);
  EXPECT_EQ(count, 0);
  ProArrayFree(reinterpret_cast<ProArray*>(&layers));
  // 4242 names no feature of the car.
  ProLayerItemInit(PRO_TYPE_FEATURE, 4242, car, &item);
  EXPECT_EQ(ProLayeritemStatusGet(&item, nullptr, &status), PRO_TK_E_NOT_FOUND);
}

TEST_F(ModelTest, LayerQueriesOfAFeatureCanFail) {
  // Failing queries leave status and layers exactly as the caller set them.
  car->feature(left)->layerQueriesFail = true;
  ProLayerItem item;
  ASSERT_EQ(ProLayerItemInit(PRO_TYPE_FEATURE, left, car, &item), PRO_TK_NO_ERROR);
  int status = 1;
  EXPECT_EQ(ProLayeritemStatusGet(&item, nullptr, &status), PRO_TK_GENERAL_ERROR);
  EXPECT_EQ(status, 1);  // untouched
  ProLayer* layers = nullptr;
  EXPECT_EQ(ProLayeritemLayersGet(nullptr, &item, &layers), PRO_TK_GENERAL_ERROR);
  EXPECT_EQ(layers, nullptr);
  // The other component answers as usual.
  ProLayerItemInit(PRO_TYPE_FEATURE, right, car, &item);
  EXPECT_EQ(ProLayeritemStatusGet(&item, nullptr, &status), PRO_TK_NO_ERROR);
}

struct SimprepCount {
  std::vector<int> ids;
};

ProError count_rep(ProSimprep* rep, ProError, ProAppData data) {
  static_cast<SimprepCount*>(data)->ids.push_back(rep->id);
  return PRO_TK_NO_ERROR;
}

struct ItemLog {
  std::vector<int> counts;
  std::vector<int> actions;
};

ProError log_item(ProSimprepitem* item, ProError, ProAppData data) {
  auto* log = static_cast<ItemLog*>(data);
  log->counts.push_back(item->id_count);
  log->actions.push_back(item->action.type);
  return PRO_TK_NO_ERROR;
}

TEST_F(ModelTest, SimplifiedRepresentationsAreVisitedChosenAndRead) {
  car->addSimprep(L"Master Rep", -1, PRO_SIMPREP_INCLUDE);
  host::Simprep& light = car->addSimprep(L"LIGHT", 7, PRO_SIMPREP_EXCLUDE);
  // The first item has a path two ids deep; the second has no ids and its flag false, and is
  // reported with id_count -1.
  light.items.push_back({{axleId, axleWheel}, true, PRO_SIMPREP_INVERSE});
  light.items.push_back({{}, false, PRO_SIMPREP_INCLUDE});
  // The build fails if the action record's size changes.
  static_assert(sizeof(ProSimprepAction) == 136, "action record layout");

  SimprepCount count;
  ASSERT_EQ(ProSolidSimprepVisit(car, nullptr, count_rep, &count), PRO_TK_NO_ERROR);
  EXPECT_EQ(count.ids, (std::vector<int>{-1, 7}));

  ProSimprep chosen{};
  // With no scripted answer the selection is aborted; every request, aborted or not, is counted in
  // simprepSelections.
  EXPECT_EQ(ProSimprepSelect(car, &chosen), PRO_TK_USER_ABORT);  // nobody answers
  session.user().chooseSimprep(L"LIGHT");
  ASSERT_EQ(ProSimprepSelect(car, &chosen), PRO_TK_NO_ERROR);
  EXPECT_EQ(chosen.id, 7);
  session.user().cancelSimprep();
  EXPECT_EQ(ProSimprepSelect(car, &chosen), PRO_TK_USER_ABORT);
  EXPECT_EQ(session.simprepSelections(), 3);

  ProSimprep rep{PRO_TYPE_SIMPREP, 7, car};
  ProSimprepdata* data = nullptr;
  ASSERT_EQ(ProSimprepdataGet(&rep, &data), PRO_TK_NO_ERROR);
  EXPECT_EQ(data->default_action, PRO_SIMPREP_EXCLUDE);
  ItemLog log;
  ASSERT_EQ(ProSimprepdataitemsVisit(data, nullptr, log_item, &log), PRO_TK_NO_ERROR);
  EXPECT_EQ(log.counts, (std::vector<int>{2, -1}));
  EXPECT_EQ(log.actions, (std::vector<int>{PRO_SIMPREP_INVERSE, PRO_SIMPREP_INCLUDE}));
  EXPECT_EQ(data->items[0].ids[1], axleWheel);
  // Freeing clears the caller's pointer.
  ASSERT_EQ(ProSimprepdataFree(&data), PRO_TK_NO_ERROR);
  EXPECT_EQ(data, nullptr);

  light.dataFails = true;
  EXPECT_NE(ProSimprepdataGet(&rep, &data), PRO_TK_NO_ERROR);
}

TEST_F(ModelTest, VersionStampsChangeWhenTheModelIsEdited) {
  ProVerstamp before = nullptr, again = nullptr, after = nullptr, other = nullptr;
  ProMdlVerstampGet(wheel, &before);
  ProMdlVerstampGet(wheel, &again);
  EXPECT_EQ(ProVerstampEqual(before, again), PRO_B_TRUE);
  // Editing gives the wheel a new stamp, so earlier stamps no longer match.
  wheel->edit();
  ProMdlVerstampGet(wheel, &after);
  EXPECT_EQ(ProVerstampEqual(before, after), PRO_B_FALSE);
  ProMdlVerstampGet(axle, &other);
  EXPECT_EQ(ProVerstampEqual(before, other), PRO_B_FALSE);
  for (ProVerstamp* s : {&before, &again, &after, &other}) {
    ASSERT_EQ(ProVerstampFree(s), PRO_TK_NO_ERROR);
  }
  // Released stamps compare unequal rather than being read.
  EXPECT_EQ(ProVerstampEqual(before, again), PRO_B_FALSE);
}

TEST_F(ModelTest, VersionStampOfAModelCanFail) {
  wheel->verstampFails = true;
  ProVerstamp stamp = nullptr;
  // On failure the output stays null, so nothing is left to release.
  EXPECT_EQ(ProMdlVerstampGet(wheel, &stamp), PRO_TK_GENERAL_ERROR);
  EXPECT_EQ(stamp, nullptr);
  ASSERT_EQ(ProMdlVerstampGet(axle, &stamp), PRO_TK_NO_ERROR);
  EXPECT_EQ(ProVerstampFree(&stamp), PRO_TK_NO_ERROR);
}

TEST_F(ModelTest, PicksComeFromTheScriptAndStayTheHosts) {
  ProSelection* picks = nullptr;
  int n = -1;
  // With no scripted picks the selection is aborted and the count is set to zero.
  EXPECT_EQ(ProSelect("prt_or_asm", -1, nullptr, nullptr, nullptr, nullptr, &picks, &n),
            PRO_TK_USER_ABORT);
  EXPECT_EQ(n, 0);
  // Two picks: one at the axle component, one with an empty path, which comes back as the car
  // itself with id_count 0.
  session.user().pick({{axleId}, {}});
  ASSERT_EQ(ProSelect("prt_or_asm", -1, nullptr, nullptr, nullptr, nullptr, &picks, &n),
            PRO_TK_NO_ERROR);
  ASSERT_EQ(n, 2);
  ProAsmcomppath path;
  ASSERT_EQ(ProSelectionAsmcomppathGet(picks[0], &path), PRO_TK_NO_ERROR);
  EXPECT_EQ(path.owner, car);
  EXPECT_EQ(path.id_count, 1);
  EXPECT_EQ(path.ids[0], axleId);
  ProSelectionAsmcomppathGet(picks[1], &path);
  EXPECT_EQ(path.id_count, 0);
  EXPECT_EQ(session.selections(), 2);
}

class UnitTest : public ModelTest, public ::testing::WithParamInterface<std::wstring> {};

// The unit name comes back exactly as set, case and all.
TEST_P(UnitTest, LengthUnitOfThePrincipalSystem) {
  wheel->lengthUnit = GetParam();
  ProUnitsystem system;
  ProUnititem unit;
  ASSERT_EQ(ProMdlPrincipalunitsystemGet(wheel, &system), PRO_TK_NO_ERROR);
  ASSERT_EQ(ProUnitsystemUnitGet(&system, PRO_UNITTYPE_LENGTH, &unit), PRO_TK_NO_ERROR);
  EXPECT_EQ(std::wstring(unit.name), GetParam());
}
INSTANTIATE_TEST_SUITE_P(Units, UnitTest, ::testing::Values(L"mm", L"in", L"MM", L"micron"));

TEST_F(ModelTest, FailingUnitsAreReported) {
  wheel->unitsFail = true;
  ProUnitsystem system;
  EXPECT_NE(ProMdlPrincipalunitsystemGet(wheel, &system), PRO_TK_NO_ERROR);
}

// A null view asks for the current view; saved views come back in the order they were added, so
// names[1] is TOP.
TEST_F(ModelTest, CurrentAndSavedViews) {
  car->currentView = host::rotation(0, 0.5);
  car->addView(L"FRONT", host::translation(1, 2, 3));
  car->addView(L"TOP", host::rotation(1, 1.0));
  ProMatrix m;
  ASSERT_EQ(ProViewMatrixGet(car, nullptr, m), PRO_TK_NO_ERROR);
  expect_near(read(m), host::rotation(0, 0.5));
  ProLine* names = nullptr;
  int count = 0;
  ASSERT_EQ(ProViewNamesGet(car, &names, nullptr, &count), PRO_TK_NO_ERROR);
  ASSERT_EQ(count, 2);
  ProView view = nullptr;
  ASSERT_EQ(ProViewNameToView(car, names[1], &view), PRO_TK_NO_ERROR);
  ProViewMatrixGet(car, view, m);
  expect_near(read(m), host::rotation(1, 1.0));
  ProArrayFree(reinterpret_cast<ProArray*>(&names));
  EXPECT_EQ(ProViewNameToView(car, L"BACK", &view), PRO_TK_E_NOT_FOUND);
  // With the flag set the name query fails, and the earlier lookup of an unknown name gave
  // PRO_TK_E_NOT_FOUND.
  car->viewNamesFail = true;
  EXPECT_NE(ProViewNamesGet(car, &names, nullptr, &count), PRO_TK_NO_ERROR);
}

}  // namespace
