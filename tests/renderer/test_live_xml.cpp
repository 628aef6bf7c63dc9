// How the live-link factory reads the instance list and the scene
// descriptions, against a query interface that hands out fixed texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RepeatLinkFactory.h"
#include "live_query_fakes.h"
#include "live_xml_check.h"
#ifndef TIXML_USE_STL
#define TIXML_USE_STL  // the system's TinyXML is built with it
#endif
#include "tinyxml.h"

namespace {

using livetest::Factory;
using livetest::FakeQuery;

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

// Of instances that rank equal (rank and version), the preferred process is
// chosen; it never outranks a higher rank or version.
TEST(LiveXml, OfInstancesRankedEqualThePreferredProcessIsChosen) {
  struct PreferCase {
    const char* what;
    std::vector<orv::LiveInstance> list;
    std::map<std::int64_t, const char*> scenes;
    std::string model;
    std::int64_t preferred;
    std::int64_t chosen;
  };
  const PreferCase cases[] = {
      {"both show the model",
       {{8, 1, 1}, {8, 2, 1}},
       {{1, shows_part}, {2, shows_part}},
       "Part",
       2,
       2},
      {"both empty", {{9, 1, 1}, {9, 2, 1}}, {{1, empty_scene}, {2, empty_scene}}, "", 2, 2},
      {"both show another model",
       {{8, 1, 1}, {8, 2, 1}},
       {{1, shows_other}, {2, shows_other}},
       "Part",
       2,
       2},
      {"listed first", {{8, 2, 1}, {8, 1, 1}}, {{1, shows_part}, {2, shows_part}}, "Part", 2, 2},
      {"a higher version",
       {{9, 1, 1}, {8, 2, 1}},
       {{1, shows_part}, {2, shows_part}},
       "Part",
       2,
       1},
      {"a higher rank", {{8, 1, 1}, {8, 2, 1}}, {{1, shows_part}, {2, shows_other}}, "Part", 2, 1},
      {"a process not listed",
       {{8, 1, 1}, {8, 2, 1}},
       {{1, shows_part}, {2, shows_part}},
       "Part",
       3,
       1},
  };
  for (const PreferCase& c : cases) {
    FakeQuery q;
    q.scenes = c.scenes;
    Factory f(8, 9, c.model, true);
    f.set_preferred_process(c.preferred);
    EXPECT_EQ(f.choose_instance(&q, c.list).process_id, c.chosen) << c.what;
  }
}

}  // namespace

namespace {

// The deepest element nesting and the most attributes of one element that
// TinyXML built from a text.
struct Shape {
  int depth = 0;
  int attributes = 0;
};

Shape shape_of(const TiXmlNode* node, int depth = 0) {
  Shape s;
  if (const TiXmlElement* e = node->ToElement()) {
    s.depth = ++depth;
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) ++s.attributes;
  }
  for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) {
    const Shape below = shape_of(c, depth);
    s.depth = std::max(s.depth, below.depth);
    s.attributes = std::max(s.attributes, below.attributes);
  }
  return s;
}

std::string nested(int levels, const std::string& inner = "") {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "<a>";
  text += inner;
  for (int i = 0; i < levels; ++i) text += "</a>";
  return text;
}

std::string with_attributes(int count) {
  std::string text = "<scene><modelsets";
  for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"\"";
  return text + "/></scene>";
}

std::string repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

struct BoundCase {
  const char* what;
  std::string text;
  bool readable;
};

// Texts within the bounds pass, texts past them do not, and whatever passes
// is read by TinyXML itself within the bounds: markup that TinyXML reads
// where a naive scan would not see it (character references and UTF-8
// sequences that swallow end tags, '>' inside quoted values) is counted or
// refused.
TEST(LiveXmlBounds, TextsPastABoundAreRefusedAndPassedTextsStayWithinThem) {
  const int depth = orv::max_live_xml_depth;
  const std::string decl = "<?xml version=\"1.0\"?>";
  const BoundCase cases[] = {
      {"instance list", "<instances>" + instance("9", "1", "5000") + "</instances>", true},
      {"scene with declaration", decl + shows_part, true},
      {"byte-order mark", "\xEF\xBB\xBF" + std::string(shows_part), true},
      {"nesting at the bound", nested(depth), true},
      {"nesting past the bound", nested(depth + 1), false},
      {"an empty element past the bound", nested(depth, "<m/>"), false},
      {"a cut-off tag past the bound", nested(depth, "<m"), false},
      {"100,000 levels", nested(100000), false},
      {"siblings do not nest", "<r>" + repeated("<m name=\"x\"/>", 20000) + "</r>", true},
      {"end tags close", "<r>" + repeated(nested(depth - 1), 50) + "</r>", true},
      {"attributes at the bound", with_attributes(orv::max_live_xml_attributes), true},
      {"attributes past the bound", with_attributes(orv::max_live_xml_attributes + 1), false},
      {"200,000 attributes", with_attributes(200000), false},
      {"size at the bound", "<r>" + std::string(orv::max_live_xml_bytes - 7, 'x') + "</r>", true},
      {"size past the bound", "<r>" + std::string(orv::max_live_xml_bytes - 6, 'x') + "</r>",
       false},
      {"comments, CDATA and instructions hide no markup",
       "<r><!-- " + nested(depth) + " --><![CDATA[" + nested(depth) + "]]><?pi " +
           repeated("<a", 100) + "?></r>",
       true},
      {"'>' and \"/>\" inside quoted values",
       "<r>" + repeated("<a v='>' w=\"/>\">", depth) + repeated("</a>", depth) + "</r>", false},
      {"an instruction ends at its first '>'", "<?pi a=\"><b>\"?>" + nested(depth), false},
      {"references that swallow end tags",
       repeated("<a>&#x</a>x41;", depth + 1) + repeated("</a>", depth + 1), false},
      {"well-formed references", "<r>" + repeated("&#65;&#x41;&amp;", 100) + "</r>", true},
      {"UTF-8 that swallows end tags",
       decl + repeated("<a>\xE0</a>", depth + 1) + repeated("</a>", depth + 1), false},
      {"the same bytes read as a code page", repeated("<a>\xE0</a>", depth + 1), true},
      {"a declared code page",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r><m name=\"B\xE4\"/></r>", true},
      {"UTF-8 cut off at the end", decl + "<a>\xF0", false},
      {"a declaration whose value holds '>'", "<?xml version=\"a><b><b>\"?>" + nested(depth),
       false},
  };
  for (const BoundCase& c : cases) {
    const bool readable = orv::live_xml_within_bounds(c.text.c_str());
    EXPECT_EQ(readable, c.readable) << c.what;
    if (!readable) continue;
    TiXmlDocument doc;
    doc.Parse(c.text.c_str());
    const Shape s = shape_of(&doc);
    EXPECT_LE(s.depth, orv::max_live_xml_depth) << c.what;
    EXPECT_LE(s.attributes, orv::max_live_xml_attributes) << c.what;
  }
  EXPECT_TRUE(orv::live_xml_within_bounds(nullptr));
}

// A reply past a bound counts as unreadable: the instance is passed over
// (before, 100,000 levels overflowed the stack and 200,000 attributes held
// the choice for minutes).
TEST(LiveXmlBounds, AnInstanceWhoseReplyIsPastABoundIsPassedOver) {
  const std::string deep = "<scene><modelsets>" + nested(100000) + "</modelsets></scene>";
  const std::string wide = with_attributes(20000);
  for (const std::string* scene : {&deep, &wide}) {
    FakeQuery q;
    q.scenes = {{1, scene->c_str()}, {2, empty_scene}};
    Factory f(8, 9, "", false);
    const orv::LiveInstance chosen = f.choose_instance(&q, {{9, 1, 1}, {8, 2, 1}});
    EXPECT_EQ(chosen.process_id, 2) << scene->substr(0, 40);
  }
  const std::string list =
      "<instances>" + nested(100000, instance("9", "1", "5000")) + "</instances>";
  FakeQuery q;
  q.list = list.c_str();
  Factory f(8, 9, "", false);
  EXPECT_TRUE(f.parse_instances(&q).empty());
}

// Each pass of a search asks a process once, however often it is listed.
// One that refused, or gave no scene, at once is asked again on the next pass
// (a renderer may list itself before it takes queries); one that used up the
// reply's time without answering is not asked again in the search: each
// asking would hold the host as long.
TEST(LiveXml, EachPassAsksEachProcessOnceAndAgainUnlessItUsedUpTheReplyTime) {
  FakeQuery q;
  q.scenes = {{2, nullptr}, {3, shows_other}};
  q.stalling = {4};
  Factory f(8, 9, "", false);
  const std::vector<orv::LiveInstance> list = {{9, 1, 1}, {9, 1, 1}, {9, 2, 1}, {9, 2, 1},
                                               {9, 3, 1}, {9, 4, 1}, {9, 3, 1}, {9, 4, 1}};
  f.choose_instance(&q, list);
  EXPECT_EQ(q.selects, (std::vector<std::int64_t>{1, 2, 3, 4}));
  q.selects.clear();
  f.choose_instance(&q, list);
  EXPECT_EQ(q.selects, (std::vector<std::int64_t>{1, 2, 3}));
}

// The renderer that a launch started lists itself before it takes queries:
// it is chosen on the pass after its first refusal.
TEST(LiveXml, ARendererThatRefusesItsFirstQueryIsChosenOnTheNextPass) {
  FakeQuery q;
  q.scenes = {{7, empty_scene}};
  q.refusals = {{7, 1}};
  Factory f(8, 9, "", false);
  const std::vector<orv::LiveInstance> list = {{8, 7, 5000}};
  EXPECT_EQ(f.choose_instance(&q, list).version_major, 0);
  const orv::LiveInstance chosen = f.choose_instance(&q, list);
  EXPECT_EQ(chosen.process_id, 7);
  EXPECT_EQ(q.selects, (std::vector<std::int64_t>{7, 7}));
}

}  // namespace
