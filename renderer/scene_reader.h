// Reader of scene files and live scene streams: turns the statements that the
// scene-file writer produces back into a tree. The renderer stand-in reads the
// live link with it, and the tests read written scenes back with it.
#ifndef ORV_SCENE_READER_H
#define ORV_SCENE_READER_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace scenefile {

// Blocks, arrays and shader texts nest at most this deep; deeper input is an
// error rather than a stack overflow.
constexpr int kMaxDepth = 200;

// A malformed input: where reading stopped and what was expected there.
class ParseError : public std::runtime_error {
 public:
  ParseError(std::size_t offset, const std::string& expected);
  std::size_t offset() const { return offset_; }
  const std::string& expected() const { return expected_; }

 private:
  std::size_t offset_;
  std::string expected_;
};

// A binary array chunk: tag bytes 01 02 03, kind letter, 32-bit count, values.
struct Chunk {
  char kind = 0;                     // 'c' float triples, 'f' floats, 'r' doubles, 'i' ints
  std::uint32_t count = 0;           // values, three per triple for kind 'c'
  std::size_t offset = 0;            // of the tag bytes in the input
  std::vector<unsigned char> bytes;  // the values exactly as they were sent

  // The values; each throws std::domain_error for a chunk of another kind.
  std::vector<float> floats() const;       // kinds 'c' and 'f'
  std::vector<double> doubles() const;     // kind 'r'
  std::vector<std::int32_t> ints() const;  // kind 'i'
};

struct Statement;

// The value of a parameter.
struct Value {
  enum class Kind {
    None,     // no value text
    Numbers,  // one or more numbers on the line
    Bool,     // on or off
    String,   // quoted or hex text
    Blob,     // bX followed by hex bytes
    Array,    // [ ... ]: text elements and/or binary chunks
    Shader,   // a captured anonymous shader: type { parameters }
    Ref,      // ! followed by a shader number
  };
  Kind kind = Kind::None;
  std::vector<double> numbers;       // Numbers; Array: text numbers in order (on/off as 1/0)
  bool boolean = false;              // Bool
  std::string text;                  // String and Blob: the bytes; Shader: its type
  bool hex = false;                  // String or shader type was in hex form
  std::vector<std::string> strings;  // Array: text elements
  std::vector<Chunk> chunks;         // Array: binary chunks
  std::vector<Value> shaders;        // Array: captured shader elements
  std::vector<Statement> body;       // Shader: its statements
  int ref = 0;                       // Ref: the shader number

  // Number i of a Numbers value (a Bool gives 1 or 0); throws std::out_of_range.
  double number(std::size_t i = 0) const;
  // All numeric values of an array (chunks first, then text numbers) or of a
  // Numbers value, converted; chunks of an unfitting kind throw std::domain_error.
  std::vector<float> floats() const;       // from chunks of kinds 'c' and 'f'
  std::vector<double> doubles() const;     // from chunks of kind 'r'
  std::vector<std::int32_t> ints() const;  // from chunks of kind 'i'
  // The first binary chunk of an array, or null.
  const Chunk* chunk() const;
  // A parameter of a Shader value by name, or null.
  const Statement* param(const std::string& name) const;
};

struct Statement {
  enum class Kind {
    Root,          // the whole input; children are the top-level statements
    Comment,       // "//" line; text is what follows the slashes
    Print,         // #print "text"
    Error,         // #error "text"
    Version,       // integer
    Block,         // keyword { children }
    Modify,        // a "#modify" that no camera followed
    Transform,     // 16 numbers
    SetTransform,  // 16 numbers
    Scale,         // 3 numbers
    Rotate,        // 3 numbers
    Translate,     // 3 numbers
    MaterialRef,   // material "name" without a body
    Param,         // name and value
    Attribute,     // name and text
    Progress,      // text and numbers[0], the fraction
    Icon,          // value, a Blob
    Id,            // integer
    Flags,         // integer
    Render,
  };
  Kind kind = Kind::Root;
  std::size_t offset = 0;  // of the statement's first byte in the input

  // Block: group, object, geometry, animation, load, options, camera, image,
  // output, light, accel, matrix, material or shader.
  std::string keyword;
  bool define = false;              // "#define" form (a definition, not an instance)
  bool modify = false;              // "#modify camera"
  bool numbered = false;            // "#define shader <integer> <type>"
  std::string name;                 // Block, Param, Attribute, MaterialRef
  std::string type;                 // geometry, animation and shader blocks
  std::vector<std::string> args;    // Block: every name after the keyword, as written
  bool listed = false;              // Param: list form ("name" value,) rather than block form
  std::string text;                 // Comment, Print, Error, Progress; Attribute: its value
  std::vector<double> numbers;      // Transform, SetTransform, Scale, Rotate, Translate, Progress
  std::int64_t integer = 0;         // Version, Id, Flags; the number of a numbered shader
  Value value;                      // Param; Icon
  std::vector<Statement> children;  // Root and Block

  bool is_block(const std::string& kw) const { return kind == Kind::Block && keyword == kw; }

  // Direct children that are blocks of that keyword (every block when empty).
  std::vector<const Statement*> blocks(const std::string& kw = "") const;
  // First direct child block of that keyword and name, or null.
  const Statement* child(const std::string& kw, const std::string& name) const;
  // First block of that keyword and name among all descendants (depth first,
  // blocks only, this one excluded), or null.
  const Statement* find(const std::string& kw, const std::string& name) const;
  const Statement* find_group(const std::string& name) const { return find("group", name); }
  // Every block of that keyword among all descendants, depth first.
  std::vector<const Statement*> find_all(const std::string& kw) const;
  // First direct child parameter of that name, or null.
  const Statement* param(const std::string& name) const;
  // Direct child parameters in order.
  std::vector<const Statement*> params() const;
  // First direct child of that kind, or null.
  const Statement* first(Kind k) const;
  // The value of the first direct "flags" statement, if any.
  std::optional<std::uint32_t> flags() const;
};

bool operator==(const Chunk& a, const Chunk& b);
bool operator==(const Value& a, const Value& b);
bool operator==(const Statement& a, const Statement& b);
inline bool operator!=(const Chunk& a, const Chunk& b) { return !(a == b); }
inline bool operator!=(const Value& a, const Value& b) { return !(a == b); }
inline bool operator!=(const Statement& a, const Statement& b) { return !(a == b); }

// Reads a whole scene; returns the Root statement. Throws ParseError.
Statement read(const void* data, std::size_t size);
Statement read(const std::string& bytes);
// Reads a scene file named by a UTF-8 path; throws std::runtime_error when
// it cannot be read.
Statement read_file(const std::string& path);

// Follows the lexical structure of a scene stream just far enough to see
// where each top-level statement ends: a line break outside braces,
// brackets, quotes, texts and binary chunks. It takes one byte at a time and
// keeps none of them, so a stream may come in pieces of any size.
class Scanner {
 public:
  // Takes the next byte; true when it ended a top-level statement.
  bool step(unsigned char c);
  // Bytes of binary chunk data that come next; skip(n) passes over n of
  // them at once (n at most chunk_left()).
  std::uint64_t chunk_left() const { return chunk_left_; }
  void skip(std::uint64_t n);
  // How many of the next n bytes at p would leave it as it is (inside a
  // statement, the bytes between line breaks, quotes and brackets): they
  // need not be stepped one by one.
  std::size_t inert(const unsigned char* p, std::size_t n) const;

  // Where the next byte stands.
  long depth() const { return depth_; }  // open braces and brackets
  // A statement has begun and not ended yet.
  bool in_statement() const { return content_; }
  // Only blanks since a line break (outside quotes, texts and comments).
  bool line_start() const { return line_start_; }
  // A "#modify" waits for its statement, which may begin anywhere.
  bool after_modify() const { return modify_pending_; }
  // The last statement ended with its line break (or is a comment, which
  // the end closes): the stream could end here.
  bool may_end() const {
    return depth_ == 0 && ((state_ == State::Normal && !content_) || state_ == State::Comment);
  }

 private:
  enum class State { Normal, Slash, Hash, Tag, Comment, Quoted, Text, TextQuote, ChunkData };
  bool normal(unsigned char c);
  void mark();

  State state_ = State::Normal;
  long depth_ = 0;
  bool content_ = false;
  bool line_start_ = true;
  bool modify_pending_ = false;
  // A "#" word or a chunk tag under way: the bytes of it seen so far.
  const char* word_ = nullptr;
  int matched_ = 0;
  char kind_ = 0;
  std::uint32_t count_ = 0;
  std::uint64_t chunk_left_ = 0;
};

// Reads an endless stream: feed bytes as they arrive, take complete top-level
// statements out as soon as their last byte is in. Offsets count from the
// first byte fed.
class StreamReader {
 public:
  void feed(const void* data, std::size_t size);
  // No more bytes will come; what is left must be whole statements.
  void finish();
  // Moves the next complete top-level statement into out; false when none is
  // complete yet. Throws ParseError, and again on every later call.
  bool next(Statement& out);
  // True once finish() was called and every statement was taken out.
  bool done() const { return finished_ && ready_.empty() && !failed_; }

 private:
  void scan();
  void deliver(std::size_t end);

  std::string buf_;        // bytes received; parsed ones are dropped now and then
  std::size_t base_ = 0;   // offset of buf_[0] in the stream
  std::size_t start_ = 0;  // first byte of the pending statement in buf_
  std::size_t pos_ = 0;    // scanner position in buf_
  bool finished_ = false;
  std::deque<Statement> ready_;
  std::optional<ParseError> failed_;
  Scanner scanner_;
};

}  // namespace scenefile

#endif
