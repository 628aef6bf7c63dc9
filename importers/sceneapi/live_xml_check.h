// Bounds on the XML texts that the live-link library hands over (the
// instance list and the scene descriptions), checked before TinyXML reads
// them. TinyXML recurses once per nesting level on the host's UI thread, and
// its time grows with the square of the nesting and of the attributes of one
// element, so a renderer (or whatever listens where an announcement points)
// could otherwise crash or freeze the host with one reply.
#ifndef ORV_LIVE_XML_CHECK_H
#define ORV_LIVE_XML_CHECK_H

#include <cstddef>

namespace orv {

// A reply holds a few hundred bytes per renderer or model. TinyXML reads
// 256 KiB of its slowest shape within these bounds in a fraction of a second.
constexpr std::size_t max_live_xml_bytes = 256u << 10;
// Replies use four levels (the scene search reaches no deeper) and a scene
// mirrored from an assembly stays within the host's 25 component levels.
// TinyXML takes a few hundred bytes of stack per level, so 64 levels stay far
// below the 1 MB stack of a Windows UI thread.
constexpr int max_live_xml_depth = 64;
// Replies carry one or two attributes per element.
constexpr int max_live_xml_attributes = 64;

// True when TinyXML can read the text within the bounds above; false for a
// text past a bound, and for one that holds a construct which TinyXML reads
// past what this check follows (a malformed numeric character reference, an
// XML declaration other than plain name="value" pairs, a UTF-8 lead byte
// that would swallow markup): no real reply holds those. A null text is
// within bounds. One pass over at most max_live_xml_bytes + 1 bytes.
bool live_xml_within_bounds(const char* text);

}  // namespace orv

#endif
