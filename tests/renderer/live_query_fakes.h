// A query interface that hands out fixed texts, and the live-link factory
// with its search open to tests.
#ifndef ORV_TESTS_LIVE_QUERY_FAKES_H
#define ORV_TESTS_LIVE_QUERY_FAKES_H

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RepeatLinkFactory.h"
#include "orvLive_api.h"

namespace livetest {

class FakeQuery : public orvQuery_api {
 public:
  const char* list_instances() override { return list; }
  bool select_instance(std::int64_t pid) override {
    selects.push_back(pid);
    if (stalling.count(pid)) {
      // Used up the reply's time without an answer.
      std::this_thread::sleep_for(std::chrono::milliseconds(orv::live_no_answer_ms + 100));
      return false;
    }
    if (refusals[pid] > 0) {
      --refusals[pid];
      return false;
    }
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
  std::map<std::int64_t, int> refusals;        // selects refused at once, then taken
  std::set<std::int64_t> stalling;             // selects that fail after the time bound
  const char* selected = nullptr;
  std::vector<std::int64_t> selects;
  int releases = 0;
};

class Factory : public orv::RepeatLinkFactory {
 public:
  using RepeatLinkFactory::choose_instance;
  using RepeatLinkFactory::parse_instances;
  using RepeatLinkFactory::reading_ms;
  Factory(int min, int max, const std::string& model, bool prefer) {
    set_version_range(min, max);
    set_model_name(model);
    set_prefer_model(prefer);
  }
};

}  // namespace livetest

#endif
