// Bounds on the XML texts that the live-link library hands over (the
// instance list and the scene descriptions), checked before TinyXML reads
// them. TinyXML recurses once per nesting level on the host's UI thread, and
// its time grows with the square of the nesting and of the attributes of one
// element, so a renderer (or whatever listens where an announcement points)
// could otherwise crash or freeze the host with one reply.
#ifndef ORV_LIVE_XML_CHECK_H
#define ORV_LIVE_XML_CHECK_H

#include <cstddef>
#include <functional>
#include <string>

namespace orv {

// An instance list holds a few hundred bytes per renderer. TinyXML reads
// 256 KiB of its slowest shape within these bounds in a fraction of a second.
constexpr std::size_t max_live_xml_bytes = 256u << 10;
// A scene description holds a line per model: 500,000 models in the
// renderer stand-in's form take about 21 MB. Read in pieces (below), 64 MiB
// take about a second and a few megabytes of heap.
constexpr std::size_t max_live_scene_bytes = 64u << 20;
// What TinyXML reads of a scene description at a time: the memory it takes
// is some ten times the piece, given back before the next piece.
constexpr std::size_t live_scene_piece_bytes = 256u << 10;
// Replies use four levels (the scene search reaches no deeper) and a scene
// mirrored from an assembly stays within the host's 25 component levels.
// TinyXML takes a few hundred bytes of stack per level, so 64 levels stay far
// below the 1 MB stack of a Windows UI thread.
constexpr int max_live_xml_depth = 64;
// Replies carry one or two attributes per element.
constexpr int max_live_xml_attributes = 64;
// Each piece of a scene description begins with the start tags of the
// elements open there; a real reply's take a few hundred bytes.
constexpr std::size_t max_live_xml_open_tag_bytes = 64u << 10;

// True when TinyXML can read the text within the bounds above; false for a
// text past a bound, and for one that holds a construct which TinyXML reads
// past what this check follows (a malformed numeric character reference, an
// XML declaration other than plain name="value" pairs, a UTF-8 lead byte
// that would swallow markup): no real reply holds those. A null text is
// within bounds. One pass over at most max_live_xml_bytes + 1 bytes.
bool live_xml_within_bounds(const char* text);

// How TinyXML is to read a piece: as it decides itself (from a byte-order
// mark or a declaration at the top), or as the whole text was being read
// where the piece begins.
enum class LiveXmlEncoding { unknown, utf8, legacy };

// A piece of a scene description, which TinyXML reads as a document of its
// own: the start tags of the elements open where it begins, copied, then the
// text up to where it ends, then end tags for the elements still open there
// (none after the last piece). So every element is read whole, with the same
// ancestors and attributes, in the piece where its start tag lies; elements
// open across a cut are read again, as copies, in the pieces after.
struct LiveXmlPiece {
  std::string text;
  LiveXmlEncoding encoding = LiveXmlEncoding::unknown;
  // The piece's first element, if it has one, is the text's first element
  // (the root); false in pieces after the root ended.
  bool holds_root = false;
  // The root's first child element in the piece, if it has one, is the
  // root's first child element in the text.
  bool holds_first_child = false;
};

// Follows a scene description as live_xml_within_bounds does, with the
// bounds above, and hands it to take in pieces cut before a '<' once a piece
// holds live_scene_piece_bytes of the text (piece_bytes; tests cut finer),
// each piece as soon as the text up to its end is known to be within the
// bounds. take returns false when it wants no more pieces (TinyXML failed, or
// would read nothing more); the text is still checked to its end. False when
// the text is past a bound or holds a construct that live_xml_within_bounds
// refuses. A null text gives no piece.
bool read_live_scene_pieces(const char* text, const std::function<bool(const LiveXmlPiece&)>& take,
                            std::size_t piece_bytes = live_scene_piece_bytes);

}  // namespace orv

#endif
