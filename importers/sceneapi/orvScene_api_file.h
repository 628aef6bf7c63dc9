// The scene-file writer: the implementation of orvScene_api that writes a
// scene file (text statements, nested blocks and binary array chunks).
#ifndef ORV_SCENE_API_FILE_H
#define ORV_SCENE_API_FILE_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>
#include <unordered_map>

#include "orvScene_api.h"

class TextPiece;

// Where the writer's storage comes from: its word buffers, stacks, captured
// texts and format buffers ask here for `bytes` bytes, given as malloc gives
// them (freed with free), or null. A seam for tests, which put in one that
// runs out for one use; everything else keeps the default.
struct WriterStorage {
  enum Use { words, stack, text, buffer };
  using Allocate = void* (*)(Use use, std::size_t bytes);
  static Allocate allocate;
};

// Captured text of an anonymous shader. Made and owned by the writer; a
// pointer to it stays valid until the writer is destroyed.
struct ShaderText {
  char* buf = nullptr;  // always NUL-terminated once something was appended
  int len = 0;          // bytes held, NUL not counted
  int cap = -1;         // capacity in bytes; 0: finished, its bytes shared (see share_text)
  int binary = 0;       // 1 once bytes were appended by count; then written by len
  // Set when the text could not grow (memory ran out, or it would pass
  // INT_MAX bytes): it holds what came before and takes nothing more.
  bool failed = false;

  ShaderText() = default;
  ~ShaderText();
  ShaderText(const ShaderText&) = delete;
  ShaderText& operator=(const ShaderText&) = delete;

  // The record itself is of the writer's storage as well.
  static void* operator new(std::size_t bytes);
  static void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;

  // n == 0 appends s up to its NUL and keeps `binary`; n > 0 appends n bytes
  // (which may hold NULs) and marks the text binary.
  void append(const char* s, int n);
  // Appends n bytes and marks the text binary only when asked to; false,
  // with the bytes dropped, once the text has failed.
  bool append_bytes(const char* s, int n, bool mark_binary);
  // Gives back the room grown ahead of need; a finished text is kept until
  // its writer goes, so the spare room would add up over a whole scene.
  void shrink();
};

// A growable stack of plain values (ints, bytes, pointers). Popping an empty
// stack leaves it empty and yields the first slot, which always holds a
// defined value (slots start value-initialised).
template <typename T>
class ValueStack {
 public:
  T* items = nullptr;
  int capacity = 0;
  int count = 0;
  // Set when storage could not be had; no storage is asked for again.
  bool failed = false;

  explicit ValueStack(int initial = 32) {
    items = take(initial);
    capacity = items ? initial : 0;
    failed = !items;
  }
  ~ValueStack() { std::free(items); }
  ValueStack(const ValueStack&) = delete;
  ValueStack& operator=(const ValueStack&) = delete;

  // False when the stack could not grow; the value is then not stored.
  bool push(T value) {
    if (count >= capacity - 1) {
      T* bigger = failed || capacity > (INT_MAX - 32) / 2 ? nullptr : take(2 * capacity + 32);
      if (!bigger) {
        failed = true;
        return false;
      }
      for (int i = 0; i < capacity; ++i) bigger[i] = items[i];
      std::free(items);
      items = bigger;
      capacity = 2 * capacity + 32;
    }
    items[count++] = value;
    return true;
  }

  T pop() {
    if (count != 0) return items[--count];
    return items ? items[0] : T();
  }

 private:
  static T* take(int n) {
    if (static_cast<std::size_t>(n) > SIZE_MAX / sizeof(T)) return nullptr;
    T* slots = static_cast<T*>(
        WriterStorage::allocate(WriterStorage::stack, sizeof(T) * static_cast<std::size_t>(n)));
    if (slots) {
      for (int i = 0; i < n; ++i) new (slots + i) T();
    }
    return slots;
  }
};

// 32-bit words of a binary array given element by element, collected until
// end_array writes them as one chunk.
class WordBuffer {
 public:
  uint32_t* items = nullptr;
  int count = 0;
  int capacity = 0;
  // Set when storage could not be had (memory ran out, or the count would
  // pass INT_MAX): words were dropped, and no storage is asked for again.
  bool failed = false;

  WordBuffer() = default;
  ~WordBuffer();
  WordBuffer(const WordBuffer&) = delete;
  WordBuffer& operator=(const WordBuffer&) = delete;

  // False, with the word dropped, once the buffer has failed.
  bool push(uint32_t word);
};

class orvScene_api_file : public orvScene_api {
 public:
  // `file` stays the caller's: the writer never flushes or closes it. The
  // numeric locale is "C" while any writer exists.
  orvScene_api_file(FILE* file, bool binary);
  ~orvScene_api_file() override;
  orvScene_api_file(const orvScene_api_file&) = delete;
  orvScene_api_file& operator=(const orvScene_api_file&) = delete;

  void reserved_1() override;
  bool connect(const char* host, int port, int mode) override;
  bool disconnect() override;
  bool reserved_2() override;
  bool begin_group(const char* name, bool instance) override;
  void end_group() override;
  bool begin_object(const char* name, bool instance) override;
  void end_object() override;
  bool begin_geometry(const char* type) override;
  void end_geometry() override;
  bool begin_animation(const char* type, const char* name) override;
  int end_animation() override;
  bool begin_load(const char* module) override;
  void end_load() override;
  bool begin_options() override;
  void end_options() override;
  bool begin_camera(const char* name) override;
  void end_camera() override;
  bool begin_image() override;
  void end_image() override;
  bool begin_output(const char* a, const char* b, const char* c) override;
  void end_output() override;
  bool begin_light(const char* name) override;
  void end_light() override;
  bool begin_accel(const char* name) override;
  void end_accel() override;
  void transform(const double* m) override;
  void set_transform(const double* m) override;
  void scale(const double& x, const double& y, const double& z) override;
  void rotate(const double& x, const double& y, const double& z) override;
  void translate(const double& x, const double& y, const double& z) override;
  bool begin_matrix(const char* name) override;
  void end_matrix() override;
  bool begin_material(const char* name, bool instance) override;
  bool material_ref(const char* name) override;
  void end_material() override;
  void shader_text(int kind, const ShaderText* text) override;
  void shader_ref(int kind, int id) override;
  bool begin_shader(const char* name, const char* type) override;
  bool begin_shader_id(const char* type, int id) override;
  void end_shader() override;
  ShaderText* current_shader_text() override;
  void push_shader_text() override;
  void pop_shader_text() override;
  bool param(const char* name, int type, const void* value) override;
  bool param_ref(const char* name, int id) override;
  bool param_text(const char* name, const ShaderText* text) override;
  bool begin_array(const char* name) override;
  void end_array() override;
  void array_value(int type, const void* value) override;
  int reserved_3() override;
  int reserved_4() override;
  int reserved_5() override;
  void attribute(const char* name, const char* value) override;
  void raw(const char* text) override;
  void set_mode(unsigned flags) override;
  void version(int v) override;
  void reserved_6() override;
  void progress(const char* text, float fraction) override;
  void icon(const unsigned char* data, int length) override;
  void named_blob(const char* key, const unsigned char* data, int length) override;
  void id(unsigned id) override;
  void flags(unsigned flags) override;
  bool reserved_7() override;
  bool render() override;
  void print(const char* text) override;
  void error(const char* text) override;

  // Slot 68: "#modify " followed by what begin_camera writes.
  virtual bool modify_camera(const char* name);

  // Why the scene is incomplete although the stream took every piece: a
  // part of it (an array given element by element, a captured text, the
  // state of a block) that memory could not hold. Null while nothing was
  // lost; a text that lives as long as the program. Whoever closes the
  // stream treats it as a failed write.
  const char* failure() const { return lost; }

 protected:
  // One formatted piece, with the indentation of `indent` before each line.
  void write_indented(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // One formatted piece without indentation.
  void write_plain(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A piece put together without formatting, written as write_plain would.
  void write_piece(const TextPiece& piece);
  void write_bytes(const void* data, int n);
  // Quoted form, or xX hex form when the text cannot stand between quotes.
  // `level` is the indentation of the quoted form.
  void write_name(const char* text, int level);
  void write_blob(const unsigned char* data, int n);
  void write_captured(const ShaderText* text);
  // The value text (or bracketed binary chunk) of one value or ParamArray.
  void write_value(int type, const void* value);
  void end_block();

 private:
  class Statement;

  void write_indented_at(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void vwrite_indented(int level, const char* format, va_list args);
  size_t format_piece(const char* format, va_list args, const char*& text);
  size_t format_piece_slow(const char* format, va_list args, const char*& text);
  void emit(const char* data, size_t n, bool counted);
  void write_hex(const char* prefix, const unsigned char* data, size_t n);
  void write_matrix_statement(const char* keyword, const double* m);
  void write_chunk(char kind, uint32_t values, const void* data, size_t bytes);
  void write_counted(const void* data, size_t bytes);
  // The text of a single value that is put together without the printf
  // family; false for the forms written otherwise.
  static bool compose_value(TextPiece& piece, int type, const void* value);
  // The kind letter of an array type sent as a binary chunk (0 for the
  // others), with the values per element and the bytes per value.
  static char chunk_kind(int type, size_t& per_element, size_t& width);
  static void chunk_header(char kind, uint32_t values, unsigned char header[8]);
  static size_t element_count(const ParamArray* array);
  // A finished text whose bytes equal an earlier one's takes those bytes and
  // gives back its own (else it gives back its spare room): each text stays
  // valid until the writer goes, and a scene's many material blocks mostly
  // capture the same few texts.
  void share_text(ShaderText* text);
  void write_array(int type, const ParamArray* array);
  bool begin_top_level(int kind, const char* name, bool named);
  void end_top_level(int kind);
  void enter_block(bool block_form);
  void end_restoring();
  int level() const;
  // Records the failure when a piece of the scene was not held.
  void lose_unless(bool held);
  void save_shader_state();

 protected:
  ValueStack<int> indent_stack;
  ValueStack<ShaderText*> text_pool;
  // Bytes of finished texts by content, owned here; at most kSharedTexts.
  std::unordered_map<std::string_view, char*> shared_texts;
  ValueStack<ShaderText*> text_stack;
  ValueStack<unsigned char> capture_stack;
  ValueStack<unsigned char> block_mode_stack;
  bool capturing = false;
  ShaderText* current_text = nullptr;
  FILE* file = nullptr;
  int indent = 0;
  int array_count = 0;
  bool block_mode = false;
  int top_level = 0;  // 0 none, 1 options, 2 camera, 3 image, 4 object
  bool binary = false;
  char array_kind = 0;
  WordBuffer array_words;
  const char* lost = nullptr;  // see failure()
  unsigned mode = 0x400001;    // 0x400000: indentation off; 0x2: binary arrays
  char* format_buffer = nullptr;
  char* line_buffer = nullptr;
};

#endif
