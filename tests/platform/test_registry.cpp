// Registry reads through the platform layer, on every platform: the keys
// come from a .reg body (the registry file on POSIX, a scratch key of the
// system's registry on Windows).
#include <gtest/gtest.h>

#include <string>

#include "platform.h"
#include "registry_test.h"

namespace {

using platform::Hive;
using platform::RegistryKeyPtr;

// The value 0x1388 is 5000, and FFFFFFFF checks that the full 32-bit range comes back unchanged;
// the type word is accepted as dword: or DWORD:.
TEST_F(RegistryTest, ReadsTextsAndNumbersWithEscapes) {
  // Inside the raw string each doubled backslash and each backslash-quote is a .reg escape, so the
  // stored text holds single backslashes and bare quotes, as the expected string below shows.
  registry.write(R"([HKEY_CURRENT_USER\SOFTWARE\Orvane\Brelvin 8]
"BinName"="C:\\Program Files\\Orvane\\Brelvin \"8\"\\bin\\brelvin.exe"
"Empty"=""
"LiveLinkPort"=dword:00001388
"Max"=DWORD:FFFFFFFF
)");
  RegistryKeyPtr key = open(Hive::current_user, L"SOFTWARE\\Orvane\\Brelvin 8");
  ASSERT_TRUE(key);
  EXPECT_EQ(text(key, L"BinName"), L"C:\\Program Files\\Orvane\\Brelvin \"8\"\\bin\\brelvin.exe");
  EXPECT_EQ(text(key, L"Empty"), L"");
  // Reused for both reads; each successful read overwrites it.
  std::uint32_t number = 0;
  EXPECT_TRUE(platform::registry_read_number(key.get(), L"LiveLinkPort", number));
  EXPECT_EQ(number, 5000u);
  EXPECT_TRUE(platform::registry_read_number(key.get(), L"Max", number));
  EXPECT_EQ(number, 0xFFFFFFFFu);
}

TEST_F(RegistryTest, NamesIgnoreCaseAndHivesAreSeparate) {
  registry.write(R"([hkey_current_user\Software\orvane\BRELVIN 8]
"BinFolder"="cu"

[HKEY_LOCAL_MACHINE\SOFTWARE\Orvane\Brelvin 9]
"BinFolder"="lm"
)");
  // Header, lookup path and value name all differ in case from one another, yet the key and value
  // are found; the same path under the other hive is not.
  RegistryKeyPtr key = open(Hive::current_user, L"SOFTWARE\\Orvane\\Brelvin 8");
  ASSERT_TRUE(key);
  EXPECT_EQ(text(key, L"binfolder"), L"cu");
  EXPECT_TRUE(open(Hive::local_machine, L"software\\ORVANE\\brelvin 9"));
  EXPECT_FALSE(open(Hive::current_user, L"SOFTWARE\\Orvane\\Brelvin 9"));
  EXPECT_FALSE(open(Hive::local_machine, L"SOFTWARE\\Orvane\\Brelvin 8"));
}

TEST_F(RegistryTest, KeysAboveARecordedKeyExist) {
  registry.write(R"([HKEY_CURRENT_USER\SOFTWARE\Orvane\Brelvin 8]
"BinFolder"="x"
)");
  // The root is opened with its trailing backslash.
  RegistryKeyPtr root = open(Hive::current_user, L"SOFTWARE\\Orvane\\");
  ASSERT_TRUE(root);
  // The ancestor exists only as a path, so it holds none of its descendant's values.
  EXPECT_EQ(text(root, L"BinFolder"), L"<unread>");
  EXPECT_TRUE(open(Hive::current_user, L"SOFTWARE"));
  // A key must match whole path components: a prefix of a component is no key.
  EXPECT_FALSE(open(Hive::current_user, L"SOFTWARE\\Orv"));
  // Nothing is recorded below the key, so no child of it exists.
  EXPECT_FALSE(open(Hive::current_user, L"SOFTWARE\\Orvane\\Brelvin 8\\bin"));
}

TEST_F(RegistryTest, TextMustFitItsBufferWithTerminator) {
  const std::string fits(259, 'a');
  const std::string too_long(260, 'a');
  registry.write("[HKEY_CURRENT_USER\\K]\n\"Fits\"=\"" + fits + "\"\n\"TooLong\"=\"" + too_long +
                 "\"\n\"Wide\"=\"" + std::string(258, 'a') + "\xF0\x9F\x98\x80\"\n" +
                 "\"Number\"=dword:00000001\n");
  RegistryKeyPtr key = open(Hive::current_user, L"K");
  ASSERT_TRUE(key);
  // The third argument is the buffer size in bytes of two-byte units: 259 characters and the
  // terminator make 260 units, exactly 520 bytes, while 260 characters need 522.
  EXPECT_EQ(text(key, L"Fits", 520), std::wstring(259, L'a'));
  EXPECT_EQ(text(key, L"TooLong", 520), L"<unread>");
  EXPECT_EQ(text(key, L"TooLong", 522), std::wstring(260, L'a'));
  // A character beyond the BMP takes two UTF-16 units: 258 + 2 + 1 = 261.
  EXPECT_EQ(text(key, L"Wide", 520), L"<unread>");
  EXPECT_EQ(text(key, L"Wide", 522), std::wstring(258, L'a') + L"\U0001F600");
  // The kinds are not mixed up, and a missing value is unreadable.
  EXPECT_EQ(text(key, L"Number"), L"<unread>");
  EXPECT_EQ(text(key, L"Missing"), L"<unread>");
  std::uint32_t number = 7;
  // A text value is no number, and a failed read leaves the output as it was, hence still 7
  // afterwards.
  EXPECT_FALSE(platform::registry_read_number(key.get(), L"Fits", number));
  EXPECT_FALSE(platform::registry_read_number(key.get(), L"Missing", number));
  EXPECT_EQ(number, 7u);
}

TEST_F(RegistryTest, AnEmptyRegistryHasNoKeys) {
  // Before any write the registry holds nothing at all.
  EXPECT_FALSE(open(Hive::current_user, L"SOFTWARE"));
  registry.write("");
  EXPECT_FALSE(open(Hive::current_user, L"SOFTWARE"));
  EXPECT_FALSE(open(Hive::local_machine, L"SOFTWARE"));
  // Closing a null key must do nothing.
  platform::registry_close(nullptr);
}

}  // namespace
