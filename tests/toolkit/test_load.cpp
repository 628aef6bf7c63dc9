// A plug-in library loaded at run time finds the toolkit calls in the
// program that hosts the session, as it would in the real host.
#include "HostSession.h"

#include <gtest/gtest.h>

#include "platform.h"

namespace {

TEST(PluginLoading, LibraryResolvesToolkitCallsFromTheHostProgram) {
  host::HostSession session;
  session.setCurrentModel(&session.addPart(L"PROBE"));
  platform::LibraryHandle library = platform::load_library(L"" TOOLKIT_PROBE_PLUGIN);
  ASSERT_NE(library, nullptr) << TOOLKIT_PROBE_PLUGIN;
  using Init = int (*)(int, char*[], char*, char*, wchar_t*);
  using Term = void (*)();
  auto init = reinterpret_cast<Init>(platform::library_symbol(library, "user_initialize_plus"));
  auto term = reinterpret_cast<Term>(platform::library_symbol(library, "user_terminate_plus"));
  ASSERT_NE(init, nullptr);
  ASSERT_NE(term, nullptr);
  char name[] = "host";
  char* argv[] = {name, nullptr};
  char version[] = "8";
  char build[] = "0";
  wchar_t error[PRO_LINE_SIZE] = L"";
  EXPECT_EQ(init(1, argv, version, build, error), PRO_TK_NO_ERROR);
  ASSERT_NE(session.command("Probe"), nullptr);
  EXPECT_EQ(session.runCommand("Probe"), std::optional<int>(0));
  term();
  platform::free_library(library);
}

}  // namespace
