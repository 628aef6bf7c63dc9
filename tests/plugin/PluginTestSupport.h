// Fixture of the plug-in tests that write a scene: a host session, the
// plug-in object, and a scene front on a file in the test's own folder that
// is read back as a tree once written.
#ifndef TESTS_PLUGIN_PLUGIN_TEST_SUPPORT_H
#define TESTS_PLUGIN_PLUGIN_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CreoPlugin.h"
#include "HostSession.h"
#include "LightFileFactory.h"
#include "TempWorkDir.h"
#include "orvSceneapi_oo.h"
#include "scene_reader.h"

class PluginSceneTest : public TempWorkDir {
 protected:
  void SetUp() override {
    TempWorkDir::SetUp();
    plugin = obtain_plugin();
  }
  void TearDown() override {
    end_scene();
    delete thePlugin;
    thePlugin = nullptr;
    EXPECT_TRUE(session.unreleased().empty())
        << "host memory never released: " << testing::PrintToString(session.unreleased());
    TempWorkDir::TearDown();
  }

  // Opens scene.brv in the test's folder; plugin->scene is its front.
  void begin_scene() {
    factory_ = std::make_unique<orv::LightFileFactory>((dir_.path() / "scene.brv").string());
    front_ = std::make_unique<orv::orvSceneapi_oo>(factory_.get());
    plugin->scene = front_.get();
  }

  // Closes the scene and reads it back; the root of the tree.
  scenefile::Statement finish_scene() {
    end_scene();
    return scenefile::read_file((dir_.path() / "scene.brv").string());
  }

  host::HostSession session;
  CreoPlugin* plugin = nullptr;

 private:
  void end_scene() {
    if (plugin != nullptr && thePlugin == plugin) plugin->scene = nullptr;
    front_.reset();
    if (factory_) factory_->close();
    factory_.reset();
  }

  std::unique_ptr<orv::LightFileFactory> factory_;
  std::unique_ptr<orv::orvSceneapi_oo> front_;
};

#endif
