// The client library's entry points, linked here with a stand-in plug-in.
#include "ProToolkit.h"

#include <gtest/gtest.h>

#include <string>

namespace {
int g_starts = 0;
int g_stops = 0;
std::string g_version;
}  // namespace

int initialize_plugin(int, char*[], char* version, char*, wchar_t*) {
  ++g_starts;
  g_version = version ? version : "";
  return 0;
}

void terminate_plugin(void) { ++g_stops; }

namespace {

TEST(ClientLibrary, EntryPointsCallThePluginsStartAndStop) {
  char name[] = "creo";
  char* argv[] = {name, nullptr};
  char version[] = "8";
  char build[] = "1";
  wchar_t error[PRO_LINE_SIZE] = L"";
  EXPECT_EQ(user_initialize_plus(1, argv, version, build, error), 0);
  EXPECT_EQ(g_starts, 1);
  EXPECT_EQ(g_version, "8");
  user_terminate_plus();
  EXPECT_EQ(g_stops, 1);
  // A count without a vector never reaches the plug-in.
  EXPECT_NE(user_initialize_plus(2, nullptr, version, build, error), 0);
  EXPECT_EQ(g_starts, 1);
}

}  // namespace
