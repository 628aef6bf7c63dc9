// The scene interface. Its table of virtual operations is a binary contract
// with the renderer's live-link library: never move, remove or retype a slot.
#ifndef ORV_SCENE_API_H
#define ORV_SCENE_API_H

// How orvScene_api::param and array_value read their untyped value pointer.
typedef int ParamType;

// Sparse type codes read by param and array_value. PARAM_ARRAY is a bit set on top of an element
// code, and its value is then a ParamArray. PARAM_STRING passes the characters themselves, while
// PARAM_STRING_PTR and PARAM_SHADER_TEXT pass the address of a pointer, which the file writer
// dereferences before writing.
enum {
  PARAM_FLOAT3 = 1,
  PARAM_FLOAT4 = 2,
  PARAM_FLOAT = 3,
  PARAM_DOUBLE = 4,
  PARAM_DOUBLE3 = 5,
  PARAM_INT = 6,
  PARAM_BOOL = 7,
  PARAM_MATRIX = 9,
  PARAM_STRING = 10,
  PARAM_STRING_PTR = 13,
  PARAM_FLOAT2 = 14,
  PARAM_FLOAT4_B = 15,
  PARAM_INT2 = 16,
  PARAM_INT3 = 17,
  PARAM_INT4 = 18,
  PARAM_INT_B = 23,
  PARAM_ARRAY = 0x8000,
  PARAM_SHADER_TEXT = 0x10000
};

// Value of an array-typed parameter; the caller keeps the elements alive
// until the call returns.
struct ParamArray {
  // Elements of the type left after PARAM_ARRAY is cleared from the code.
  const void* data;
  int count;
};

// 16 doubles, element 4 * row + column, row vectors, translation in 12..14.
typedef double Matrix4x4[16];

// Captured text of an anonymous shader; owned by the implementation that
// made it.
struct ShaderText;

// The number after each operation is its slot index. Only connect, disconnect and reserved_2 have
// bodies here, each returning false, so an implementation must override every other slot.
class orvScene_api {
 public:
  virtual ~orvScene_api() {}                                    // 0
  virtual void reserved_1() = 0;                                // 1
  virtual bool connect(const char* host, int port, int mode) {  // 2
    (void)host;
    (void)port;
    (void)mode;
    return false;
  }
  virtual bool disconnect() { return false; }                            // 3
  virtual bool reserved_2() { return false; }                            // 4
  // Each begin_ call pairs with its end_ call in nesting order. In the file writer, the end_ call
  // pops the indentation and the parameter form that the begin_ call pushed, so a missed or
  // swapped end leaves every later statement at the wrong level and in the wrong form.
  virtual bool begin_group(const char* name, bool instance) = 0;         // 5
  virtual void end_group() = 0;                                          // 6
  virtual bool begin_object(const char* name, bool instance) = 0;        // 7
  virtual void end_object() = 0;                                         // 8
  virtual bool begin_geometry(const char* type) = 0;                     // 9
  virtual void end_geometry() = 0;                                       // 10
  virtual bool begin_animation(const char* type, const char* name) = 0;  // 11
  virtual int end_animation() = 0;                                       // 12
  virtual bool begin_load(const char* module) = 0;                       // 13
  virtual void end_load() = 0;                                           // 14
  // The file writer opens options, camera and image only when no top-level block or object is
  // open, and returns false otherwise; begin_object marks one as open.
  virtual bool begin_options() = 0;                                      // 15
  virtual void end_options() = 0;                                        // 16
  virtual bool begin_camera(const char* name) = 0;                       // 17
  virtual void end_camera() = 0;                                         // 18
  virtual bool begin_image() = 0;                                        // 19
  virtual void end_image() = 0;                                          // 20
  virtual bool begin_output(const char* a, const char* b,
                            const char* c) = 0;     // 21
  virtual void end_output() = 0;                    // 22
  virtual bool begin_light(const char* name) = 0;   // 23
  virtual void end_light() = 0;                     // 24
  virtual bool begin_accel(const char* name) = 0;   // 25
  virtual void end_accel() = 0;                     // 26
  // Reads a Matrix4x4; the file writer skips a null matrix and writes each of the 16 numbers as
  // the float it converts to.
  virtual void transform(const double* m) = 0;      // 27
  virtual void set_transform(const double* m) = 0;  // 28
  virtual void scale(const double& x, const double& y,
                     const double& z) = 0;  // 29
  virtual void rotate(const double& x, const double& y,
                      const double& z) = 0;  // 30
  virtual void translate(const double& x, const double& y,
                         const double& z) = 0;                            // 31
  virtual bool begin_matrix(const char* name) = 0;                        // 32
  virtual void end_matrix() = 0;                                          // 33
  virtual bool begin_material(const char* name, bool instance) = 0;       // 34
  virtual bool material_ref(const char* name) = 0;                        // 35
  virtual void end_material() = 0;                                        // 36
  // kind 0 to 3 give surface, shadow, volume and reflection map; the file writer writes any other
  // kind as a surface, with a note.
  virtual void shader_text(int kind, const ShaderText* text) = 0;         // 37
  virtual void shader_ref(int kind, int id) = 0;                          // 38
  // With a null name the shader's statements are captured into a new ShaderText rather than
  // written out, and after end_shader that text is what current_shader_text returns.
  virtual bool begin_shader(const char* name, const char* type) = 0;      // 39
  virtual bool begin_shader_id(const char* type, int id) = 0;             // 40
  virtual void end_shader() = 0;                                          // 41
  virtual ShaderText* current_shader_text() = 0;                          // 42
  // Saves and restores current_shader_text, so a nested capture does not lose the outer text.
  virtual void push_shader_text() = 0;                                    // 43
  virtual void pop_shader_text() = 0;                                     // 44
  virtual bool param(const char* name, int type, const void* value) = 0;  // 45
  virtual bool param_ref(const char* name, int id) = 0;                   // 46
  virtual bool param_text(const char* name, const ShaderText* text) = 0;  // 47
  virtual bool begin_array(const char* name) = 0;                         // 48
  virtual void end_array() = 0;                                           // 49
  // In binary mode the file writer collects float3, float and int values as 32-bit words and
  // writes them as one chunk at end_array; other values are written as text, six per line (two for
  // float3).
  virtual void array_value(int type, const void* value) = 0;              // 50
  virtual int reserved_3() = 0;                                           // 51
  virtual int reserved_4() = 0;                                           // 52
  virtual int reserved_5() = 0;                                           // 53
  virtual void attribute(const char* name, const char* value) = 0;        // 54
  virtual void raw(const char* text) = 0;                                 // 55
  // In the file writer, bit 0x2 selects binary output and bit 0x400000 turns indentation off.
  virtual void set_mode(unsigned flags) = 0;                              // 56
  // The file writer writes 8 when v is -1.
  virtual void version(int v) = 0;                                        // 57
  virtual void reserved_6() = 0;                                          // 58
  virtual void progress(const char* text, float fraction) = 0;            // 59
  // Written as hex; a null pointer or a negative length gives an empty blob.
  virtual void icon(const unsigned char* data, int length) = 0;           // 60
  virtual void named_blob(const char* key, const unsigned char* data,
                          int length) = 0;   // 61
  virtual void id(unsigned id) = 0;          // 62
  virtual void flags(unsigned flags) = 0;    // 63
  virtual bool reserved_7() = 0;             // 64
  virtual bool render() = 0;                 // 65
  virtual void print(const char* text) = 0;  // 66
  virtual void error(const char* text) = 0;  // 67
};

#endif
