// The system's registry on Windows: value kinds the .reg body cannot write,
// and the setting that points the hives at a scratch key.
#include <gtest/gtest.h>

#include <string>

#include "platform.h"
#include "registry_test.h"

namespace {

using platform::Hive;
using platform::RegistryKeyPtr;

class SystemRegistryTest : public RegistryTest {
 protected:
  void SetUp() override { registry.write("[HKEY_CURRENT_USER\\K]\n"); }
  // Stores a value of any kind in the test's key K of HKEY_CURRENT_USER.
  void set(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
    const std::wstring path = platform::utf8_to_wide(registry.root()) + L"\\HKEY_CURRENT_USER\\K";
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  std::uint32_t number(const RegistryKeyPtr& key, const wchar_t* name) {
    std::uint32_t value = 7;
    platform::registry_read_number(key.get(), name, value);
    return value;
  }
};

// Only a dword is a number and only a string is a text; a string stored
// without its NUL must still leave room for one, and ends at its first.
TEST_F(SystemRegistryTest, ValueKinds) {
  const DWORD dword = 5000;
  const unsigned long long qword = 5000;
  const wchar_t expand[] = L"%TEMP%\\x";
  const wchar_t unterminated[] = {L'a', L'b', L'c'};
  const wchar_t two[] = L"ab\0cd";
  set(L"Dword", REG_DWORD, &dword, sizeof dword);
  set(L"Qword", REG_QWORD, &qword, sizeof qword);
  set(L"Binary", REG_BINARY, &dword, sizeof dword);
  set(L"Expand", REG_EXPAND_SZ, expand, sizeof expand);
  set(L"Unterminated", REG_SZ, unterminated, sizeof unterminated);
  set(L"Two", REG_SZ, two, sizeof two);
  set(L"Empty", REG_SZ, nullptr, 0);
  set(L"Multi", REG_MULTI_SZ, L"a\0b\0", 10);

  RegistryKeyPtr key = open(Hive::current_user, L"K");
  ASSERT_TRUE(key);
  EXPECT_EQ(number(key, L"dword"), 5000u);
  for (const wchar_t* name : {L"Qword", L"Binary", L"Expand", L"Missing"}) {
    EXPECT_EQ(number(key, name), 7u) << platform::wide_to_utf8(name);
  }
  EXPECT_EQ(text(key, L"Dword"), L"<unread>");
  EXPECT_EQ(text(key, L"Binary"), L"<unread>");
  EXPECT_EQ(text(key, L"Multi"), L"<unread>");
  // Read as the system hands it over: not expanded.
  EXPECT_EQ(text(key, L"EXPAND"), expand);
  EXPECT_EQ(text(key, L"Unterminated", 6), L"<unread>");
  EXPECT_EQ(text(key, L"Unterminated", 8), L"abc");
  // What is stored must fit, also behind the NUL.
  EXPECT_EQ(text(key, L"Two", 10), L"<unread>");
  EXPECT_EQ(text(key, L"Two", 12), L"ab");
  EXPECT_EQ(text(key, L"Empty", 2), L"");
  EXPECT_EQ(text(key, L"Empty", 0), L"<unread>");
}

// The key is the system's: what changes after it was opened is seen.
TEST_F(SystemRegistryTest, AnOpenKeyReadsTheValuesOfNow) {
  RegistryKeyPtr key = open(Hive::current_user, L"K");
  ASSERT_TRUE(key);
  EXPECT_EQ(text(key, L"V"), L"<unread>");
  set(L"V", REG_SZ, L"now", 8);
  EXPECT_EQ(text(key, L"V"), L"now");
}

// Set, the setting points both hives below the scratch key; unset, they
// are the system's own. It is read at every open.
TEST_F(SystemRegistryTest, TheRootSettingIsReadAtEveryOpen) {
  registry.write(
      "[HKEY_CURRENT_USER\\K]\n\"Hive\"=\"cu\"\n[HKEY_LOCAL_MACHINE\\K]\n\"Hive\"=\"lm\"\n");
  const std::wstring scratch = platform::utf8_to_wide(registry.root());
  const std::wstring system_key = L"Software\\Microsoft\\Windows NT\\CurrentVersion";
  const platform::RegistryReading reading;
  EXPECT_EQ(text(open(Hive::current_user, L"K"), L"Hive"), L"cu");
  EXPECT_EQ(text(open(Hive::local_machine, L"K\\"), L"Hive"), L"lm");
  EXPECT_FALSE(open(Hive::local_machine, system_key));
  {
    orvtest::ScopedEnv unset("ORV_REGISTRY_ROOT", "");
    EXPECT_FALSE(open(Hive::current_user, L"K"));
    EXPECT_EQ(text(open(Hive::current_user, scratch + L"\\HKEY_LOCAL_MACHINE\\K"), L"Hive"), L"lm");
    EXPECT_TRUE(open(Hive::local_machine, system_key));
  }
  EXPECT_EQ(text(open(Hive::current_user, L"K"), L"Hive"), L"cu");
}

}  // namespace
