// scene_dump: prints a scene file as an indented tree, with binary arrays
// summarised, so that a person can look inside a file that holds binary
// chunks. Usage: scene_dump [FILE]; without FILE, or with "-", it reads
// standard input. Statements are printed as they are read, so a malformed
// file shows everything up to the error.
#include <cerrno>
#include <cstdio>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "scene_reader.h"

namespace {

using scenefile::Chunk;
using scenefile::Statement;
using scenefile::Value;

// Reads a scene file, or standard input, in 64 KiB blocks into a StreamReader and prints each
// statement as soon as the reader yields it whole. print_statement writes one line per statement
// and recurses through print_statements into children, while print_value finishes the line of a
// parameter, icon or array element and recurses into arrays of shaders and shader bodies. Any
// exception from reading or printing stops the loop, so the tree printed so far stays on standard
// output and the error goes to standard error with status 1.
constexpr std::size_t kShown = 6;  // values shown of each array

// Escapes the quote and the backslash with a backslash, and every byte below 0x20 or from 0x7f up
// as \xHH, so the output is printable ASCII: a tab becomes \x09 and each byte of a multi-byte
// UTF-8 character is shown on its own.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// Nine significant digits, so 0.5 prints as 0.5 and 1e10 as 1e+10; 32 bytes hold any double in
// this format.
std::string number(double d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", d);
  return text;
}

// At most kShown values, each after a space, then " ..." when there are more: eight values print
// the first six and " ...".
template <typename T>
std::string first_values(const std::vector<T>& values) {
  std::string out;
  for (std::size_t k = 0; k < values.size() && k < kShown; ++k) out += " " + number(values[k]);
  if (values.size() > kShown) out += " ...";
  return out;
}

// The chunk's kind picks the accessor: 'c' and 'f' read floats, 'r' doubles, and any other kind
// ints. The printed count is the chunk's count field.
std::string chunk_summary(const Chunk& c) {
  std::string out = std::string("chunk ") + c.kind + ", " + std::to_string(c.count) + " values:";
  if (c.kind == 'c' || c.kind == 'f') return out + first_values(c.floats());
  if (c.kind == 'r') return out + first_values(c.doubles());
  return out + first_values(c.ints());
}

// Declared ahead because print_value recurses into shader bodies.
void print_statements(std::ostream& os, const std::vector<Statement>& list, int depth);

// The caller has already written the indentation and any name; pad indents only the extra lines of
// an array, two spaces deeper than the statement.
void print_value(std::ostream& os, const Value& v, int depth) {
  const std::string pad(2 * depth, ' ');
  switch (v.kind) {
    case Value::Kind::None:
      os << "(no value)\n";
      break;
    case Value::Kind::Numbers:
      for (std::size_t k = 0; k < v.numbers.size(); ++k)
        os << (k ? " " : "") << number(v.numbers[k]);
      os << "\n";
      break;
    case Value::Kind::Bool:
      os << (v.boolean ? "on" : "off") << "\n";
      break;
    case Value::Kind::String:
      os << quoted(v.text) << (v.hex ? " (hex)" : "") << "\n";
      break;
    case Value::Kind::Blob: {
      os << "blob of " << v.text.size() << " bytes:";
      for (std::size_t k = 0; k < v.text.size() && k < 16; ++k) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", static_cast<unsigned char>(v.text[k]));
        os << hex;
      }
      os << (v.text.size() > 16 ? " ...\n" : "\n");
      break;
    }
    case Value::Kind::Array:
      os << "array\n";
      for (const Chunk& c : v.chunks) os << pad << "  " << chunk_summary(c) << "\n";
      if (!v.numbers.empty())
        os << pad << "  " << v.numbers.size() << " numbers:" << first_values(v.numbers) << "\n";
      for (const std::string& s : v.strings) os << pad << "  " << quoted(s) << "\n";
      // A nested shader's body is indented one level deeper than the array.
      for (const Value& s : v.shaders) {
        os << pad << "  ";
        print_value(os, s, depth + 1);
      }
      break;
    case Value::Kind::Shader:
      os << "shader " << quoted(v.text) << "\n";
      print_statements(os, v.body, depth + 1);
      break;
    case Value::Kind::Ref:
      os << "! shader " << v.ref << "\n";
      break;
  }
}

// Each statement writes its own indentation before its text, and blocks print their children one
// level deeper.
void print_statement(std::ostream& os, const Statement& s, int depth) {
  os << std::string(2 * depth, ' ');
  switch (s.kind) {
    case Statement::Kind::Root:
      print_statements(os, s.children, depth);
      return;
    case Statement::Kind::Comment:
      os << "//" << s.text << "\n";
      return;
    case Statement::Kind::Print:
      os << "#print " << quoted(s.text) << "\n";
      return;
    case Statement::Kind::Error:
      os << "#error " << quoted(s.text) << "\n";
      return;
    case Statement::Kind::Version:
      os << "version " << s.integer << "\n";
      return;
    case Statement::Kind::Block:
      if (s.define) os << "#define ";
      if (s.modify) os << "#modify ";
      os << s.keyword;
      if (s.numbered) os << " " << s.integer << " " << s.type;
      for (const std::string& a : s.args) os << " " << quoted(a);
      os << "\n";
      print_statements(os, s.children, depth + 1);
      return;
    case Statement::Kind::Modify:
      os << "#modify (no camera)\n";
      return;
    case Statement::Kind::Transform:
    case Statement::Kind::SetTransform:
    case Statement::Kind::Scale:
    case Statement::Kind::Rotate:
    case Statement::Kind::Translate: {
      // The order must match the enumerators from Transform to Translate, since the index is the
      // kind minus Transform.
      static const char* const names[] = {"transform", "set transform", "scale", "rotate",
                                          "translate"};
      os << names[int(s.kind) - int(Statement::Kind::Transform)];
      for (double d : s.numbers) os << " " << number(d);
      os << "\n";
      return;
    }
    case Statement::Kind::MaterialRef:
      os << "material " << quoted(s.name) << " (reference)\n";
      return;
    case Statement::Kind::Param:
      os << (s.listed ? quoted(s.name) : s.name) << " = ";
      print_value(os, s.value, depth);
      return;
    case Statement::Kind::Attribute:
      os << "attribute " << quoted(s.name) << " = " << quoted(s.text) << "\n";
      return;
    case Statement::Kind::Progress:
      // at(0) throws when the statement has no number, which ends the dump through main's handler.
      os << "progress " << quoted(s.text) << " " << number(s.numbers.at(0)) << "\n";
      return;
    case Statement::Kind::Icon:
      os << "icon ";
      print_value(os, s.value, depth);
      return;
    case Statement::Kind::Id:
      os << "id " << s.integer << "\n";
      return;
    case Statement::Kind::Flags: {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(s.integer));
      os << "flags " << s.integer << " (" << hex << ")\n";
      return;
    }
    case Statement::Kind::Render:
      os << "render\n";
      return;
  }
}

void print_statements(std::ostream& os, const std::vector<Statement>& list, int depth) {
  for (const Statement& s : list) print_statement(os, s, depth);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The tree's lines end as on every platform; a scene read from standard
  // input is read as the bytes it is.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  // More than one argument, or "--help", prints usage to standard error and returns 2.
  if (argc > 2 || (argc == 2 && std::strcmp(argv[1], "--help") == 0)) {
    std::cerr << "usage: scene_dump [FILE]\n";
    return 2;
  }
  const std::string path = argc == 2 ? argv[1] : "-";
  std::FILE* in = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!in) {
    std::cerr << "scene_dump: cannot open " << path << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  scenefile::StreamReader reader;
  int status = 0;
  try {
    std::vector<char> block(65536);
    Statement s;
    for (;;) {
      std::size_t n = std::fread(block.data(), 1, block.size(), in);
      if (n > 0) reader.feed(block.data(), n);
      // A short read means end of input or an error; finish is called before draining so the last
      // statements still come out.
      if (n < block.size()) {
        if (std::ferror(in)) throw std::runtime_error("read error");
        reader.finish();
      }
      while (reader.next(s)) print_statement(std::cout, s, 0);
      if (n < block.size()) break;
    }
  } catch (const std::exception& e) {
    // Flushed first so that the tree printed so far precedes the error message when both streams
    // share a terminal.
    std::cout.flush();
    std::cerr << "scene_dump: " << path << ": " << e.what() << "\n";
    status = 1;
  }
  if (in != stdin) std::fclose(in);
  return status;
}
