// A library that loads but lacks the live-link entry point.
#ifdef _WIN32
#define ORV_TEST_EXPORT __declspec(dllexport)
#else
#define ORV_TEST_EXPORT __attribute__((visibility("default")))
#endif
extern "C" ORV_TEST_EXPORT int orv_not_the_entry_point() { return 0; }
