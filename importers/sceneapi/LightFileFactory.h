// Scene factory that writes a scene file, or the scene to standard output.
#ifndef ORV_LIGHT_FILE_FACTORY_H
#define ORV_LIGHT_FILE_FACTORY_H

#include <cstdio>
#include <memory>
#include <string>

#include "LightFactory.h"
#include "platform.h"

class orvScene_api_file;

namespace orv {

class LightFileFactory : public LightFactory {
 public:
  // path is UTF-8; "-" means standard output, after which the process's own
  // standard output goes to standard error. Throws std::runtime_error
  // ("could not open file: \"<path>\": <the system's reason>") when the
  // target cannot be written: one the user may not write, a link the system
  // refuses to follow, or one that is neither a regular file nor a link to
  // one (a folder, a FIFO, a device). The scene is written whole before it
  // replaces the target (the file a symbolic link names), so a scene that
  // fails half-way never replaces the file that was there; the target keeps
  // its links, owner, permissions and attributes (see
  // platform::FileReplacement).
  explicit LightFileFactory(std::string path);
  // Closes like close(), but never throws: a close failure is reported on
  // standard error only. Callers that must know call close() first.
  ~LightFileFactory() override;

  LightFileFactory(const LightFileFactory&) = delete;
  LightFileFactory& operator=(const LightFileFactory&) = delete;

  // The same writer on every call; null once closed.
  orvScene_api* create_api() override;
  // The four header lines of a scene file.
  void write_header(orvSceneapi_oo* front) override;
  // Destroys the writer, then closes the file. Throws std::runtime_error
  // ("could not close file: <the system's reason>") when closing fails, or
  // with the writer's reason when it could not write the scene whole (the
  // file is then not put in place either); a second call does nothing.
  void close() override;
  // Ends without putting the scene in place: for a scene known to be
  // incomplete. The target keeps what it held before. Never throws.
  void discard();

 private:
  // Releases writer and stream and, when keep is set, puts the written file
  // in place; false, with the reason, when closing or replacing failed.
  bool release(bool keep, std::string& reason);
#if defined(__GNUC__)
  __attribute__((format(printf, 2, 3)))
#endif
  void
  write_raw(const char* format, ...);

  orvScene_api_file* api = nullptr;
  FILE* file = nullptr;
  // The stream's buffer; it outlives the stream, which is closed first.
  std::unique_ptr<char[]> streamBuffer;
  // The file written beside the target; null for standard output.
  std::unique_ptr<platform::FileReplacement> replacement;
  // Why the writer could not write the scene whole; null when it could.
  const char* lost = nullptr;
};

}  // namespace orv

#endif
