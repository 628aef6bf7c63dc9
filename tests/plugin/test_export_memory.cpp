// Export when memory runs out, through the Export command: the
// "ExportFinished" dialog says that the export failed and why, in words a
// user can read, and the file that was there stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "AllocationFailure.h"
#include "Commands.h"
#include "UiTestSupport.h"
#include "WriterStorageLimit.h"

// The host's surface visit, stepped into by the tests (the program links
// with --wrap=ProSolidSurfaceVisit): when failFirstSurface is set, the first
// allocation in the plug-in's action for the next surface visited fails.
extern "C" {
ProError __real_ProSolidSurfaceVisit(ProSolid solid, ProSurfaceVisitAction action,
                                     ProSurfaceFilterAction filter, ProAppData data);
ProError __wrap_ProSolidSurfaceVisit(ProSolid solid, ProSurfaceVisitAction action,
                                     ProSurfaceFilterAction filter, ProAppData data);
}

namespace {

bool failFirstSurface = false;
bool surfaceFailed = false;
ProSurfaceVisitAction steppedAction = nullptr;

ProError failing_surface_action(ProSurface surface, ProError status, ProAppData data) {
  if (!failFirstSurface) return steppedAction(surface, status, data);
  failFirstSurface = false;
  const orvtest::AllocationFailure failing(0);
  const ProError result = steppedAction(surface, status, data);
  surfaceFailed = failing.fired();
  return result;
}

}  // namespace

ProError __wrap_ProSolidSurfaceVisit(ProSolid solid, ProSurfaceVisitAction action,
                                     ProSurfaceFilterAction filter, ProAppData data) {
  if (!failFirstSurface) return __real_ProSolidSurfaceVisit(solid, action, filter, data);
  steppedAction = action;
  return __real_ProSolidSurfaceVisit(solid, failing_surface_action, filter, data);
}

namespace {

class ExportMemoryTest : public UiTest {
 protected:
  // Runs the Export command to path; the label of its "ExportFinished" dialog.
  std::wstring export_command(const std::filesystem::path& path) {
    const std::string chosen = path.string();
    user().answerFile(std::wstring(chosen.begin(), chosen.end()));
    user().press("ExportFinished", "ExportOk");
    testing::internal::CaptureStderr();
    on_export_command(0, nullptr, nullptr);
    testing::internal::GetCapturedStderr();
    const host::UIComponent* label = closed_dialog("ExportFinished").find("ExportFinishedLabel");
    return label != nullptr ? label->text : L"";
  }
};

TEST_F(ExportMemoryTest, RunningOutOfMemoryFailsTheExportInPlainWords) {
  const struct {
    bool inHostVisit;  // else the scene writer cannot have its format buffers
    const wchar_t* reason;
  } cases[] = {
      // Raised in the host's visit, raised again once the host returned.
      {true, L"not enough memory"},
      {false, L"a part of the scene could not be held in memory"},
  };
  const std::filesystem::path scene = dir_.path() / "scene.brv";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inHostVisit ? "host visit" : "scene writer");
    write_file(scene.string(), "the earlier scene");
    std::wstring shown;
    if (c.inHostVisit) {
      surfaceFailed = false;
      failFirstSurface = true;
      shown = export_command(scene);
      EXPECT_FALSE(failFirstSurface) << "no surface was visited";
      failFirstSurface = false;
      EXPECT_TRUE(surfaceFailed);
    } else {
      const orvtest::WriterStorageLimit noBuffers(WriterStorage::buffer, 0);
      shown = export_command(scene);
      EXPECT_GT(noBuffers.requests(), 0);
    }
    EXPECT_EQ(shown, text("brelvinPluginExportFailedLabel") + L" " + c.reason);
    EXPECT_EQ(read_file(scene.string()), "the earlier scene");
    EXPECT_EQ(thePlugin->scene, nullptr);
    // Nothing is left over: the next Export is whole.
    EXPECT_EQ(export_command(scene), text("brelvinPluginExportFinishedLabel"));
    EXPECT_NE(read_file(scene.string()), "the earlier scene");
  }
}

}  // namespace
