// What the renderer stand-in and its live-link library share: where running
// renderers announce themselves, and the loopback connection between them.
//
// A renderer listens on one loopback port. A client opens a connection and
// sends one request line:
//   "BRELVIN LIVE <mode> <id>\n"  the renderer answers "OK\n"; the scene
//                                  stream in the scene-file format follows
//                                  until the client ends its sending side;
//                                  the renderer answers "KEPT\n" once it took
//                                  the stream whole, then closes. It answers
//                                  "REFUSED <why>\n" and closes when it has no
//                                  room for another stream, and "DROPPED
//                                  <why>\n" (closing at once, keeping nothing
//                                  of it) for a stream larger than it takes
//                                  or one that sent nothing for its idle
//                                  time; a stream that ends otherwise (the
//                                  renderer stops or dies) gets no "KEPT"
//                                  either
//   "BRELVIN SCENE\n"             the renderer answers its scene as XML, closes
//   "BRELVIN STOP\n"              the renderer answers "OK\n" and stops
#ifndef ORV_LIVE_PROTOCOL_H
#define ORV_LIVE_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvlive {

constexpr const char* live_request = "BRELVIN LIVE";
constexpr const char* scene_request = "BRELVIN SCENE";
constexpr const char* stop_request = "BRELVIN STOP";
constexpr const char* ok_reply = "OK";
constexpr const char* refused_reply = "REFUSED";
// The last line on a live link: the renderer has the whole stream. Only this
// says that a scene arrived; a link that closes without it lost the scene.
constexpr const char* kept_reply = "KEPT";
constexpr const char* dropped_reply = "DROPPED";

// Longest request or reply line accepted.
constexpr std::size_t max_line = 256;
// How long a peer may stall one send or receive before the link gives up.
constexpr int io_timeout_ms = 5000;
// How long a renderer may take to take a query, or a link, and answer it
// whole: a renderer that does not answer, or trickles its answer, holds a
// search for no more.
constexpr int query_timeout_ms = 1000;
// How long ending a live link waits for the renderer to take the rest of the
// stream and close. The stream is sent by then, so a renderer that keeps its
// side open, or goes on sending, holds the host no longer.
constexpr int close_timeout_ms = 2000;

// One running renderer as it announces itself.
struct Announcement {
  int version_major = 0;
  std::int64_t process_id = 0;
  // The port the renderer reports for live links; 0 when it reports none.
  int livelink_port = 0;
  // The port it really listens on, for queries.
  int query_port = 0;
};

// Renderers announce themselves in a folder that belongs to the registry they
// read (beside the registry file on POSIX; in the temporary folder, named
// after the registry root, on Windows), so everything that shares a registry
// shares its renderers.
std::string announcement_folder();
// "<folder>/<process id>.instance".
std::string announcement_path(const std::string& folder, std::int64_t process_id);

// Written whole or not at all (temporary file, then rename).
bool write_announcement(const std::string& folder, const Announcement& a);
bool read_announcement(const std::string& path, Announcement& a);
// Every readable announcement of a process that still runs, by process id.
// The announcement of a process that no longer runs is removed.
std::vector<Announcement> read_announcements(const std::string& folder);
bool process_alive(std::int64_t process_id);

// Binds 127.0.0.1 on the first free port of [first, last]; on port 0 when
// first <= 0 or the range is empty. -1 when nothing could be bound.
int listen_loopback(int first, int last, int& bound_port);
// Connects to 127.0.0.1:port within timeout_ms, failing at once when nothing
// listens; the socket gets send and receive timeouts of timeout_ms (on
// Windows it stays non-blocking: use the calls below on it). -1 on failure.
int connect_loopback(int port, int timeout_ms = io_timeout_ms);
// True when something listens on 127.0.0.1:port and takes a connection
// within query_timeout_ms; asks nothing of it.
bool loopback_listening(int port);
// Sends everything; never raises SIGPIPE. False when the peer is gone or
// stalled beyond the send timeout.
bool send_all(int fd, const void* data, std::size_t size);
// Reads up to a line feed (not kept); false on end, error, a line longer
// than max_line, or no whole line within within_ms.
bool recv_line(int fd, std::string& line, int within_ms = io_timeout_ms);
// Reads until the peer closes; false on error, on more than limit bytes, when
// no byte comes for wait_ms, or when the whole takes more than within_ms.
bool recv_all(int fd, std::string& out, std::size_t limit, int wait_ms = io_timeout_ms,
              int within_ms = 6 * io_timeout_ms);
void close_socket(int fd);
// Ends the sending side; the peer sees the end of the stream.
void end_sending(int fd);

}  // namespace orvlive

#endif
