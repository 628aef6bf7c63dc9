// libFuzzer target of the registry file reader: no file may crash it, make it
// read outside its input or leak, through the key and value reads and the
// installation lookups that run on it. Each input is written to a registry
// file of the target's own.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "brelvin_install.h"
#include "platform.h"

namespace {

std::string registry_folder;
std::string registry_path;

void remove_registry() {
  std::remove(registry_path.c_str());
  rmdir(registry_folder.c_str());
}

void read_key(platform::Hive hive, const std::wstring& path) {
  platform::RegistryKeyPtr key(platform::registry_open(hive, path));
  if (!key) return;
  std::wstring text;
  std::uint32_t number = 0;
  for (const wchar_t* name : {L"BinName", L"BinFolder", L"LiveLinkPort", L"BrelvinVersion", L""}) {
    platform::registry_read_text(key.get(), name, 520, text);
    platform::registry_read_number(key.get(), name, number);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/fuzz_registry.XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  registry_folder = folder;
  registry_path = registry_folder + "/registry.reg";
  std::atexit(remove_registry);
  setenv("ORV_REGISTRY_FILE", registry_path.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(registry_path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  for (platform::Hive hive : {platform::Hive::current_user, platform::Hive::local_machine}) {
    read_key(hive, L"");
    read_key(hive, L"SOFTWARE\\Orvane\\");
    read_key(hive, L"SOFTWARE\\Orvane\\Brelvin 8");
  }
  // A narrow range keeps the version scan short, so that more inputs run.
  int version = -1, port = -1, max_port = -1;
  orv::bin_folder(7, 9, version);
  orv::read_live_link_ports(port, max_port, 7, 9);
  return 0;
}
