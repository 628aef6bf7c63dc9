// The host program end to end: it is started as a separate process on a
// session file and the test plug-in, in a temporary working directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "HostProgramRun.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

using orvtest::expect_in_order;
using orvtest::HostRun;
using orvtest::read_file;

// Each test runs the host program as its own process inside a fresh temporary folder.
class HostProgramTest : public ::testing::Test {
 protected:
  // Writes into the temporary folder and returns the file's full path.
  fs::path write(const std::string& name, const std::string& content) {
    orvtest::write_file(dir_ / name, content);
    return dir_ / name;
  }

  // Runs creo_host with the arguments in the temporary folder.
  HostRun host(const std::vector<std::string>& args) {
    return orvtest::run_in(dir_, CREO_HOST, args);
  }

  // The session file is named relative to the working folder, and the test plug-in is passed as
  // the library.
  HostRun session(const std::string& json) {
    write("session.json", json);
    return host({TEST_PLUGIN, "session.json"});
  }

  orvtest::TempDir temp_{"creo_host_test"};
  // Initialised from temp_, which works only because temp_ is declared first and so is built
  // first.
  const fs::path dir_ = temp_.path();
};

TEST_F(HostProgramTest, RunsTheSessionsCommandsInOrder) {
  const HostRun run = session(R"({
    "models": [{"name": "BLOCK", "type": "part", "shapes": [{"box": {"min": [0, 0, 0], "max": [1, 1, 1]}}]}],
    "current_model": "BLOCK",
    "user": [{"file": "note.txt"}, {"dialog": "TestDone", "press": "Ok"}],
    "commands": ["TP_Hello", "TP_Save", "TP_Hello"]
  })");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Expected order: the load, the plug-in's start, its three commands, then each command echoed
  // with "> ". TP_Save's file dialog takes the scripted note.txt and its dialog the Ok press, and
  // the stops come last.
  expect_in_order(run.out, {"loaded ", "test plug-in started", "commands added by the plug-in:",
                            "TP_Hello icon hello.png", "TP_Save", "TP_Off", "> TP_Hello",
                            "  console: hello from the test plug-in\n", "> TP_Save",
                            "file dialog \"Save test\" (*.txt), folder \"\", name \"note.txt\": "
                            "chose \"note.txt\"",
                            "dialog TestDone", "label Label: \"Saved\"", "button Ok: \"OK\"",
                            "closed with status 0", "> TP_Hello", "hello from the test plug-in",
                            "test plug-in stopped", "plug-in stopped"});
  // The plug-in writes into the chosen file, which lies relative to the working folder.
  EXPECT_EQ(read_file(dir_ / "note.txt"), "saved by the test plug-in\n");
}

TEST_F(HostProgramTest, CancelledFileDialogAndUnansweredDialogAreShown) {
  const HostRun first = session(R"({"user": [{"cancel_file": true}], "commands": ["TP_Save"]})");
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_NE(first.out.find("name \"note.txt\": cancelled"), std::string::npos) << first.out;
  // After a cancelled file dialog the plug-in never opens its dialog.
  EXPECT_EQ(first.out.find("dialog TestDone"), std::string::npos);

  // The user answers the file dialog but does nothing in the dialog.
  const HostRun second = session(R"({"user": [{"file": "a.txt"}], "commands": ["TP_Save"]})");
  EXPECT_EQ(second.exitCode, 0) << second.err;
  expect_in_order(second.out, {"dialog TestDone",
                               "cancelled: the session's user had nothing "
                               "more to do in it"});
}

TEST_F(HostProgramTest, LeftOverAnswersAreNoted) {
  const HostRun run = session(R"({"user": [{"file": "unused.txt"}], "commands": ["TP_Hello"]})");
  EXPECT_EQ(run.exitCode, 0);
  // Left-over answers only add a note on standard error; the exit code stays 0.
  EXPECT_NE(run.err.find("note: the session's user had answers left over (1 file, 0 dialog)"),
            std::string::npos)
      << run.err;
}

TEST_F(HostProgramTest, MissingCommandStopsWithTheCommandsThatExist) {
  const HostRun run = session(R"({"commands": ["TP_Hello", "TP_Nope", "TP_Hello"]})");
  // An unknown command gives exit code 1, and the message lists every command the plug-in added.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("creo_host: no command \"TP_Nope\"; the plug-in added: TP_Hello, "
                         "TP_Save, TP_Off"),
            std::string::npos)
      << run.err;
  // The first command ran, the last did not, and the plug-in was stopped.
  EXPECT_EQ(run.out.find("> TP_Hello"), run.out.rfind("> TP_Hello"));
  EXPECT_NE(run.out.find("test plug-in stopped"), std::string::npos);
}

TEST_F(HostProgramTest, UnavailableCommandIsAFailure) {
  const HostRun run = session(R"({"commands": ["TP_Off"]})");
  EXPECT_EQ(run.exitCode, 1);
  // A command whose access check reports it unavailable fails the session with exit code 1.
  EXPECT_NE(run.err.find("command \"TP_Off\" is not available"), std::string::npos) << run.err;
}

TEST_F(HostProgramTest, MissingLibraryIsNamed) {
  write("session.json", "{}");
  const HostRun run = host({(dir_ / "no_such_plugin.so").string(), "session.json"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("creo_host: cannot load the plug-in library \"" +
                         (dir_ / "no_such_plugin.so").string() + "\": "),
            std::string::npos)
      << run.err;
  // Nothing is printed on standard output when the library cannot be loaded.
  EXPECT_EQ(run.out, "");
}

TEST_F(HostProgramTest, FileThatIsNoLibraryIsRefusedWithTheSystemsWholeReason) {
  // The system's reason names the file it could not load; nothing of a
  // message template ("%1") is left in it.
  const fs::path bad = write("bad.dll", "not a library, only some text\n");
  write("session.json", "{}");
  const HostRun run = host({bad.string(), "session.json"});
  EXPECT_EQ(run.exitCode, 1);
  const std::string head = "creo_host: cannot load the plug-in library \"" + bad.string() + "\": ";
  const std::size_t at = run.err.find(head);
  ASSERT_NE(at, std::string::npos) << run.err;
  // Everything after the fixed header is the system's reason.
  const std::string reason = run.err.substr(at + head.size());
  EXPECT_EQ(reason.find('%'), std::string::npos) << reason;
  EXPECT_NE(reason.find(bad.string()), std::string::npos) << reason;
  EXPECT_EQ(run.out, "");
}

TEST_F(HostProgramTest, LibraryWithoutEntryPointIsNamed) {
  write("session.json", "{}");
  const HostRun run = host({NO_ENTRY_LIBRARY, "session.json"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("does not export user_initialize_plus"), std::string::npos) << run.err;
}

TEST_F(HostProgramTest, PluginThatRefusesToStartIsReported) {
  write("session.json", R"({"commands": ["TP_Hello"]})");
  const HostRun run = host({REFUSING_PLUGIN, "session.json"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("creo_host: the plug-in did not start (status 1): the test plug-in "
                         "refuses to start"),
            std::string::npos)
      << run.err;
  // No command runs once the plug-in has refused to start.
  EXPECT_EQ(run.out.find("> TP_Hello"), std::string::npos);
}

TEST_F(HostProgramTest, LibraryNamedWithoutFolderIsTakenFromTheWorkingFolder) {
  // The copy exists only in the working folder, so finding it proves the bare name is looked up
  // there.
  fs::copy_file(TEST_PLUGIN, dir_ / "libmine.so");
  write("session.json", R"({"commands": ["TP_Hello"]})");
  const HostRun run = host({"libmine.so", "session.json"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("hello from the test plug-in"), std::string::npos);
}

TEST_F(HostProgramTest, PathsOutsideTheAnsiCodePageAreTaken) {
  // A folder, a plug-in library and a session file with names that the ANSI
  // code page cannot hold (on Windows the arguments come in it unless read
  // wide).
  const fs::path folder = dir_ / fs::u8path(u8"данные \u2713");
  fs::create_directories(folder);
  const fs::path library = folder / fs::u8path(u8"плагин \U0001F600.lib");
  fs::copy_file(TEST_PLUGIN, library);
  orvtest::write_file(folder / fs::u8path(u8"сессия \U0001F600.json"),
                      R"({"commands": ["TP_Hello"]})");
  // The arguments are passed as UTF-8, and the "loaded" line must echo the library path unchanged.
  const HostRun run =
      host({library.u8string(), (folder / fs::u8path(u8"сессия \U0001F600.json")).u8string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("loaded " + library.u8string() + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("hello from the test plug-in"), std::string::npos) << run.out;
}

TEST_F(HostProgramTest, BadSessionFilesAreReportedWithFileAndPlace) {
  struct Case {
    std::string content;
    std::string expected;
  };
  // Each bad file is reported with its place: a line and column for a parse error, and a JSON
  // pointer for a wrong value or an unknown key.
  const Case cases[] = {
      {"{\n  \"commands\": [\"TP_Hello\",]\n}\n", "session.json: parse error at line 2, column"},
      {R"({"models": [{"name": "A", "type": "part", "shapes": [{"box": {"min": [0, 0], "max": [1, 1, 1]}}]}]})",
       "session.json: at /models/0/shapes/0/box/min: expected an array of 3 numbers"},
      {R"({"comands": []})", "session.json: at /comands: unknown key \"comands\""},
  };
  for (const Case& c : cases) {
    const HostRun run = session(c.content);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("creo_host: " + c.expected), std::string::npos) << run.err;
    // Nothing is loaded from a bad session.
    EXPECT_EQ(run.out, "");
  }
  // A session file that cannot be opened is named as well.
  const HostRun missing = host({TEST_PLUGIN, "absent.json"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("creo_host: absent.json: cannot be opened"), std::string::npos);
}

TEST_F(HostProgramTest, WrongCommandLineShowsUsage) {
  const HostRun run = host({TEST_PLUGIN});
  // A wrong command line gives exit code 2, kept apart from the 1 of a failed session.
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("usage: creo_host [--text-dir DIR] PLUGIN_LIBRARY SESSION_FILE"),
            std::string::npos);
}

TEST_F(HostProgramTest, ExampleSessionsAreReadable) {
  for (const char* name : {"part.json", "assembly.json", "live.json", "animation.json"}) {
    // The commands are the real plug-in's, so only the loading is checked
    // here: the run stops at the first command the test plug-in lacks.
    const HostRun run = host({TEST_PLUGIN, std::string(EXAMPLES_DIR) + "/" + name});
    // Exit code 1 with a missing-command message shows the session file was read; the missing
    // command carries a prefix the test plug-in never adds.
    EXPECT_EQ(run.exitCode, 1) << name;
    EXPECT_NE(run.err.find("creo_host: no command \"BV8_"), std::string::npos)
        << name << ": " << run.err;
  }
}

}  // namespace
