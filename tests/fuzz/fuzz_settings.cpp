// libFuzzer target of the settings-file loader: no file may crash it, make
// it read outside its input or leak, and what it loads can be saved and
// loaded again. Each input is written as the settings file in a working
// folder of the target's own.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <string>

#include "PluginSettings.h"

namespace {

std::string work_folder;
std::string fuzzer_folder;  // the fuzzer's own, which holds its corpus

void remove_work_folder() {
  std::remove((work_folder + "/" + settings_file_name()).c_str());
  rmdir(work_folder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/fuzz_settings.XXXXXX";
  char here[4096];
  if (mkdtemp(folder) == nullptr || getcwd(here, sizeof here) == nullptr) std::abort();
  work_folder = folder;
  fuzzer_folder = here;
  std::atexit(remove_work_folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (chdir(work_folder.c_str()) != 0) std::abort();
  std::FILE* file = std::fopen(settings_file_name().c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);

  PluginSettings settings;
  load_settings_file(settings);
  if (!save_settings_file(settings)) std::abort();
  PluginSettings again;
  load_settings_file(again);
  if (chdir(fuzzer_folder.c_str()) != 0) std::abort();
  return 0;
}
