// A library that loads but lacks the live-link entry point.
extern "C" __attribute__((visibility("default"))) int orv_not_the_entry_point() { return 0; }
