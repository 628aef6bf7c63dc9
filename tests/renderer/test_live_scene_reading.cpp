// How the live-link factory reads scene descriptions: in pieces, each read by
// TinyXML as a document of its own, with the same outcome as one reading of
// the whole text; large descriptions read and their model found; a
// description that a renderer gives again in one search not read again.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "RepeatLinkFactory.h"
#include "live_query_fakes.h"
#include "live_scene_whole.h"
#include "live_xml_check.h"
#include "renderer_scene.h"

namespace {

std::string describe(const orv::LiveSceneFacts& f) {
  return std::string(f.readable ? "readable" : "unreadable") + (f.empty ? " empty" : "") +
         (f.shows ? " shows" : "");
}

// XML-like texts of every shape TinyXML reads or refuses: declarations and
// byte-order marks, comments, CDATA, instructions, text with references and
// bytes past ASCII, elements with quoted and unquoted attributes, end tags
// with blanks, wrong or missing, text at the top, texts cut short.
class Texts {
 public:
  explicit Texts(unsigned seed) : rng(seed) {}

  std::string document() {
    std::string text;
    if (pick(8) == 0) text += "\xEF\xBB\xBF";
    switch (pick(6)) {
      case 0:
        text += "<?xml version=\"1.0\"?>";
        break;
      case 1:
        text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        break;
      case 2:
        text += "<?xml version='1.0' encoding='windows-1252'?>";
        break;
      default:
        break;
    }
    for (int i = pick(3); i > 0; --i) text += misc(true);
    if (pick(12) != 0) text += element(1);
    for (int i = pick(3); i > 0; --i) text += pick(3) == 0 ? element(1) : misc(true);
    if (pick(10) == 0)
      text.resize(static_cast<std::size_t>(pick(static_cast<int>(text.size()) + 1)));
    return text;
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  template <std::size_t N>
  const char* one_of(const char* const (&items)[N]) {
    return items[pick(static_cast<int>(N))];
  }

  std::string misc(bool top) {
    static const char* const at_top[] = {"<!-- <a> -->", "<!DOCTYPE s [<!x>]>", "<?pi a=\"<b>\"?>",
                                         " \n\t",        "<![CDATA[<a>]]>",     "</a>",
                                         "stray text"};
    static const char* const inside[] = {"text",
                                         " &amp; ",
                                         "&#65;&#x42;",
                                         "\xC3\xA9",
                                         "\xE9",
                                         "<!-- <b/> -->",
                                         "<![CDATA[</a>]]>",
                                         "<?pi?>",
                                         "<!x>",
                                         " ",
                                         "a > b",
                                         "&unknown;",
                                         "\xF0\x9F\x98\x80",
                                         "<?xml version=\"1.0\"?>"};
    return top ? one_of(at_top) : one_of(inside);
  }

  std::string attributes() {
    static const char* const names[] = {"modelset", "name", "id"};
    static const char* const sets[] = {"active", "active", "act&#105;ve", "hidden", "Part"};
    static const char* const values[] = {"Part", "Part", "P&amp;rt", "Other", "",
                                         ">",    "/>",   "\xC3\xA9", "active"};
    std::string text;
    const int first = pick(3);
    for (int i = pick(4); i > 0; --i) {
      text += pick(6) == 0 ? "\n" : " ";
      // Now and then a name comes twice, which TinyXML refuses.
      const int n = (first + i + (pick(20) == 0 ? 1 : 0)) % 3;
      text += names[n];
      text += pick(8) == 0 ? " = " : "=";
      const char* value = n == 0 ? one_of(sets) : one_of(values);
      switch (pick(6)) {
        case 0:
          text += std::string("'") + value + "'";
          break;
        case 1:
          if (std::string(value).find_first_of("> /") == std::string::npos) {
            text += value[0] ? value : "x";  // unquoted
            break;
          }
          [[fallthrough]];
        default:
          text += std::string("\"") + value + "\"";
          break;
      }
    }
    return text;
  }

  std::string element(int depth) {
    static const char* const names[] = {"scene", "modelsets", "modelset", "model",
                                        "a",     "b_1",       "x:y",      "\xC3\xA9l"};
    const std::string name = one_of(names);
    std::string text = "<" + name + attributes();
    if (pick(4) == 0) return text + (pick(2) ? "/>" : " />");
    text += ">";
    for (int i = pick(depth < 3 ? 5 : 3); i > 0; --i) {
      text += depth < 7 && pick(3) != 0 ? element(depth + 1) : misc(false);
    }
    switch (pick(150)) {
      case 0:
        return text + "</other>";
      case 1:
        return text;  // never closed
      case 2:
      case 3:
      case 4:
        return text + "</" + name + " >";
      default:
        return text + "</" + name + ">";
    }
  }

  std::mt19937 rng;
};

// Whatever the cuts, reading in pieces says what one reading of the whole
// text says: readable or not, empty or not, showing the model or not.
TEST(LiveSceneReading, PiecesSayWhatTheWholeTextSays) {
  const std::string fixed[] = {
      "<scene><modelsets><modelset modelset=\"active\"/></modelsets></scene>",
      "<scene><modelsets><modelset modelset=\"active\"><model name=\"Part\"/></modelset>"
      "</modelsets></scene>",
      "<scene><modelsets><modelset modelset=\"hidden\"><model name=\"Part\"/></modelset>"
      "</modelsets></scene>",
      "<scene><a><b><c><model name=\"Part\"/></c></b></a></scene>",
      "<scene><modelsets>",
      "<!-- first --><scene/><other><model name=\"Part\"/></other>",
      "<scene><s/><t><u><v/></u></t></scene>",
      "junk<scene><model name=\"Part\"/></scene>",
      "<scene><model name=\"Part\"/></scene>junk<bad",
      "<scene><model name=\"P&amp;rt\"/><model name=\"Part\"/></scene>",
  };
  std::vector<std::string> texts(std::begin(fixed), std::end(fixed));
  Texts generate(20260115);
  for (int i = 0; i < 3000; ++i) texts.push_back(generate.document());
  const std::size_t cuts[] = {0, 1, 7, 40, orv::live_scene_piece_bytes};
  int readable = 0, shown = 0, empty = 0;
  for (const std::string& text : texts) {
    for (const char* model : {"Part", "P&rt", ""}) {
      for (int depth : {3, 4}) {
        const orv::LiveSceneFacts want = whole_reading(text.c_str(), model, depth);
        readable += want.readable;
        shown += want.shows;
        empty += want.empty;
        for (std::size_t cut : cuts) {
          const orv::LiveSceneFacts got = orv::read_live_scene(text.c_str(), model, depth, cut);
          ASSERT_EQ(describe(got), describe(want))
              << "model " << model << ", depth " << depth << ", pieces of " << cut << ": " << text;
        }
      }
    }
  }
  // The texts reach every outcome, many times over.
  EXPECT_GT(readable, 5000);
  EXPECT_GT(shown, 300);
  EXPECT_GT(empty, 1000);
  EXPECT_EQ(describe(orv::read_live_scene(nullptr, "Part", 4)), "unreadable");
}

// A scene description in the renderer stand-in's form, with the given
// models: MODEL_0 .. and last the one given.
std::string description(int models, const std::string& last) {
  std::string text = "<scene>\n    <modelsets>\n        <modelset modelset=\"active\">\n";
  text.reserve(static_cast<std::size_t>(models) * 42 + last.size() + 100);
  for (int i = 0; i < models; ++i) {
    text += "            <model name=\"";
    if (i + 1 < models) {
      text += "MODEL_";
      text += std::to_string(i);
    } else {
      text += last;
    }
    text += "\" />\n";
  }
  return text + "        </modelset>\n    </modelsets>\n</scene>\n";
}

TEST(LiveSceneReading, DescriptionsAreInTheRendererStandInsForm) {
  orvrender::SceneModels scene;
  scene.keep({"MODEL_0", "MODEL_1", "Asm"});
  EXPECT_EQ(description(3, "Asm"), scene.xml());
}

// A renderer that holds many models is still read, and the model is found
// however far down its list it is; past the bound a description is not read.
TEST(LiveSceneReading, LargeDescriptionsAreReadWithinTheBound) {
  const std::string large = description(500000, "Asm");
  ASSERT_LT(large.size(), orv::max_live_scene_bytes);
  EXPECT_EQ(describe(orv::read_live_scene(large.c_str(), "Asm", 4)), "readable shows");
  // Given a millisecond for its 80 pieces, the reading stops: unreadable.
  EXPECT_EQ(describe(orv::read_live_scene(large.c_str(), "Asm", 4, orv::live_scene_piece_bytes, 1)),
            "unreadable");

  // The bound: a text of that size is within it, one byte more is not.
  const auto stop = [](const orv::LiveXmlPiece&) { return false; };
  std::string at_bound =
      "<scene><!--" + std::string(orv::max_live_scene_bytes - 22, ' ') + "--></scene>";
  EXPECT_TRUE(orv::read_live_scene_pieces(at_bound.c_str(), stop));
  at_bound.insert(7, " ");
  EXPECT_FALSE(orv::read_live_scene_pieces(at_bound.c_str(), stop));
}

using livetest::Factory;
using livetest::FakeQuery;

// Update with a renderer that shows the model among 12,000 others (a
// description of over 256 KiB) takes that renderer, not one that shows
// nothing.
TEST(LiveSceneReading, UpdateFindsTheModelAmongManyOthers) {
  const std::string many = description(12000, "Asm");
  ASSERT_GT(many.size(), 256u << 10);
  const std::string none = "<scene><modelsets><modelset modelset=\"active\"/></modelsets></scene>";
  FakeQuery q;
  q.scenes = {{1, none.c_str()}, {2, many.c_str()}};
  Factory f(8, 9, "Asm", true);
  EXPECT_EQ(f.choose_instance(&q, {{9, 1, 1}, {8, 2, 1}}).process_id, 2);
  EXPECT_TRUE(f.model_found());
}

// A description that a renderer gives again in the same search is not read
// again; a large one that changed is read only within the time the search
// has left for reading, while small ones are always read.
TEST(LiveSceneReading, ASearchReadsEachDescriptionOnceAndLargeOnesWithinItsTime) {
  // Past the size of an instance list, read in a few milliseconds.
  const std::string large = description(12000, "Asm");
  std::string changed = large;
  changed.replace(changed.rfind("Asm"), 3, "Big");
  const std::string small = description(10, "Asm");
  FakeQuery q;
  q.scenes = {{1, large.c_str()}};
  Factory f(8, 9, "Asm", true);
  const std::vector<orv::LiveInstance> one = {{9, 1, 1}};
  EXPECT_EQ(f.choose_instance(&q, one).process_id, 1);
  const std::uint32_t spent = f.reading_ms;
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(f.choose_instance(&q, one).process_id, 1);
  EXPECT_EQ(f.reading_ms, spent);

  // Its time spent, the search reads a large description only as it was.
  f.reading_ms = orv::live_reading_budget_ms;
  EXPECT_EQ(f.choose_instance(&q, one).process_id, 1);
  q.scenes = {{1, changed.c_str()}};
  EXPECT_EQ(f.choose_instance(&q, one).process_id, 0);
  q.scenes = {{1, small.c_str()}};
  EXPECT_EQ(f.choose_instance(&q, one).process_id, 1);
  EXPECT_TRUE(f.model_found());

  // A millisecond left: a large description is not read whole.
  const std::string larger = description(200000, "Asm");
  f.reading_ms = orv::live_reading_budget_ms - 1;
  q.scenes = {{1, larger.c_str()}};
  EXPECT_EQ(f.choose_instance(&q, one).process_id, 0);
}

}  // namespace
