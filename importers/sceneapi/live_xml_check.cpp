#include "live_xml_check.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace orv {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether [p, end) begins with text; ASCII letters of either case match when
// any_case is set, as TinyXML compares the "<?xml" of a declaration.
bool starts_with(const char* p, const char* end, const char* text, bool any_case = false) {
  for (; *text; ++text, ++p) {
    if (p >= end) return false;
    if (any_case ? lower(*p) != lower(*text) : *p != *text) return false;
  }
  return true;
}

// Just past the first tail at or after p; end when there is none.
const char* past(const char* p, const char* end, const char* tail) {
  const std::size_t n = std::strlen(tail);
  const char* at = std::search(p, end, tail, tail + n);
  return at == end ? end : at + n;
}

// Where TinyXML sees an element after '<': a letter, '_', or any byte from
// 127 up, which it takes for a letter.
bool starts_element(char c) {
  return is_ascii_letter(c) || c == '_' || static_cast<unsigned char>(c) >= 127;
}

// How many bytes TinyXML may take as one character at a byte while it reads
// UTF-8: no fewer than it does.
int utf8_length(unsigned char c) { return c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; }

// A plain value of an XML declaration: no blank, quote or markup, and ASCII
// only, so that every reading of the declaration ends where this one does.
bool plain_value_char(char c) {
  return c > ' ' && c < 0x7F && c != '"' && c != '\'' && c != '<' && c != '>' && c != '&';
}

// Where TinyXML's name of an element ends: letters, digits, '_', '-', '.',
// ':' and any byte from 127 up.
bool name_char(char c) {
  return is_ascii_letter(c) || is_digit(c) || c == '_' || c == '-' || c == '.' || c == ':' ||
         static_cast<unsigned char>(c) >= 127;
}

// What a scan hands on when it cuts the text into pieces.
struct Cutting {
  std::size_t piece_bytes = 0;
  const std::function<bool(const LiveXmlPiece&)>* take = nullptr;
};

class Scan {
 public:
  Scan(const char* text, std::size_t size, const Cutting* cutting = nullptr)
      : begin(text), p(text), end(text + size), cutting(cutting) {
    // TinyXML reads UTF-8 after a byte-order mark, and then only.
    utf8 = decided = starts_with(p, end, "\xEF\xBB\xBF");
  }

  // Follows the text as TinyXML reads it, outside of markup (at the top or
  // inside an element). When cutting, hands on the last piece at the end.
  bool run() {
    while (p < end) {
      if (*p == '<' && cutting && !done) cut();
      if (*p != '<') {
        if (!character('<')) return false;
      } else if (starts_with(p, end, "</")) {
        if (!open.empty()) close_element();
        p = past(p + 2, end, ">");
      } else if (starts_with(p, end, "<?xml", true)) {
        if (!declaration()) return false;
      } else if (starts_with(p, end, "<!--")) {
        p = past(p + 4, end, "-->");
      } else if (starts_with(p, end, "<![CDATA[")) {
        p = past(p + 9, end, "]]>");
      } else if (p + 1 < end && starts_element(p[1])) {
        if (!start_tag()) return false;
      } else {
        // "<!DOCTYPE ...>", "<?target ...?>", a stray '<': TinyXML reads up
        // to the first '>', quotes or not.
        p = past(p + 1, end, ">");
      }
    }
    if (cutting && !done) hand_on(false);
    return true;
  }

 private:
  // A start tag of an element still open, as offsets into the text.
  struct Open {
    std::size_t tag = 0;       // its '<'
    std::size_t name_end = 0;  // past its name
    std::size_t tag_end = 0;   // past its '>'
  };

  std::size_t at(const char* q) const { return static_cast<std::size_t>(q - begin); }

  void close_element() {
    open_bytes -= open.back().tag_end - open.back().tag;
    open.pop_back();
  }

  // p at a '<': ends the piece here once it is long enough and holds a node
  // (a document without one is an error to TinyXML).
  void cut() {
    const bool long_enough = at(p) - piece_start >= cutting->piece_bytes;
    const bool holds_node = piece_start > 0 || has_node;
    has_node = true;
    if (!long_enough || !holds_node) return;
    hand_on(true);
    if (done) return;
    // The next piece begins with the open elements, as they stand here.
    piece_start = at(p);
    prefix = open;
    encoding = utf8      ? LiveXmlEncoding::utf8
               : decided ? LiveXmlEncoding::legacy
                         : LiveXmlEncoding::unknown;
    holds_root = prefix.empty() ? root == npos : prefix.front().tag == root;
    holds_first_child =
        holds_root && (prefix.size() >= 2 ? prefix[1].tag == first_child : first_child == npos);
  }

  // The piece from piece_start to p, closed when it is not the last. Once the
  // taker stops, the scan goes on for the bounds alone, so that the verdict
  // does not hang on where the pieces were cut.
  void hand_on(bool closed) {
    LiveXmlPiece piece;
    std::size_t size = at(p) - piece_start;
    for (const Open& o : prefix) size += o.tag_end - o.tag;
    for (const Open& o : open) size += o.name_end - o.tag + 2;
    piece.text.reserve(size);
    for (const Open& o : prefix) piece.text.append(begin + o.tag, begin + o.tag_end);
    piece.text.append(begin + piece_start, p);
    if (closed) {
      for (auto o = open.rbegin(); o != open.rend(); ++o) {
        piece.text.append("</").append(begin + o->tag + 1, begin + o->name_end).push_back('>');
      }
    }
    piece.encoding = encoding;
    piece.holds_root = holds_root;
    piece.holds_first_child = holds_first_child;
    done = !(*cutting->take)(piece);
  }

  // One character of text or of a quoted value, where TinyXML resolves
  // character references and, reading UTF-8, takes a lead byte together with
  // the bytes after it. Either may carry it past the stop character (or the
  // end of the text) where this scan would see it: such a text is refused.
  bool character(char stop) {
    if (*p == '&' && p + 1 < end && p[1] == '#') return reference();
    const auto c = static_cast<unsigned char>(*p);
    if (utf8) {
      for (int i = 1; i < utf8_length(c); ++i) {
        if (p + i >= end || p[i] == stop) return false;
      }
    }
    ++p;
    return true;
  }

  // "&#" digits ";" or "&#x" hex digits ";": TinyXML reads anything else
  // that starts with "&#" up to the next ';', wherever that is.
  bool reference() {
    const char* q = p + 2;
    const bool hex = q < end && *q == 'x';
    if (hex) ++q;
    const char* digits = q;
    while (q < end && (hex ? is_hex_digit(*q) : is_digit(*q))) ++q;
    if (q == digits || q >= end || *q != ';') return false;
    p = q + 1;
    return true;
  }

  // p at '<' and a letter: the tag up to its '>' or "/>", quoted values
  // skipped. The element takes a level however its tag ends (TinyXML keeps
  // an element whose tag it could not read, too). Every '=' outside quotes
  // counts as an attribute; TinyXML reads no more of them than that.
  bool start_tag() {
    if (open.size() >= static_cast<std::size_t>(max_live_xml_depth)) return false;
    Open element;
    element.tag = at(p);
    if (root == npos && open.empty()) root = element.tag;
    if (first_child == npos && open.size() == 1 && open.front().tag == root) {
      first_child = element.tag;
    }
    int attributes = 0;
    for (++p; p < end && name_char(*p);) ++p;
    element.name_end = at(p);
    while (p < end) {
      const char c = *p;
      if (c == '"' || c == '\'') {
        for (++p; p < end && *p != c;) {
          if (!character(c)) return false;
        }
        if (p < end) ++p;
      } else if (c == '=') {
        if (++attributes > max_live_xml_attributes) return false;
        ++p;
      } else if (c == '/' && p + 1 < end && p[1] == '>') {
        p += 2;
        return true;
      } else if (c == '>') {
        ++p;
        element.tag_end = at(p);
        open_bytes += element.tag_end - element.tag;
        if (cutting && open_bytes > max_live_xml_open_tag_bytes) return false;
        open.push_back(element);
        return true;
      } else {
        ++p;
      }
    }
    return true;  // cut off: TinyXML reads nothing after it
  }

  // p at "<?xml": only blank-separated name="value" pairs with plain values,
  // then "?>" or ">". TinyXML reads a declaration's version, encoding and
  // standalone values as quoted values that may hold '>', and its other
  // words up to a blank or '>', so anything else could end elsewhere for it.
  // The first declaration at the top decides whether TinyXML reads UTF-8.
  bool declaration() {
    const char* q = p + 5;
    const char* encoding = nullptr;
    const char* encoding_end = nullptr;
    for (;;) {
      if (q < end && *q == '>') {
        p = q + 1;
        break;
      }
      if (starts_with(q, end, "?>")) {
        p = q + 2;
        break;
      }
      if (q >= end || !is_space(*q)) return false;
      while (q < end && is_space(*q)) ++q;
      if (q < end && (*q == '>' || *q == '?')) continue;
      const char* name = q;
      if (q >= end || !(is_ascii_letter(*q) || *q == '_')) return false;
      while (q < end && (is_ascii_letter(*q) || is_digit(*q) || std::strchr("_-.:", *q))) ++q;
      if (q + 1 >= end || *q != '=' || (q[1] != '"' && q[1] != '\'')) return false;
      const char quote = q[1];
      const char* value = q + 2;
      for (q = value; q < end && plain_value_char(*q);) ++q;
      if (q >= end || *q != quote) return false;
      if (starts_with(name, q, "encoding", true)) {
        encoding = value;
        encoding_end = q;
      }
      ++q;
    }
    if (open.empty() && !decided) {
      decided = true;
      utf8 = encoding == nullptr || encoding == encoding_end ||
             starts_with(encoding, encoding_end, "utf-8", true) ||
             starts_with(encoding, encoding_end, "utf8", true);
    }
    return true;
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  const char* const begin;
  const char* p;
  const char* const end;
  std::vector<Open> open;      // the elements open at p, outermost first
  std::size_t open_bytes = 0;  // their start tags together
  bool utf8 = false;
  bool decided = false;            // by a byte-order mark or the first declaration
  std::size_t root = npos;         // the first element's '<'
  std::size_t first_child = npos;  // the root's first child element's '<'

  // The piece under way.
  const Cutting* const cutting;
  std::size_t piece_start = 0;
  std::vector<Open> prefix;
  LiveXmlEncoding encoding = LiveXmlEncoding::unknown;
  bool holds_root = true;
  bool holds_first_child = true;
  bool has_node = false;  // a '<' begins in the first piece
  bool done = false;      // the taker stopped
};

}  // namespace

bool live_xml_within_bounds(const char* text) {
  if (!text) return true;
  const std::size_t size = strnlen(text, max_live_xml_bytes + 1);
  if (size > max_live_xml_bytes) return false;
  return Scan(text, size).run();
}

bool read_live_scene_pieces(const char* text, const std::function<bool(const LiveXmlPiece&)>& take,
                            std::size_t piece_bytes) {
  if (!text) return true;
  const std::size_t size = strnlen(text, max_live_scene_bytes + 1);
  if (size > max_live_scene_bytes) return false;
  Cutting cutting;
  cutting.piece_bytes = piece_bytes;
  cutting.take = &take;
  return Scan(text, size, &cutting).run();
}

}  // namespace orv
