// The look-ups that every query on an item makes: models known to the
// session, items found by id however their ids were given, and appearance
// records written whole.
#include "ToolkitTestSupport.h"

#include "ProToolkit.h"

#include <cstddef>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

class LookupTest : public ToolkitTest {
 protected:
  // The id cases below index part->surfaces up to [5] and part->edges up to [2], so the box added
  // here must supply at least that many items. box keeps the surfaces addBox returns for the
  // appearance tests, and OTHER gives the session a second model that is not current.
  void SetUp() override {
    part = &session.addPart(L"BRACKET");
    box = part->addBox({0, 0, 0}, {2, 3, 4});
    other = &session.addPart(L"OTHER");
    other->addCylinder(1.0, 2.0);
  }
  host::Model* part = nullptr;
  host::Model* other = nullptr;
  std::vector<host::Surface*> box;
};

// ---- models

TEST_F(LookupTest, OnlyTheSessionsModelsAreAcceptedWhateverWasAskedBefore) {
  // The sequence puts a refused handle right after accepted ones, such as the stranger at step 2
  // after part was accepted twice, so a refusal there shows that no answer given for an earlier
  // handle is reused.
  host::Model stranger;  // not one of the session's models
  stranger.addBox({0, 0, 0}, {1, 1, 1});
  ProName name;
  ProMdlType type = 0;
  ProModelitem item;
  // Each model in turn, the stranger right after a model was accepted.
  const std::vector<std::pair<ProMdl, ProError>> sequence = {
      {part, PRO_TK_NO_ERROR},        {part, PRO_TK_NO_ERROR},      {&stranger, PRO_TK_BAD_INPUTS},
      {other, PRO_TK_NO_ERROR},       {nullptr, PRO_TK_BAD_INPUTS}, {part, PRO_TK_NO_ERROR},
      {&stranger, PRO_TK_BAD_INPUTS}, {other, PRO_TK_NO_ERROR}};
  // All three calls of a step must give the same code, so each of them makes the same model check.
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    const auto& [model, expected] = sequence[i];
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(ProMdlNameGet(model, name), expected);
    EXPECT_EQ(ProMdlTypeGet(model, &type), expected);
    EXPECT_EQ(ProMdlToModelitem(model, &item), expected);
  }
  // The stranger's surface is a real surface of a real Model, yet both the conversion and a
  // geomitem built by hand naming the stranger are refused, so the check rests on the owner being
  // a session model.
  ProGeomitem geomitem;
  ASSERT_EQ(ProSurfaceToGeomitem(part, box[0], &geomitem), PRO_TK_NO_ERROR);
  EXPECT_EQ(ProSurfaceToGeomitem(&stranger, &stranger.surfaces.front(), &geomitem),
            PRO_TK_BAD_INPUTS);
  ProGeomitem foreign{PRO_TYPE_SURFACE, stranger.surfaces.front().id, &stranger};
  ProFeature feature;
  EXPECT_EQ(ProGeomitemFeatureGet(&foreign, &feature), PRO_TK_BAD_INPUTS);
}

// ---- items by id

// How a case gives the ids of a model's items before they are looked up.
struct IdCase {
  const char* name;
  // change is run on the part between the two checks of a test; name becomes the test suffix and
  // is what PrintTo shows.
  std::function<void(host::Model&)> change;
};
// Only the name is printed, since a std::function has no useful printed form.
void PrintTo(const IdCase& c, std::ostream* out) { *out << c.name; }

class ItemIdTest : public LookupTest, public ::testing::WithParamInterface<IdCase> {};

// Every feature, surface and edge is found by its id (of two items with one
// id, the earlier), and ids that no item of the kind has find nothing.
void expect_found_by_id(host::Model& m) {
  // Besides two ids far out of range, every id from -1 to nextId + 10 is tried; with nextId 20
  // that is -1 through 30. Only those no item of the kind carries are checked.
  std::vector<int> absent = {-7, 123456789};
  for (int id = -1; id <= m.nextId + 10; ++id) absent.push_back(id);
  // The expected answer for an item is the first item in vector order with its id: if surfaces 2
  // and 0 share an id, both look-ups must return surface 0's address. The generic lambda serves
  // features, surfaces and edges alike.
  auto check = [&absent](auto& items, auto find) {
    for (auto& item : items) {
      const auto* first = &item;
      for (auto& earlier : items) {
        if (earlier.id == item.id) {
          first = &earlier;
          break;
        }
      }
      EXPECT_EQ(find(item.id), first) << "id " << item.id;
    }
    for (int id : absent) {
      bool used = false;
      // An id counts as used only within this kind, so an id held by a surface can still be
      // checked as absent for edges.
      for (const auto& item : items) used = used || item.id == id;
      if (!used) {
        EXPECT_EQ(find(id), nullptr) << "id " << id;
      }
    }
  };
  check(m.features, [&](int id) { return m.feature(id); });
  check(m.surfaces, [&](int id) { return m.surface(id); });
  check(m.edges, [&](int id) { return m.edge(id); });
}

TEST_P(ItemIdTest, ItemsAreFoundByTheirIds) {
  expect_found_by_id(*part);  // the look-ups are built before the change
  GetParam().change(*part);
  // This second check shows the look-ups follow ids written straight into the vectors and items
  // added later, not what they saw at the first check.
  expect_found_by_id(*part);
  // The toolkit calls on a surface item (named by its id) find the surface
  // and its feature.
  for (host::Surface& s : part->surfaces) {
    ProGeomitem item;
    ASSERT_EQ(ProSurfaceToGeomitem(part, &s, &item), PRO_TK_NO_ERROR);
    ProFeature feature;
    ProFeattype type = 0;
    ASSERT_EQ(ProGeomitemFeatureGet(&item, &feature), PRO_TK_NO_ERROR) << "surface " << s.id;
    // The item names its surface only by id, so for a repeated id the toolkit finds the earlier
    // surface; the expected feature is read through part->surface(s.id) for that reason, not from
    // s.
    const int featureId = part->surface(s.id)->featureId;
    EXPECT_EQ(feature.id, featureId);
    const host::Feature* f = part->feature(featureId);
    // When the surface's featureId names no feature, the type query must answer PRO_TK_E_NOT_FOUND
    // instead of failing the whole lookup.
    EXPECT_EQ(ProFeatureTypeGet(&feature, &type), f ? PRO_TK_NO_ERROR : PRO_TK_E_NOT_FOUND);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ids, ItemIdTest,
    ::testing::Values(IdCase{"AsGiven", [](host::Model&) {}},
                      IdCase{"ItemsAdded",
                             [](host::Model& m) {
                               m.addBox({5, 0, 0}, {6, 1, 1});
                               m.addFeature(1070);
                             }},
                      IdCase{"ChangedAfterTheFact",
                             [](host::Model& m) {
                               // Leaves a repeated surface id, a far id, two swapped ids and edge
                               // ids moved past nextId, all without going through the model's
                               // adding calls.
                               m.surfaces[2].id = m.surfaces[0].id;  // two surfaces with one id
                               m.surfaces[3].id = 4000;
                               std::swap(m.surfaces[4].id, m.surfaces[5].id);
                               m.edges[2].id = m.nextId + 1;  // its old id names no item now
                               // The first feature is renumbered and every surface pointed at 77,
                               // so each surface still resolves to that one feature.
                               m.features.front().id = 77;
                               for (host::Surface& s : m.surfaces) s.featureId = 77;
                               // nextId + 3 lies inside the scanned range, so this edge is skipped
                               // there as used and found by its own look-up.
                               m.edges[1].id = m.nextId + 3;
                             }},
                      IdCase{"FarApartAndNegative",
                             [](host::Model& m) {
                               // Ids far from 0..nextId, one of them negative, must be found like
                               // any other.
                               m.surfaces[1].id = 2000000000;
                               m.surfaces[4].id = -3;
                               m.edges[0].id = 1 << 30;
                               host::Feature& f = m.addFeature(1070);
                               f.id = 999999;
                               // The new feature's id is changed after it was added, and a surface
                               // is pointed at the changed id.
                               m.surfaces[5].featureId = f.id;
                             }},
                      IdCase{"RepeatedThenItemsAdded",
                             [](host::Model& m) {
                               // With the copied id and the new box surface given the same id,
                               // three surfaces share one id and the look-up must return
                               // surfaces[0].
                               m.surfaces[1].id = m.surfaces[0].id;
                               m.addBox({5, 0, 0}, {6, 1, 1});
                               m.surfaces.back().id = m.surfaces[0].id;
                               // C++17 evaluates the right side of an assignment first, so front()
                               // is taken after addFeature has run; the front feature and the new
                               // one then share an id and the front, being earlier, is found.
                               m.features.front().id = m.addFeature(1070).id;
                             }}),
    [](const ::testing::TestParamInfo<IdCase>& info) { return std::string(info.param.name); });

// ---- appearance records

struct AppearanceCase {
  const char* name;
  std::wstring label;
  std::wstring appearanceName;
};
void PrintTo(const AppearanceCase& c, std::ostream* out) { *out << c.name; }

class AppearanceRecordTest : public LookupTest,
                             public ::testing::WithParamInterface<AppearanceCase> {};

// The record as it must come back: zeros but for the appearance's values.
ProSurfaceAppearanceProps expected_record(const host::Appearance& a) {
  // Zeroing first makes padding and unused characters zero, so the byte comparison demands that
  // the toolkit zeroes them as well.
  ProSurfaceAppearanceProps r;
  std::memset(static_cast<void*>(&r), 0, sizeof(r));
  r.diffuse = a.diffuse;
  r.color_rgb[0] = a.red;
  r.color_rgb[1] = a.green;
  r.color_rgb[2] = a.blue;
  // At most PRO_PATH_SIZE - 1 characters are copied and copy adds no terminator, so the last
  // element stays the zero from memset; the CutToFit texts end up PRO_PATH_SIZE - 1 long.
  a.label.copy(r.label, PRO_PATH_SIZE - 1);
  a.name.copy(r.name, PRO_PATH_SIZE - 1);
  return r;
}

// The offset of the first byte that differs, or -1.
long first_difference(const void* a, const void* b, std::size_t size) {
  // Comparing as unsigned char bytes covers padding too, and the offset returned locates the field
  // that was left unwritten.
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (std::size_t i = 0; i < size; ++i) {
    if (x[i] != y[i]) return static_cast<long>(i);
  }
  return -1;
}

// The same appearance is set on the surface, on the part and for queries with no item, so all
// three routes must yield the identical record.
TEST_P(AppearanceRecordTest, EveryByteOfTheRecordIsWritten) {
  host::Appearance a;
  a.label = GetParam().label;
  a.name = GetParam().appearanceName;
  a.diffuse = 0.75;
  a.red = 0.125;
  a.green = 0.25;
  a.blue = 1.0;
  box[0]->appearance = a;
  part->appearance = a;
  session.setNoItemAppearance(a);
  const ProSurfaceAppearanceProps expected = expected_record(a);

  ProGeomitem surface;
  ASSERT_EQ(ProSurfaceToGeomitem(part, box[0], &surface), PRO_TK_NO_ERROR);
  ProModelitem solid;
  ASSERT_EQ(ProMdlToModelitem(part, &solid), PRO_TK_NO_ERROR);
  for (ProModelitem* item : {&surface, &solid, static_cast<ProModelitem*>(nullptr)}) {
    SCOPED_TRACE(item == nullptr ? "no item" : item == &solid ? "solid" : "surface");
    ProSurfaceAppearanceProps props;
    // 0xAB never matches the zeros of the expected record, so any byte the call leaves unwritten
    // shows up as a difference.
    std::memset(static_cast<void*>(&props), 0xAB, sizeof(props));
    ASSERT_EQ(ProSurfaceAppearancepropsGet(item, &props), PRO_TK_NO_ERROR);
    EXPECT_EQ(first_difference(&props, &expected, sizeof(props)), -1);
  }

  // Without an appearance the record is left as it was.
  ProGeomitem bare;
  // box[1] was given no appearance, so this query must find nothing.
  ASSERT_EQ(ProSurfaceToGeomitem(part, box[1], &bare), PRO_TK_NO_ERROR);
  ProSurfaceAppearanceProps untouched;
  std::memset(static_cast<void*>(&untouched), 0xAB, sizeof(untouched));
  // props starts as a copy of untouched, so any byte written on the failing call shows up as a
  // difference.
  ProSurfaceAppearanceProps props = untouched;
  EXPECT_EQ(ProSurfaceAppearancepropsGet(&bare, &props), PRO_TK_E_NOT_FOUND);
  EXPECT_EQ(first_difference(&props, &untouched, sizeof(props)), -1);
}

// Longest fills each field with no room to spare; CutToFit overflows the label by one character
// and the name by 2 * PRO_PATH_SIZE + 1.
INSTANTIATE_TEST_SUITE_P(
    Texts, AppearanceRecordTest,
    ::testing::Values(AppearanceCase{"Usual", L"default", L"Red Paint"},
                      AppearanceCase{"Empty", L"", L""},
                      AppearanceCase{"Longest", std::wstring(PRO_PATH_SIZE - 1, L'l'),
                                     std::wstring(PRO_PATH_SIZE - 1, L'n')},
                      AppearanceCase{"CutToFit", std::wstring(PRO_PATH_SIZE, L'l'),
                                     std::wstring(3 * PRO_PATH_SIZE, L'n')},
                      AppearanceCase{"Accented", L"d\u00e9faut", L"Gr\u00fcn \u00e9maill\u00e9"}),
    [](const ::testing::TestParamInfo<AppearanceCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
