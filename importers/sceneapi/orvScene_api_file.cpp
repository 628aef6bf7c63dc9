#include "orvScene_api_file.h"

#include "orvScene_text.h"

#include <clocale>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const int kBufferSize = 0x100000;  // one formatted piece, NUL included

const char kLost[] = "a part of the scene could not be held in memory";

// The numeric locale is process-wide. Writers may overlap (a file and a live
// link at once), so the locale found by the first one is restored by the last.
int live_writers = 0;
char* outer_locale = nullptr;

const char* text_or_empty(const char* text) { return text ? text : ""; }

// A name that cannot stand between quotes is written in hex form.
bool needs_hex_form(const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\r' || c == '\n' || c >= 0x80) return true;
  }
  return false;
}

// A writer's stream is used by one thread at a time (each scene file and each
// live link has its own), so stdio's lock around every call is not needed.
void put(const char* data, size_t n, FILE* file) {
#if defined(__GLIBC__)
  fwrite_unlocked(data, 1, n, file);
#else
  fwrite(data, 1, n, file);
#endif
}

}  // namespace

// ---------------------------------------------------------------- ShaderText

ShaderText::~ShaderText() {
  if (cap != 0) free(buf);
}

void* ShaderText::operator new(std::size_t bytes) {
  void* p = operator new(bytes, std::nothrow);
  if (!p) throw std::bad_alloc();
  return p;
}

void* ShaderText::operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return WriterStorage::allocate(WriterStorage::text, bytes);
}

void ShaderText::operator delete(void* p) noexcept { free(p); }

void ShaderText::append(const char* s, int n) {
  if (n == 0) {
    size_t length = s ? strlen(s) : 0;
    append_bytes(s, length > INT_MAX ? INT_MAX : static_cast<int>(length), false);
  } else if (n > 0) {
    append_bytes(s, n, true);
  }
}

bool ShaderText::append_bytes(const char* s, int n, bool mark_binary) {
  if (n < 0) return true;
  if (failed) return false;
  if (mark_binary && n > 0) binary = 1;
  if (static_cast<long long>(len) + n + 1 >= cap) {
    long long grown = static_cast<long long>(n) + 2LL * cap + 512;
    // A text this large cannot be held; and a block that could not be had
    // is not asked for again with every piece that follows.
    char* bigger = grown + 2 > INT_MAX ? nullptr
                                       : static_cast<char*>(WriterStorage::allocate(
                                             WriterStorage::text, static_cast<size_t>(grown) + 2));
    if (!bigger) {
      failed = true;
      return false;
    }
    if (buf) {
      memcpy(bigger, buf, static_cast<size_t>(len) + 1);
    } else {
      bigger[0] = '\0';
    }
    // s may lie inside the old block (a text passed on into itself), so the
    // old block is freed only after the bytes were copied.
    if (n > 0) memcpy(bigger + len, s, static_cast<size_t>(n));
    if (cap != 0) free(buf);  // shared bytes stay with the writer
    buf = bigger;
    cap = static_cast<int>(grown);
  } else if (n > 0) {
    memmove(buf + len, s, static_cast<size_t>(n));
  }
  len += n;
  buf[len] = '\0';
  return true;
}

void ShaderText::shrink() {
  if (!buf || len + 1 >= cap) return;
  // Two bytes of slack, as a grown block has; a failed shrink keeps the block.
  // A new block rather than realloc, which would split the old one: freed
  // whole, it is of the size the next capture starts with, and is reused.
  char* smaller = static_cast<char*>(
      WriterStorage::allocate(WriterStorage::text, static_cast<size_t>(len) + 3));
  if (!smaller) return;
  memcpy(smaller, buf, static_cast<size_t>(len) + 1);
  free(buf);
  buf = smaller;
  cap = len + 1;
}

// ---------------------------------------------------------------- storage

namespace {
void* allocate_storage(WriterStorage::Use, size_t bytes) { return malloc(bytes); }
}  // namespace

WriterStorage::Allocate WriterStorage::allocate = allocate_storage;

// ---------------------------------------------------------------- WordBuffer

WordBuffer::~WordBuffer() { free(items); }

bool WordBuffer::push(uint32_t word) {
  if (failed) return false;
  if (count >= capacity) {
    // Each failed attempt at a large block costs as much as a success would,
    // so a buffer that failed once never asks again.
    long long grown = static_cast<long long>(capacity) + count + 65536;
    if (grown > INT_MAX) grown = INT_MAX;
    const bool fits = grown > count && static_cast<size_t>(grown) <= SIZE_MAX / sizeof(uint32_t);
    uint32_t* bigger =
        fits ? static_cast<uint32_t*>(WriterStorage::allocate(
                   WriterStorage::words, static_cast<size_t>(grown) * sizeof(uint32_t)))
             : nullptr;
    if (!bigger) {
      failed = true;
      return false;
    }
    if (count > 0) memcpy(bigger, items, static_cast<size_t>(count) * sizeof(uint32_t));
    free(items);
    items = bigger;
    capacity = static_cast<int>(grown);
  }
  items[count++] = word;
  return true;
}

// ---------------------------------------------------------- construction

orvScene_api_file::orvScene_api_file(FILE* file_, bool binary_)
    : indent_stack(32), text_pool(32), text_stack(32), capture_stack(32), block_mode_stack(32) {
  file = file_;
  if (live_writers++ == 0) {
    const char* previous = setlocale(LC_NUMERIC, nullptr);
    free(outer_locale);
    outer_locale = previous ? strdup(previous) : nullptr;
  }
  setlocale(LC_NUMERIC, "C");
  binary = binary_;
  mode = 0x400001;
  indent = 0;
  capturing = false;
  top_level = 0;
  block_mode = false;
  current_text = nullptr;
  lose_unless(text_pool.push(nullptr));
  format_buffer = static_cast<char*>(WriterStorage::allocate(WriterStorage::buffer, kBufferSize));
  line_buffer = static_cast<char*>(WriterStorage::allocate(WriterStorage::buffer, kBufferSize));
  // Without them every indented piece, and every piece of a capture, is dropped.
  lose_unless(format_buffer && line_buffer);
}

orvScene_api_file::~orvScene_api_file() {
  free(format_buffer);
  free(line_buffer);
  if (--live_writers == 0 && outer_locale) {
    setlocale(LC_NUMERIC, outer_locale);
    free(outer_locale);
    outer_locale = nullptr;
  }
  for (ShaderText* text = text_pool.pop(); text; text = text_pool.pop()) delete text;
  for (const auto& shared : shared_texts) free(shared.second);
}

// ------------------------------------------------------------ primitives

int orvScene_api_file::level() const { return (mode & 0x400000) ? 0 : indent; }

void orvScene_api_file::lose_unless(bool held) {
  if (!held) lost = kLost;
}

// Where every piece goes: the capture while capturing (dropped when there is
// no text to capture into), else the stream. Short writes are not reported.
void orvScene_api_file::emit(const char* data, size_t n, bool counted) {
  if (!file || n == 0) return;
  if (capturing) {
    // Without a text the loss was recorded when the text could not be made.
    // A capture is counted in int and cannot hold more anyway.
    if (!current_text) return;
    lose_unless(n <= static_cast<size_t>(INT_MAX) &&
                current_text->append_bytes(data, static_cast<int>(n), counted));
  } else {
    put(data, n, file);
  }
}

// The text of one piece, cut to the buffer: a format without conversions is
// its own text, and one whose only conversion is a "%s" is put together
// without the formatter.
size_t orvScene_api_file::format_piece(const char* format, va_list args, const char*& text) {
  const char* conversion = strchr(format, '%');
  const size_t limit = static_cast<size_t>(kBufferSize) - 1;
  if (!conversion) {
    text = format;
    const size_t n = strlen(format);
    return n > limit ? limit : n;
  }
  if (conversion[1] != 's' || strchr(conversion + 2, '%')) {
    return format_piece_slow(format, args, text);
  }
  va_list copy;
  va_copy(copy, args);
  const char* argument = va_arg(copy, const char*);
  va_end(copy);
  if (!argument) return format_piece_slow(format, args, text);
  if (conversion == format && conversion[2] == '\0') {
    text = argument;
    const size_t n = strlen(argument);
    return n > limit ? limit : n;
  }
  size_t used = 0;
  auto add = [&](const char* from, size_t n) {
    if (n > limit - used) n = limit - used;
    memcpy(format_buffer + used, from, n);
    used += n;
  };
  add(format, static_cast<size_t>(conversion - format));
  add(argument, strlen(argument));
  add(conversion + 2, strlen(conversion + 2));
  format_buffer[used] = '\0';
  text = format_buffer;
  return used;
}

size_t orvScene_api_file::format_piece_slow(const char* format, va_list args, const char*& text) {
  int n = vsnprintf(format_buffer, kBufferSize, format, args);
  if (n < 0) n = 0;
  if (n > kBufferSize - 1) n = kBufferSize - 1;  // longer pieces are cut here
  text = format_buffer;
  return static_cast<size_t>(n);
}

void orvScene_api_file::vwrite_indented(int level, const char* format, va_list args) {
  if (!file || !format_buffer || !line_buffer) return;
  const char* text = nullptr;
  const size_t n = format_piece(format, args, text);
  // Without blanks the piece goes out as it is.
  if (level <= 0) {
    emit(text, n, false);
    return;
  }
  // The blanks can make the line longer than the buffer; it then goes out in
  // several parts rather than running past the buffer's end.
  size_t used = 0;
  auto put = [&](char c) {
    if (used == static_cast<size_t>(kBufferSize)) {
      emit(line_buffer, used, false);
      used = 0;
    }
    line_buffer[used++] = c;
  };
  // Blanks before the first character and after every inner line break; an
  // empty piece is the blanks alone.
  auto blanks = [&] {
    for (int b = 0; b < level; ++b) put(' ');
  };
  blanks();
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    put(c);
    if (c == '\n' && i + 1 < n) blanks();
  }
  emit(line_buffer, used, false);
}

void orvScene_api_file::write_indented_at(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vwrite_indented(level, format, args);
  va_end(args);
}

void orvScene_api_file::write_indented(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vwrite_indented(level(), format, args);
  va_end(args);
}

void orvScene_api_file::write_plain(const char* format, ...) {
  if (!file) return;
  va_list args;
  va_start(args, format);
  if (capturing) {
    if (format_buffer) {
      const char* text = nullptr;
      const size_t n = format_piece(format, args, text);
      emit(text, n, false);
    }
  } else if (!strchr(format, '%')) {
    put(format, strlen(format), file);
  } else {
    vfprintf(file, format, args);
  }
  va_end(args);
}

void orvScene_api_file::write_piece(const TextPiece& piece) {
  if (!file || (capturing && !format_buffer)) return;
  emit(piece.data(), piece.size(), false);
}

void orvScene_api_file::write_bytes(const void* data, int n) {
  if (!file || !data || n <= 0) return;
  emit(static_cast<const char*>(data), static_cast<size_t>(n), true);
}

// Two characters of prefix, then two lowercase hex digits per byte, high half
// first; sent as counted bytes, so never indented.
void orvScene_api_file::write_hex(const char* prefix, const unsigned char* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  char chunk[512];
  size_t used = 2;
  chunk[0] = prefix[0];
  chunk[1] = prefix[1];
  for (size_t i = 0; i < n; ++i) {
    if (used + 2 > sizeof chunk) {
      write_bytes(chunk, static_cast<int>(used));
      used = 0;
    }
    chunk[used++] = digits[data[i] >> 4];
    chunk[used++] = digits[data[i] & 0xf];
  }
  write_bytes(chunk, static_cast<int>(used));
}

void orvScene_api_file::write_name(const char* text, int level) {
  text = text_or_empty(text);
  size_t n = strlen(text);
  if (needs_hex_form(text, n)) {
    write_hex("xX", reinterpret_cast<const unsigned char*>(text), n);
    return;
  }
  write_indented_at(level, "\"%s\"", text);
}

void orvScene_api_file::write_blob(const unsigned char* data, int n) {
  if (!data || n < 0) n = 0;
  write_hex("bX", data, static_cast<size_t>(n));
}

void orvScene_api_file::write_captured(const ShaderText* text) {
  if (!text) return;
  if (text->binary == 0) {
    write_indented("%s", text_or_empty(text->buf));
  } else if (text->buf && text->len > 0) {
    write_bytes(text->buf, text->len);
  }
}

void orvScene_api_file::end_block() {
  --indent;
  write_indented("}\n");
}

// Closes a block that saved the parameter mode of the block around it.
void orvScene_api_file::end_restoring() {
  --indent;
  write_indented("}\n");
  block_mode = block_mode_stack.pop() != 0;
}

// ------------------------------------------------------------ statements

// The pieces of one statement (keywords, names, values, small arrays)
// collected on the stack and handed to emit at once, rather than one stdio
// call each. A piece that does not fit goes out by itself after what was
// collected, so the bytes and their order are those of the separate writes;
// everything is out before the statement is gone. Plain and counted bytes
// may share one emit: a capture is marked binary all the same once counted
// bytes reach it.
class orvScene_api_file::Statement {
 public:
  explicit Statement(orvScene_api_file& writer)
      : w(writer), direct(!writer.file || !writer.format_buffer || !writer.line_buffer) {}
  ~Statement() { flush(); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // As write_indented_at(level, "%s%s", text, suffix).
  Statement& indented(int level, const char* text, const char* suffix = "") {
    if (direct) {
      w.write_indented_at(level, "%s%s", text, suffix);
    } else if (!add_indented(level, text, suffix)) {
      flush();
      if (!add_indented(level, text, suffix)) w.write_indented_at(level, "%s%s", text, suffix);
    }
    return *this;
  }

  // As write_plain of a text without conversions.
  Statement& plain(const char* text) {
    if (direct) {
      w.write_plain("%s", text);
    } else if (!add(text, strlen(text), false)) {
      w.write_plain("%s", text);
    }
    return *this;
  }

  // As write_name.
  Statement& name(const char* text, int level) {
    text = text_or_empty(text);
    const size_t n = strlen(text);
    if (direct || needs_hex_form(text, n) || !room_for(level > 0 ? level + n + 2 : n + 2)) {
      flush();
      w.write_name(text, level);
      return *this;
    }
    for (int b = 0; b < level; ++b) bytes[used++] = ' ';
    bytes[used++] = '"';
    memcpy(bytes + used, text, n);
    used += n;
    bytes[used++] = '"';
    return *this;
  }

  // As write_chunk.
  Statement& chunk(char kind, uint32_t values, const void* data, size_t n) {
    if (direct) {
      w.write_chunk(kind, values, data, n);
      return *this;
    }
    unsigned char header[8];
    chunk_header(kind, values, header);
    add(header, sizeof header, true);
    if (data && n > 0 && !add(data, n, true)) w.write_counted(data, n);
    return *this;
  }

  // As write_value.
  Statement& value(int type, const void* value) {
    if (!value) return *this;
    if (!direct) {
      TextPiece piece;
      if (type & PARAM_ARRAY) {
        const ParamArray* array = static_cast<const ParamArray*>(value);
        size_t per_element = 1, width = 4;
        const char kind = w.binary ? chunk_kind(type & ~PARAM_ARRAY, per_element, width) : 0;
        if (kind) {
          const size_t values = per_element * element_count(array);
          plain("[ ");
          chunk(kind, static_cast<uint32_t>(values), array->data, values * width);
          return plain("] ");
        }
      } else if (type == PARAM_STRING || type == PARAM_STRING_PTR) {
        return name(static_cast<const char*>(value), 0);
      } else if (compose_value(piece, type, value)) {
        add(piece.data(), piece.size(), false);
        return *this;
      }
    }
    flush();
    w.write_value(type, value);
    return *this;
  }

  // As write_captured.
  Statement& captured(const ShaderText* text) {
    if (!text) return *this;
    // A text passed on into itself holds what was collected before it.
    if (w.capturing && text == w.current_text) flush();
    if (text->binary == 0) return indented(w.level(), text_or_empty(text->buf));
    if (text->buf && text->len > 0) {
      if (direct) {
        w.write_bytes(text->buf, text->len);
      } else if (!add(text->buf, static_cast<size_t>(text->len), true)) {
        w.write_counted(text->buf, static_cast<size_t>(text->len));
      }
    }
    return *this;
  }

 private:
  // True when n more bytes fit, after handing on what was collected if need be.
  bool room_for(size_t n) {
    if (n <= sizeof bytes - used) return true;
    flush();
    return n <= sizeof bytes;
  }

  // Collects n bytes; false, with what was collected handed on, when they
  // are too many to collect.
  bool add(const void* data, size_t n, bool counted_bytes) {
    if (!room_for(n)) return false;
    memcpy(bytes + used, data, n);
    used += n;
    if (counted_bytes && n > 0) counted = true;
    return true;
  }

  // The blanks before the first character and after every inner line break,
  // as vwrite_indented puts them; false, with nothing collected, when the
  // piece does not fit.
  bool add_indented(int level, const char* text, const char* suffix) {
    const size_t start = used;
    const size_t text_length = strlen(text);
    const size_t length = text_length + strlen(suffix);
    const auto blanks = [&] {
      if (level > static_cast<int>(sizeof bytes - used)) return false;
      for (int b = 0; b < level; ++b) bytes[used++] = ' ';
      return true;
    };
    if (level <= 0) {
      if (length > sizeof bytes - used) return false;
      memcpy(bytes + used, text, text_length);
      memcpy(bytes + used + text_length, suffix, length - text_length);
      used += length;
      return true;
    }
    bool fits = blanks();
    for (size_t i = 0; fits && i < length; ++i) {
      const char c = i < text_length ? text[i] : suffix[i - text_length];
      if (used == sizeof bytes) {
        fits = false;
        break;
      }
      bytes[used++] = c;
      if (c == '\n' && i + 1 < length) fits = blanks();
    }
    if (!fits) used = start;
    return fits;
  }

  void flush() {
    w.emit(bytes, used, counted);
    used = 0;
    counted = false;
  }

  orvScene_api_file& w;
  // Without a stream or buffers the writer's own checks decide what is
  // dropped, so every piece goes to them.
  const bool direct;
  bool counted = false;  // counted bytes among those collected
  size_t used = 0;
  char bytes[4096];
};

// ------------------------------------------------------ scene operations

void orvScene_api_file::reserved_1() {}

bool orvScene_api_file::connect(const char*, int, int) { return false; }

bool orvScene_api_file::disconnect() { return false; }

bool orvScene_api_file::reserved_2() { return false; }

bool orvScene_api_file::begin_group(const char* name, bool instance) {
  Statement line(*this);
  line.plain("\n");
  if (!instance) line.indented(level(), "#define ");
  line.indented(level(), "group ").name(name, 0).plain(" {\n");
  enter_block(true);
  return true;
}

// Enters a block that saves the parameter form of the block around it.
void orvScene_api_file::enter_block(bool block_form) {
  ++indent;
  lose_unless(block_mode_stack.push(block_mode));
  block_mode = block_form;
}

void orvScene_api_file::end_group() { end_restoring(); }

bool orvScene_api_file::begin_object(const char* name, bool instance) {
  Statement(*this)
      .indented(level(), instance ? "object " : "#define object ")
      .name(name, 0)
      .plain(" {\n");
  enter_block(true);
  top_level = 4;
  return true;
}

void orvScene_api_file::end_object() {
  block_mode = block_mode_stack.pop() != 0;
  --indent;
  write_indented("}\n");
  top_level = 0;
}

bool orvScene_api_file::begin_geometry(const char* type) {
  Statement(*this).indented(level(), "geometry ").name(type, 0).plain(" {\n");
  enter_block(false);
  return true;
}

void orvScene_api_file::end_geometry() { end_restoring(); }

bool orvScene_api_file::begin_animation(const char* type, const char* name) {
  Statement line(*this);
  line.indented(level(), "animation ").name(type, 0);
  line.indented(level(), " ").name(name, 0).plain(" {\n");
  enter_block(false);
  return true;
}

int orvScene_api_file::end_animation() {
  end_restoring();
  return 0;
}

bool orvScene_api_file::begin_load(const char* module) {
  Statement(*this).indented(level(), "load ").name(module, 0).plain(" {\n");
  ++indent;
  return true;
}

void orvScene_api_file::end_load() { end_block(); }

// Options, camera and image stand at the top of the file and never nest.
bool orvScene_api_file::begin_top_level(int kind, const char* name, bool named) {
  if (top_level != 0) return false;
  capturing = false;
  block_mode = true;
  top_level = kind;
  switch (kind) {
    case 1:
      write_indented("\noptions {\n");
      break;
    case 2:
      if (named) {
        Statement(*this).indented(level(), "\ncamera ").name(name, 0).plain(" {\n");
      } else {
        write_indented("\ncamera {\n");
      }
      break;
    default:
      write_indented("\nimage {\n");
      break;
  }
  ++indent;
  return true;
}

void orvScene_api_file::end_top_level(int kind) {
  if (top_level == kind) {
    --indent;
    write_indented("}\n");
  }
  block_mode = false;
  top_level = 0;
}

bool orvScene_api_file::begin_options() { return begin_top_level(1, nullptr, false); }

void orvScene_api_file::end_options() { end_top_level(1); }

bool orvScene_api_file::begin_camera(const char* name) {
  return begin_top_level(2, name, name != nullptr);
}

void orvScene_api_file::end_camera() { end_top_level(2); }

bool orvScene_api_file::begin_image() { return begin_top_level(3, nullptr, false); }

void orvScene_api_file::end_image() { end_top_level(3); }

bool orvScene_api_file::begin_output(const char* a, const char* b, const char* c) {
  Statement line(*this);
  line.indented(level(), "output ").name(a, 0).plain(" ").name(b, 0).plain(" ");
  line.name(c, 0).plain(" {\n");
  block_mode = false;
  ++indent;
  return true;
}

void orvScene_api_file::end_output() {
  end_block();
  block_mode = true;
}

bool orvScene_api_file::begin_light(const char* name) {
  Statement(*this).plain("\n").indented(level(), "light ").name(name, 0).plain(" {\n");
  ++indent;
  return true;
}

void orvScene_api_file::end_light() { end_block(); }

bool orvScene_api_file::begin_accel(const char* name) {
  Statement(*this).indented(level(), "\naccel ").name(name, 0).plain(" {\n");
  enter_block(false);
  return true;
}

void orvScene_api_file::end_accel() { end_restoring(); }

// The sixteen numbers of a matrix statement, each as the float it is sent as.
void orvScene_api_file::write_matrix_statement(const char* keyword, const double* m) {
  TextPiece piece;
  piece.add(keyword);
  for (int k = 0; k < 16; ++k) {
    if (k > 0) piece.add(' ');
    piece.add_g(double(float(m[k])));
  }
  piece.add('\n');
  write_indented("%s", piece.c_str());
}

void orvScene_api_file::transform(const double* m) {
  if (!m) return;
  write_matrix_statement("transform ", m);
}

void orvScene_api_file::set_transform(const double* m) {
  if (!m) return;
  write_matrix_statement("set transform ", m);
}

void orvScene_api_file::scale(const double& x, const double& y, const double& z) {
  write_indented("scale %g %g %g\n", x, y, z);
}

void orvScene_api_file::rotate(const double& x, const double& y, const double& z) {
  write_indented("rotate %g %g %g\n", x, y, z);
}

void orvScene_api_file::translate(const double& x, const double& y, const double& z) {
  write_indented("translate %g %g %g\n", x, y, z);
}

bool orvScene_api_file::begin_matrix(const char* name) {
  Statement(*this).indented(level(), "#define matrix ").name(name, 0).plain(" {\n");
  ++indent;
  return true;
}

void orvScene_api_file::end_matrix() { end_block(); }

bool orvScene_api_file::begin_material(const char* name, bool instance) {
  Statement line(*this);
  if (!instance) line.indented(level(), "\n#define ");
  line.indented(level(), "material ").name(name, 0).plain(" {\n");
  ++indent;
  return true;
}

bool orvScene_api_file::material_ref(const char* name) {
  Statement(*this).indented(level(), "material ").name(name, 0).plain("\n");
  return true;
}

void orvScene_api_file::end_material() { end_block(); }

void orvScene_api_file::shader_text(int kind, const ShaderText* text) {
  if (!text) return;
  Statement line(*this);
  switch (kind) {
    case 0:
      line.indented(level(), "surface ");
      break;
    case 1:
      line.indented(level(), "shadow ");
      break;
    case 2:
      line.indented(level(), "volume ");
      break;
    case 3:
      line.indented(level(), "reflection map ");
      break;
    default:
      line.indented(level(), "// assuming surface shader\n");
      line.indented(level(), "surface ");
      break;
  }
  line.captured(text).indented(level(), "\n");
}

void orvScene_api_file::shader_ref(int kind, int id) {
  switch (kind) {
    case 0:
      write_indented("surface");
      break;
    case 1:
      write_indented("shadow");
      break;
    case 2:
      write_indented("volume");
      break;
    case 3:
      write_indented("reflection map");
      break;
    default:
      write_indented("// assuming surface shader\n");
      write_indented("surface");
      break;
  }
  write_plain(" %d\n", id);
}

// The state a shader block restores at its end.
void orvScene_api_file::save_shader_state() {
  lose_unless(capture_stack.push(capturing));
  lose_unless(text_stack.push(current_text));
  lose_unless(block_mode_stack.push(block_mode));
  block_mode = false;
}

bool orvScene_api_file::begin_shader(const char* name, const char* type) {
  save_shader_state();
  if (name) {
    capturing = false;
    Statement line(*this);
    line.indented(level(), "#define shader ").name(name, 0).plain(" ").name(type, 0).plain(" {\n");
  } else {
    ShaderText* text = new (std::nothrow) ShaderText;
    if (text && !text_pool.push(text)) {
      delete text;
      text = nullptr;
    }
    // Without a text the shader's pieces are dropped rather than written
    // into the file at the wrong place.
    lose_unless(text != nullptr);
    current_text = text;
    capturing = true;
    lose_unless(indent_stack.push(indent));
    indent = 0;
    Statement(*this).name(type, 0).plain(" {\n");
  }
  ++indent;
  return true;
}

bool orvScene_api_file::begin_shader_id(const char* type, int id) {
  save_shader_state();
  capturing = false;
  write_indented("#define shader %d %s {\n", id, text_or_empty(type));
  ++indent;
  return true;
}

void orvScene_api_file::end_shader() {
  --indent;
  if (capturing) {
    write_indented("}");
    indent = indent_stack.pop();
    if (current_text) share_text(current_text);
  } else {
    write_indented("}\n");
  }
  block_mode = block_mode_stack.pop() != 0;
  text_stack.pop();  // the finished text stays current
  capturing = capture_stack.pop() != 0;
}

void orvScene_api_file::share_text(ShaderText* text) {
  // Distinct texts beyond this many keep their own bytes, so that a scene of
  // all different texts pays little for the table.
  constexpr size_t kSharedTexts = 4096;
  if (!text->buf || text->cap <= 0) return;
  const auto found = shared_texts.find(std::string_view(text->buf, static_cast<size_t>(text->len)));
  if (found != shared_texts.end()) {
    free(text->buf);
    text->buf = found->second;
    text->cap = 0;
    return;
  }
  text->shrink();  // the first of its bytes keeps them, without the spare room
  if (shared_texts.size() >= kSharedTexts) return;
  try {
    // The block is the writer's now.
    shared_texts.emplace(std::string_view(text->buf, static_cast<size_t>(text->len)), text->buf);
    text->cap = 0;
  } catch (const std::bad_alloc&) {
    // Without room in the table the text keeps its own bytes.
  }
}

ShaderText* orvScene_api_file::current_shader_text() { return current_text; }

void orvScene_api_file::push_shader_text() { lose_unless(text_stack.push(current_text)); }

void orvScene_api_file::pop_shader_text() { current_text = text_stack.pop(); }

bool orvScene_api_file::param(const char* name, int type, const void* value) {
  Statement line(*this);
  if (block_mode) {
    line.indented(level(), text_or_empty(name), " ");
  } else {
    line.name(name, level()).plain(" ");
  }
  // Two codes hand over the address of a pointer to the value.
  if (value && type == PARAM_STRING_PTR) {
    value = text_or_empty(*static_cast<const char* const*>(value));
  } else if (value && type == PARAM_SHADER_TEXT) {
    value = *static_cast<const ShaderText* const*>(value);
  }
  line.value(type, value).plain(block_mode ? "\n" : ",\n");
  return true;
}

bool orvScene_api_file::param_ref(const char* name, int id) {
  write_name(name, level());
  write_plain(" ! %d,\n", id);
  return true;
}

bool orvScene_api_file::param_text(const char* name, const ShaderText* text) {
  Statement(*this).name(name, level()).plain(" ! ").captured(text).indented(level(), ",\n");
  return true;
}

bool orvScene_api_file::begin_array(const char* name) {
  Statement line(*this);
  line.name(name, level()).plain(" [\n");
  ++indent;
  line.indented(level(), "");
  array_count = 0;
  array_words.count = 0;
  return true;
}

void orvScene_api_file::end_array() {
  Statement line(*this);
  // An array cut short is not written as if it were whole.
  if (binary && array_words.count > 0 && !array_words.failed) {
    line.chunk(array_kind, static_cast<uint32_t>(array_words.count), array_words.items,
               static_cast<size_t>(array_words.count) * sizeof(uint32_t));
  }
  array_words.count = 0;
  line.plain(" ],\n");
  --indent;
}

void orvScene_api_file::array_value(int type, const void* value) {
  if (binary && (type == PARAM_FLOAT3 || type == PARAM_FLOAT || type == PARAM_INT)) {
    if (!value) return;
    int words = type == PARAM_FLOAT3 ? 3 : 1;
    array_kind = type == PARAM_FLOAT3 ? 'c' : type == PARAM_FLOAT ? 'f' : 'i';
    for (int i = 0; i < words; ++i) {
      uint32_t word;
      memcpy(&word, static_cast<const char*>(value) + i * sizeof word, sizeof word);
      if (!array_words.push(word)) {
        lose_unless(false);
        return;
      }
    }
    return;
  }
  if (value && type == PARAM_STRING_PTR) {
    value = text_or_empty(*static_cast<const char* const*>(value));
  } else if (value && type == PARAM_SHADER_TEXT) {
    value = *static_cast<const ShaderText* const*>(value);
  }
  if (array_count > 0) {
    bool new_line = type == PARAM_FLOAT3 ? array_count % 2 == 0 : array_count % 6 == 0;
    if (new_line) {
      write_plain(",\n");
      write_indented("%s", "");
    } else {
      write_plain(", ");
    }
  }
  write_value(type, value);
  ++array_count;
}

int orvScene_api_file::reserved_3() { return 10; }

int orvScene_api_file::reserved_4() { return 10; }

int orvScene_api_file::reserved_5() { return 0; }

void orvScene_api_file::attribute(const char* name, const char* value) {
  Statement(*this)
      .indented(level(), "attribute ")
      .name(name, 0)
      .plain(" ")
      .name(value, 0)
      .plain("\n");
}

void orvScene_api_file::raw(const char* text) { write_indented("%s", text_or_empty(text)); }

void orvScene_api_file::set_mode(unsigned flags) {
  mode = flags;
  binary = (flags & 0x2) != 0;
}

void orvScene_api_file::version(int v) { write_indented("version %d\n\n", v == -1 ? 8 : v); }

void orvScene_api_file::reserved_6() {}

void orvScene_api_file::progress(const char* text, float fraction) {
  write_indented("progress ");
  write_name(text, 0);
  write_plain(" %.3f\n\n", static_cast<double>(fraction));
}

void orvScene_api_file::icon(const unsigned char* data, int length) {
  write_indented("icon ");
  write_blob(data, length);
  write_indented("\n");
}

void orvScene_api_file::named_blob(const char* key, const unsigned char* data, int length) {
  write_indented("%s ", text_or_empty(key));
  write_blob(data, length);
  write_indented("\n");
}

void orvScene_api_file::id(unsigned id) {
  TextPiece piece;
  write_indented("%s", piece.add("id ").add_integer(id).add('\n').c_str());
}

void orvScene_api_file::flags(unsigned flags) {
  TextPiece piece;
  write_indented("%s", piece.add("flags ").add_integer(flags).add('\n').c_str());
}

bool orvScene_api_file::reserved_7() { return false; }

bool orvScene_api_file::render() {
  write_indented("\nrender\n");
  return true;
}

void orvScene_api_file::print(const char* text) {
  write_indented("#print \"");
  write_indented("%s", text_or_empty(text));
  write_plain("\"\n");
}

void orvScene_api_file::error(const char* text) {
  write_indented("#error \"");
  write_indented("%s", text_or_empty(text));
  write_plain("\"\n");
}

bool orvScene_api_file::modify_camera(const char* name) {
  write_indented("#modify ");
  return begin_camera(name);
}
