#include "Requests.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>

#include "Cameras.h"
#include "LightFileFactory.h"
#include "LightNode.h"
#include "RepeatLinkFactory.h"
#include "Traversal.h"
#include "orvSceneapi_oo.h"
#include "platform.h"

namespace {

enum class Request { exportFile, render, update };

// Sizes of the text buffers the names and the path are converted into,
// terminator included.
constexpr std::size_t kModelNameBytes = 260;
constexpr std::size_t kExportPathBytes = 1024;

std::string what_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    // The runtime's own text ("std::bad_alloc") says nothing to a user.
    return "not enough memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// What the console shows when a Render or Update did not reach the renderer.
void print_failed() {
  std::fputs("Failed", stdout);
  std::fflush(stdout);
}

// Everything a request holds; the members go in reverse order, the front
// before its factory, and scene and updating are reset whatever happens.
// Stamps recorded for a scene that the renderer did not confirm go back to
// the host.
class RequestRun {
 public:
  RequestRun(CreoPlugin& plugin, Request kind) : plugin_(plugin), kind_(kind) {}
  ~RequestRun() {
    plugin_.scene = nullptr;
    front_.reset();
    if (fileFactory_) fileFactory_->discard();
    fileFactory_.reset();
    linkFactory_.reset();
    release_version_stamps(sentStamps_);
    if (kind_ == Request::update) plugin_.updating = false;
  }
  RequestRun(const RequestRun&) = delete;
  RequestRun& operator=(const RequestRun&) = delete;

  void run();

 private:
  bool live() const { return kind_ != Request::exportFile; }

  CreoPlugin& plugin_;
  Request kind_;
  SimprepActionMap simprepActions_;
  // What the renderer held before, for a new scene there: nothing.
  const VersionStampMap noStamps_;
  // The stamps of the geometry this request sends.
  VersionStampMap sentStamps_;
  std::unique_ptr<orv::LightFileFactory> fileFactory_;
  std::unique_ptr<orv::RepeatLinkFactory> linkFactory_;
  std::unique_ptr<orv::orvSceneapi_oo> front_;
};

void RequestRun::run() {
  if (kind_ == Request::render) plugin_.animationTracks.clear();
  if (plugin_.pluginSettings.promptForMechanism && !plugin_.show_animation_dialog()) return;
  if (kind_ == Request::exportFile && plugin_.pluginSettings.exportPath.empty()) return;
  if (kind_ == Request::update) plugin_.updating = true;

  ProMdl model = nullptr;
  if (ProMdlCurrentGet(&model) != PRO_TK_NO_ERROR || model == nullptr) return;
  ProName wideName = {0};
  ProMdlNameGet(model, wideName);
  wideName[PRO_NAME_SIZE - 1] = 0;
  ProMode mode = PRO_MODE_UNUSED;
  ProModeCurrentGet(&mode);
  std::string modelName;
  platform::wide_to_ansi(wideName, modelName, kModelNameBytes);

  plugin_.meterScale = meter_scale_of_model(&plugin_, model);

  VisitContext context;
  context.selected = false;
  if (kind_ == Request::update) {
    plugin_.picks = nullptr;
    plugin_.pickCount = 0;
    if (plugin_.pluginSettings.selectionMode == 1 && mode == PRO_MODE_ASSEMBLY) {
      ProSelection* picks = nullptr;
      int count = 0;
      // A failed pick leaves nothing picked, whatever the host left behind.
      if (ProSelect("prt_or_asm", -1, nullptr, nullptr, nullptr, nullptr, &picks, &count) ==
              PRO_TK_NO_ERROR &&
          picks != nullptr && count > 0) {
        plugin_.picks = picks;
        plugin_.pickCount = count;
      }
      for (int i = 0; i < plugin_.pickCount; ++i) {
        ProAsmcomppath path{};
        if (ProSelectionAsmcomppathGet(plugin_.picks[i], &path) == PRO_TK_NO_ERROR &&
            path.id_count == 0) {
          context.selected = true;
        }
      }
    }
  }

  context.simprepActions = &simprepActions_;
  if (mode == PRO_MODE_ASSEMBLY && !choose_simprep(&model, &context)) return;

  // The stamps say what the renderer holds; a scene file changes nothing
  // there, so Export neither empties nor records them.
  if (kind_ == Request::render) plugin_.clear_version_stamps();

  if (kind_ == Request::exportFile) {
    std::string path;
    if (!platform::wide_to_utf8(plugin_.pluginSettings.exportPath, path, kExportPathBytes)) {
      // A cut path would name another file.
      plugin_.exportFailure = "the path of the scene file is too long";
      return;
    }
    if (path != "-" && is_settings_file(plugin_.pluginSettings.exportPath)) {
      // The save that follows the Export would put the settings in its place.
      plugin_.exportFailure =
          "could not open file: \"" + path + "\": it is the plug-in's settings file";
      return;
    }
    fileFactory_ = std::make_unique<orv::LightFileFactory>(path);
    front_ = std::make_unique<orv::orvSceneapi_oo>(fileFactory_.get());
  } else {
    linkFactory_ = std::make_unique<orv::RepeatLinkFactory>();
    linkFactory_->set_model_name(kind_ == Request::update ? modelName : std::string());
    linkFactory_->set_prefer_model(kind_ == Request::update);
    linkFactory_->set_version_range(8, 9);
    // Of renderers that show the model alike, the one the stamps describe.
    if (kind_ == Request::update) linkFactory_->set_preferred_process(plugin_.stampsRenderer);
    front_ = std::make_unique<orv::orvSceneapi_oo>(linkFactory_.get());
  }
  plugin_.scene = front_.get();

  bool isNewScene = true;
  // Whether the renderer holds nothing that the stamps describe: it does not
  // show the model, or it is not the renderer they describe.
  bool newScene = true;
  std::optional<std::int64_t> renderer;
  if (live()) {
    isNewScene = !linkFactory_->model_found();
    renderer = linkFactory_->connected_process();
    newScene = isNewScene || !renderer || renderer != plugin_.stampsRenderer;
    context.versionStamps = newScene ? &noStamps_ : &plugin_.versionStamps;
    context.sentStamps = &sentStamps_;
  }

  if (front_->api() == nullptr) {
    if (kind_ == Request::render) print_failed();
    return;
  }

  {
    orv::DefaultRTModule options;
    options.set_import_mode(true);
    options.set_import_merge_groups(false);
    options.set_import_merge_objects(false);
    options.set_import_up_vector(plugin_.pluginSettings.upAxis);
    options.set_meter_scale(plugin_.meterScale);
    options.set_import_keep_original(true);
    if (kind_ == Request::exportFile) options.set_import_snap_to_ground(true);
    if (kind_ == Request::render) options.set_import_snap_to_ground(isNewScene);
    options.set_import_adjust_camera(isNewScene);
    options.set_import_adjust_environment(isNewScene);
    options.set_ext(false);
    front_->write_node(&options);

    front_->begin_group(modelName);
    if (live()) front_->api()->flags(0x8000);
    plugin_.export_top_model(&model, mode, &context, modelName);
    front_->end_group();
  }

  plugin_.scene = nullptr;
  front_.reset();
  if (linkFactory_) {
    // What was recorded counts only once the renderer confirms the scene.
    linkFactory_->close();
    if (!linkFactory_->delivered()) {
      print_failed();
      return;
    }
    plugin_.keep_sent_stamps(sentStamps_, newScene, renderer);
  }
  if (fileFactory_) {
    // Closed here, not by the destructor, so that a scene cut short by a
    // full disk is known, and never put in place of the file that was there.
    std::unique_ptr<orv::LightFileFactory> factory = std::move(fileFactory_);
    factory->close();
    plugin_.exportWritten = true;
  }
}

// Runs one request; nothing it raises reaches the host.
void run_request(CreoPlugin& plugin, Request kind) {
  if (kind == Request::exportFile) {
    plugin.exportFailure.clear();
    plugin.exportWritten = false;
  }
  try {
    RequestRun request(plugin, kind);
    request.run();
  } catch (...) {
    const std::string why = what_of(std::current_exception());
    if (kind == Request::exportFile) {
      plugin.exportFailure = why;
    } else {
      // Whatever reached the renderer, it lacks part of the scene.
      print_failed();
    }
  }
  plugin.scene = nullptr;
  if (kind == Request::update) plugin.updating = false;
}

}  // namespace

void CreoPlugin::export_to_file() { run_request(*this, Request::exportFile); }

void CreoPlugin::render_live() { run_request(*this, Request::render); }

void CreoPlugin::update_live() { run_request(*this, Request::update); }
