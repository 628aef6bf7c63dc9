/*
 * Reads a line-oriented scene format, which can carry binary chunks inline, into a tree of
 * Statement nodes, from a whole buffer or file or from a byte stream. A recursive-descent Parser
 * walks one complete span of bytes and builds Statements: parameters, blocks, transforms and
 * directives. Their Values may hold numbers, names, nested shader bodies and raw chunks, and any
 * error throws ParseError carrying an absolute offset. StreamReader collects fed bytes and runs a
 * Scanner state machine to find the line break that ends each top-level statement, without being
 * fooled by quotes, comments, #print/#error text, bracket depth or chunk payloads, then parses
 * that span with a fresh Parser. Accessors on Chunk, Value and Statement decode little-endian
 * chunk data and search the tree, and equality compares numbers by their bits.
 */
#include "scene_reader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

namespace scenefile {

// The message puts the offset and the expected item together, and both are also kept apart so
// callers can read them without parsing the text.
ParseError::ParseError(std::size_t offset, const std::string& expected)
    : std::runtime_error("offset " + std::to_string(offset) + ": expected " + expected),
      offset_(offset),
      expected_(expected) {}

namespace {

// Three bytes that open a binary chunk. The parser and the scanner both match them, and the first
// byte alone is enough to make array() and Scanner::inert() stop and look.
constexpr unsigned char kTag[3] = {0x01, 0x02, 0x03};

// Little-endian whatever the host order is: p[0] is the lowest byte, so the bytes 02 00 00 00 give
// 2.
std::uint32_t load_u32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

std::uint64_t load_u64(const unsigned char* p) {
  // The low 32-bit word comes first, as the layout is little-endian throughout.
  return std::uint64_t(load_u32(p)) | std::uint64_t(load_u32(p + 4)) << 32;
}

// Width of one chunk value: kind 'r' holds 8-byte doubles, and every other kind ('c', 'f', 'i')
// holds 4-byte values.
std::size_t value_size(char kind) { return kind == 'r' ? 8 : 4; }

bool is_kind(int c) { return c == 'c' || c == 'f' || c == 'r' || c == 'i'; }

// A blank excludes '\n', because line breaks end statements and parameters.
bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\r'; }

bool is_space(int c) { return is_blank(c) || c == '\n'; }

bool is_hex(int c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Meant only for bytes that passed is_hex: '7' gives 7, and both 'b' and 'B' give 11.
int hex_value(int c) {
  if (c <= '9') return c - '0';
  if (c >= 'a') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Characters of a name written unchanged (block-form parameter names).
bool is_bare(int c) {
  // Printable ASCII except space and the structural characters, so a bare word stops at any blank,
  // quote, brace, bracket, comma or '!'.
  return c > 0x20 && c < 0x7f && c != '"' && c != '{' && c != '}' && c != '[' && c != ']' &&
         c != ',' && c != '!';
}

// Characters of a number as printf writes it, "nan" and "inf" included.
bool is_number_char(int c) {
  // Letters are included so that a whole token such as "1e5", "nan" or "depth" is gathered first,
  // and from_chars then decides whether it is a number.
  return (c >= '0' && c <= '9') || is_alpha(c) || c == '.' || c == '+' || c == '-';
}

// Byte-level reader of one complete input; recursive descent, depth bounded.
class Parser {
 public:
  // The span is borrowed, not owned. base is added to every reported offset, so a slice parsed by
  // StreamReader reports positions within the whole stream.
  Parser(const unsigned char* data, std::size_t size, std::size_t base)
      : p_(data), n_(size), base_(base) {}

  // At the top level the end of the input is a normal stop, and a stray '}' is an error.
  void parse_all(std::vector<Statement>& out) { body(out, false); }

 private:
  // Depth guard for shader, array and block bodies. Constructing one counts a level and throws
  // once kMaxDepth is passed, and the destructor gives the level back, also while an exception
  // unwinds.
  struct Nest {
    explicit Nest(Parser& p) : parser(p) {
      if (++parser.depth_ > kMaxDepth)
        parser.fail("nesting depth at most " + std::to_string(kMaxDepth));
    }
    ~Nest() { --parser.depth_; }
    Parser& parser;
  };

  // Both add base_, so the offset is absolute. fail reports at the current position, and fail_at
  // at a chosen one, such as the start of a token.
  [[noreturn]] void fail(const std::string& expected) const { fail_at(i_, expected); }
  [[noreturn]] void fail_at(std::size_t at, const std::string& expected) const {
    throw ParseError(base_ + at, expected);
  }

  // Past the end this returns -1, which equals no character, so callers can test c < 0 for the end
  // of the input.
  int peek(std::size_t k = 0) const { return i_ + k < n_ ? p_[i_ + k] : -1; }
  bool at_end() const { return i_ >= n_; }

  void skip_blanks() {
    while (i_ < n_ && is_blank(p_[i_])) ++i_;
  }
  void skip_space() {
    while (i_ < n_ && is_space(p_[i_])) ++i_;
  }

  // Trailing blanks are allowed. The end of the input does not count as a line break, so even the
  // last statement must end with '\n'.
  void end_line() {
    skip_blanks();
    if (peek() != '\n') fail("line break");
    ++i_;
  }

  // The end of a parameter: an optional comma, then the line break.
  void end_param() {
    // Accepts, for example, `"width" 640,` followed by a line break; a comma on its own line is
    // not accepted.
    skip_blanks();
    if (peek() == ',') {
      ++i_;
      skip_blanks();
    }
    if (peek() != '\n') fail("line break");
    ++i_;
  }

  bool delimiter_at(std::size_t at) const {
    // The end of the input counts as a delimiter. This separates the word "on" from "online" and a
    // number from a longer token.
    return at >= n_ || is_space(p_[at]) || p_[at] == ',' || p_[at] == ']' || p_[at] == '{';
  }

  // True when the word w stands at the position, followed by a delimiter.
  bool word_at(std::size_t at, const char* w) const {
    std::size_t len = std::strlen(w);
    // The caller keeps at <= n_. For example, "off]" matches "off", but "offset" does not.
    return n_ - at >= len && std::memcmp(p_ + at, w, len) == 0 && delimiter_at(at + len);
  }

  std::size_t bare_end(std::size_t at) const {
    while (at < n_ && is_bare(p_[at])) ++at;
    return at;
  }

  bool name_start(std::size_t at) const {
    // A name is either quoted or starts with "xX". "bX" is not a name: value() reads it as a blob.
    return at < n_ && (p_[at] == '"' || (p_[at] == 'x' && at + 1 < n_ && p_[at + 1] == 'X'));
  }

  // Hex digits from at, in pairs; returns the end of the run.
  std::size_t hex_end(std::size_t at) const {
    while (at < n_ && is_hex(p_[at])) ++at;
    // The run itself has no length rule; hex_run rejects an odd count.
    return at;
  }

  // Each two digits give one byte, high nibble first, so "4a" gives the byte 0x4A.
  std::string decode_hex(std::size_t from, std::size_t to) const {
    std::string s;
    s.reserve((to - from) / 2);
    for (std::size_t k = from; k + 1 < to; k += 2)
      s.push_back(char(hex_value(p_[k]) << 4 | hex_value(p_[k + 1])));
    return s;
  }

  // i_ stands on a two-byte prefix (xX or bX), which is skipped. An odd count of digits fails at
  // the end of the run. An empty run is allowed and gives an empty string.
  std::string hex_run(bool& hex_flag) {
    i_ += 2;
    std::size_t from = i_, to = hex_end(i_);
    if ((to - from) % 2) fail_at(to, "hex digit");
    i_ = to;
    hex_flag = true;
    return decode_hex(from, to);
  }

  // A name: "quoted" or xX followed by hex bytes.
  std::string name(bool* was_hex = nullptr) {
    // A quoted name is taken byte for byte, with no escapes, and may not cross a line break.
    // was_hex tells the caller which spelling was used.
    bool hex = false;
    std::string s;
    if (peek() == '"') {
      std::size_t from = ++i_;
      while (i_ < n_ && p_[i_] != '"' && p_[i_] != '\n') ++i_;
      if (peek() != '"') fail("closing '\"'");
      s.assign(reinterpret_cast<const char*>(p_ + from), i_ - from);
      ++i_;
    } else if (name_start(i_)) {
      s = hex_run(hex);
    } else {
      fail("name");
    }
    if (was_hex) *was_hex = hex;
    return s;
  }

  // A number token at at; its end goes to end.
  bool number_at(std::size_t at, double& v, std::size_t& end) const {
    // The token is the longest run of number characters, and from_chars must consume all of it, so
    // "1.5x" is no number.
    std::size_t e = at;
    while (e < n_ && is_number_char(p_[e])) ++e;
    if (e == at) return false;
    const char* first = reinterpret_cast<const char*>(p_ + at);
    const char* last = reinterpret_cast<const char*>(p_ + e);
    auto r = std::from_chars(first, last, v);
    if (r.ptr != last) return false;
    // On overflow from_chars leaves v unchanged, so the result is chosen from the exponent sign:
    // "1e-400" gives 0, "1e400" gives HUGE_VAL, and "-1e400" gives -HUGE_VAL.
    if (r.ec == std::errc::result_out_of_range) {
      // Still a number: it overflows to infinity or underflows to zero.
      std::string t(first, last);
      std::size_t exp = t.find_first_of("eE");
      bool tiny = exp != std::string::npos && exp + 1 < t.size() && t[exp + 1] == '-';
      v = tiny ? 0.0 : HUGE_VAL;
      if (t[0] == '-') v = -v;
    } else if (r.ec != std::errc()) {
      return false;
    }
    end = e;
    return true;
  }

  double number() {
    double v;
    std::size_t end;
    if (!number_at(i_, v, end)) fail("number");
    i_ = end;
    return v;
  }

  // Takes one decimal integer filling the whole token within [lo, hi] inclusive. "12.5" gathers
  // the whole token and fails because from_chars stops at the '.'; "-1" fails where lo is 0.
  std::int64_t integer(std::int64_t lo, std::int64_t hi, const char* what) {
    std::size_t e = i_;
    while (e < n_ && is_number_char(p_[e])) ++e;
    std::int64_t v = 0;
    const char* first = reinterpret_cast<const char*>(p_ + i_);
    const char* last = reinterpret_cast<const char*>(p_ + e);
    auto r = std::from_chars(first, last, v);
    if (e == i_ || r.ec != std::errc() || r.ptr != last || v < lo || v > hi) fail(what);
    i_ = e;
    return v;
  }

  // block_param uses this to find where a parameter name ends. Each form must be followed by a
  // delimiter, so "xXffz" and "3d" start no value.
  bool value_start(std::size_t at) const {
    if (at >= n_) return false;
    int c = p_[at];
    if (c == '"' || c == '[') return true;
    if ((c == 'x' || c == 'b') && at + 1 < n_ && p_[at + 1] == 'X') {
      std::size_t e = hex_end(at + 2);
      return delimiter_at(e);
    }
    if (word_at(at, "on") || word_at(at, "off")) return true;
    double v;
    std::size_t e;
    return number_at(at, v, e) && delimiter_at(e);
  }

  // After a quoted or hex name: is it the type of a captured shader?
  bool shader_follows() const {
    // Only blanks are looked past, not line breaks, so a shader's '{' must be on the same line as
    // its type. i_ does not move.
    std::size_t k = i_;
    while (k < n_ && is_blank(p_[k])) ++k;
    return k < n_ && p_[k] == '{';
  }

  // Called only after shader_follows, so the byte skipped below is the '{'. The type name goes
  // into text, and the body is read until its '}'.
  void shader(Value& v, std::string type, bool hex) {
    Nest nest(*this);
    v.kind = Value::Kind::Shader;
    v.text = std::move(type);
    v.hex = hex;
    skip_blanks();
    ++i_;  // the brace
    end_line();
    body(v.body, true);
  }

  // Layout: the 3-byte tag, one kind byte, a 4-byte little-endian count, then count times the
  // value width. For example, kind 'r' with count 2 has 16 data bytes.
  void chunk(Chunk& c) {
    c.offset = base_ + i_;
    if (n_ - i_ < 3 || std::memcmp(p_ + i_, kTag, 3) != 0) fail("chunk tag 01 02 03");
    i_ += 3;
    if (at_end()) fail("chunk kind c, f, r or i");
    if (!is_kind(p_[i_])) fail("chunk kind c, f, r or i");
    c.kind = char(p_[i_++]);
    if (n_ - i_ < 4) fail("4-byte chunk count");
    c.count = load_u32(p_ + i_);
    i_ += 4;
    // The product is computed in 64 bits, so a count of 0xFFFFFFFF times 8 cannot wrap. It is
    // checked against the bytes left before anything is copied.
    std::uint64_t size = std::uint64_t(c.count) * value_size(c.kind);
    if (n_ - i_ < size) fail(std::to_string(size) + " bytes of chunk data");
    c.bytes.assign(p_ + i_, p_ + i_ + size);
    i_ += size;
  }

  // Elements are separated by blanks, line breaks or commas, and commas may repeat. Each kind goes
  // to its own vector (chunks, shaders, strings, numbers), so the order between different kinds is
  // not kept.
  void array(Value& v) {
    Nest nest(*this);
    v.kind = Value::Kind::Array;
    ++i_;  // the bracket
    for (;;) {
      skip_space();
      int c = peek();
      if (c == ',') {
        ++i_;
        continue;
      }
      if (c == ']') {
        ++i_;
        return;
      }
      if (c < 0) fail("']'");
      // The tag's first byte cannot start a name, a word or a number, so testing it first is
      // unambiguous.
      if (c == kTag[0]) {
        v.chunks.emplace_back();
        chunk(v.chunks.back());
      } else if (name_start(i_)) {
        bool hex = false;
        std::string s = name(&hex);
        if (shader_follows()) {
          v.shaders.emplace_back();
          shader(v.shaders.back(), std::move(s), hex);
        } else {
          v.strings.push_back(std::move(s));
        }
      } else if (word_at(i_, "on") || word_at(i_, "off")) {
        // "on" is stored as 1 and moves 2 bytes; "off" is stored as 0 and moves 3.
        v.numbers.push_back(p_[i_ + 1] == 'n' ? 1 : 0);
        i_ += p_[i_ + 1] == 'n' ? 2 : 3;
      } else {
        double d;
        std::size_t e;
        if (!number_at(i_, d, e)) fail("array element or ']'");
        v.numbers.push_back(d);
        i_ = e;
      }
    }
  }

  // A value up to (not including) the end of its parameter.
  void value(Value& v) {
    // With no value text, v is left as it was. Otherwise the order of tests is: array, name or
    // inline shader, blob, bool, then one or more numbers.
    int c = peek();
    if (c < 0 || c == '\n' || c == ',') return;  // no value text
    if (c == '[') return array(v);
    if (name_start(i_)) {
      bool hex = false;
      std::string s = name(&hex);
      if (shader_follows()) return shader(v, std::move(s), hex);
      v.kind = Value::Kind::String;
      v.text = std::move(s);
      v.hex = hex;
      return;
    }
    if (c == 'b' && peek(1) == 'X') {
      v.kind = Value::Kind::Blob;
      // hex_run sets v.hex as a side effect. It is cleared again, so a Blob always has hex false
      // and holds its decoded bytes in text.
      v.text = hex_run(v.hex);
      v.hex = false;
      return;
    }
    if (word_at(i_, "on") || word_at(i_, "off")) {
      v.kind = Value::Kind::Bool;
      v.boolean = peek(1) == 'n';
      i_ += v.boolean ? 2 : 3;
      return;
    }
    v.kind = Value::Kind::Numbers;
    v.numbers.push_back(number());
    for (;;) {
      // Further numbers must follow after at least one blank, so "1 2 3" gives three numbers.
      // Whenever no number follows, the position is rolled back so end_param sees the trailing
      // blanks or comma.
      std::size_t save = i_;
      skip_blanks();
      double d;
      std::size_t e;
      if (i_ == save || !number_at(i_, d, e)) {
        i_ = save;
        return;
      }
      v.numbers.push_back(d);
      i_ = e;
    }
  }

  // "name" value, or "name" ! id, or "name" ! shader text.
  void list_param(Statement& s) {
    // After '!', a name must be the type of an inline shader, so a '{' is required. Anything else
    // must be an integer reference to a numbered shader.
    s.kind = Statement::Kind::Param;
    s.listed = true;
    s.name = name();
    skip_blanks();
    if (peek() == '!') {
      ++i_;
      skip_blanks();
      if (name_start(i_)) {
        bool hex = false;
        std::string type = name(&hex);
        if (!shader_follows()) fail("'{'");
        shader(s.value, std::move(type), hex);
      } else {
        s.value.kind = Value::Kind::Ref;
        s.value.ref = int(integer(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                                  "shader number or shader text"));
      }
    } else {
      value(s.value);
    }
    end_param();
  }

  // name words value: the name is every word before the first that starts a value.
  void block_param(Statement& s) {
    // The name is made of bare words separated by blanks. `max depth 4` gives the name "max depth"
    // and the number 4. A word that reads as a value, such as "on" or "inf", ends the name, and
    // the blanks before it are not part of the name.
    s.kind = Statement::Kind::Param;
    std::size_t from = i_, to = bare_end(i_);
    i_ = to;
    for (;;) {
      skip_blanks();
      int c = peek();
      if (c < 0 || c == '\n' || c == ',' || value_start(i_)) break;
      if (!is_bare(c)) fail("value");
      to = i_ = bare_end(i_);
    }
    s.name.assign(reinterpret_cast<const char*>(p_ + from), to - from);
    value(s.value);
    end_param();
  }

  // Each of exactly count numbers must be preceded by at least one blank, and the line must end
  // right after the last one. For example, transform takes 16 numbers.
  void numbers(Statement& s, int count) {
    for (int k = 0; k < count; ++k) {
      if (!is_blank(peek())) fail("number");
      skip_blanks();
      s.numbers.push_back(number());
    }
    end_line();
  }

  // min_names and max_names bound how many names may come before the '{'.
  struct BlockShape {
    const char* keyword;
    int min_names, max_names;
  };

  // "matrix" and "shader" are in the table, but statement() refuses them, so those two blocks are
  // reached only through #define.
  static const BlockShape* shape_of(const std::string& w) {
    static const BlockShape shapes[] = {{"group", 1, 1},     {"object", 1, 1}, {"geometry", 1, 1},
                                        {"animation", 2, 2}, {"load", 1, 1},   {"options", 0, 0},
                                        {"camera", 0, 1},    {"image", 0, 0},  {"output", 3, 3},
                                        {"light", 1, 1},     {"accel", 1, 1},  {"matrix", 1, 1},
                                        {"material", 1, 1},  {"shader", 2, 2}};
    for (const BlockShape& b : shapes)
      if (w == b.keyword) return &b;
    return nullptr;
  }

  // keyword names { body }; i_ stands after the keyword.
  void block(Statement& s, const BlockShape& shape) {
    // s.keyword points at the table's string literal, so it stays valid after the call.
    s.kind = Statement::Kind::Block;
    s.keyword = shape.keyword;
    skip_blanks();
    // `#define shader 3 type {` gives a numbered shader: the number goes in integer, and the bare
    // word after it goes in type.
    if (s.define && s.keyword == "shader" && !name_start(i_)) {
      s.numbered = true;
      s.integer = integer(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                          "shader name or number");
      skip_blanks();
      std::size_t from = i_;
      while (i_ < n_ && !is_space(p_[i_]) && is_bare(p_[i_])) ++i_;
      if (i_ == from) fail("shader type");
      s.type.assign(reinterpret_cast<const char*>(p_ + from), i_ - from);
      skip_blanks();
    } else {
      // Names are read while one starts and the maximum is not reached; a name beyond the maximum
      // is left for the '{' check to reject.
      while (int(s.args.size()) < shape.max_names && name_start(i_)) {
        s.args.push_back(name());
        skip_blanks();
      }
      if (int(s.args.size()) < shape.min_names) fail("name");
      // `material "m"` without a brace is a reference to a material, not a block: it becomes
      // MaterialRef with the name and ends at the line break.
      if (s.keyword == "material" && peek() != '{') {
        s.kind = Statement::Kind::MaterialRef;
        s.keyword.clear();
        s.name = s.args[0];
        s.args.clear();
        end_line();
        return;
      }
      // The names are mapped by keyword. An output block keeps its three names only in args.
      if (s.keyword == "geometry") {
        s.type = s.args[0];
      } else if (s.keyword == "animation") {
        s.type = s.args[0];
        s.name = s.args[1];
      } else if (s.keyword == "shader") {
        s.name = s.args[0];
        s.type = s.args[1];
      } else if (s.keyword != "output" && !s.args.empty()) {
        s.name = s.args[0];
      }
    }
    // While fewer than max_names were read, another name was still allowed, and the message says
    // so.
    if (peek() != '{') fail(int(s.args.size()) < shape.max_names ? "name or '{'" : "'{'");
    ++i_;
    end_line();
    {
      Nest nest(*this);
      body(s.children, true);
    }
    // The closing '}' must also end its line.
    end_line();
  }

  // The text of #print and #error: everything up to a quote that ends the line.
  void quoted_text(Statement& s) {
    // Exactly one space and a quote must follow the word. The text ends at the first '"' that is
    // directly followed by '\n', so `#print "a "b" c"` gives a "b" c. It may also span lines.
    // Scanner's Text and TextQuote states follow the same rule.
    if (peek() != ' ' || peek(1) != '"') fail("blank and '\"'");
    i_ += 2;
    std::size_t from = i_;
    while (i_ < n_ && !(p_[i_] == '"' && i_ + 1 < n_ && p_[i_ + 1] == '\n')) ++i_;
    if (at_end()) fail("'\"' and line break");
    s.text.assign(reinterpret_cast<const char*>(p_ + from), i_ - from);
    i_ += 2;
  }

  void hash_statement(std::vector<Statement>& out, Statement& s) {
    // The directive word is the run of letters after '#'. A failure names the '#' itself through
    // from - 1.
    std::size_t from = ++i_;
    while (i_ < n_ && is_alpha(p_[i_])) ++i_;
    std::string w(reinterpret_cast<const char*>(p_ + from), i_ - from);
    if (w == "print" || w == "error") {
      s.kind = w == "print" ? Statement::Kind::Print : Statement::Kind::Error;
      quoted_text(s);
    } else if (w == "define") {
      if (!is_blank(peek())) fail("blank");
      skip_blanks();
      std::size_t kw_from = i_;
      while (i_ < n_ && is_alpha(p_[i_])) ++i_;
      std::string kw(reinterpret_cast<const char*>(p_ + kw_from), i_ - kw_from);
      const BlockShape* shape = shape_of(kw);
      if (!shape || !(kw == "group" || kw == "object" || kw == "material" || kw == "matrix" ||
                      kw == "shader")) {
        fail_at(kw_from, "group, object, material, matrix or shader");
      }
      s.define = true;
      block(s, *shape);
    } else if (w == "modify") {
      // Line breaks may come between #modify and camera.
      skip_space();
      if (word_at(i_, "camera")) {
        s.modify = true;
        i_ += 6;
        block(s, *shape_of("camera"));
      } else {
        // A refused camera: what follows is a statement of its own.
        s.kind = Statement::Kind::Modify;
      }
    } else {
      fail_at(from - 1, "#print, #error, #define or #modify");
    }
    out.push_back(std::move(s));
  }

  void statement(std::vector<Statement>& out) {
    Statement s;
    // The offset is taken before anything is consumed, so it is the absolute position of the
    // statement's first byte.
    s.offset = base_ + i_;
    int c = peek();
    if (c == '/' && peek(1) == '/') {
      s.kind = Statement::Kind::Comment;
      // The comment text excludes the "//" and the line break, and end_line consumes the break.
      std::size_t from = i_ + 2;
      i_ = from;
      while (i_ < n_ && p_[i_] != '\n') ++i_;
      s.text.assign(reinterpret_cast<const char*>(p_ + from), i_ - from);
      end_line();
    } else if (c == '#') {
      return hash_statement(out, s);
    } else if (name_start(i_)) {
      list_param(s);
    } else if (is_alpha(c) || c == '_') {
      std::size_t word_end = bare_end(i_);
      std::string w(reinterpret_cast<const char*>(p_ + i_), word_end - i_);
      // A keyword counts only when followed by a delimiter, so "group{" opens a block but "scale2"
      // does not. Any other word falls through to block_param as a parameter name.
      bool alone = delimiter_at(word_end);
      const BlockShape* shape = alone ? shape_of(w) : nullptr;
      if (shape && w != "matrix" && w != "shader") {
        i_ = word_end;
        block(s, *shape);
      } else if (alone && w == "transform") {
        i_ = word_end;
        s.kind = Statement::Kind::Transform;
        numbers(s, 16);
      } else if (w == "set" && [&] {
                   std::size_t k = word_end;
                   while (k < n_ && is_blank(p_[k])) ++k;
                   // Needs exactly the word "set", at least one blank, then "transform" followed
                   // by a delimiter. That check makes the skip of 9 bytes below land just past the
                   // word.
                   return k > word_end && word_at(k, "transform");
                 }()) {
        i_ = word_end;
        skip_blanks();
        i_ += 9;  // "transform"
        s.kind = Statement::Kind::SetTransform;
        numbers(s, 16);
      } else if (alone && (w == "scale" || w == "rotate" || w == "translate")) {
        i_ = word_end;
        s.kind = w == "scale"    ? Statement::Kind::Scale
                 : w == "rotate" ? Statement::Kind::Rotate
                                 : Statement::Kind::Translate;
        numbers(s, 3);
      } else if (alone && w == "attribute") {
        i_ = word_end;
        s.kind = Statement::Kind::Attribute;
        skip_blanks();
        s.name = name();
        skip_blanks();
        s.text = name();
        end_line();
      } else if (alone && (w == "version" || w == "id" || w == "flags")) {
        i_ = word_end;
        skip_blanks();
        if (w == "version") {
          s.kind = Statement::Kind::Version;
          s.integer = integer(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                              "version number");
        } else {
          s.kind = w == "id" ? Statement::Kind::Id : Statement::Kind::Flags;
          // id and flags are checked against the uint32 range here, which makes the casts in
          // flags() keep the value.
          s.integer = integer(0, std::numeric_limits<std::uint32_t>::max(), "unsigned number");
        }
        end_line();
      } else if (alone && w == "render") {
        i_ = word_end;
        s.kind = Statement::Kind::Render;
        end_line();
      } else if (alone && w == "progress") {
        i_ = word_end;
        s.kind = Statement::Kind::Progress;
        skip_blanks();
        s.text = name();
        skip_blanks();
        s.numbers.push_back(number());
        end_line();
      } else if (alone && w == "icon") {
        i_ = word_end;
        s.kind = Statement::Kind::Icon;
        skip_blanks();
        // An icon takes only a bX blob, so value() below always yields a Blob.
        if (!(peek() == 'b' && peek(1) == 'X')) fail("bX and hex bytes");
        value(s.value);
        end_line();
      } else {
        block_param(s);
      }
    } else {
      fail("statement");
    }
    out.push_back(std::move(s));
  }

  // Statements up to the closing brace (nested) or the end of the input.
  void body(std::vector<Statement>& out, bool nested) {
    // Blank lines and whitespace between statements are skipped. A nested body must reach its '}',
    // and the top level must not meet one.
    for (;;) {
      skip_space();
      if (at_end()) {
        if (nested) fail("'}'");
        return;
      }
      if (peek() == '}') {
        if (!nested) fail("statement");
        ++i_;
        return;
      }
      statement(out);
    }
  }

  // The parsed bytes, borrowed from the caller.
  const unsigned char* p_;
  std::size_t n_;
  // The index of the next byte, relative to p_.
  std::size_t i_ = 0;
  // The absolute offset of p_[0], used for every reported position.
  std::size_t base_;
  // The count of open bodies, kept by Nest.
  int depth_ = 0;
};

// fits says whether the chunk's kind holds T; if not, domain_error is thrown. Each element is
// loaded little-endian, and its bits are copied into T with memcpy, so a float chunk yields the
// same IEEE values on any host.
template <typename T>
std::vector<T> chunk_values(const Chunk& c, bool fits, const char* what) {
  if (!fits)
    throw std::domain_error(std::string("chunk of kind '") + c.kind + "' holds no " + what);
  // The element count comes from the stored bytes: for a parsed chunk, count values of sizeof(T)
  // each.
  std::vector<T> out(c.bytes.size() / sizeof(T));
  for (std::size_t k = 0; k < out.size(); ++k) {
    const unsigned char* p = c.bytes.data() + k * sizeof(T);
    if constexpr (sizeof(T) == 8) {
      std::uint64_t u = load_u64(p);
      std::memcpy(&out[k], &u, 8);
    } else {
      std::uint32_t u = load_u32(p);
      std::memcpy(&out[k], &u, 4);
    }
  }
  return out;
}

void require_numeric(const Value& v) {
  if (v.kind != Value::Kind::Array && v.kind != Value::Kind::Numbers)
    throw std::domain_error("value holds no numbers");
}

}  // namespace

// Kinds 'c' and 'f' both hold 4-byte floats.
std::vector<float> Chunk::floats() const {
  return chunk_values<float>(*this, kind == 'c' || kind == 'f', "floats");
}

std::vector<double> Chunk::doubles() const {
  return chunk_values<double>(*this, kind == 'r', "doubles");
}

std::vector<std::int32_t> Chunk::ints() const {
  return chunk_values<std::int32_t>(*this, kind == 'i', "ints");
}

double Value::number(std::size_t i) const {
  // A Bool reads as 1 or 0, at index 0 only. An Array throws here even when it holds numbers;
  // floats(), doubles() and ints() read arrays.
  if (kind == Kind::Bool && i == 0) return boolean ? 1 : 0;
  if (kind != Kind::Numbers || i >= numbers.size())
    throw std::out_of_range("value has no number " + std::to_string(i));
  return numbers[i];
}

// Chunk values come first, then literal numbers, whatever their order in the text. Any chunk of
// another kind throws, and literals are narrowed to float.
std::vector<float> Value::floats() const {
  require_numeric(*this);
  std::vector<float> out;
  for (const Chunk& c : chunks) {
    std::vector<float> part = c.floats();
    out.insert(out.end(), part.begin(), part.end());
  }
  for (double d : numbers) out.push_back(float(d));
  return out;
}

std::vector<double> Value::doubles() const {
  require_numeric(*this);
  std::vector<double> out;
  for (const Chunk& c : chunks) {
    std::vector<double> part = c.doubles();
    out.insert(out.end(), part.begin(), part.end());
  }
  out.insert(out.end(), numbers.begin(), numbers.end());
  return out;
}

// Each literal must be a whole number within int32: 3 passes, while 3.5 and 2147483648 throw. NaN
// fails every comparison, so it throws too.
std::vector<std::int32_t> Value::ints() const {
  require_numeric(*this);
  std::vector<std::int32_t> out;
  for (const Chunk& c : chunks) {
    std::vector<std::int32_t> part = c.ints();
    out.insert(out.end(), part.begin(), part.end());
  }
  for (double d : numbers) {
    if (!(d >= std::numeric_limits<std::int32_t>::min() &&
          d <= std::numeric_limits<std::int32_t>::max() && d == std::trunc(d)))
      throw std::domain_error("number is not a 32-bit int");
    out.push_back(std::int32_t(d));
  }
  return out;
}

// Only the first chunk; the others are reached through chunks.
const Chunk* Value::chunk() const { return chunks.empty() ? nullptr : &chunks.front(); }

// Searches only the shader body's direct statements and returns the first parameter with that
// name.
const Statement* Value::param(const std::string& n) const {
  for (const Statement& s : body)
    if (s.kind == Statement::Kind::Param && s.name == n) return &s;
  return nullptr;
}

// Direct children only; an empty kw matches every block.
std::vector<const Statement*> Statement::blocks(const std::string& kw) const {
  std::vector<const Statement*> out;
  for (const Statement& s : children)
    if (s.kind == Kind::Block && (kw.empty() || s.keyword == kw)) out.push_back(&s);
  return out;
}

// Direct children only; the first match wins.
const Statement* Statement::child(const std::string& kw, const std::string& n) const {
  for (const Statement& s : children)
    if (s.is_block(kw) && s.name == n) return &s;
  return nullptr;
}

// Depth-first, and only through blocks: each block is checked before its own descendants and
// before later siblings, and the first match is returned.
const Statement* Statement::find(const std::string& kw, const std::string& n) const {
  for (const Statement& s : children) {
    if (s.kind != Kind::Block) continue;
    if (s.keyword == kw && s.name == n) return &s;
    if (const Statement* inner = s.find(kw, n)) return inner;
  }
  return nullptr;
}

// Same order as find: nested matches follow their parent block, before its later siblings.
std::vector<const Statement*> Statement::find_all(const std::string& kw) const {
  std::vector<const Statement*> out;
  for (const Statement& s : children) {
    if (s.kind != Kind::Block) continue;
    if (s.keyword == kw) out.push_back(&s);
    std::vector<const Statement*> inner = s.find_all(kw);
    out.insert(out.end(), inner.begin(), inner.end());
  }
  return out;
}

const Statement* Statement::param(const std::string& n) const {
  for (const Statement& s : children)
    if (s.kind == Kind::Param && s.name == n) return &s;
  return nullptr;
}

std::vector<const Statement*> Statement::params() const {
  std::vector<const Statement*> out;
  for (const Statement& s : children)
    if (s.kind == Kind::Param) out.push_back(&s);
  return out;
}

const Statement* Statement::first(Kind k) const {
  for (const Statement& s : children)
    if (s.kind == k) return &s;
  return nullptr;
}

// Only the first Flags child counts.
std::optional<std::uint32_t> Statement::flags() const {
  if (const Statement* f = first(Kind::Flags)) return std::uint32_t(f->integer);
  return std::nullopt;
}

bool operator==(const Chunk& a, const Chunk& b) {
  // The offset takes part, so two identical chunks read at different positions compare unequal.
  return a.kind == b.kind && a.count == b.count && a.offset == b.offset && a.bytes == b.bytes;
}

bool operator==(const Value& a, const Value& b) {
  // Numbers compare by bits, so that NaN values read twice compare equal.
  auto same_numbers = [](const std::vector<double>& x, const std::vector<double>& y) {
    // Comparing bits also makes 0.0 and -0.0 unequal.
    return x.size() == y.size() &&
           (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0);
  };
  return a.kind == b.kind && same_numbers(a.numbers, b.numbers) && a.boolean == b.boolean &&
         a.text == b.text && a.hex == b.hex && a.strings == b.strings && a.chunks == b.chunks &&
         a.shaders == b.shaders && a.body == b.body && a.ref == b.ref;
}

bool operator==(const Statement& a, const Statement& b) {
  auto same_numbers = [](const std::vector<double>& x, const std::vector<double>& y) {
    return x.size() == y.size() &&
           (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0);
  };
  // The offset takes part here too, so equal text at another position gives unequal statements.
  return a.kind == b.kind && a.offset == b.offset && a.keyword == b.keyword &&
         a.define == b.define && a.modify == b.modify && a.numbered == b.numbered &&
         a.name == b.name && a.type == b.type && a.args == b.args && a.listed == b.listed &&
         a.text == b.text && same_numbers(a.numbers, b.numbers) && a.integer == b.integer &&
         a.value == b.value && a.children == b.children;
}

// The whole buffer is one input with offsets from 0. The returned root only holds the top-level
// statements as its children.
Statement read(const void* data, std::size_t size) {
  Statement root;
  Parser(static_cast<const unsigned char*>(data), size, 0).parse_all(root.children);
  return root;
}

Statement read(const std::string& bytes) { return read(bytes.data(), bytes.size()); }

Statement read_file(const std::string& path) {
  // The path is UTF-8 on every platform (on Windows a narrow path would be
  // read in the ANSI code page).
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot open scene file \"" + path + "\"");
  // The whole file is read into memory before parsing. A failure to open and a failure while
  // reading give different messages.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read scene file \"" + path + "\"");
  return read(bytes);
}

// Calling this after finish() is a logic error. After a parse failure, input is dropped silently,
// and next() reports the stored error.
void StreamReader::feed(const void* data, std::size_t size) {
  if (finished_) throw std::logic_error("StreamReader::feed after finish");
  if (failed_) return;
  buf_.append(static_cast<const char*>(data), size);
  scan();
}

// Calling this more than once has no further effect. Text left with no statement under way, such
// as trailing blank lines, is not delivered.
void StreamReader::finish() {
  if (finished_) return;
  finished_ = true;
  if (failed_) return;
  scan();
  // Whatever is left, an unfinished chunk tag or word included, is read as
  // it stands.
  if (!failed_ && scanner_.in_statement()) deliver(buf_.size());
}

bool StreamReader::next(Statement& out) {
  // Queued statements are handed out first, even after a failure. Then each call rethrows a copy
  // of the stored error. A false return means nothing is ready yet, or, after finish(), that the
  // input is done.
  if (!ready_.empty()) {
    out = std::move(ready_.front());
    ready_.pop_front();
    return true;
  }
  if (failed_) throw *failed_;
  return false;
}

// Parses bytes [start_, end) with offsets made absolute by base_. On error nothing from the span
// is queued and start_ stays in place.
void StreamReader::deliver(std::size_t end) {
  std::vector<Statement> parsed;
  try {
    Parser(reinterpret_cast<const unsigned char*>(buf_.data()) + start_, end - start_,
           base_ + start_)
        .parse_all(parsed);
  } catch (const ParseError& e) {
    failed_ = e;
    return;
  }
  for (Statement& s : parsed) ready_.push_back(std::move(s));
  start_ = end;
  // Drop parsed bytes once they are the larger part of the buffer.
  if (start_ > 65536 && start_ > buf_.size() / 2) {
    buf_.erase(0, start_);
    base_ += start_;
    pos_ -= start_;
    start_ = 0;
  }
}

void StreamReader::scan() {
  // pos_ is the next unscanned byte. Chunk payloads are skipped in bulk, and so are bytes that
  // inert() shows cannot change the state. A true result from step() means that byte was the line
  // break ending a statement, so delivery runs through it.
  while (!failed_ && pos_ < buf_.size()) {
    if (const std::uint64_t left = scanner_.chunk_left()) {
      const std::size_t k =
          static_cast<std::size_t>(std::min<std::uint64_t>(left, buf_.size() - pos_));
      scanner_.skip(k);
      pos_ += k;
      continue;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(buf_.data());
    pos_ += scanner_.inert(p + pos_, buf_.size() - pos_);
    if (pos_ < buf_.size() && scanner_.step(p[pos_++])) deliver(pos_);
  }
}

// Counts the leading bytes that step() would pass through with no effect beyond what the state
// already records. Ordinary mid-line bytes, including blanks and '/' or '#', do nothing once
// content is marked. Only bytes that open or close quotes, brackets, tags or lines must be stepped
// one at a time.
std::size_t Scanner::inert(const unsigned char* p, std::size_t n) const {
  const unsigned char* q = p;
  const unsigned char* const end = p + n;
  switch (state_) {
    case State::Normal:
      // Within a statement's line any byte but these only marks it again.
      if (line_start_ || !content_ || modify_pending_) return 0;
      while (q < end && *q != '\n' && *q != '"' && *q != '{' && *q != '}' && *q != '[' &&
             *q != ']' && *q != kTag[0]) {
        ++q;
      }
      break;
    case State::Quoted:
      while (q < end && *q != '"' && *q != '\n') ++q;
      break;
    case State::Comment:
    case State::Text: {
      // A comment ends only at '\n', and a text only at a quote.
      const void* stop = std::memchr(p, state_ == State::Comment ? '\n' : '"', n);
      q = stop ? static_cast<const unsigned char*>(stop) : end;
      break;
    }
    // Slash, Hash, Tag, TextQuote and ChunkData decide on each byte, so nothing is skipped.
    default:
      return 0;
  }
  return static_cast<std::size_t>(q - p);
}

void Scanner::mark() {
  content_ = true;
  line_start_ = false;
  modify_pending_ = false;
}

// The caller keeps n no larger than chunk_left_. When the payload is used up, scanning returns to
// Normal.
void Scanner::skip(std::uint64_t n) {
  chunk_left_ -= n;
  if (chunk_left_ == 0 && state_ == State::ChunkData) state_ = State::Normal;
}

// A byte outside every quote, text, comment, chunk and word under way.
bool Scanner::normal(unsigned char c) {
  // A line break ends a statement only at bracket depth 0, after some content, and with no #modify
  // waiting for its operand.
  if (c == '\n') {
    line_start_ = true;
    if (depth_ > 0 || !content_ || modify_pending_) return false;
    content_ = false;
    // depth_ is at most 0 here. The reset clears a negative count left by surplus closing
    // brackets.
    depth_ = 0;
    return true;
  }
  if (is_blank(c)) return false;
  const bool statement_start = line_start_ || modify_pending_;
  // Every byte that is not blank belongs to the statement, whatever it
  // turns out to begin.
  mark();
  // A '/' or '#' is a candidate for a comment or directive only as the first non-blank byte of a
  // statement. Elsewhere it is an ordinary byte.
  if (statement_start && (c == '/' || c == '#')) {
    state_ = c == '/' ? State::Slash : State::Hash;
    word_ = nullptr;
    matched_ = 1;
  } else if (c == kTag[0]) {
    state_ = State::Tag;
    matched_ = 1;
  } else if (c == '"') {
    state_ = State::Quoted;
  } else if (c == '{' || c == '[') {
    ++depth_;
  } else if (c == '}' || c == ']') {
    --depth_;
  }
  return false;
}

// A word or a tag that stops matching was ordinary text: its bytes are
// neither quotes nor brackets nor line breaks, so only the byte that broke
// it is read again, as an ordinary byte.
bool Scanner::step(unsigned char c) {
  switch (state_) {
    case State::Normal:
      return normal(c);
    case State::Slash:
      state_ = State::Normal;
      if (c == '/') {
        state_ = State::Comment;
        return false;
      }
      return normal(c);
    case State::Hash: {
      static const char* const kWords[] = {"#print \"", "#error \"", "#modify"};
      // The candidate word is picked by the byte after '#'. "#print" and "#error" match only
      // together with the following space and quote, as quoted_text requires.
      if (!word_) {
        for (const char* w : kWords)
          if (c == static_cast<unsigned char>(w[1])) word_ = w;
      }
      if (!word_ || c != static_cast<unsigned char>(word_[matched_])) {
        state_ = State::Normal;
        return normal(c);
      }
      if (word_[++matched_] != '\0') return false;
      // After #modify the next line break does not end the statement, matching the parser, which
      // reads the camera block or the next statement that follows.
      if (word_ == kWords[2]) {
        state_ = State::Normal;
        modify_pending_ = true;
      } else {
        state_ = State::Text;
      }
      return false;
    }
    case State::Tag:
      // Bytes 0 to 2 must match the tag and byte 3 must be a kind. Count bytes 4 to 7 always
      // match.
      if (matched_ < 3 ? c != kTag[matched_] : matched_ == 3 && !is_kind(c)) {
        state_ = State::Normal;
        return normal(c);
      }
      if (matched_ == 3) {
        kind_ = static_cast<char>(c);
        count_ = 0;
      } else if (matched_ > 3) {
        // The count is built little-endian: byte 4 is the lowest, so 02 00 00 00 gives 2, and kind
        // 'f' then has 8 payload bytes.
        count_ |= std::uint32_t(c) << (8 * (matched_ - 4));
      }
      if (++matched_ < 8) return false;
      chunk_left_ = std::uint64_t(count_) * value_size(kind_);
      // A chunk with count 0 has no payload and goes straight back to Normal.
      state_ = chunk_left_ ? State::ChunkData : State::Normal;
      return false;
    case State::Comment:
      if (c != '\n') return false;
      state_ = State::Normal;
      return normal(c);
    case State::Quoted:
      // A line break also ends a quote, as a quoted name cannot cross one in the parser.
      if (c == '\n') {
        state_ = State::Normal;
        return normal(c);
      }
      if (c == '"') state_ = State::Normal;
      return false;
    case State::Text:
      if (c == '"') state_ = State::TextQuote;
      return false;
    case State::TextQuote:
      // After a quote, only a line break ends the text. Another quote keeps this state, so a text
      // ending in two quotes, such as `a""`, still ends at the break.
      if (c == '\n') {
        state_ = State::Normal;
        return normal(c);
      }
      if (c != '"') state_ = State::Text;
      return false;
    case State::ChunkData:
      // One payload byte, for when step() meets payload without a bulk skip.
      skip(1);
      return false;
  }
  return false;
}

}  // namespace scenefile
