// The renderer stand-in and the live-link library against peers that do not
// play along: silent and stalled clients, streams past their bounds, many
// models, renderers that are gone or do not answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "orvLive_api.h"
#include "platform.h"
#include "renderer_scene.h"
#include "test_live_support.h"

#ifndef TIXML_USE_STL
#define TIXML_USE_STL  // the system's TinyXML is built with it
#endif
#include "tinyxml.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace sys = orvlive::sys;
using livetest::Installation;
using livetest::Pid;
using livetest::Sandbox;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

std::string model(const std::string& name) {
  return "\ngroup \"" + name + "\" {\nflags 32768\n}\n";
}

std::vector<std::string> names_of(const orvrender::NameList& names) {
  std::vector<std::string> all;
  for (std::size_t i = 0; i < names.size(); ++i) all.emplace_back(names[i]);
  return all;
}

std::string live_request() { return std::string(orvlive::live_request) + " 4 1\n"; }

// Ends the sending side of a live link, waits until the renderer closes it
// and closes it too; the renderer's last line.
std::string last_line(int fd) {
  std::string rest;
  orvlive::end_sending(fd);
  orvlive::recv_all(fd, rest, 1024, 60000, 60000);
  orvlive::close_socket(fd);
  return rest.substr(0, rest.find('\n'));
}

class HostilePeers : public ::testing::Test {
 protected:
  void start(const Installation& inst = Installation()) {
    pid = box.start_renderer(box.install(inst));
    ASSERT_GT(pid, 0);
    port = box.instances().at(0).query_port;
  }
  void TearDown() override { box.stop_all(); }

  // Opens a live link whose first send holds the request line and text;
  // the renderer's answer goes into reply. -1 when nothing connects.
  int open_link(const std::string& text, std::string& reply) {
    const int fd = orvlive::connect_loopback(port);
    if (fd < 0) return -1;
    const std::string bytes = live_request() + text;
    orvlive::send_all(fd, bytes.data(), bytes.size());
    orvlive::recv_line(fd, reply);
    return fd;
  }

  // Sends a whole live stream; the renderer's answer to its request.
  std::string stream(const std::string& text) {
    std::string reply;
    const int fd = open_link(text, reply);
    if (fd < 0) return "no connection";
    last_line(fd);
    return reply;
  }

  Sandbox box;
  Pid pid = 0;
  int port = 0;
};

TEST(SceneModelsTest, ManyModelsAreKeptOnceEachInOrderOfArrival) {
  constexpr int count = 200000;
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("model " + std::to_string(i));
  auto described = std::async(std::launch::async, [&names] {
    orvrender::SceneModels scene;
    scene.keep(names);
    scene.keep(names);  // each again: replaced in its place
    scene.keep({"model 7", "new", "new"});
    return scene.xml();
  });
  ASSERT_EQ(described.wait_for(seconds(120)), std::future_status::ready);
  const std::string xml = described.get();
  std::size_t models = 0;
  for (std::size_t at = xml.find("<model "); at != std::string::npos;
       at = xml.find("<model ", at + 1)) {
    ++models;
  }
  EXPECT_EQ(models, count + 1u);
  EXPECT_LT(xml.find("\"model 0\""), xml.find("\"model 1\""));
  EXPECT_LT(xml.find("\"model 199999\""), xml.find("\"new\""));
}

// A description is what TinyXML prints of the same document, also when it
// is made in the smallest pieces, and it holds the models there were when
// it was asked for.
TEST(SceneModelsTest, DescriptionsAreWhatTinyXmlPrintsOfTheModelsWhenAsked) {
  const std::vector<std::vector<std::string>> scenes = {
      {},
      {"A"},
      {"quote \" and 'apostrophe'", "<&>", "&#x41;", "tab\there", "\x01", "\xc3\xa4 UTF-8", ""},
      // What looks like a character reference is text as any other.
      {"&#x", "&#x4", "a&#x41", "&#x;", "&#x&<;>", "&#x41;&#x42;", "&#", "&&#x1f;\x1f"},
  };
  for (const std::vector<std::string>& names : scenes) {
    TiXmlDocument doc;
    auto* scene_element = new TiXmlElement("scene");
    doc.LinkEndChild(scene_element);
    auto* modelsets = new TiXmlElement("modelsets");
    scene_element->LinkEndChild(modelsets);
    auto* active = new TiXmlElement("modelset");
    active->SetAttribute("modelset", "active");
    modelsets->LinkEndChild(active);
    for (const std::string& name : names) {
      auto* element = new TiXmlElement("model");
      element->SetAttribute("name", name);
      active->LinkEndChild(element);
    }
    TiXmlPrinter printer;
    doc.Accept(&printer);

    orvrender::SceneModels scene;
    scene.keep(names);
    EXPECT_EQ(scene.xml(), printer.Str());
    orvrender::SceneDescription description(scene);
    std::string pieces;
    ASSERT_TRUE(description.next(scene, pieces, 1));
    scene.keep(std::vector<std::string>{"came later"});
    while (description.next(scene, pieces, 1)) {
    }
    EXPECT_EQ(pieces, printer.Str());
  }
}

// What the models of a stream are, each fed whole and in pieces.
struct ModelsCase {
  const char* label;
  std::string stream;
  std::vector<std::string> models;
  bool whole = true;  // the stream may end where it does
};

void PrintTo(const ModelsCase& c, std::ostream* os) { *os << c.label; }

class StreamModelsTest : public ::testing::TestWithParam<ModelsCase> {};

TEST_P(StreamModelsTest, AreTheTopGroupsWhoseFirstFlagsCarryTheModelFlag) {
  const ModelsCase& c = GetParam();
  for (std::size_t piece : {c.stream.size() + 1, std::size_t(1), std::size_t(7)}) {
    SCOPED_TRACE(piece);
    orvrender::StreamModels models;
    for (std::size_t at = 0; at < c.stream.size(); at += piece) {
      ASSERT_TRUE(models.feed(c.stream.data() + at, std::min(piece, c.stream.size() - at)));
    }
    EXPECT_EQ(models.may_end(), c.whole);
    EXPECT_EQ(names_of(models.finish()), c.models);
  }
  // Where the reader of whole scenes reads the stream, it finds the same.
  try {
    std::vector<std::string> read;
    for (const scenefile::Statement& s : scenefile::read(c.stream).children) {
      const auto flags = s.flags();
      if (s.is_block("group") && flags && (*flags & 0x8000)) read.push_back(s.name);
    }
    EXPECT_EQ(read, c.models);
  } catch (const scenefile::ParseError&) {
  }
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamModelsTest,
    ::testing::Values(
        ModelsCase{"model", model("A"), {"A"}},
        ModelsCase{"define_and_hex_name",
                   "#define group \"A\" {\nflags 32768\n}\ngroup xX42 {\n  flags\t32769 \n}\n",
                   {"A", "B"}},
        ModelsCase{"without_the_flag", "group \"A\" {\nflags 1\n}\n", {}},
        ModelsCase{"first_flags_decides",
                   "group \"A\" {\nflags 1\nflags 32768\n}\ngroup \"B\" {\nflags 32768\n"
                   "flags 1\n}\n",
                   {"B"}},
        ModelsCase{"flags_after_children_and_arrays",
                   "group \"A\" {\nobject \"o\" {\nflags 1\n\"v\" [ "
                   "\x01\x02\x03i\x02\x00\x00\x00\n}\n\"\n{\" ]\n"
                   "}\n\"list\" [ 1, 2,\n3 ],\nflags 32768\n}\n"s,
                   {"A"}},
        ModelsCase{"nested_groups_are_not_models",
                   "group \"A\" {\ngroup \"Inner\" {\nflags 32768\n}\n}\n",
                   {}},
        ModelsCase{"texts_and_comments_hold_no_statements",
                   "#print \"x\ngroup \"P\" {\nflags 32768\n}\n\"\n// group \"C\" {\n" + model("A"),
                   {"A"}},
        ModelsCase{"after_a_lone_modify", "#modify\n" + model("A"), {"A"}},
        ModelsCase{"modify_inside_a_model",
                   "group \"A\" {\nflags 32768\n#modify camera {\n}\n}\n"
                   "group \"B\" {\n#modify\nflags 32768\n}\n",
                   {"A", "B"}},
        ModelsCase{"modify_and_its_statement_on_one_line_inside_a_model",
                   "group \"A\" {\n#modify flags 32768\n}\n",
                   {"A"}},
        ModelsCase{"malformed_flags_or_head",
                   "group \"A\" {\nflags -1\n}\ngroup \"B\" { x\nflags 32768\n}\n" + model("C"),
                   {"C"}},
        ModelsCase{
            "unfinished_last_group", model("A") + "group \"B\" {\nflags 32768\n", {"A"}, false},
        ModelsCase{"cut_in_a_name", model("A") + "group \"B", {"A"}, false},
        ModelsCase{"cut_in_a_chunk",
                   model("A") + "\"v\" [ \x01\x02\x03i\x02\x00\x00\x00\x01"s,
                   {"A"},
                   false},
        ModelsCase{"last_line_without_its_break", model("A") + "version 9", {"A"}, false},
        // A last group closed without the line break after it is no whole
        // statement: the stream is dropped, and its models are never kept.
        ModelsCase{"last_group_without_its_break",
                   model("A") + "group \"B\" {\nflags 32768\n}",
                   {"A"},
                   false},
        ModelsCase{"last_define_without_its_break",
                   model("A") + "#define group \"B\" {\nflags 32768\n}",
                   {"A"},
                   false},
        ModelsCase{"last_group_and_blanks_without_a_break",
                   model("A") + "group \"B\" {\nflags 32768\n} \t",
                   {"A"},
                   false},
        ModelsCase{"comment_without_its_break", model("A") + "// the end", {"A"}},
        ModelsCase{"words_that_only_begin_with_group_or_flags",
                   "groupx [ 1 ]\ngroup \"A\" {\nflagsx 1\nflags 32768\n}\n",
                   {"A"}},
        ModelsCase{"in_order_of_arrival",
                   model("B") + "version 9\n" + model("A") + model("B"),
                   {"B", "A", "B"}}),
    [](const ::testing::TestParamInfo<ModelsCase>& info) { return info.param.label; });

// One model whose geometry holds one array of 0.5s, written as the
// scene-file writer writes it (a binary chunk, or text numbers nine to a
// line), and a comment after it: bound bytes in all.
std::string array_at_bound(std::size_t bound, bool binary) {
  const std::string head =
      "\ngroup \"Big\" {\nflags 32768\nobject \"mesh\" {\ngeometry \"triangles\" {\n\"uv_tex\" [ ";
  const std::string tail = " ] ,\n}\n}\n}\n";
  const std::size_t room = bound - head.size() - tail.size() - 16;
  std::string values;
  values.reserve(room);
  if (binary) {
    const std::uint32_t count = static_cast<std::uint32_t>((room - 8) / 4);
    values =
        "\x01\x02\x03"
        "f";
    for (int k = 0; k < 4; ++k) values.push_back(static_cast<char>(count >> (8 * k)));
    values.resize(8 + std::size_t(count) * 4);
    for (std::size_t k = 11; k < values.size(); k += 4) values[k] = '\x3f';  // 0.5f
  } else {
    const std::string line = "0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,\n";
    while (values.size() + line.size() <= room) values += line;
    values += "0.5";
  }
  std::string bytes = head + values + (binary ? tail.substr(1) : tail);
  return bytes + "//" + std::string(bound - bytes.size() - 3, '-') + "\n";
}

TEST(StreamModelsMemory, AGroupHoldingAHugeArrayCostsItsNameOnly) {
  for (bool binary : {true, false}) {
    SCOPED_TRACE(binary);
    const std::string stream = array_at_bound(std::size_t(8) << 20, binary);
    orvrender::StreamModels models;
    std::size_t most = 0;
    for (std::size_t at = 0; at < stream.size(); at += 65536) {
      ASSERT_TRUE(
          models.feed(stream.data() + at, std::min<std::size_t>(65536, stream.size() - at)));
      most = std::max(most, models.held());
    }
    EXPECT_LT(most, 4096u);
    EXPECT_EQ(names_of(models.finish()), std::vector<std::string>{"Big"});
  }
}

// A name that takes well under the limit is kept, however the line that
// brings it grows.
TEST(StreamModelsMemory, ANameWellWithinItsLimitIsKept) {
  for (std::size_t length : {600000u, 650000u, 700000u}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    const std::string stream = model(name);
    orvrender::StreamModels models;
    EXPECT_TRUE(models.feed(stream.data(), stream.size(), std::size_t(1) << 20));
    const std::vector<std::string> kept = names_of(models.finish());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0] == name);  // not printed: the name is long
  }
}

// Names (with their one word each) that take well under the limit are kept,
// however long each is: what is spare in one buffer leaves room for the other.
TEST(StreamModelsMemory, NamesWellWithinTheirLimitAreKeptWhateverTheirLength) {
  const std::size_t limit = std::size_t(1) << 20;
  for (std::size_t length : {12u, 124u, 1000u}) {
    SCOPED_TRACE(length);
    // About 55% of the limit.
    const std::size_t count = limit * 55 / 100 / (length + sizeof(std::size_t));
    std::string stream;
    for (std::size_t i = 0; i < count; ++i) {
      std::string name = std::to_string(i);
      stream += model(std::string(length - name.size(), 'n') + name);
    }
    orvrender::StreamModels models;
    EXPECT_TRUE(models.feed(stream.data(), stream.size(), limit));
    EXPECT_EQ(models.finish().size(), count);
  }
}

TEST(StreamModelsMemory, StopsBeforeItHoldsMoreThanItsLimit) {
  std::string stream;
  for (int i = 0; i < 1000; ++i) stream += model("model " + std::to_string(i));
  stream += "group \"" + std::string(100000, 'n') + "\" {\nflags 32768\n}\n";
  orvrender::StreamModels models;
  EXPECT_FALSE(models.feed(stream.data(), stream.size(), 65536));
  EXPECT_LE(models.held(), 65536u);
  orvrender::StreamModels roomy;
  EXPECT_TRUE(roomy.feed(stream.data(), stream.size(), 1 << 20));
  EXPECT_EQ(roomy.finish().size(), 1001u);
}

TEST_F(HostilePeers, ConnectionsThatNeverSendTheirRequestLineAreDropped) {
  start();
  // More than the renderer takes at once; every other one sends part of a
  // line and never its end.
  std::vector<int> silent;
  for (int i = 0; i < 40; ++i) {
    const int fd = orvlive::connect_loopback(port);
    if (fd < 0) continue;
    if (i % 2 == 1) orvlive::send_all(fd, std::string(200, 'x').data(), 200);
    silent.push_back(fd);
  }
  bool served = false;
  for (const auto until = Clock::now() + seconds(20); !served && Clock::now() < until;) {
    served = !box.scene_of(pid).empty();
    if (!served) std::this_thread::sleep_for(milliseconds(100));
  }
  for (int fd : silent) orvlive::close_socket(fd);
  EXPECT_TRUE(served) << "silent connections locked the renderer";
}

TEST_F(HostilePeers, ConnectionsThatAskNothingDoNotKeepAnIdleRendererRunning) {
  Installation inst;
  inst.idle_seconds = 1;
  start(inst);
  bool ended = false;
  for (const auto until = Clock::now() + seconds(20); !ended && Clock::now() < until;) {
    orvlive::close_socket(orvlive::connect_loopback(port));
    std::this_thread::sleep_for(milliseconds(50));
    ended = livetest::wait_exit(pid, 0).has_value();
  }
  EXPECT_TRUE(ended) << "the renderer took connection attempts for use";
}

TEST_F(HostilePeers, AClientThatNeverReadsItsSceneCostsOnlyItsOwnConnection) {
  start();
  // A scene description far larger than what the socket buffers hold.
  std::string many;
  for (int i = 0; i < 6000; ++i) many += model(std::string(2000, 'm') + std::to_string(i));
  ASSERT_EQ(stream(many), "OK");
  // The big scene is taken in before the stalled clients ask for it, so that
  // a slow machine's reading time is not charged to them.
  const std::string last = "name=\"" + std::string(2000, 'm') + "5999\"";
  for (const auto until = Clock::now() + seconds(60);;) {
    const int fd = orvlive::connect_loopback(port);
    ASSERT_GE(fd, 0);
    const std::string request = std::string(orvlive::scene_request) + "\n";
    orvlive::send_all(fd, request.data(), request.size());
    std::string xml;
    orvlive::recv_all(fd, xml, 64 << 20);
    orvlive::close_socket(fd);
    if (xml.find(last) != std::string::npos) break;
    ASSERT_LT(Clock::now(), until) << "the renderer never showed the big scene";
    std::this_thread::sleep_for(milliseconds(100));
  }
  std::vector<int> stalled;
  for (int i = 0; i < 6; ++i) {
    const int fd = sys::new_socket();
    ASSERT_GE(fd, 0);
    sys::set_option(fd, SOL_SOCKET, SO_RCVBUF, 4096);
    sys::set_blocking(fd, false);
    ASSERT_TRUE(sys::connect_within(fd, port, orvlive::io_timeout_ms));
    const std::string request = std::string(orvlive::scene_request) + "\n";
    orvlive::send_all(fd, request.data(), request.size());
    stalled.push_back(fd);
  }
  // A live link still gets its answer, long before six stalled clients let
  // it through one send timeout after another (30 s): a loaded machine may
  // take more than one receive timeout, so up to three are waited for.
  const int fd = orvlive::connect_loopback(port);
  ASSERT_GE(fd, 0);
  const std::string bytes = live_request() + model("After");
  orvlive::send_all(fd, bytes.data(), bytes.size());
  std::string reply;
  for (int i = 0; i < 3 && reply.empty(); ++i) orvlive::recv_line(fd, reply);
  last_line(fd);
  EXPECT_EQ(reply, "OK");
  for (int fd : stalled) orvlive::close_socket(fd);
}

TEST_F(HostilePeers, AStreamPastItsBoundIsRefusedWholeAndTheRendererGoesOn) {
  Installation inst;
  inst.max_stream_bytes = 65536;
  start(inst);
  const std::string comment = "// " + std::string(1000, 'p') + "\n";
  std::string past = model("Past");
  while (past.size() <= 65536) past += comment;
  std::string fits = model("Fits");
  while (fits.size() + comment.size() <= 65536) fits += comment;
  stream(past);
  EXPECT_EQ(stream(fits), "OK");
  EXPECT_FALSE(box.shows(pid, "Past"));
  EXPECT_TRUE(box.shows(pid, "Fits"));
}

TEST_F(HostilePeers, AStreamWithoutRoomIsRefusedBeforeItBeginsAndRoomComesBack) {
  Installation inst;
  inst.max_stream_bytes = 65536;
  inst.max_buffered_bytes = 100000;  // room for one stream at a time
  start(inst);
  std::string reply;
  const int first = open_link(model("First"), reply);
  ASSERT_EQ(reply, "OK");
  const int second = open_link(model("Second"), reply);
  EXPECT_EQ(reply.rfind(orvlive::refused_reply, 0), 0u) << reply;
  orvlive::close_socket(second);
  last_line(first);
  EXPECT_TRUE(box.shows(pid, "First"));
  EXPECT_FALSE(box.shows(pid, "Second"));
  // The first stream gave its room back.
  EXPECT_EQ(stream(model("Third")), "OK");
  EXPECT_TRUE(box.shows(pid, "Third"));
}

#ifndef _WIN32
// The peak is the system's count of the renderer's resident memory (VmHWM),
// which Wine does not give for another process. It counts AddressSanitizer's
// own memory too: the renderer peaks at about 14 MiB under it, far below
// the bound checked. The peak is read once the scene that the stream left
// was described whole.
struct BoundCase {
  const char* label;
  std::string (*make)(std::size_t bound);
  const char* last_model;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.label; }

// Small models of 128 bytes each, a comment after each, up to the bound: a
// 64 MiB stream brings "m 0" to "m 524287", whose names take well within
// half the bound.
std::string many_small_models(std::size_t bound) {
  std::string bytes;
  bytes.reserve(bound);
  for (std::size_t i = 0; bytes.size() + 128 <= bound; ++i) {
    std::string one = "group \"m " + std::to_string(i) + "\" {\nflags 32768\n}\n// ";
    one.append(127 - one.size(), '-');
    bytes += one + "\n";
  }
  return bytes;
}

class StreamAtItsBound : public HostilePeers, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(StreamAtItsBound, HoldsTheRendererWithinOneAndAHalfTimesItsBoundAnd64MiB) {
  constexpr std::size_t bound = std::size_t(64) << 20;
  const std::string bytes = GetParam().make(bound);
  ASSERT_EQ(bytes.size(), bound);
  ASSERT_NE(bytes.find("\"" + std::string(GetParam().last_model) + "\""), std::string::npos);
  Installation inst;
  inst.max_stream_bytes = inst.max_buffered_bytes = static_cast<int>(bound);
  // AddressSanitizer holds freed memory back (256 MiB by default), which the
  // many small allocations of a stream of small models fill: the renderer
  // started here holds none back, so that its peak is its own.
  const char* given = std::getenv("ASAN_OPTIONS");
  const std::string options = given ? given : "";
  const std::string no_quarantine = "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
  setenv("ASAN_OPTIONS", (options.empty() ? no_quarantine : options + ":" + no_quarantine).c_str(),
         1);
  start(inst);
  if (given) {
    setenv("ASAN_OPTIONS", options.c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
  // Sent without the link's stall bound: a loaded machine may hold a
  // sanitized renderer longer than that, which is not what is measured.
  const int fd = orvlive::connect_loopback(port, 60000);
  ASSERT_GE(fd, 0);
  const std::string request = live_request();
  std::string reply;
  ASSERT_TRUE(orvlive::send_all(fd, request.data(), request.size()));
  ASSERT_TRUE(orvlive::recv_line(fd, reply, 60000));
  ASSERT_EQ(reply, "OK");
  for (std::size_t at = 0; at < bytes.size();) {
    pollfd writable = sys::watch(fd, POLLOUT);
    ASSERT_EQ(sys::wait_for(&writable, 1, 60000), 1) << "the renderer took nothing for a minute";
    const auto n = sys::send_some(fd, bytes.data() + at, bytes.size() - at);
    ASSERT_TRUE(n > 0 || (n < 0 && (sys::would_block() || sys::interrupted())));
    if (n > 0) at += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(last_line(fd), orvlive::kept_reply);
  const int query = orvlive::connect_loopback(port, 60000);
  ASSERT_GE(query, 0);
  const std::string ask = std::string(orvlive::scene_request) + "\n";
  std::string xml;
  orvlive::send_all(query, ask.data(), ask.size());
  orvlive::recv_all(query, xml, 64 << 20, 60000, 120000);
  orvlive::close_socket(query);
  EXPECT_NE(xml.find("name=\"" + std::string(GetParam().last_model) + "\""), std::string::npos);
  const long peak = livetest::peak_memory_kib(pid);
  ASSERT_GT(peak, 0);
  EXPECT_LE(peak, static_cast<long>(bound / 1024 * 3 / 2 + (64 << 10)));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, StreamAtItsBound,
    ::testing::Values(BoundCase{"BinaryChunk",
                                [](std::size_t bound) { return array_at_bound(bound, true); },
                                "Big"},
                      BoundCase{"TextNumbers",
                                [](std::size_t bound) { return array_at_bound(bound, false); },
                                "Big"},
                      BoundCase{"ManySmallModels", many_small_models, "m 524287"}),
    [](const ::testing::TestParamInfo<BoundCase>& info) { return info.param.label; });
#endif

TEST_F(HostilePeers, LiveLinksThatSendNothingAreClosedAfterTheirIdleTime) {
  Installation inst;
  inst.link_idle_seconds = 1;
  start(inst);
  // Every place the renderer has, held by a link that began a model and
  // went silent.
  std::vector<int> silent;
  for (int i = 0; i < 32; ++i) {
    std::string reply;
    const int fd = open_link("\ngroup \"Silent\" {\nflags 32768\n}\n", reply);
    ASSERT_EQ(reply, "OK");
    silent.push_back(fd);
  }
  const auto until = Clock::now() + seconds(20);
  for (int fd : silent) {
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
    std::string line;
    EXPECT_TRUE(orvlive::recv_line(fd, line, static_cast<int>(std::max<long long>(left, 1))));
    EXPECT_EQ(line.rfind(orvlive::dropped_reply, 0), 0u) << line;
    orvlive::close_socket(fd);
  }
  EXPECT_NE(box.scene_of(pid), "") << "silent links hold the renderer";
  EXPECT_FALSE(box.shows(pid, "Silent"));
}

TEST_F(HostilePeers, ALiveLinkThatKeepsSendingIsNotClosedForItsLength) {
  Installation inst;
  inst.link_idle_seconds = 1;
  start(inst);
  std::string reply;
  const int fd = open_link(model("Slow"), reply);
  ASSERT_EQ(reply, "OK");
  const std::string comment = "// still sending\n";
  for (const auto until = Clock::now() + milliseconds(3000); Clock::now() < until;) {
    std::this_thread::sleep_for(milliseconds(250));
    ASSERT_TRUE(orvlive::send_all(fd, comment.data(), comment.size()));
  }
  EXPECT_EQ(last_line(fd), orvlive::kept_reply);
  EXPECT_TRUE(box.shows(pid, "Slow"));
}

TEST_F(HostilePeers, AStreamNotTakenWholeLeavesNoDumpAndNoModel) {
  Installation inst;
  inst.dump = true;
  inst.max_stream_bytes = 64;
  inst.link_idle_seconds = 1;
  start(inst);
  const std::string folder = box.dump_folder(inst.version);
  std::string reply;
  // Past its bound.
  int fd = open_link(model("Past") + std::string(100, '\n'), reply);
  ASSERT_EQ(reply, "OK");
  EXPECT_EQ(last_line(fd).rfind(orvlive::dropped_reply, 0), 0u);
  EXPECT_EQ(livetest::list_files(folder), std::vector<std::string>{});
  // Silent for its idle time.
  fd = open_link(model("Silent"), reply);
  ASSERT_EQ(reply, "OK");
  std::string line;
  EXPECT_TRUE(orvlive::recv_line(fd, line, 20000));
  EXPECT_EQ(line.rfind(orvlive::dropped_reply, 0), 0u) << line;
  orvlive::close_socket(fd);
  EXPECT_EQ(livetest::list_files(folder), std::vector<std::string>{});
  // Ended by its client in the middle of a statement.
  fd = open_link(model("Before") + "group \"Cut\" {\nflags 32768\n", reply);
  ASSERT_EQ(reply, "OK");
  EXPECT_EQ(last_line(fd), std::string(orvlive::dropped_reply) + " it ends inside a statement");
  EXPECT_EQ(livetest::list_files(folder), std::vector<std::string>{});
  EXPECT_FALSE(box.shows(pid, "Past"));
  EXPECT_FALSE(box.shows(pid, "Silent"));
  EXPECT_FALSE(box.shows(pid, "Before"));
  // Taken whole: its dump stays.
  fd = open_link(model("Whole"), reply);
  ASSERT_EQ(reply, "OK");
  EXPECT_EQ(last_line(fd), orvlive::kept_reply);
  const auto dumps = livetest::list_files(folder);
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(livetest::read_file(dumps[0]), model("Whole"));
  EXPECT_TRUE(box.shows(pid, "Whole"));
}

#ifndef _WIN32
// A stream whose dump cannot be written whole (a full disk) is not said to
// be kept.
TEST_F(HostilePeers, AStreamWhoseDumpCannotBeWrittenIsNotKept) {
  Installation inst;
  inst.dump = true;
  start(inst);
  const std::string folder = box.dump_folder(inst.version);
  ASSERT_EQ(symlink("/dev/full", (folder + "/stream-1.brv").c_str()), 0);
  std::string reply;
  int fd = open_link(model("Full"), reply);
  ASSERT_EQ(reply, "OK");
  EXPECT_EQ(last_line(fd), std::string(orvlive::dropped_reply) + " its dump could not be written");
  EXPECT_FALSE(box.shows(pid, "Full"));
  fd = open_link(model("Room"), reply);
  ASSERT_EQ(reply, "OK");
  EXPECT_EQ(last_line(fd), orvlive::kept_reply);
  EXPECT_TRUE(box.shows(pid, "Room"));
  EXPECT_EQ(livetest::list_files(folder).size(), 1u);
}

// Nor is one whose dump cannot be made at all: the dump folder went away,
// or a file stands in its place.
TEST_F(HostilePeers, AStreamWhoseDumpCannotBeMadeIsNotKept) {
  Installation inst;
  inst.dump = true;
  start(inst);
  const std::string folder = box.dump_folder(inst.version);
  struct Way {
    const char* label;
    std::function<bool()> spoil;
  };
  const Way ways[] = {
      {"folder removed", [&] { return rmdir(folder.c_str()) == 0; }},
      {"a file in its place",
       [&] {
         const int f = open(folder.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
         return f >= 0 && close(f) == 0;
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.label);
    ASSERT_TRUE(way.spoil());
    std::string reply;
    const int fd = open_link(model("Lost"), reply);
    ASSERT_EQ(reply, "OK");
    EXPECT_EQ(last_line(fd),
              std::string(orvlive::dropped_reply) + " its dump could not be written");
    EXPECT_FALSE(box.shows(pid, "Lost"));
  }
}

// Wine closes a socket whose linger time is 0 as any other, so the renderer
// sees no reset there.
TEST_F(HostilePeers, AStreamItsClientResetsLeavesNoDumpAndNoModel) {
  Installation inst;
  inst.dump = true;
  start(inst);
  const std::string folder = box.dump_folder(inst.version);
  // The dumps there once the renderer got as far as to leave count of them.
  const auto dumps_settle = [&folder](std::size_t count) {
    for (const auto until = Clock::now() + seconds(10);
         livetest::list_files(folder).size() != count && Clock::now() < until;) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    return livetest::list_files(folder);
  };
  std::string reply;
  // A whole model, then the link is reset: the stream did not end.
  const int fd = open_link(model("Reset"), reply);
  ASSERT_EQ(reply, "OK");
  ASSERT_EQ(dumps_settle(1).size(), 1u);
  linger reset{};
  reset.l_onoff = 1;
  reset.l_linger = 0;
  setsockopt(sys::handle(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset),
             sizeof reset);
  orvlive::close_socket(fd);
  EXPECT_EQ(dumps_settle(0), std::vector<std::string>{});
  EXPECT_FALSE(box.shows(pid, "Reset"));
}
#endif

// The live-link library, loaded as the scene library loads it.
class LiveLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    library = platform::load_library(platform::utf8_to_wide(ORV_LIVE_LIBRARY));
    ASSERT_NE(library, nullptr);
    auto* initialize = reinterpret_cast<orvLive_api* (*)()>(
        platform::library_symbol(library, "brelvin_live_initialize"));
    ASSERT_NE(initialize, nullptr);
    root = initialize();
    ASSERT_NE(root, nullptr);
    query = root->get_query_api();
    ASSERT_NE(query, nullptr);
  }
  void TearDown() override {
    for (Pid pid : deaf) livetest::stop_process(pid, false);
    box.stop_all();
    delete root;
    platform::free_library(library);
  }

  // A process that listens, announces itself as a renderer and never
  // answers.
  Pid start_deaf_listener() {
    const Pid pid = livetest::start_child(livetest::role_program(box.dir, "deaf"));
    if (pid > 0) deaf.push_back(pid);
    return pid > 0 && box.wait_announced(pid, 10000) ? pid : 0;
  }

  Sandbox box;
  platform::LibraryHandle library = nullptr;
  orvLive_api* root = nullptr;
  orvQuery_api* query = nullptr;
  std::vector<Pid> deaf;
};

TEST_F(LiveLibrary, AnnouncementsOfProcessesGoneOrNotListeningAreNotListed) {
  const Pid live = box.start_renderer(box.install(Installation()));
  ASSERT_GT(live, 0);
  // A renderer that ended without removing its announcement.
  const Pid gone = livetest::start_child(livetest::role_program(box.dir, "exits"));
  ASSERT_GT(gone, 0);
  ASSERT_TRUE(livetest::wait_exit(gone, 10000).has_value());
  int free_port = 0;
  orvlive::close_socket(orvlive::listen_loopback(0, 0, free_port));
  orvlive::Announcement a;
  a.version_major = 8;
  a.process_id = gone;
  a.livelink_port = a.query_port = free_port;
  ASSERT_TRUE(orvlive::write_announcement(box.announcements(), a));
  // A running process (this one) where nothing listens.
  a.process_id = livetest::own_pid();
  ASSERT_TRUE(orvlive::write_announcement(box.announcements(), a));

  const std::string xml = query->list_instances();
  EXPECT_NE(xml.find("<process_id>" + std::to_string(live) + "</process_id>"), std::string::npos)
      << xml;
  EXPECT_EQ(xml.find("<process_id>" + std::to_string(gone) + "</process_id>"), std::string::npos)
      << xml;
  EXPECT_EQ(xml.find("<process_id>" + std::to_string(livetest::own_pid()) + "</process_id>"),
            std::string::npos)
      << xml;
  orvlive::Announcement left;
  EXPECT_FALSE(
      orvlive::read_announcement(orvlive::announcement_path(box.announcements(), gone), left));
}

#ifndef _WIN32
// FIFOs are a POSIX matter.
TEST_F(LiveLibrary, AFifoAmongTheAnnouncementsDoesNotHoldTheList) {
  const Pid live = box.start_renderer(box.install(Installation()));
  ASSERT_GT(live, 0);
  const std::string fifo = orvlive::announcement_path(box.announcements(), livetest::own_pid());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto listed =
      std::async(std::launch::async, [this] { return std::string(query->list_instances()); });
  const bool ended = listed.wait_for(seconds(10)) == std::future_status::ready;
  if (!ended) {
    // A reader blocked on the FIFO: a writer that comes and goes releases it.
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  }
  const std::string xml = listed.get();
  EXPECT_TRUE(ended) << "listing blocked";
  EXPECT_NE(xml.find("<process_id>" + std::to_string(live) + "</process_id>"), std::string::npos)
      << xml;
  std::remove(fifo.c_str());
}
#endif

TEST_F(LiveLibrary, ASearchOverRenderersThatDoNotAnswerIsBoundedToAboutASecondEach) {
  std::vector<Pid> pids;
  for (int i = 0; i < 4; ++i) {
    const Pid pid = start_deaf_listener();
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
  }
  auto search = std::async(std::launch::async, [this, &pids] {
    int selected = 0;
    for (Pid pid : pids) {
      if (query->select_instance(pid)) {
        ++selected;
        query->release_instance();
      }
    }
    return selected;
  });
  // About a second each; without the bound each one held the search for
  // the whole send and receive timeout.
  EXPECT_EQ(search.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_EQ(search.get(), 0);
}

}  // namespace
