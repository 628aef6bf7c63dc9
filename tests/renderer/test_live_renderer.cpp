// The renderer stand-in on its own: what it keeps of live streams, how it
// describes its scene, and how it ends.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "test_live_support.h"

namespace {

using livetest::Installation;
using livetest::Sandbox;

class Renderer : public ::testing::Test {
 protected:
  void SetUp() override {
    Installation inst;
    inst.version = 9;
    inst.idle_seconds = idle_seconds();
    pid = box.start_renderer(box.install(inst));
    ASSERT_GT(pid, 0);
    port = box.instances().at(0).query_port;
  }
  void TearDown() override { box.stop_all(); }
  virtual int idle_seconds() const { return 60; }

  // Opens a live link and sends text; with drop the link is closed at once,
  // without waiting until the renderer kept the scene.
  std::string stream(const std::string& text, bool drop = false) {
    const int fd = orvlive::connect_loopback(port);
    if (fd < 0) return "no connection";
    const std::string request = std::string(orvlive::live_request) + " 4 1\n";
    std::string reply, rest;
    orvlive::send_all(fd, request.data(), request.size());
    orvlive::recv_line(fd, reply);
    orvlive::send_all(fd, text.data(), text.size());
    if (!drop) {
      orvlive::end_sending(fd);
      orvlive::recv_all(fd, rest, 1024);
    }
    orvlive::close_socket(fd);
    return reply;
  }

  static std::string model(const std::string& name, unsigned flags = 0x8000) {
    return "\ngroup \"" + name + "\" {\nflags " + std::to_string(flags) +
           "\nobject \"o\" {\ngeometry \"triangles\" {\n}\n}\n}\n";
  }

  Sandbox box;
  livetest::Pid pid = 0;
  int port = 0;
};

TEST_F(Renderer, AFreshRendererDescribesAnEmptyActiveModelSet) {
  EXPECT_EQ(box.scene_of(pid),
            "<scene>\n    <modelsets>\n        <modelset modelset=\"active\" />\n"
            "    </modelsets>\n</scene>\n");
}

TEST_F(Renderer, KeepsTopGroupsWithTheModelFlagOnce) {
  EXPECT_EQ(stream(model("A") + model("plain", 0) + model("B", 0x8001)), "OK");
  EXPECT_EQ(stream(model("A")), "OK");  // replaces A
  const std::string xml = box.scene_of(pid);
  EXPECT_NE(xml.find("<modelset modelset=\"active\">\n            <model name=\"A\" />\n"
                     "            <model name=\"B\" />\n        </modelset>"),
            std::string::npos)
      << xml;
  EXPECT_EQ(xml.find("plain"), std::string::npos);
}

// A client that closes its link in the middle of a statement did not send
// the stream whole: none of it counts, not even the models before the cut.
TEST_F(Renderer, AStreamCutOffInAStatementKeepsNothingAndTheRendererGoesOn) {
  const std::string whole = model("A");
  const std::string half = model("B").substr(0, 20);
  stream(whole + half, true);
  // The stream that follows ends after the renderer saw the first one end.
  EXPECT_EQ(stream(model("B")), "OK");
  EXPECT_TRUE(box.shows(pid, "B"));
  EXPECT_FALSE(box.shows(pid, "A"));
}

TEST_F(Renderer, AQueryDuringAStreamIsServedAndSeesItsModelsOnlyOnceTheStreamIsKept) {
  const int fd = orvlive::connect_loopback(port);
  ASSERT_GE(fd, 0);
  // A whole model, then the stream goes on (and is read as it comes).
  const std::string bytes = std::string(orvlive::live_request) + " 4 1\n" + model("During") +
                            "group \"Next\" {\nflags 32768\n";
  std::string reply, rest;
  ASSERT_TRUE(orvlive::send_all(fd, bytes.data(), bytes.size()));
  ASSERT_TRUE(orvlive::recv_line(fd, reply));
  ASSERT_EQ(reply, "OK");
  const std::string during = box.scene_of(pid);
  EXPECT_NE(during.find("<modelset modelset=\"active\""), std::string::npos) << during;
  EXPECT_EQ(during.find("During"), std::string::npos) << during;
  const std::string end = "}\n";
  ASSERT_TRUE(orvlive::send_all(fd, end.data(), end.size()));
  orvlive::end_sending(fd);
  orvlive::recv_all(fd, rest, 1024);
  orvlive::close_socket(fd);
  EXPECT_EQ(rest, std::string(orvlive::kept_reply) + "\n");
  EXPECT_TRUE(box.shows(pid, "During"));
  EXPECT_TRUE(box.shows(pid, "Next"));
}

TEST_F(Renderer, OverlappingStreamsAfterAFinishedOneAreAllKept) {
  EXPECT_EQ(stream(model("A")), "OK");
  // Request line and scene in one send each; both links stay open until
  // the second one began.
  const auto open = [&](const std::string& text) {
    const int fd = orvlive::connect_loopback(port);
    const std::string bytes = std::string(orvlive::live_request) + " 4 1\n" + text;
    std::string reply;
    EXPECT_TRUE(orvlive::send_all(fd, bytes.data(), bytes.size()));
    EXPECT_TRUE(orvlive::recv_line(fd, reply));
    return fd;
  };
  const auto end = [](int fd) {
    std::string rest;
    orvlive::end_sending(fd);
    orvlive::recv_all(fd, rest, 1024);
    orvlive::close_socket(fd);
  };
  const int b = open(model("B"));
  const int c = open(model("C"));
  end(c);
  end(b);
  const std::string xml = box.scene_of(pid);
  for (const char* name : {"A", "B", "C"}) {
    EXPECT_NE(xml.find("name=\"" + std::string(name) + "\""), std::string::npos) << xml;
  }
}

TEST_F(Renderer, RejectsUnknownRequestsAndServesAfterwards) {
  const int fd = orvlive::connect_loopback(port);
  ASSERT_GE(fd, 0);
  orvlive::send_all(fd, "HELLO\n", 6);
  std::string rest;
  EXPECT_TRUE(orvlive::recv_all(fd, rest, 1024));
  EXPECT_EQ(rest, "");
  orvlive::close_socket(fd);
  EXPECT_NE(box.scene_of(pid), "");
}

TEST_F(Renderer, StopsWhenAskedAndRemovesItsAnnouncement) {
  const int fd = orvlive::connect_loopback(port);
  ASSERT_GE(fd, 0);
  const std::string request = std::string(orvlive::stop_request) + "\n";
  std::string reply;
  orvlive::send_all(fd, request.data(), request.size());
  EXPECT_TRUE(orvlive::recv_line(fd, reply));
  EXPECT_EQ(reply, "OK");
  orvlive::close_socket(fd);
  const auto code = livetest::wait_exit(pid, 5000);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(livetest::list_files(box.announcements()).empty());
}

class IdleRenderer : public Renderer {
  int idle_seconds() const override { return 1; }
};

TEST_F(IdleRenderer, StopsAfterItsIdleTime) {
  ASSERT_TRUE(livetest::wait_exit(pid, 5000).has_value());
  EXPECT_TRUE(livetest::list_files(box.announcements()).empty());
}

}  // namespace
