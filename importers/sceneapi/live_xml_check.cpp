#include "live_xml_check.h"

#include <algorithm>
#include <cstring>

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

class Scan {
 public:
  Scan(const char* text, std::size_t size) : p(text), end(text + size) {
    // TinyXML reads UTF-8 after a byte-order mark, and then only.
    utf8 = decided = starts_with(p, end, "\xEF\xBB\xBF");
  }

  // Follows the text as TinyXML reads it, outside of markup (at the top or
  // inside an element).
  bool run() {
    while (p < end) {
      if (*p != '<') {
        if (!character('<')) return false;
      } else if (starts_with(p, end, "</")) {
        if (depth > 0) --depth;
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
    return true;
  }

 private:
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
    if (depth >= max_live_xml_depth) return false;
    int attributes = 0;
    for (++p; p < end;) {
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
        ++depth;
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
    if (depth == 0 && !decided) {
      decided = true;
      utf8 = encoding == nullptr || encoding == encoding_end ||
             starts_with(encoding, encoding_end, "utf-8", true) ||
             starts_with(encoding, encoding_end, "utf8", true);
    }
    return true;
  }

  const char* p;
  const char* end;
  int depth = 0;
  bool utf8 = false;
  bool decided = false;  // by a byte-order mark or the first declaration
};

}  // namespace

bool live_xml_within_bounds(const char* text) {
  if (!text) return true;
  const std::size_t size = strnlen(text, max_live_xml_bytes + 1);
  if (size > max_live_xml_bytes) return false;
  return Scan(text, size).run();
}

}  // namespace orv
