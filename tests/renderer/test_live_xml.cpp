// How the live-link factory reads the instance list and the scene
// descriptions, against a query interface that hands out fixed texts.
#include <gtest/gtest.h>

#include <map>

#include "RepeatLinkFactory.h"

namespace {

class FakeQuery : public orvQuery_api {
 public:
  const char* list_instances() override { return list; }
  bool select_instance(std::int64_t pid) override {
    selects.push_back(pid);
    auto it = scenes.find(pid);
    if (it == scenes.end()) return false;
    selected = it->second;
    return true;
  }
  void reserved_q2() override {}
  void release_instance() override { ++releases; }
  void reserved_q4() override {}
  void reserved_q5() override {}
  const char* scene_xml() override { return selected; }

  const char* list = nullptr;
  std::map<std::int64_t, const char*> scenes;  // a null text: scene_xml gives null
  const char* selected = nullptr;
  std::vector<std::int64_t> selects;
  int releases = 0;
};

class Factory : public orv::RepeatLinkFactory {
 public:
  using RepeatLinkFactory::choose_instance;
  using RepeatLinkFactory::parse_instances;
  Factory(int min, int max, const std::string& model, bool prefer) {
    set_version_range(min, max);
    set_model_name(model);
    set_prefer_model(prefer);
  }
};

std::string instance(const std::string& v, const std::string& pid, const std::string& port) {
  return "<instance><version_major>" + v + "</version_major><process_id>" + pid +
         "</process_id><livelink_port>" + port + "</livelink_port></instance>";
}

TEST(LiveXml, InstancesInDocumentOrderWithinTheVersionRange) {
  const std::string list = "<instances>" + instance(" +9x", "-12", "5000") +
                           instance("10", "2", "1") + instance("8", "3000000000", "0") +
                           "<instance><info><version_major>7</version_major>"
                           "<process_id>4</process_id></info><livelink_port>9"
                           "</livelink_port></instance></instances>";
  FakeQuery q;
  q.list = list.c_str();
  Factory f(7, 9, "", false);
  const auto found = f.parse_instances(&q);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].version_major, 9);
  EXPECT_EQ(found[0].process_id, -12);
  EXPECT_EQ(found[0].livelink_port, 5000);
  EXPECT_EQ(found[1].version_major, 8);
  EXPECT_EQ(found[1].livelink_port, 0);
  EXPECT_EQ(found[2].version_major, 7);  // elements found at any depth
  EXPECT_EQ(found[2].process_id, 4);
}

TEST(LiveXml, ListsThatCannotBeReadHoldNoInstance) {
  const std::string whole = instance("9", "1", "5000");
  const std::string cases[] = {
      "",
      "not xml at all",
      "<instances>" + whole,  // unclosed
      "<!-- only a comment -->",
      "<instances/>",
      "<instances><instance><version_major>9</version_major><process_id>1</process_id>"
      "</instance></instances>",  // no port
      "<instances><instance><version_major>9</version_major><process_id/>"
      "<livelink_port>1</livelink_port></instance></instances>",  // empty element
  };
  for (const auto& text : cases) {
    FakeQuery q;
    q.list = text.c_str();
    Factory f(8, 9, "", false);
    EXPECT_TRUE(f.parse_instances(&q).empty()) << text;
  }
  FakeQuery q;  // no list at all
  Factory f(8, 9, "", false);
  EXPECT_TRUE(f.parse_instances(&q).empty());
}

const char* const empty_scene =
    "<scene><modelsets><modelset modelset=\"active\"/></modelsets></scene>";
const char* const shows_part =
    "<scene><modelsets><modelset modelset=\"active\"><model name=\"Part\"/></modelset>"
    "</modelsets></scene>";
const char* const shows_other =
    "<scene><modelsets><modelset modelset=\"active\"><model name=\"Other\"/></modelset>"
    "</modelsets></scene>";
const char* const inactive_part =
    "<scene><modelsets><modelset modelset=\"hidden\"><model name=\"Part\"/></modelset>"
    "</modelsets></scene>";
const char* const deep_part = "<scene><a><b><c><model name=\"Part\"/></c></b></a></scene>";
const char* const not_xml = "<scene><modelsets>";

struct Case {
  const char* what;
  std::vector<orv::LiveInstance> list;
  std::map<std::int64_t, const char*> scenes;
  std::string model;
  bool prefer;
  std::int64_t chosen;  // 0: none
  bool found;
};

TEST(LiveXml, ChoiceRanksModelThenAnySceneThenEmptyByVersion) {
  const Case cases[] = {
      {"render: highest empty",
       {{8, 1, 1}, {9, 2, 1}},
       {{1, empty_scene}, {2, empty_scene}},
       "",
       false,
       2,
       false},
      {"render: first of equals",
       {{9, 1, 1}, {9, 2, 1}},
       {{1, empty_scene}, {2, empty_scene}},
       "",
       false,
       1,
       false},
      {"render: busy scenes only", {{9, 1, 1}}, {{1, shows_other}}, "", false, 0, false},
      {"update: the model wins",
       {{8, 1, 1}, {9, 2, 1}},
       {{1, shows_part}, {2, empty_scene}},
       "Part",
       true,
       1,
       true},
      {"update: else any readable",
       {{8, 1, 1}, {9, 2, 1}},
       {{1, empty_scene}, {2, shows_other}},
       "Part",
       true,
       2,
       false},
      {"inactive model set", {{9, 1, 1}}, {{1, inactive_part}}, "Part", false, 0, false},
      {"three levels below the root", {{7, 1, 1}}, {{1, deep_part}}, "Part", false, 0, false},
      {"version 6 searches two levels", {{6, 1, 1}}, {{1, shows_part}}, "Part", false, 0, false},
      {"version 7 searches three levels", {{7, 1, 1}}, {{1, shows_part}}, "Part", false, 1, true},
      {"unreadable scene counts nowhere", {{9, 1, 1}}, {{1, not_xml}}, "Part", true, 0, false},
      {"null scene counts nowhere", {{9, 1, 1}}, {{1, nullptr}}, "", true, 0, false},
      {"failed selection", {{9, 1, 1}, {8, 2, 1}}, {{2, empty_scene}}, "", false, 2, false},
  };
  for (const Case& c : cases) {
    FakeQuery q;
    q.scenes = c.scenes;
    Factory f(6, 9, c.model, c.prefer);
    const orv::LiveInstance chosen = f.choose_instance(&q, c.list);
    EXPECT_EQ(chosen.process_id, c.chosen) << c.what;
    EXPECT_EQ(chosen.version_major == 0, c.chosen == 0) << c.what;
    EXPECT_EQ(f.model_found(), c.found) << c.what;
    // Every successful selection is released, and only those.
    EXPECT_EQ(static_cast<std::size_t>(q.releases), c.scenes.size()) << c.what;
  }
}

}  // namespace
