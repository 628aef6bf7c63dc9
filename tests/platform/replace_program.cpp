// Replaces the file named by its first argument with its second argument
// through a platform file replacement, for tests that watch its system
// calls from outside. Exits 0 when the replacement was committed.
#include <cstdio>

#include "platform.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  platform::FileReplacement file;
  if (!file.open(platform::utf8_to_wide(argv[1]))) return 1;
  std::fputs(argv[2], file.stream());
  return file.commit() ? 0 : 1;
}
