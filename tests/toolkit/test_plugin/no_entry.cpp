// A shared library that is no plug-in: it exports no start-up entry point.
extern "C" int not_a_plugin_entry(void) { return 0; }
