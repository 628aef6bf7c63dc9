/* A minimal plug-in library: registers one command whose action asks the
 * host for the current model. It leaves every toolkit call unresolved, so it
 * only loads into a program that exports them. */
#include "ProToolkit.h"

static ProCmdId probe_command = NULL;

static int probe_action(ProCmdId command, void* value, void* data) {
  (void)command;
  (void)value;
  (void)data;
  ProMdl model = NULL;
  ProName name;
  if (ProMdlCurrentGet(&model) != PRO_TK_NO_ERROR) return 1;
  if (ProMdlNameGet(model, name) != PRO_TK_NO_ERROR) return 2;
  return name[0] == L'P' ? 0 : 3;
}

static ProCmdAccessState probe_access(int mode) {
  (void)mode;
  return PRO_CMD_ACCESS_AVAILABLE;
}

int initialize_plugin(int argc, char* argv[], char* version, char* build, wchar_t* err_buff) {
  (void)argc;
  (void)argv;
  (void)version;
  (void)build;
  (void)err_buff;
  return ProCmdActionAdd("Probe", probe_action, 2, probe_access, PRO_B_TRUE, PRO_B_FALSE,
                         &probe_command);
}

void terminate_plugin(void) { probe_command = NULL; }
