#include "LightFileFactory.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdarg>
#include <stdexcept>

#include "platform.h"
#include "orvScene_api_file.h"

namespace orv {

namespace {
constexpr std::size_t kStreamBuffer = std::size_t{1} << 20;
}  // namespace

LightFileFactory::LightFileFactory(std::string path) {
  // Taken before the file is opened, so that running out of memory leaves
  // nothing behind.
  if (path != "-") streamBuffer.reset(new char[kStreamBuffer]);
  FILE* stream = nullptr;
  if (path == "-") {
    // Stray prints must not end up inside a scene that is piped on.
    stream = platform::redirect_standard_output();
  } else {
    const std::wstring wide = platform::utf8_to_wide(path);
    switch (platform::path_kind(wide)) {
      case platform::PathKind::other:
        stream = platform::open_file(wide, "wb+");
        break;
      case platform::PathKind::folder:
        errno = EISDIR;
        break;
      default:
        stream = platform::create_file_beside(wide, "wb+", temporary);
        if (stream) target = wide;
        break;
    }
  }
  if (!stream) {
    std::perror("opening file");
    throw std::runtime_error("could not open file: \"" + path + "\"");
  }
  // The writer hands over many small pieces; with stdio's default buffer of
  // one disk block each few kilobytes would cost a system call. The buffer
  // is our own: given none, stdio keeps its default size.
  if (streamBuffer) std::setvbuf(stream, streamBuffer.get(), _IOFBF, kStreamBuffer);
  try {
    api = new orvScene_api_file(stream, true);
  } catch (...) {
    std::fclose(stream);
    if (!temporary.empty()) platform::remove_file(temporary);
    throw;
  }
  file = stream;
}

LightFileFactory::~LightFileFactory() {
  // The host process must not end because a destructor threw; the failure
  // has been reported by release() and is only added to here.
  if (!release(true)) std::fputs("could not close file\n", stderr);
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
  if (!release(true)) throw std::runtime_error(lost ? lost : "could not close file");
}

void LightFileFactory::discard() { release(false); }

bool LightFileFactory::release(bool keep) {
  // A scene the writer could not hold whole is incomplete like one cut by a
  // failed write.
  if (api && api->failure()) lost = api->failure();
  // The writer never closes the stream, so it goes first.
  delete api;
  api = nullptr;
  if (!file) return true;
  FILE* stream = file;
  file = nullptr;
  // A write that failed while the stream flushed on its own (a full disk
  // in the middle of the scene) leaves nothing for fclose to report; the
  // scene is incomplete all the same.
  const bool write_failed = std::ferror(stream) != 0 || lost;
  errno = 0;
  const bool closed = std::fclose(stream) == 0 && !write_failed;
  if (!closed && errno == 0) errno = EIO;
  const int close_errno = errno;
  bool placed = true;
  if (!temporary.empty()) {
    placed = closed && keep && platform::replace_file(temporary, target);
    const int place_errno = errno;
    if (!placed) platform::remove_file(temporary);
    errno = closed ? place_errno : close_errno;
    temporary.clear();
  }
  if (!closed || (keep && !placed)) {
    if (lost) {
      std::fprintf(stderr, "closing file: %s\n", lost);
    } else {
      std::perror("closing file");
    }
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
