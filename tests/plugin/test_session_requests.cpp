// What the host session offers the requests beyond models: edits between
// commands, picks the host cannot give, failing pick dialogs and failing
// version stamps, in code and in session files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostSession.h"
#include "SessionFile.h"

namespace {

int stampEditsSeen = -1;

// A command that notes how often the first model was edited, as its version
// stamp tells it.
int note_edits(ProCmdId, void*, void*) {
  host::HostSession* s = host::HostSession::current();
  stampEditsSeen = s->models().front().edits;
  return 0;
}

TEST(SessionForRequests, EditStepsTakeEffectBeforeTheNextCommand) {
  host::HostSession session;
  const auto commands = host::load_session_text(R"({
    "models": [{"name": "P", "type": "part"}],
    "commands": ["NOTE", {"edit": "P"}, {"edit": "P"}, "NOTE", "NOTE"]
  })",
                                                "s.json", session);
  ASSERT_EQ(commands, (std::vector<std::string>{"NOTE", "NOTE", "NOTE"}));
  ProCmdId id = nullptr;
  ASSERT_EQ(ProCmdActionAdd("NOTE", note_edits, 1, nullptr, PRO_B_TRUE, PRO_B_FALSE, &id), 0);
  host::Model& part = const_cast<host::Model&>(session.models().front());
  ProVerstamp before = nullptr, after = nullptr;
  std::vector<int> seen;
  for (const std::string& name : commands) {
    ASSERT_TRUE(session.runCommand(name).has_value());
    seen.push_back(stampEditsSeen);
    if (seen.size() == 1) ProMdlVerstampGet(&part, &before);
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 2, 2}));
  ASSERT_EQ(ProMdlVerstampGet(&part, &after), PRO_TK_NO_ERROR);
  EXPECT_EQ(ProVerstampEqual(before, after), PRO_B_FALSE);
  ProVerstampFree(&before);
  ProVerstampFree(&after);
  EXPECT_EQ(session.commandsRun(), 3u);
}

TEST(SessionForRequests, FailuresASessionFileCanInject) {
  host::HostSession session;
  host::load_session_text(R"({
    "models": [{"name": "A", "type": "assembly", "verstamp_fails": true, "view_names_fail": true,
                "components": [{"model": "P", "id": 5}]},
               {"name": "P", "type": "part"}],
    "current_model": "A",
    "user": [{"pick": [[5], []], "unreadable": true}, {"pick_fails": true}, {"pick": [[5]]}]
  })",
                          "s.json", session);
  host::Model& a = const_cast<host::Model&>(session.models().front());
  ProVerstamp stamp = nullptr;
  EXPECT_NE(ProMdlVerstampGet(&a, &stamp), PRO_TK_NO_ERROR);
  ProLine* names = nullptr;
  int count = 0;
  EXPECT_NE(ProViewNamesGet(&a, &names, nullptr, &count), PRO_TK_NO_ERROR);

  ProSelection* picks = nullptr;
  int n = 0;
  ProAsmcomppath path{};
  // Picks the host cannot give a path for.
  ASSERT_EQ(ProSelect("prt_or_asm", -1, nullptr, nullptr, nullptr, nullptr, &picks, &n), 0);
  ASSERT_EQ(n, 2);
  EXPECT_NE(ProSelectionAsmcomppathGet(picks[0], &path), PRO_TK_NO_ERROR);
  EXPECT_NE(ProSelectionAsmcomppathGet(picks[1], &path), PRO_TK_NO_ERROR);
  // A pick dialog that fails.
  EXPECT_NE(ProSelect("prt_or_asm", -1, nullptr, nullptr, nullptr, nullptr, &picks, &n),
            PRO_TK_NO_ERROR);
  // And an ordinary pick after it.
  ASSERT_EQ(ProSelect("prt_or_asm", -1, nullptr, nullptr, nullptr, nullptr, &picks, &n), 0);
  ASSERT_EQ(n, 1);
  ASSERT_EQ(ProSelectionAsmcomppathGet(picks[0], &path), PRO_TK_NO_ERROR);
  EXPECT_EQ(path.id_count, 1);
  EXPECT_EQ(path.ids[0], 5);
  EXPECT_TRUE(session.unreleased().empty());
}

TEST(SessionForRequests, EditOfAnUnknownModelIsRefused) {
  host::HostSession session;
  try {
    host::load_session_text(R"({"commands": ["A", {"edit": "Q"}]})", "s.json", session);
    ADD_FAILURE() << "accepted";
  } catch (const host::SessionFileError& e) {
    EXPECT_EQ(std::string(e.what()), "s.json: at /commands/1/edit: no model named \"Q\"");
  }
}

}  // namespace
