// The fixture of the registry tests: a registry of the test's own and
// short forms of the reads.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform.h"
#include "test_support.h"

class RegistryTest : public testing::Test {
 protected:
  platform::RegistryKeyPtr open(platform::Hive hive, const std::wstring& path) {
    return platform::RegistryKeyPtr(platform::registry_open(hive, path));
  }
  // The text value, or "<unread>".
  std::wstring text(const platform::RegistryKeyPtr& key, const std::wstring& name,
                    std::size_t bytes = 2048) {
    std::wstring value = L"<unread>";
    platform::registry_read_text(key.get(), name, bytes, value);
    return value;
  }

  test_support::TempDir dir;
  test_support::RegistryFile registry{dir.file("registry.reg")};
};
