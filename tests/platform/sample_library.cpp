// A library for the load, look-up and free tests.
extern "C" int orv_sample_answer() { return 42; }
