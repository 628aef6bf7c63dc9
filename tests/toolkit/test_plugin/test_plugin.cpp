// A small plug-in for exercising the host program: three commands registered
// through the toolkit calls, one of them never available.
#include <cstdio>
#include <cwchar>

#include "ProToolkit.h"

namespace {

ProCmdAccessState available(int) { return PRO_CMD_ACCESS_AVAILABLE; }
ProCmdAccessState unavailable(int) { return PRO_CMD_ACCESS_UNAVAILABLE; }

int on_hello(ProCmdId, void*, void*) {
  std::printf("hello from the test plug-in\n");
  std::fflush(stdout);
  return 0;
}

void close_done(char* dialog, char*, ProAppData) { ProUIDialogExit(dialog, 0); }

// Asks for a file name, writes a line into that file and reports it in a
// dialog.
int on_save(ProCmdId, void*, void*) {
  ProPath path;
  if (ProFileSave(L"Save test", L"*.txt", nullptr, nullptr, L"", L"note.txt", path) !=
      PRO_TK_NO_ERROR) {
    return 0;
  }
  char narrow[PRO_PATH_SIZE];
  ProWstringToString(narrow, path, PRO_PATH_SIZE);
  if (std::FILE* file = std::fopen(narrow, "wb")) {
    std::fputs("saved by the test plug-in\n", file);
    std::fclose(file);
  }
  ProUIGridopts grid{};
  grid.horz_cells = 1;
  grid.vert_cells = 1;
  ProUIDialogCreate("TestDone", nullptr);
  ProUIDialogLabelAdd("TestDone", "Label", &grid);
  ProUILabelTextSet("TestDone", "Label", L"Saved");
  grid.row = 1;
  ProUIDialogLayoutAdd("TestDone", "Buttons", &grid);
  ProUILayoutPushbuttonAdd("TestDone", "Buttons", "Ok", &grid);
  ProUIPushbuttonTextSet("TestDone", "Ok", L"OK");
  ProUIPushbuttonActivateActionSet("TestDone", "Ok", close_done, nullptr);
  int status = -1;
  ProUIDialogActivate("TestDone", &status);
  ProUIDialogDestroy("TestDone");
  return 0;
}

int on_off(ProCmdId, void*, void*) { return 0; }

}  // namespace

extern "C" int initialize_plugin(int, char**, char*, char*, wchar_t* err_buff) {
#ifdef TEST_PLUGIN_REFUSES_START
  // Built a second time as a plug-in that refuses to start.
  std::wcsncpy(err_buff, L"the test plug-in refuses to start", PRO_LINE_SIZE - 1);
  err_buff[PRO_LINE_SIZE - 1] = L'\0';
  return 1;
#else
  (void)err_buff;
#endif
  ProCmdId id = nullptr;
  ProCmdActionAdd("TP_Hello", on_hello, 2, available, PRO_B_TRUE, PRO_B_FALSE, &id);
  ProCmdIconSet(id, "hello.png");
  ProCmdActionAdd("TP_Save", on_save, 2, available, PRO_B_TRUE, PRO_B_FALSE, &id);
  ProCmdActionAdd("TP_Off", on_off, 2, unavailable, PRO_B_TRUE, PRO_B_FALSE, &id);
  std::printf("test plug-in started\n");
  std::fflush(stdout);
  return 0;
}

extern "C" void terminate_plugin(void) {
  std::printf("test plug-in stopped\n");
  std::fflush(stdout);
}
