/* Client library of the plug-in: the entry points that the host calls when it
 * loads and unloads the plug-in library, handing over to the plug-in's own
 * start and stop functions. */
#include "ProToolkit.h"

#include <stddef.h>

#if defined(_WIN32)
#define CLIENT_EXPORT __declspec(dllexport)
#else
#define CLIENT_EXPORT __attribute__((visibility("default")))
#endif

CLIENT_EXPORT int user_initialize_plus(int argc, char* argv[], char* version, char* build,
                                       wchar_t* err_buff) {
  /* The host always passes an argument vector; refuse to start without one
   * rather than hand the plug-in a count that does not match. */
  if (argc < 0 || (argc > 0 && argv == NULL)) {
    return -1;
  }
  return initialize_plugin(argc, argv, version, build, err_buff);
}

CLIENT_EXPORT void user_terminate_plus(void) { terminate_plugin(); }
