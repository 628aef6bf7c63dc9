// Commands with labels and icons, message lookup, file dialogs.
#include "ToolkitTestSupport.h"

#include "ProToolkit.h"

namespace {

// Set by run_action and reset in CommandTest::SetUp, so each test sees only its own runs: the
// number of calls and the id of the command that ran last.
int g_runs = 0;
ProCmdId g_ran = nullptr;
int run_action(ProCmdId id, void*, void*) {
  ++g_runs;
  g_ran = id;
  return 0;
}
// Fixed answers for the access check; UnavailableCommandsDoNotRun shows the session asks it before
// calling the action.
ProCmdAccessState available(int) { return PRO_CMD_ACCESS_AVAILABLE; }
ProCmdAccessState unavailable(int) { return PRO_CMD_ACCESS_UNAVAILABLE; }

class CommandTest : public ToolkitTest {
 protected:
  void SetUp() override {
    g_runs = 0;
    g_ran = nullptr;
    // Each entry is a key line followed by its text and closed by a line starting with '#'. Where
    // an entry has several text lines, only the first is expected back, and longText's 120
    // characters are expected back cut to 80.
    dir.write("text/plugin_msg.txt",
              "exportLabel\nExport\nExportieren\n#\n"
              "exportHelp\nWrites a scene file\n#\n"
              "#comment lines are separators too\n"
              "longText\n" +
                  std::string(120, 'L') +
                  "\n#\n"
                  "umlaut\nGr\xc3\xb6\xc3\x9f"
                  "e\n#\n");
    // Icons are looked for under text/resource, so export.png is found there and missing.png is
    // not.
    dir.write("text/resource/export.png", "png");
    session.setTextDirectory((dir.path() / "text").string());
  }
  TempDir dir;
};

TEST_F(CommandTest, RegisteredCommandsRunByName) {
  ProCmdId id = nullptr;
  ASSERT_EQ(ProCmdActionAdd("Export", run_action, 2, available, PRO_B_TRUE, PRO_B_FALSE, &id),
            PRO_TK_NO_ERROR);
  ASSERT_NE(id, nullptr);
  // The label and help are keys into plugin_msg.txt; the description is not a key there, so it is
  // kept as given.
  ASSERT_EQ(ProCmdDesignate(id, "exportLabel", "exportHelp", "Export scene", L"plugin_msg.txt"),
            PRO_TK_NO_ERROR);
  EXPECT_EQ(ProCmdIconSet(id, "export.png"), PRO_TK_NO_ERROR);
  EXPECT_EQ(ProCmdIconSet(id, "missing.png"), PRO_TK_E_NOT_FOUND);

  const host::Command* c = session.command("Export");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->priority, 2);
  EXPECT_TRUE(c->allowInNonActive);
  EXPECT_FALSE(c->allowInAccessory);
  EXPECT_EQ(c->label, L"Export");
  EXPECT_EQ(c->help, L"Writes a scene file");
  EXPECT_EQ(c->description, L"Export scene");  // no such key: the text itself
  // A refused icon still becomes the current one and joins the history after the accepted one.
  EXPECT_EQ(c->icon, "missing.png");
  EXPECT_EQ(c->iconHistory, (std::vector<std::string>{"export.png", "missing.png"}));

  // runCommand gives the action's return value, or nullopt when no command has that name.
  EXPECT_EQ(session.runCommand("Export"), std::optional<int>(0));
  EXPECT_EQ(g_runs, 1);
  EXPECT_EQ(g_ran, id);
  EXPECT_EQ(session.runCommand("Import"), std::nullopt);
  // A name can be added only once; the second add is refused.
  EXPECT_EQ(ProCmdActionAdd("Export", run_action, 2, available, PRO_B_TRUE, PRO_B_FALSE, &id),
            PRO_TK_E_FOUND);
}

TEST_F(CommandTest, UnavailableCommandsDoNotRun) {
  ProCmdId id = nullptr;
  ProCmdActionAdd("Hidden", run_action, 2, unavailable, PRO_B_TRUE, PRO_B_FALSE, &id);
  EXPECT_EQ(session.runCommand("Hidden"), std::nullopt);
  EXPECT_EQ(g_runs, 0);
}

struct MessageCase {
  const char* key;
  ProError status;
  std::wstring text;
};

// Printed by its fields, not as raw bytes with the unwritten padding.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.key; }

// Derives from CommandTest so every parameter gets its own freshly written message file.
class MessageTest : public CommandTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(MessageTest, LooksUpTheKeyInTheTextDirectory) {
  const MessageCase& c = GetParam();
  // The guard sits right after the line and catches writes past the ProLine, which the
  // 120-character entry would cause if it were not cut.
  struct {
    ProLine line;
    wchar_t guard[2];
  } buffer;
  buffer.guard[0] = buffer.guard[1] = L'G';
  EXPECT_EQ(ProMessageToBuffer(buffer.line, L"plugin_msg.txt", c.key), c.status);
  EXPECT_EQ(std::wstring(buffer.line), c.text);
  EXPECT_EQ(buffer.guard[0], L'G');
}

// A key that is not found gives PRO_TK_E_NOT_FOUND and the key itself as the text; "Export"
// appears in the file only as a text, never as a key.
INSTANTIATE_TEST_SUITE_P(
    Keys, MessageTest,
    ::testing::Values(MessageCase{"exportLabel", PRO_TK_NO_ERROR, L"Export"},
                      MessageCase{"exportHelp", PRO_TK_NO_ERROR, L"Writes a scene file"},
                      MessageCase{"umlaut", PRO_TK_NO_ERROR, L"Gr\u00f6\u00dfe"},
                      MessageCase{"longText", PRO_TK_NO_ERROR, std::wstring(80, L'L')},
                      MessageCase{"Export", PRO_TK_E_NOT_FOUND, L"Export"},
                      MessageCase{"unknownKey", PRO_TK_E_NOT_FOUND, L"unknownKey"}));

TEST_F(CommandTest, AMissingMessageFileShowsTheKey) {
  ProLine line;
  EXPECT_EQ(ProMessageToBuffer(line, L"other.txt", "exportLabel"), PRO_TK_E_NOT_FOUND);
  EXPECT_EQ(std::wstring(line), L"exportLabel");
}

// Answers are taken in the order they were scripted: the save dialog takes the file, the first
// open takes the cancel, and the second open finds no answer left.
TEST_F(CommandTest, FileDialogsTakeTheScriptedAnswersInOrder) {
  session.user().answerFile(L"C:\\models\\car.brv");
  session.user().cancelFile();
  ProPath result;
  ASSERT_EQ(
      ProFileSave(L"Save as brv", L"*.brv", nullptr, nullptr, L"C:\\models", L"old.brv", result),
      PRO_TK_NO_ERROR);
  EXPECT_EQ(std::wstring(result), L"C:\\models\\car.brv");
  // A known value in result shows that a cancelled dialog leaves it unchanged.
  std::wmemcpy(result, L"kept", 5);
  EXPECT_EQ(ProFileOpen(L"Locate", L"*.fra", nullptr, nullptr, L"", L"", result),
            PRO_TK_USER_ABORT);
  EXPECT_EQ(std::wstring(result), L"kept");  // untouched on cancel
  // Nobody left to answer: cancelled as well.
  EXPECT_EQ(ProFileOpen(L"Locate", L"*.fra", nullptr, nullptr, L"", L"", result),
            PRO_TK_USER_ABORT);
  // Every dialog is recorded, cancelled ones included.
  const auto& records = session.fileDialogs();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[0].save);
  EXPECT_EQ(records[0].title, L"Save as brv");
  EXPECT_EQ(records[0].filter, L"*.brv");
  EXPECT_EQ(records[0].defaultFolder, L"C:\\models");
  EXPECT_EQ(records[0].defaultName, L"old.brv");
  EXPECT_FALSE(records[0].cancelled);
  EXPECT_TRUE(records[1].cancelled);
  EXPECT_FALSE(records[1].save);
  EXPECT_TRUE(records[2].cancelled);
}

}  // namespace
