// The renderer's live-link library (stand-in): lists the renderers that
// announce themselves, reads their scenes, and streams a scene to one of them
// in the scene-file format, written by the same writer as a scene file.
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "live_protocol.h"
#include "orvLive_api.h"
#include "orvScene_api_file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <thread>
#endif

namespace {

// Largest scene description accepted from a renderer.
constexpr std::size_t max_scene_xml = 64u << 20;
// Size of the stream's buffer: large writes keep the link as fast as a file.
constexpr std::size_t stream_buffer = 1u << 20;

// The sending side of one live link, as a stdio stream for the writer. Once a
// send fails (renderer gone or stalled) everything after it is dropped, so a
// broken link costs the host at most one send timeout.
class LinkSink {
 public:
  // A stream whose writes go to the connected socket fd; null on failure.
  std::FILE* open(int socket);
  // Closes the stream, which sends what it still buffers; whether every
  // byte went out.
  bool close(std::FILE* stream);
  int fd() const { return fd_; }

 private:
  void send(const char* data, std::size_t size) {
    if (!broken_ && !orvlive::send_all(fd_, data, size)) broken_ = true;
  }

  int fd_ = -1;
  bool broken_ = false;
#ifdef _WIN32
  // The C runtime has no stream over functions: the writer writes into a
  // pipe, and a thread sends what comes out of it.
  std::thread pump_;
#else
  static ssize_t write(void* cookie, const char* data, size_t size) {
    static_cast<LinkSink*>(cookie)->send(data, size);
    return static_cast<ssize_t>(size);
  }
  static int done(void*) { return 0; }
#endif
};

#ifdef _WIN32
std::FILE* LinkSink::open(int socket) {
  fd_ = socket;
  broken_ = false;
  int ends[2];
  if (_pipe(ends, static_cast<unsigned>(stream_buffer), _O_BINARY | _O_NOINHERIT) != 0) {
    return nullptr;
  }
  std::FILE* stream = _fdopen(ends[1], "wb");
  if (!stream) {
    _close(ends[0]);
    _close(ends[1]);
    return nullptr;
  }
  const int out = ends[0];
  try {
    pump_ = std::thread([this, out] {
      std::unique_ptr<char[]> buf(new char[stream_buffer]);
      for (;;) {
        const int n = _read(out, buf.get(), static_cast<unsigned>(stream_buffer));
        if (n <= 0) break;  // the stream was closed
        send(buf.get(), static_cast<std::size_t>(n));
      }
      _close(out);
    });
  } catch (...) {
    std::fclose(stream);
    _close(out);
    return nullptr;
  }
  return stream;
}

bool LinkSink::close(std::FILE* stream) {
  std::fclose(stream);  // ends the pipe once the thread has read it all
  if (pump_.joinable()) pump_.join();
  return !broken_;
}
#else
std::FILE* LinkSink::open(int socket) {
  fd_ = socket;
  broken_ = false;
  cookie_io_functions_t io = {nullptr, &LinkSink::write, nullptr, &LinkSink::done};
  return fopencookie(this, "w", io);
}

bool LinkSink::close(std::FILE* stream) {
  std::fclose(stream);
  return !broken_;
}
#endif

using Clock = std::chrono::steady_clock;

// Milliseconds until the deadline; 0 once it passed.
int left_ms(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

class LiveScene : public orvScene_api {
 public:
  ~LiveScene() override { disconnect(); }

  void reserved_1() override {}

  bool connect(const char* host, int port, int mode) override {
    disconnect();
    // Only this machine's renderers are reached.
    if (!host || (std::string(host) != "localhost" && std::string(host) != "127.0.0.1")) {
      return false;
    }
    // A port that takes the connection but does not answer (another program,
    // a renderer that hangs) holds a scan of the port range for no more.
    const auto deadline = Clock::now() + std::chrono::milliseconds(orvlive::query_timeout_ms);
    const int fd = orvlive::connect_loopback(port, orvlive::query_timeout_ms);
    if (fd < 0) return false;
    std::ostringstream line;
    line << orvlive::live_request << ' ' << mode << ' ' << link_id << '\n';
    const std::string request = line.str();
    std::string reply;
    if (!orvlive::send_all(fd, request.data(), request.size()) ||
        !orvlive::recv_line(fd, reply, left_ms(deadline)) || reply != orvlive::ok_reply) {
      orvlive::close_socket(fd);
      return false;
    }
    stream = sink.open(fd);
    if (!stream) {
      orvlive::close_socket(fd);
      return false;
    }
    // Without memory for it, the stream keeps stdio's own buffer.
    if (!buffer) buffer.reset(new (std::nothrow) char[stream_buffer]);
    setvbuf(stream, buffer.get(), _IOFBF, stream_buffer);
    writer.reset(new orvScene_api_file(stream, true));
    return true;
  }

  bool disconnect() override {
    if (!writer) return false;
    writer.reset();
    const bool sent = sink.close(stream);
    stream = nullptr;
    bool kept = false;
    if (sent) {
      // Delivered only when the renderer says it has the whole scene; a
      // renderer that dropped the stream, or died, says nothing of the kind.
      orvlive::end_sending(sink.fd());
      std::string line;
      kept = orvlive::recv_line(sink.fd(), line, orvlive::close_timeout_ms) &&
             line == orvlive::kept_reply;
    }
    orvlive::close_socket(sink.fd());
    return kept;
  }

  bool reserved_2() override { return false; }

  bool begin_group(const char* name, bool instance) override {
    return writer && writer->begin_group(name, instance);
  }
  void end_group() override {
    if (writer) writer->end_group();
  }
  bool begin_object(const char* name, bool instance) override {
    return writer && writer->begin_object(name, instance);
  }
  void end_object() override {
    if (writer) writer->end_object();
  }
  bool begin_geometry(const char* type) override { return writer && writer->begin_geometry(type); }
  void end_geometry() override {
    if (writer) writer->end_geometry();
  }
  bool begin_animation(const char* type, const char* name) override {
    return writer && writer->begin_animation(type, name);
  }
  int end_animation() override { return writer ? writer->end_animation() : 0; }
  bool begin_load(const char* module) override { return writer && writer->begin_load(module); }
  void end_load() override {
    if (writer) writer->end_load();
  }
  bool begin_options() override { return writer && writer->begin_options(); }
  void end_options() override {
    if (writer) writer->end_options();
  }
  bool begin_camera(const char* name) override { return writer && writer->begin_camera(name); }
  void end_camera() override {
    if (writer) writer->end_camera();
  }
  bool begin_image() override { return writer && writer->begin_image(); }
  void end_image() override {
    if (writer) writer->end_image();
  }
  bool begin_output(const char* a, const char* b, const char* c) override {
    return writer && writer->begin_output(a, b, c);
  }
  void end_output() override {
    if (writer) writer->end_output();
  }
  bool begin_light(const char* name) override { return writer && writer->begin_light(name); }
  void end_light() override {
    if (writer) writer->end_light();
  }
  bool begin_accel(const char* name) override { return writer && writer->begin_accel(name); }
  void end_accel() override {
    if (writer) writer->end_accel();
  }
  void transform(const double* m) override {
    if (writer) writer->transform(m);
  }
  void set_transform(const double* m) override {
    if (writer) writer->set_transform(m);
  }
  void scale(const double& x, const double& y, const double& z) override {
    if (writer) writer->scale(x, y, z);
  }
  void rotate(const double& x, const double& y, const double& z) override {
    if (writer) writer->rotate(x, y, z);
  }
  void translate(const double& x, const double& y, const double& z) override {
    if (writer) writer->translate(x, y, z);
  }
  bool begin_matrix(const char* name) override { return writer && writer->begin_matrix(name); }
  void end_matrix() override {
    if (writer) writer->end_matrix();
  }
  bool begin_material(const char* name, bool instance) override {
    return writer && writer->begin_material(name, instance);
  }
  bool material_ref(const char* name) override { return writer && writer->material_ref(name); }
  void end_material() override {
    if (writer) writer->end_material();
  }
  void shader_text(int kind, const ShaderText* text) override {
    if (writer) writer->shader_text(kind, text);
  }
  void shader_ref(int kind, int id) override {
    if (writer) writer->shader_ref(kind, id);
  }
  bool begin_shader(const char* name, const char* type) override {
    return writer && writer->begin_shader(name, type);
  }
  bool begin_shader_id(const char* type, int id) override {
    return writer && writer->begin_shader_id(type, id);
  }
  void end_shader() override {
    if (writer) writer->end_shader();
  }
  ShaderText* current_shader_text() override {
    return writer ? writer->current_shader_text() : nullptr;
  }
  void push_shader_text() override {
    if (writer) writer->push_shader_text();
  }
  void pop_shader_text() override {
    if (writer) writer->pop_shader_text();
  }
  bool param(const char* name, int type, const void* value) override {
    return writer && writer->param(name, type, value);
  }
  bool param_ref(const char* name, int id) override {
    return writer && writer->param_ref(name, id);
  }
  bool param_text(const char* name, const ShaderText* text) override {
    return writer && writer->param_text(name, text);
  }
  bool begin_array(const char* name) override { return writer && writer->begin_array(name); }
  void end_array() override {
    if (writer) writer->end_array();
  }
  void array_value(int type, const void* value) override {
    if (writer) writer->array_value(type, value);
  }
  int reserved_3() override { return 0; }
  int reserved_4() override { return 0; }
  int reserved_5() override { return 0; }
  void attribute(const char* name, const char* value) override {
    if (writer) writer->attribute(name, value);
  }
  void raw(const char* text) override {
    if (writer) writer->raw(text);
  }
  void set_mode(unsigned flags) override {
    if (writer) writer->set_mode(flags);
  }
  void version(int v) override {
    if (writer) writer->version(v);
  }
  void reserved_6() override {}
  void progress(const char* text, float fraction) override {
    if (writer) writer->progress(text, fraction);
  }
  void icon(const unsigned char* data, int length) override {
    if (writer) writer->icon(data, length);
  }
  void named_blob(const char* key, const unsigned char* data, int length) override {
    if (writer) writer->named_blob(key, data, length);
  }
  // An id given before connecting is the link's own and travels in the
  // request that opens the link; on a link, ids are part of the scene.
  void id(unsigned value) override {
    if (writer) {
      writer->id(value);
    } else {
      link_id = value;
    }
  }
  void flags(unsigned value) override {
    if (writer) writer->flags(value);
  }
  bool reserved_7() override { return false; }
  bool render() override { return writer && writer->render(); }
  void print(const char* text) override {
    if (writer) writer->print(text);
  }
  void error(const char* text) override {
    if (writer) writer->error(text);
  }

 private:
  unsigned link_id = 0;
  LinkSink sink;
  std::FILE* stream = nullptr;
  // The stream's buffer, ours: given none, stdio keeps its default size.
  std::unique_ptr<char[]> buffer;
  std::unique_ptr<orvScene_api_file> writer;
};

class LiveQuery : public orvQuery_api {
 public:
  const char* list_instances() override {
    std::ostringstream xml;
    xml << "<instances>\n";
    for (const auto& a : orvlive::read_announcements(orvlive::announcement_folder())) {
      // A process that runs but no longer listens is no renderer any more
      // (or its process id went to another program).
      if (!orvlive::loopback_listening(a.query_port)) continue;
      xml << " <instance>\n  <version_major>" << a.version_major
          << "</version_major>\n  <process_id>" << a.process_id
          << "</process_id>\n  <livelink_port>" << a.livelink_port
          << "</livelink_port>\n </instance>\n";
    }
    xml << "</instances>\n";
    instances = xml.str();
    return instances.c_str();
  }

  bool select_instance(std::int64_t process_id) override {
    release_instance();
    orvlive::Announcement a;
    if (!orvlive::read_announcement(
            orvlive::announcement_path(orvlive::announcement_folder(), process_id), a) ||
        a.process_id != process_id || !orvlive::process_alive(process_id)) {
      return false;
    }
    // A renderer that does not answer, or trickles its answer, holds the
    // search for about a second: one deadline for the whole reply.
    const auto deadline = Clock::now() + std::chrono::milliseconds(orvlive::query_timeout_ms);
    const int fd = orvlive::connect_loopback(a.query_port, orvlive::query_timeout_ms);
    if (fd < 0) return false;
    const std::string request = std::string(orvlive::scene_request) + "\n";
    std::string xml;
    const int left = left_ms(deadline);
    const bool ok = left > 0 && orvlive::send_all(fd, request.data(), request.size()) &&
                    orvlive::recv_all(fd, xml, max_scene_xml, left, left);
    orvlive::close_socket(fd);
    if (!ok) return false;
    scene = xml;
    selected = true;
    return true;
  }

  void reserved_q2() override {}

  void release_instance() override {
    selected = false;
    scene.clear();
  }

  void reserved_q4() override {}
  void reserved_q5() override {}

  const char* scene_xml() override { return selected ? scene.c_str() : nullptr; }

 private:
  std::string instances;
  std::string scene;
  bool selected = false;
};

class LiveRoot : public orvLive_api {
 public:
  orvScene_api* get_scene_api() override { return &scene; }
  orvQuery_api* get_query_api() override { return &query; }

 private:
  LiveScene scene;
  LiveQuery query;
};

}  // namespace

#ifdef _WIN32
#define ORV_LIVE_EXPORT __declspec(dllexport)
#else
#define ORV_LIVE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" ORV_LIVE_EXPORT orvLive_api* brelvin_live_initialize() {
  return new (std::nothrow) LiveRoot();
}
