// Export to a scene file: the order of what is written, the import options,
// the component groups with their placements, which components send
// geometry, and what a failed write leaves behind.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "CreoPlugin.h"
#ifndef _WIN32
#include "FileSizeLimit.h"
#endif
#include "HostSession.h"
#include "RequestTestSupport.h"
#include "TempWorkDir.h"
#include "WriterStorageLimit.h"
#include "platform.h"
#include "scene_reader.h"

namespace {

using reqtest::Cart;
using reqtest::groups_named;
using reqtest::has_geometry;
using reqtest::Statement;
using reqtest::transform_of;

// Paths go to the plug-in as the host gives them: wide text.
std::wstring wide(const std::filesystem::path& path) {
  return platform::utf8_to_wide(path.u8string());
}

// A device: a path that names no regular file.
std::string path_of_device() {
#ifdef _WIN32
  return "NUL";
#else
  return "/dev/full";
#endif
}

class ExportRequest : public reqtest::PluginRequestTest {
 protected:
  // Exports to path and reads the file back.
  Statement export_to(const std::filesystem::path& path) {
    plugin->set_export_path(wide(path).c_str());
    plugin->export_to_file();
    EXPECT_EQ(plugin->exportFailure, "");
    EXPECT_EQ(plugin->scene, nullptr);
    EXPECT_FALSE(plugin->is_updating());
    return scenefile::read_file(path.u8string());
  }

  // Exports to path, leaving out what the failure said on standard error.
  void export_quietly(const std::filesystem::path& path) {
    testing::internal::CaptureStderr();
    plugin->set_export_path(wide(path).c_str());
    plugin->export_to_file();
    testing::internal::GetCapturedStderr();
  }

  std::filesystem::path scenePath() const { return dir_.path() / "scene.brv"; }

  std::vector<std::string> folder() const { return orvtest::folder_entries(dir_.path()); }
};

// The top-level statements in order: header comments, banner, version, the
// import options, then the model's group and nothing after it.
std::vector<std::string> top_level_kinds(const Statement& root) {
  std::vector<std::string> kinds;
  for (const Statement& s : root.children) {
    switch (s.kind) {
      case Statement::Kind::Comment:
        if (kinds.empty() || kinds.back() != "comment") kinds.push_back("comment");
        break;
      case Statement::Kind::Print:
        kinds.push_back("print");
        break;
      case Statement::Kind::Version:
        kinds.push_back("version");
        break;
      case Statement::Kind::Block:
        kinds.push_back(s.keyword + " " + s.name);
        break;
      default:
        kinds.push_back("other");
        break;
    }
  }
  return kinds;
}

TEST_F(ExportRequest, PartIsOptionsThenItsGroupWithCamerasAndOwnGeometry) {
  host::Model& part = session.addPart(L"BRACKET");
  part.addBox({0, 0, 0}, {5, 6, 7});
  part.lengthUnit = L"m";
  session.setCurrentModel(&part);
  plugin->pluginSettings.upAxis = 2;

  const Statement root = export_to(scenePath());
  EXPECT_EQ(top_level_kinds(root), (std::vector<std::string>{"comment", "print", "version",
                                                             "load orvrtopt.so", "group BRACKET"}));
  const Statement* options = reqtest::import_options(root);
  ASSERT_NE(options, nullptr);
  for (const char* name : {"import_mode", "import_keep_original", "import_snap_to_ground",
                           "import_adjust_camera", "import_adjust_environment"}) {
    EXPECT_TRUE(reqtest::option(*options, name)) << name;
  }
  for (const char* name : {"import_merge_groups", "import_merge_objects", "ext"}) {
    EXPECT_FALSE(reqtest::option(*options, name)) << name;
  }
  ASSERT_NE(options->param("import_up_vector"), nullptr);
  EXPECT_EQ(options->param("import_up_vector")->value.number(), 2);
  ASSERT_NE(options->param("meter_scale"), nullptr);
  EXPECT_EQ(options->param("meter_scale")->value.number(), plugin->meterScale);

  const Statement* model = root.child("group", "BRACKET");
  ASSERT_NE(model, nullptr);
  EXPECT_FALSE(model->flags().has_value()) << "a scene file's model group has no flags";
  // The cameras first, then the part's own geometry placed at the identity.
  const auto blocks = model->blocks();
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_TRUE(blocks.front()->is_block("camera"));
  const auto own = groups_named(*model, "BRACKET");
  ASSERT_EQ(own.size(), 1u);
  EXPECT_TRUE(has_geometry(*own[0]));
  reqtest::expect_matrix(transform_of(*own[0]), host::identity());
  EXPECT_TRUE(plugin->versionStamps.empty());
}

TEST_F(ExportRequest, AssemblyGroupsEveryComponentPlacedInItsParent) {
  Cart cart(session);
  session.user().chooseSimprep(L"LIGHT");
  const Statement root = export_to(scenePath());
  const Statement* model = root.child("group", "CART");
  ASSERT_NE(model, nullptr);
  EXPECT_FALSE(model->flags().has_value());

  // Cameras before every component.
  const auto blocks = model->blocks();
  ASSERT_FALSE(blocks.empty());
  EXPECT_TRUE(blocks.front()->is_block("camera"));
  bool seenGroup = false;
  for (const Statement* b : blocks) {
    if (b->is_block("group")) seenGroup = true;
    if (b->is_block("camera")) {
      EXPECT_FALSE(seenGroup) << "a camera after a component";
    }
  }

  // Placements relative to the parent group, as this test computes them.
  const auto wheels = groups_named(*model, "WHEEL");
  ASSERT_EQ(wheels.size(), 2u);
  reqtest::expect_matrix(transform_of(*wheels[0]), cart.wheel1Placement);
  reqtest::expect_matrix(transform_of(*wheels[1]), cart.wheel2Placement);
  const auto axles = groups_named(*model, "AXLE");
  ASSERT_EQ(axles.size(), 1u) << "an axle without own geometry has one group";
  EXPECT_EQ(axles[0]->flags(), 0x8000u);
  reqtest::expect_matrix(transform_of(*axles[0]), cart.axlePlacement);
  const host::Matrix boltInCart = host::multiply(cart.boltPlacement, cart.axlePlacement);
  const host::Matrix boltInAxle =
      host::multiply(boltInCart, host::rigid_inverse(cart.axlePlacement));
  const auto bolts = groups_named(*axles[0], "BOLT");
  ASSERT_EQ(bolts.size(), 1u);
  reqtest::expect_matrix(transform_of(*bolts[0]), boltInAxle);

  // Geometry: every visible included part; the excluded one keeps its group.
  EXPECT_TRUE(has_geometry(*wheels[0]) && has_geometry(*wheels[1]));
  EXPECT_TRUE(has_geometry(*bolts[0]));
  const auto excluded = groups_named(*model, "EXCLUDED");
  ASSERT_EQ(excluded.size(), 1u);
  EXPECT_FALSE(has_geometry(*excluded[0]));
  reqtest::expect_matrix(transform_of(*excluded[0]), host::translation(0, 0, 50));
  for (const char* gone : {"HIDDEN", "SUPPRESSED", "BLANKED"}) {
    EXPECT_EQ(root.find_group(gone), nullptr) << gone;
  }

  // A scene file goes to no renderer: it records no stamps.
  EXPECT_TRUE(plugin->versionStamps.empty());
  EXPECT_EQ(session.simprepSelections(), 1);
}

TEST_F(ExportRequest, MasterRepresentationIncludesEverything) {
  Cart cart(session);
  session.user().chooseSimprep(L"MASTER");
  const Statement root = export_to(scenePath());
  const auto excluded = groups_named(*root.child("group", "CART"), "EXCLUDED");
  ASSERT_EQ(excluded.size(), 1u);
  EXPECT_TRUE(has_geometry(*excluded[0]));
}

TEST_F(ExportRequest, NonAsciiPathReachesTheFileAsUtf8) {
  host::Model& part = session.addPart(L"P");
  part.addBox({0, 0, 0}, {1, 1, 1});
  session.setCurrentModel(&part);
  const std::filesystem::path path =
      dir_.path() / std::filesystem::u8path("Getriebe \xC3\xA4\xC3\xB6\xC3\xBC \xE6\x97\xA5.brv");
  const Statement root = export_to(path);
  EXPECT_NE(root.child("group", "P"), nullptr);
  EXPECT_EQ(folder(), (std::vector<std::string>{path.filename().u8string()}));
}

TEST_F(ExportRequest, EndsWithoutOutputWhenThereIsNothingToExport) {
  struct Case {
    const char* what;
    bool model;
    bool path;
    bool cancel;
  };
  const Case cases[] = {{"no current model", false, true, false},
                        {"no export path", true, false, false},
                        {"representation cancelled", true, true, true}};
  Cart cart(session);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session.setCurrentModel(c.model ? cart.cart : nullptr);
    if (c.cancel) session.user().cancelSimprep();
    plugin->set_export_path(c.path ? wide(scenePath()).c_str() : L"");
    plugin->export_to_file();
    EXPECT_EQ(plugin->exportFailure, "");
    EXPECT_TRUE(folder().empty());
    EXPECT_EQ(plugin->scene, nullptr);
  }
  EXPECT_EQ(session.simprepSelections(), 1);
}

// A scene that cannot be written whole (a full disk: a file size limit) is
// reported with the system's reason and never replaces the file that was at
// the path; a path that cannot be opened is reported with its reason too.
TEST_F(ExportRequest, FailedWriteIsReportedAndKeepsTheEarlierFile) {
  Cart cart(session);
#ifndef _WIN32
  session.user().chooseSimprep(L"MASTER");
  const std::string old = "the earlier scene";
  orvtest::write_file(scenePath(), old);
  {
    testing::internal::CaptureStderr();
    orvtest::FileSizeLimit fullDisk(64);
    plugin->set_export_path(wide(scenePath()).c_str());
    plugin->export_to_file();
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(plugin->exportFailure, std::string("could not close file: ") + std::strerror(EFBIG));
  EXPECT_EQ(orvtest::read_file(scenePath()), old);
  EXPECT_EQ(folder(), std::vector<std::string>{"scene.brv"});
  EXPECT_EQ(plugin->scene, nullptr);
#endif

  // The next export that succeeds clears the reason.
  session.user().chooseSimprep(L"MASTER");
  export_to(scenePath());
  EXPECT_EQ(plugin->exportFailure, "");

  const std::string missing = (dir_.path() / "no such folder" / "x.brv").string();
  const std::string device = path_of_device();
  const struct {
    std::string path;
    std::string failure;
  } cases[] = {
      {missing, "could not open file: \"" + missing + "\": " + std::strerror(ENOENT)},
      {dir_.path().string(),
       "could not open file: \"" + dir_.path().string() + "\": " + std::strerror(EISDIR)},
      // A path longer than its 1024-byte buffer would name another file if cut.
      {(dir_.path() / (std::string(1100, 'a') + ".brv")).string(),
       "the path of the scene file is too long"},
      {device, "could not open file: \"" + device + "\": not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    session.user().chooseSimprep(L"MASTER");
    export_quietly(c.path);
    EXPECT_EQ(plugin->exportFailure, c.failure);
    EXPECT_EQ(plugin->scene, nullptr);
    EXPECT_EQ(folder(), std::vector<std::string>{"scene.brv"});
  }
}

#ifndef _WIN32
// A FIFO at the path is refused before it is opened: the export ends at
// once, where writing into it would wait for a reader for ever.
TEST_F(ExportRequest, AFifoAtThePathIsRefusedWithoutBlocking) {
  Cart cart(session);
  session.user().chooseSimprep(L"MASTER");
  const std::filesystem::path fifo = dir_.path() / "scene.brv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  plugin->set_export_path(wide(fifo).c_str());
  auto exporting = std::async(std::launch::async, [this] {
    testing::internal::CaptureStderr();
    plugin->export_to_file();
    testing::internal::GetCapturedStderr();
  });
  const bool ended = exporting.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!ended) {
    // A writer stuck on the full pipe: a reader that drains it lets it end.
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    char sink[65536];
    while (exporting.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      if (read(fd, sink, sizeof sink) < 0) std::this_thread::yield();
    }
    close(fd);
  }
  exporting.get();
  EXPECT_TRUE(ended) << "the export blocked on the FIFO";
  EXPECT_EQ(plugin->exportFailure,
            "could not open file: \"" + fifo.string() + "\": not a regular file");
  EXPECT_EQ(folder(), std::vector<std::string>{"scene.brv"});
}

// A link at the path stays; the file it names gets the scene and keeps its
// permission bits, and keeps its earlier content when the disk is full. A
// file replaced directly keeps its permission bits too.
TEST_F(ExportRequest, ALinkStaysAndReplacedFilesKeepTheirPermissions) {
  Cart cart(session);
  const std::filesystem::path real = dir_.path() / "real.brv", link = dir_.path() / "link.brv";
  orvtest::write_file(real, "the earlier scene");
  ASSERT_EQ(chmod(real.c_str(), 0600), 0);
  ASSERT_EQ(symlink("real.brv", link.c_str()), 0);
  {
    session.user().chooseSimprep(L"MASTER");
    testing::internal::CaptureStderr();
    orvtest::FileSizeLimit fullDisk(64);
    plugin->set_export_path(wide(link).c_str());
    plugin->export_to_file();
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(plugin->exportFailure, std::string("could not close file: ") + std::strerror(EFBIG));
  EXPECT_EQ(orvtest::read_file(real), "the earlier scene");

  session.user().chooseSimprep(L"MASTER");
  const Statement root = export_to(link);
  EXPECT_NE(root.child("group", "CART"), nullptr);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(orvtest::read_file(real), orvtest::read_file(link));
  EXPECT_EQ(std::filesystem::status(real).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(folder(), (std::vector<std::string>{"link.brv", "real.brv"}));

  // A file replaced in its place keeps its permission bits as well.
  orvtest::write_file(scenePath(), "the earlier scene");
  ASSERT_EQ(chmod(scenePath().c_str(), 0640), 0);
  session.user().chooseSimprep(L"MASTER");
  export_to(scenePath());
  EXPECT_EQ(std::filesystem::status(scenePath()).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
}

#endif

// The plug-in's settings file is no scene file: the save after the Export
// would put the settings in the scene's place. It is refused before anything
// is written, by any path that leads to it, or to its name where it does not
// exist yet.
TEST_F(ExportRequest, ExportOntoTheSettingsFileIsRefused) {
  Cart cart(session);
  const std::string settings = settings_file_name();
  const std::string earlier = "<?xml version=\"1.0\" ?>\n<brelvin8_plugin_settings />\n";
  std::filesystem::create_directory(dir_.path() / "sub");
#ifndef _WIN32
  ASSERT_EQ(symlink(settings.c_str(), (dir_.path() / "link.brv").c_str()), 0);
#endif
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "settings file" : "no settings file yet");
    if (exists) {
      orvtest::write_file(dir_.path() / settings, earlier);
      std::filesystem::create_hard_link(dir_.path() / settings, dir_.path() / "hard.brv");
    }
    std::vector<std::string> paths = {settings, "./" + settings, "sub/../" + settings,
                                      (dir_.path() / settings).u8string()};
#ifdef _WIN32
    paths.push_back("BRELVIN8_Plugin_Settings.XML");
#else
    paths.push_back("link.brv");
#endif
    if (exists) paths.push_back("hard.brv");
    const std::vector<std::string> before = folder();
    for (const std::string& path : paths) {
      SCOPED_TRACE(path);
      session.user().chooseSimprep(L"MASTER");
      export_quietly(std::filesystem::u8path(path));
      EXPECT_EQ(plugin->exportFailure,
                "could not open file: \"" + path + "\": it is the plug-in's settings file");
      EXPECT_FALSE(plugin->exportWritten);
      EXPECT_EQ(folder(), before);
      if (exists) {
        EXPECT_EQ(orvtest::read_file(dir_.path() / settings), earlier);
      }
    }
    if (exists) {
      std::filesystem::remove(dir_.path() / settings);
      std::filesystem::remove(dir_.path() / "hard.brv");
    }
  }
  // A name that only begins like it is a scene file like any other.
  session.user().chooseSimprep(L"MASTER");
  export_to(dir_.path() / (settings + ".brv"));
}

// An array that memory cannot hold fails the export like a failed write: the
// reason is reported and the earlier file stays. Without such an array the
// same export goes through.
TEST_F(ExportRequest, AnArrayMemoryCannotHoldFailsTheExport) {
  Cart cart(session);
  const std::string old = "the earlier scene";
  orvtest::write_file(scenePath(), old);
  orvtest::WriterStorageLimit noMemory(WriterStorage::words, 0);
  session.user().chooseSimprep(L"MASTER");
  export_to(scenePath());
  EXPECT_EQ(noMemory.requests(), 0);

  orvtest::write_file(scenePath(), old);
  ProAsmcomppath wheel{};
  wheel.ids[0] = cart.wheel1Id;
  wheel.id_count = 1;
  plugin->animationTracks[wheel] = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
                                    {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1}};
  plugin->frameCount = 2;
  session.user().chooseSimprep(L"MASTER");
  export_quietly(scenePath());
  EXPECT_EQ(plugin->exportFailure, "a part of the scene could not be held in memory");
  EXPECT_EQ(orvtest::read_file(scenePath()), old);
  EXPECT_EQ(folder(), std::vector<std::string>{"scene.brv"});
  EXPECT_EQ(plugin->scene, nullptr);
  EXPECT_EQ(noMemory.requests(), 1);
}

// The stamps say what a renderer holds; a scene file changes nothing there,
// so Export leaves them as they are, an unreadable stamp included.
TEST_F(ExportRequest, LeavesTheVersionStampsAsTheyAre) {
  Cart cart(session);
  ProAsmcomppath wheel1{}, bolt{};
  ProAsmcomppathInit(cart.cart, &cart.wheel1Id, 1, &wheel1);
  const int boltIds[] = {cart.axleId, cart.boltId};
  ProAsmcomppathInit(cart.cart, boltIds, 2, &bolt);
  ProVerstamp wheelStamp = nullptr, boltStamp = nullptr;
  ASSERT_EQ(ProMdlVerstampGet(cart.wheel, &wheelStamp), PRO_TK_NO_ERROR);
  ASSERT_EQ(ProMdlVerstampGet(cart.bolt, &boltStamp), PRO_TK_NO_ERROR);
  store_version_stamp(plugin->versionStamps, wheel1, wheelStamp);
  store_version_stamp(plugin->versionStamps, bolt, boltStamp);
  cart.wheel->edit();
  cart.bolt->verstampFails = true;
  session.user().chooseSimprep(L"MASTER");
  export_to(scenePath());
  ASSERT_EQ(plugin->versionStamps.size(), 2u);
  EXPECT_EQ(plugin->versionStamps.at(wheel1), wheelStamp);
  EXPECT_EQ(plugin->versionStamps.at(bolt), boltStamp);
}

// The model's length unit reaches the renderer as the meter scale: model
// units per meter.
TEST_F(ExportRequest, MeterScaleFollowsTheModelUnit) {
  const struct {
    const wchar_t* unit;
    double scale;
  } cases[] = {{L"mm", 1000}, {L"ft", 3.28084}, {L"micron", 1e6}, {L"m", 1}};
  host::Model& part = session.addPart(L"P");
  part.addBox({0, 0, 0}, {1, 1, 1});
  session.setCurrentModel(&part);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.unit)));
    part.lengthUnit = c.unit;
    const Statement root = export_to(scenePath());
    const Statement* options = reqtest::import_options(root);
    ASSERT_NE(options, nullptr);
    const Statement* scale = options->param("meter_scale");
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->value.number(), c.scale);
  }
}

// Paths hold 25 ids: components nested deeper are left out, everything
// above them is written.
TEST_F(ExportRequest, NestingBeyondTwentyFiveLevelsIsLeftOut) {
  std::vector<host::Model*> levels;
  host::Model& leaf = session.addPart(L"LEAF");
  leaf.addBox({0, 0, 0}, {1, 1, 1});
  host::Model* inner = &leaf;
  for (int level = 27; level >= 0; --level) {
    host::Model& a = session.addAssembly(L"A" + std::to_wstring(level));
    a.addComponent(*inner, host::translation(1, 0, 0));
    inner = &a;
  }
  session.setCurrentModel(inner);
  const Statement root = export_to(scenePath());
  const Statement* group = root.child("group", "A0");
  ASSERT_NE(group, nullptr);
  int depth = 0;
  for (;;) {
    const auto children = group->blocks("group");
    if (children.empty()) break;
    group = children.front();
    ++depth;
  }
  EXPECT_EQ(depth, PRO_MAX_ASSEM_LEVEL);
  EXPECT_EQ(group->name, "A25");
  EXPECT_EQ(root.find_group("LEAF"), nullptr);
}

// A sub-assembly whose placement collapses cannot be inverted: its
// components are placed as in the top model.
TEST_F(ExportRequest, UninvertiblePlacementGivesTheChildrenTheirTopModelPlacement) {
  host::Model& part = session.addPart(L"PIN");
  part.addBox({0, 0, 0}, {1, 1, 1});
  host::Model& sub = session.addAssembly(L"SUB");
  const host::Matrix pin = reqtest::placed(2, 30, 1, 2, 3);
  sub.addComponent(part, pin);
  host::Model& top = session.addAssembly(L"TOP");
  host::Matrix collapsed{};
  collapsed[15] = 1;
  collapsed[13] = 4;
  top.addComponent(sub, collapsed);
  session.setCurrentModel(&top);
  const Statement root = export_to(scenePath());
  const Statement* subGroup = root.find_group("SUB");
  ASSERT_NE(subGroup, nullptr);
  const auto pins = groups_named(*subGroup, "PIN");
  ASSERT_EQ(pins.size(), 1u);
  reqtest::expect_matrix(transform_of(*pins[0]), host::multiply(pin, collapsed));
}

}  // namespace
