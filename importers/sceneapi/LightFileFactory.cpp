#include "LightFileFactory.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdarg>
#include <cstring>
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
  std::string reason;
  if (path == "-") {
    // Stray prints must not end up inside a scene that is piped on.
    stream = platform::redirect_standard_output();
    if (!stream) reason = std::strerror(errno);
  } else {
    replacement = std::make_unique<platform::FileReplacement>();
    if (replacement->open(platform::utf8_to_wide(path))) {
      stream = replacement->stream();
    } else {
      reason = replacement->reason();
    }
  }
  if (!stream) {
    std::fprintf(stderr, "opening file: %s\n", reason.c_str());
    throw std::runtime_error("could not open file: \"" + path + "\": " + reason);
  }
  // The writer hands over many small pieces; with stdio's default buffer of
  // one disk block each few kilobytes would cost a system call. The buffer
  // is our own: given none, stdio keeps its default size.
  if (streamBuffer) std::setvbuf(stream, streamBuffer.get(), _IOFBF, kStreamBuffer);
  try {
    api = new orvScene_api_file(stream, true);
  } catch (...) {
    // A file beside the target goes with the replacement.
    if (!replacement) std::fclose(stream);
    throw;
  }
  file = stream;
}

LightFileFactory::~LightFileFactory() {
  // The host process must not end because a destructor threw; the failure
  // has been reported by release() and is only added to here.
  std::string reason;
  if (!release(true, reason)) std::fprintf(stderr, "could not close file: %s\n", reason.c_str());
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
  std::string reason;
  if (!release(true, reason)) {
    // The writer's own reason stands alone: the file itself was fine.
    throw std::runtime_error(lost ? std::string(lost) : "could not close file: " + reason);
  }
}

void LightFileFactory::discard() {
  std::string reason;
  release(false, reason);
}

bool LightFileFactory::release(bool keep, std::string& reason) {
  // A scene the writer could not hold whole is incomplete like one cut by a
  // failed write.
  if (api && api->failure()) lost = api->failure();
  // The writer never closes the stream, so it goes first.
  delete api;
  api = nullptr;
  if (!file) return true;
  FILE* stream = file;
  file = nullptr;
  bool done = true;
  if (replacement) {
    std::unique_ptr<platform::FileReplacement> written = std::move(replacement);
    if (!keep || lost) {
      written->abandon();
      if (!lost) return true;
      done = false;
      reason = lost;
    } else {
      done = written->commit();
      if (!done) reason = written->reason();
    }
  } else {
    // A write that failed while the stream flushed on its own leaves
    // nothing for fclose to report; the scene is cut short all the same.
    const bool writeFailed = std::ferror(stream) != 0 || lost;
    errno = 0;
    done = std::fclose(stream) == 0 && !writeFailed;
    if (!done) reason = lost ? lost : std::strerror(errno != 0 ? errno : EIO);
  }
  if (!done) std::fprintf(stderr, "closing file: %s\n", reason.c_str());
  return done;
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
