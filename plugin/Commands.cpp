#include "Commands.h"

int initialize_plugin(int, char**, char*, char*, wchar_t*) {
  obtain_plugin()->register_commands();
  return 0;
}

void terminate_plugin() {
  delete thePlugin;
  thePlugin = nullptr;
}

void CreoPlugin::register_commands() {}
