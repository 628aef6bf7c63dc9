#include "LightFileFactory.h"

#include <cerrno>
#include <cstdarg>
#include <stdexcept>

#include <unistd.h>

#include "orvScene_api_file.h"

namespace orv {

namespace {

// Gives the scene its own descriptor on the former standard output and sends
// everything the process prints from now on to standard error, so that
// stray prints cannot corrupt a scene that is piped on.
FILE* open_standard_output() {
  // What was printed before belongs ahead of the redirection.
  std::fflush(stdout);
  int scene_fd = dup(fileno(stdout));
  if (scene_fd < 0) return nullptr;
  FILE* stream = fdopen(scene_fd, "wb");
  if (!stream) {
    ::close(scene_fd);
    return nullptr;
  }
  dup2(fileno(stderr), fileno(stdout));
  // POSIX streams make no line-end translation; nothing to switch.
  return stream;
}

}  // namespace

LightFileFactory::LightFileFactory(std::string path) {
  FILE* stream = nullptr;
  if (path == "-") {
    stream = open_standard_output();
  } else {
    // POSIX file names are bytes: the UTF-8 path is opened as it is.
    stream = std::fopen(path.c_str(), "wb+");
  }
  if (!stream) {
    std::perror("opening file");
    throw std::runtime_error("could not open file: \"" + path + "\"");
  }
  try {
    api = new orvScene_api_file(stream, true);
  } catch (...) {
    std::fclose(stream);
    throw;
  }
  file = stream;
}

LightFileFactory::~LightFileFactory() {
  // The host process must not end because a destructor threw; the failure
  // has been reported by release() and is only added to here.
  if (!release()) std::fputs("could not close file\n", stderr);
}

orvScene_api* LightFileFactory::create_api() { return api; }

void LightFileFactory::write_header(orvSceneapi_oo* front) {
  (void)front;
  write_raw("//---orvane:dal:7---\n");
  write_raw("//---import:dal:1---\n");
  write_raw("//---id:1---\n");
  write_raw("// This is a Brelvin scene file\n\n");
}

void LightFileFactory::close() {
  if (!release()) throw std::runtime_error("could not close file");
}

bool LightFileFactory::release() {
  // The writer never closes the stream, so it goes first.
  delete api;
  api = nullptr;
  if (!file) return true;
  FILE* stream = file;
  file = nullptr;
  // A write that failed while the stream flushed on its own (a full disk
  // in the middle of the scene) leaves nothing for fclose to report; the
  // scene is incomplete all the same.
  const bool write_failed = std::ferror(stream) != 0;
  errno = 0;
  if (std::fclose(stream) != 0 || write_failed) {
    if (errno == 0) errno = EIO;
    std::perror("closing file");
    return false;
  }
  return true;
}

void LightFileFactory::write_raw(const char* format, ...) {
  if (!api) return;
  char buffer[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  api->raw(buffer);
}

}  // namespace orv
