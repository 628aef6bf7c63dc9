// System services that only POSIX has: symbolic links, FIFOs, devices,
// permission bits, owners, file size limits and the system calls strace
// shows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "BoundedCheck.h"
#include "FileSizeLimit.h"
#include "PlainUser.h"
#include "platform.h"
#include "small_disk.h"
#include "system_test.h"
#include "test_support.h"

namespace {

using system_test::replace_with;
using system_test::wide;
using test_support::TempDir;

TEST(Files, KindsOfLinksAndDevices) {
  TempDir dir;
  test_support::write_file(dir.file("f"), "x");
  ASSERT_EQ(symlink(dir.file("f").c_str(), dir.file("link").c_str()), 0);
  const struct {
    std::string path;
    platform::PathKind kind;
  } cases[] = {{dir.file("link"), platform::PathKind::other},
               {"/dev/null", platform::PathKind::other}};
  for (const auto& c : cases) {
    EXPECT_EQ(platform::path_kind(platform::utf8_to_wide(c.path)), c.kind) << c.path;
  }
}

// What lies at the target decides: a regular file or a missing one is
// written, a link leads to the file it names and stays a link, anything
// else is refused with the system's reason and never opened.
TEST(FileReplacement, FollowsLinksAndRefusesWhatIsNoRegularFile) {
  TempDir dir;
  const std::string d = dir.path().string();
  const std::string notRegular = "not a regular file";
  const struct {
    const char* name;
    std::function<void()> make;
    const char* target;
    const char* written;  // the file that holds the text afterwards, or null
    std::string reason;
  } cases[] = {
      {"regular", [&] { test_support::write_file(d + "/f", "old"); }, "f", "f", ""},
      {"missing", [] {}, "new", "new", ""},
      {"link",
       [&] {
         test_support::write_file(d + "/real", "old");
         ASSERT_EQ(symlink("real", (d + "/link").c_str()), 0);
       },
       "link", "real", ""},
      {"link to a link in a folder",
       [&] {
         ASSERT_EQ(mkdir((d + "/sub").c_str(), 0700), 0);
         test_support::write_file(d + "/sub/deep", "old");
         ASSERT_EQ(symlink((d + "/sub/deep").c_str(), (d + "/sub/hop").c_str()), 0);
         ASSERT_EQ(symlink("sub/hop", (d + "/chain").c_str()), 0);
       },
       "chain", "sub/deep", ""},
      {"dangling link", [&] { ASSERT_EQ(symlink("made", (d + "/dangling").c_str()), 0); },
       "dangling", "made", ""},
      {"folder", [&] { ASSERT_EQ(mkdir((d + "/folder").c_str(), 0700), 0); }, "folder", nullptr,
       std::strerror(EISDIR)},
      {"link to a folder", [&] { ASSERT_EQ(symlink("folder", (d + "/tofolder").c_str()), 0); },
       "tofolder", nullptr, std::strerror(EISDIR)},
      {"fifo", [&] { ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0); }, "fifo", nullptr,
       notRegular},
      {"device", [&] { ASSERT_EQ(symlink("/dev/null", (d + "/device").c_str()), 0); }, "device",
       nullptr, notRegular},
      {"loop of links",
       [&] {
         ASSERT_EQ(symlink("loop2", (d + "/loop1").c_str()), 0);
         ASSERT_EQ(symlink("loop1", (d + "/loop2").c_str()), 0);
       },
       "loop1", nullptr, std::strerror(ELOOP)},
      {"missing folder", [] {}, "none/x", nullptr, std::strerror(ENOENT)},
      {"file as folder", [] {}, "f/x", nullptr, std::strerror(ENOTDIR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    const std::vector<std::string> before = orvtest::folder_entries(d);
    std::string reason;
    EXPECT_EQ(replace_with(d + "/" + c.target, "new", &reason), c.written != nullptr);
    EXPECT_EQ(reason, c.reason);
    if (c.written != nullptr) {
      EXPECT_EQ(test_support::read_file(d + "/" + c.written), "new");
      struct stat link {};
      ASSERT_EQ(lstat((d + "/" + c.target).c_str(), &link), 0);
      // A link stays a link.
      EXPECT_EQ(S_ISLNK(link.st_mode), std::string(c.target) != c.written);
    } else {
      EXPECT_EQ(orvtest::folder_entries(d), before);
    }
  }
}

// What another user left in a shared sticky folder (as /tmp) is refused
// where the system protects it, as a shell's "> file" is, and nothing is
// written anywhere: a link, dangling (nothing is made where it leads) or not,
// and a file. The process's own link there is followed, and the file it
// names made.
TEST(FileReplacement, WhatTheSystemProtectsInASharedFolderIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may leave a file of another user";
  TempDir dir;
  const std::string shared = dir.file("shared"), hidden = dir.file("hidden");
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(mkdir(hidden.c_str(), 0700), 0);
  const std::string target = shared + "/x.brv", named = hidden + "/named.brv";
  const auto link = [&] { ASSERT_EQ(symlink(named.c_str(), target.c_str()), 0); };
  const auto file = [&] { test_support::write_file(target, "old"); };
  const auto named_file = [&] { test_support::write_file(named, "old"); };
  const struct {
    const char* name;
    const char* protection;
    std::vector<std::function<void()>> make;
    uid_t owner;
    bool written;
  } cases[] = {
      {"another user's dangling link", "protected_symlinks", {link}, orvtest::kNobody, false},
      {"another user's link to a file",
       "protected_symlinks",
       {named_file, link},
       orvtest::kNobody,
       false},
      {"another user's file", "protected_regular", {file}, orvtest::kNobody, false},
      {"the process's own dangling link", "protected_symlinks", {link}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& make : c.make) make();
    ASSERT_EQ(lchown(target.c_str(), c.owner, c.owner), 0);
    const std::vector<std::string> before = orvtest::folder_entries(hidden);
    std::string reason;
    bool done = false;
    {
      orvtest::SystemProtection protect(c.protection);
      if (!protect.on()) GTEST_SKIP() << protect.why();
      done = replace_with(target, "new", &reason);
    }
    EXPECT_EQ(done, c.written) << reason;
    EXPECT_EQ(orvtest::folder_entries(shared), std::vector<std::string>{"x.brv"});
    if (c.written) {
      EXPECT_EQ(test_support::read_file(named), "new");
    } else {
      EXPECT_EQ(reason, std::strerror(EACCES));
      EXPECT_EQ(orvtest::folder_entries(hidden), before);
      if (!before.empty()) {
        EXPECT_EQ(test_support::read_file(named), "old");
      }
    }
    unlink(target.c_str());
    unlink(named.c_str());
  }
}

// The file that a dangling link names is made when the replacement is
// opened (by the system, through the link); a replacement abandoned or
// failing leaves no file that was not there, and the link dangling.
TEST(FileReplacement, AFileMadeThroughADanglingLinkGoesWhenNotCommitted) {
  TempDir dir;
  const std::string link = dir.file("link.brv");
  ASSERT_EQ(symlink("made.brv", link.c_str()), 0);
  for (const bool commitFails : {false, true}) {
    SCOPED_TRACE(commitFails);
    platform::FileReplacement file;
    ASSERT_TRUE(file.open(wide(link)));
    EXPECT_TRUE(std::filesystem::exists(dir.file("made.brv")));
    std::fputs(std::string(100, 'x').c_str(), file.stream());
    if (commitFails) {
      orvtest::FileSizeLimit fullDisk(16);
      EXPECT_FALSE(file.commit());
    } else {
      file.abandon();
    }
    EXPECT_EQ(orvtest::folder_entries(dir.path()), std::vector<std::string>{"link.brv"});
    struct stat info {};
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
  }
}

// Links lead to the file they name, also where it does not exist yet; names
// differ in case.
TEST(Files, SameFileThroughLinks) {
  TempDir dir;
  const std::string d = dir.path().string();
  test_support::write_file(d + "/f.xml", "x");
  ASSERT_EQ(symlink("f.xml", (d + "/link").c_str()), 0);
  ASSERT_EQ(mkdir((d + "/sub").c_str(), 0700), 0);
  ASSERT_EQ(symlink("../missing.xml", (d + "/sub/dangling").c_str()), 0);
  ASSERT_EQ(symlink(d.c_str(), (d + "/here").c_str()), 0);
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"f.xml", "link", true},
      {"f.xml", "here/f.xml", true},
      {"missing.xml", "sub/dangling", true},
      {"missing.xml", "here/missing.xml", true},
      {"missing.xml", "MISSING.xml", false},
      {"f.xml", "F.xml", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(platform::same_file(wide(d + "/" + c.a), wide(d + "/" + c.b)), c.same);
  }
}

// A replaced file keeps its permission bits; a new one gets the usual.
TEST(FileReplacement, KeepsThePermissionBitsOfTheFileItReplaces) {
  TempDir dir;
  const std::string target = dir.file("f");
  for (const mode_t mode : {0600, 0640, 0755, 0604}) {
    SCOPED_TRACE(mode);
    test_support::write_file(target, "old");
    ASSERT_EQ(chmod(target.c_str(), mode), 0);
    ASSERT_TRUE(replace_with(target, "new"));
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
  }
  const mode_t mask = umask(022);
  ASSERT_TRUE(replace_with(dir.file("fresh"), "new"));
  umask(mask);
  struct stat info {};
  ASSERT_EQ(stat(dir.file("fresh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// Tags of the entries of an access control list as the system stores it.
enum AclTag : std::uint16_t {
  kUserObj = 0x01,
  kUser = 0x02,
  kGroupObj = 0x04,
  kMask = 0x10,
  kOther = 0x20,
};

struct AclEntry {
  AclTag tag;
  std::uint16_t permissions;
  std::uint32_t id = 0xFFFFFFFFu;  // only a named user has one
};

// An access control list in the form the system takes it as the attribute
// system.posix_acl_access (or _default): a version, then the entries in the
// order of their tags.
std::string access_control_list(const std::vector<AclEntry>& entries) {
  std::string bytes;
  const auto put = [&](const void* data, std::size_t size) {
    bytes.append(static_cast<const char*>(data), size);
  };
  const std::uint32_t version = 2;
  put(&version, sizeof version);
  for (const AclEntry& e : entries) {
    const std::uint16_t tag = e.tag;
    put(&tag, sizeof tag);
    put(&e.permissions, sizeof e.permissions);
    put(&e.id, sizeof e.id);
  }
  return bytes;
}

// Every extended attribute of a file, by name.
std::map<std::string, std::string> extended_attributes(const std::string& path) {
  std::map<std::string, std::string> attributes;
  char names[4096];
  const ssize_t size = listxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    char value[4096];
    const ssize_t got = getxattr(path.c_str(), names + at, value, sizeof value);
    attributes[names + at] = got >= 0 ? std::string(value, static_cast<std::size_t>(got)) : "?";
  }
  return attributes;
}

// A replaced file keeps its access control list and its extended
// attributes, and gets none from its folder: the user's grants stay, the
// group gains nothing through the list's mask, and a folder's default list
// reaches nobody who had no access.
TEST(FileReplacement, KeepsTheAccessControlListAndTheExtendedAttributes) {
  const std::string list = access_control_list(
      {{kUserObj, 6}, {kUser, 6, orvtest::kNobody}, {kGroupObj, 4}, {kMask, 6}, {kOther, 0}});
  const struct {
    const char* name;
    bool listed;  // the file has the list and an attribute of its own
    bool folderDefault;
  } cases[] = {
      {"a list and an attribute of the file's own", true, false},
      {"none where the folder gives new files a list", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string target = dir.file("scene.brv");
    test_support::write_file(target, "old");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    if (c.listed &&
        (setxattr(target.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0 ||
         setxattr(target.c_str(), "user.origin", "cad", 3, 0) != 0)) {
      GTEST_SKIP() << "no access control lists here: " << std::strerror(errno);
    }
    if (c.folderDefault && setxattr(dir.path().c_str(), "system.posix_acl_default", list.data(),
                                    list.size(), 0) != 0) {
      GTEST_SKIP() << "no access control lists here: " << std::strerror(errno);
    }
    struct stat before {};
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    const std::map<std::string, std::string> attributes = extended_attributes(target);
    EXPECT_EQ(attributes.size(), c.listed ? 2u : 0u);
    std::string reason;
    ASSERT_TRUE(replace_with(target, "new", &reason)) << reason;
    EXPECT_EQ(test_support::read_file(target), "new");
    EXPECT_EQ(extended_attributes(target), attributes);
    struct stat after {};
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  }
}

// A full disk, whether the stream found it while writing or at the commit:
// the commit fails with the system's reason, the target keeps its content
// and nothing is left beside it.
TEST(FileReplacement, AFailedWriteKeepsTheTargetAndTellsWhy) {
  TempDir dir;
  const std::string target = dir.file("scene.brv");
  for (const bool flushedBefore : {false, true}) {
    SCOPED_TRACE(flushedBefore);
    test_support::write_file(target, "the earlier content");
    platform::FileReplacement file;
    ASSERT_TRUE(file.open(wide(target)));
    {
      orvtest::FileSizeLimit fullDisk(16);
      std::fputs(std::string(100, 'x').c_str(), file.stream());
      if (flushedBefore) {
        std::fflush(file.stream());
        std::fputs("y", file.stream());
      }
      EXPECT_FALSE(file.commit());
    }
    EXPECT_EQ(file.reason(), std::strerror(EFBIG));
    EXPECT_EQ(test_support::read_file(target), "the earlier content");
    EXPECT_EQ(orvtest::folder_entries(dir.path().string()), std::vector<std::string>{"scene.brv"});
  }
}

// The data reaches the disk before the new file takes the target's place,
// and the rename reaches it after: the system calls of a replacement show the
// new file synced before it is renamed, and its folder synced after (watched
// with strace, where there is one).
TEST(FileReplacement, SyncsTheNewFileBeforeItTakesThePlaceAndTheFolderAfter) {
  if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  TempDir dir;
  const std::string target = dir.file("scene.brv"), log = dir.file("calls");
  test_support::write_file(target, "old");
  // Leak checking does not work under ptrace.
  const std::string command = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o " + log +
                              " -e trace=open,openat,fsync,fdatasync,rename,renameat,renameat2 " +
                              REPLACE_PROGRAM + " " + target + " new";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(test_support::read_file(target), "new");
  const std::string calls = test_support::read_file(log);
  // The descriptor of the new file, its sync, then its rename.
  std::smatch opened;
  const std::regex open(R"re(open(at)?\([^"]*"([^"]*)", O_RDWR\|O_CREAT\|O_EXCL[^)]*\) = (\d+))re");
  ASSERT_TRUE(std::regex_search(calls, opened, open)) << calls;
  const std::string written = opened[2], fd = opened[3];
  const std::size_t synced =
      calls.find("sync(" + fd + ")", static_cast<std::size_t>(opened.position(0)));
  const std::size_t renamed = calls.find(
      "\"" + written + "\"", static_cast<std::size_t>(opened.position(0) + opened.length(0)));
  ASSERT_NE(synced, std::string::npos) << calls;
  ASSERT_NE(renamed, std::string::npos) << calls;
  EXPECT_LT(synced, renamed) << calls;
  // Then the folder is opened and synced.
  std::smatch folder;
  const std::string rest = calls.substr(renamed);
  const std::regex open_folder("open(at)?\\([^\"]*\"" + dir.path().string() +
                               "/?\", O_RDONLY\\|[^)]*O_DIRECTORY[^)]*\\) = (\\d+)");
  ASSERT_TRUE(std::regex_search(rest, folder, open_folder)) << calls;
  EXPECT_NE(
      rest.find("fsync(" + folder[2].str() + ")", static_cast<std::size_t>(folder.position(0))),
      std::string::npos)
      << calls;
}

// A file system that cannot sync a folder (the sync fails, as strace makes
// it) has the file in place all the same: the replacement succeeds.
TEST(FileReplacement, AFolderThatCannotBeSyncedFailsNothing) {
  if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  TempDir dir;
  const std::string target = dir.file("scene.brv");
  test_support::write_file(target, "old");
  // The second sync is the folder's.
  const std::string command = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null " +
                              std::string("-e trace=fsync -e inject=fsync:error=EINVAL:when=2 ") +
                              REPLACE_PROGRAM + " " + target + " new";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(test_support::read_file(target), "new");
  EXPECT_EQ(orvtest::folder_entries(dir.path()), std::vector<std::string>{"scene.brv"});
}

// While it is written, the new content of an existing file is its owner's
// alone, whatever the target's permission bits will give it.
TEST(FileReplacement, TheNewContentIsTheOwnersAloneUntilItTakesThePlace) {
  TempDir dir;
  const std::string target = dir.file("scene.brv");
  test_support::write_file(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  platform::FileReplacement file;
  ASSERT_TRUE(file.open(wide(target)));
  for (const std::string& name : orvtest::folder_entries(dir.path())) {
    if (name == "scene.brv") continue;
    struct stat info {};
    ASSERT_EQ(stat(dir.file(name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
  }
  std::fputs("new", file.stream());
  ASSERT_TRUE(file.commit()) << file.reason();
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// Root keeps the owner, the group and every permission bit of another
// user's file, set-id bits included, which a change of owner clears.
TEST(FileReplacement, RootKeepsTheOwnerAndGroupOfTheFileItReplaces) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  TempDir dir;
  const std::string target = dir.file("scene.brv");
  for (const mode_t mode : {0640, 06750, 0604}) {
    SCOPED_TRACE(mode);
    test_support::write_file(target, "old");
    ASSERT_EQ(chown(target.c_str(), orvtest::kNobody, orvtest::kNobody), 0);
    ASSERT_EQ(chmod(target.c_str(), mode), 0);
    std::string reason;
    ASSERT_TRUE(replace_with(target, "new", &reason)) << reason;
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, orvtest::kNobody);
    EXPECT_EQ(info.st_gid, orvtest::kNobody);
    EXPECT_EQ(info.st_mode & 07777, mode);
    EXPECT_EQ(test_support::read_file(target), "new");
  }
}

// A file the user may not write (the user's own "> file" is refused) is
// refused before anything is written beside it, with the system's reason,
// also through a link; the file keeps what it held.
TEST(FileReplacementAsUser, RefusesAFileTheUserMayNotWrite) {
  orvtest::PlainUser user;
  if (user.skipped()) GTEST_SKIP() << user.why();
  if (!user.here()) return;
  const std::filesystem::path dir = user.folder() / "work";
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  const std::string target = (dir / "cart.brv").string();
  test_support::write_file(target, "the user's data");
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  ASSERT_EQ(symlink("cart.brv", (dir / "link.brv").c_str()), 0);
  const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC);
  if (fd >= 0) close(fd);
  ASSERT_LT(fd, 0) << "this user may write a file of mode 0444";
  const std::vector<std::string> before = orvtest::folder_entries(dir);
  for (const char* name : {"cart.brv", "link.brv"}) {
    SCOPED_TRACE(name);
    std::string reason;
    EXPECT_FALSE(replace_with((dir / name).string(), "new", &reason));
    EXPECT_EQ(reason, std::strerror(EACCES));
    EXPECT_EQ(test_support::read_file(target), "the user's data");
    EXPECT_EQ(orvtest::folder_entries(dir), before);
  }
}

// Where the owner cannot be kept, the group can be, when the user belongs to
// it; the owner is then the user, as the rename makes it.
TEST(FileReplacementAsUser, KeepsTheGroupWhereTheOwnerCannotBeKept) {
  constexpr gid_t shared = 4242;
  if (geteuid() != 0 && orvtest::child_folder().empty()) {
    GTEST_SKIP() << "only root may make a file of another user";
  }
  orvtest::PlainUser user(
      [](const std::filesystem::path& folder) {
        const std::string target = (folder / "shared.brv").string();
        test_support::write_file(target, "old");
        ASSERT_EQ(chown(target.c_str(), 0, shared), 0);
        ASSERT_EQ(chmod(target.c_str(), 0664), 0);
      },
      {shared});
  if (user.skipped()) GTEST_SKIP() << user.why();
  if (!user.here()) return;
  const std::string target = (user.folder() / "shared.brv").string();
  std::string reason;
  ASSERT_TRUE(replace_with(target, "new", &reason)) << reason;
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, geteuid());
  EXPECT_EQ(info.st_gid, shared);
  EXPECT_EQ(info.st_mode & 07777, 0664u);
  EXPECT_EQ(test_support::read_file(target), "new");
}

// A file the user may write in a folder where no file can be made beside
// it: the new content is written whole in the temporary folder, then copied
// into the file in place; where the temporary folder takes nothing either,
// the file is refused and keeps what it held.
TEST(FileReplacementAsUser, WritesInPlaceWhereTheFolderTakesNoNewFile) {
  orvtest::PlainUser user;
  if (user.skipped()) GTEST_SKIP() << user.why();
  if (!user.here()) return;
  const std::filesystem::path locked = user.folder() / "locked", temp = user.folder() / "temp";
  ASSERT_TRUE(std::filesystem::create_directory(locked));
  ASSERT_TRUE(std::filesystem::create_directory(temp));
  const std::string target = (locked / "scene.brv").string();
  test_support::write_file(target, "the earlier, longer content");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  struct stat before {};
  ASSERT_EQ(stat(target.c_str(), &before), 0);
  {
    orvtest::ScopedEnv tmp("TMPDIR", temp.string());
    std::string reason;
    EXPECT_TRUE(replace_with(target, "new", &reason)) << reason;
    EXPECT_EQ(test_support::read_file(target), "new");
    EXPECT_TRUE(orvtest::folder_entries(temp).empty());
    ASSERT_EQ(chmod(temp.c_str(), 0555), 0);
    EXPECT_FALSE(replace_with(target, "newer", &reason));
    EXPECT_EQ(reason, std::strerror(EACCES));
    EXPECT_EQ(test_support::read_file(target), "new");
  }
  struct stat after {};
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(orvtest::folder_entries(locked), std::vector<std::string>{"scene.brv"});
  // Left so that the folder can go.
  chmod(locked.c_str(), 0755);
  chmod(temp.c_str(), 0755);
}

// A sticky folder (as /tmp) holding another user's file that the user may
// write: it cannot be renamed over, so the new content is copied into it in
// place, and it stays the other user's.
TEST(FileReplacementAsUser, WritesInPlaceWhereAStickyFolderKeepsAnotherUsersFile) {
  if (geteuid() != 0 && orvtest::child_folder().empty()) {
    GTEST_SKIP() << "only root may make a file of another user";
  }
  orvtest::PlainUser user([](const std::filesystem::path& folder) {
    const std::filesystem::path sticky = folder / "sticky";
    ASSERT_TRUE(std::filesystem::create_directory(sticky));
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    const std::string target = (sticky / "shared.brv").string();
    test_support::write_file(target, "old");
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
  });
  if (user.skipped()) GTEST_SKIP() << user.why();
  if (!user.here()) return;
  const std::filesystem::path sticky = user.folder() / "sticky";
  const std::string target = (sticky / "shared.brv").string();
  std::string reason;
  ASSERT_TRUE(replace_with(target, "new", &reason)) << reason;
  EXPECT_EQ(test_support::read_file(target), "new");
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0666u);
  EXPECT_EQ(orvtest::folder_entries(sticky), std::vector<std::string>{"shared.brv"});
}

// Where the new file cannot be given an attribute of the target (one only
// the system may set, as a plain user), the new content is copied into the
// target in place, which keeps its inode and everything on it.
TEST(FileReplacementAsUser, WritesInPlaceWhereTheNewFileCannotBeGivenAnAttribute) {
  if (geteuid() != 0 && orvtest::child_folder().empty()) {
    GTEST_SKIP() << "only root may set an attribute a user may not";
  }
  orvtest::PlainUser user([](const std::filesystem::path& folder) {
    const std::string target = (folder / "labelled.brv").string();
    test_support::write_file(target, "the earlier, longer content");
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    // Left unset where the file system has no such attributes: see below.
    setxattr(target.c_str(), "security.orvtest", "kept", 4, 0);
  });
  if (user.skipped()) GTEST_SKIP() << user.why();
  if (!user.here()) return;
  const std::string target = (user.folder() / "labelled.brv").string();
  char label[16] = {};
  if (getxattr(target.c_str(), "security.orvtest", label, sizeof label) != 4) {
    GTEST_SKIP() << "no security attributes here";
  }
  struct stat before {};
  ASSERT_EQ(stat(target.c_str(), &before), 0);
  std::string reason;
  ASSERT_TRUE(replace_with(target, "new", &reason)) << reason;
  EXPECT_EQ(test_support::read_file(target), "new");
  struct stat after {};
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(extended_attributes(target),
            (std::map<std::string, std::string>{{"security.orvtest", "kept"}}));
  EXPECT_EQ(orvtest::folder_entries(user.folder()),
            (std::vector<std::string>{"child.err", "child.out", "labelled.brv"}));
}

// A file with a file system mounted on it (a bind mount) cannot be renamed
// over; the file is writable, so the new content goes into it in place.
TEST(FileReplacement, WritesInPlaceOverAFileWithAFileSystemMountedOnIt) {
  TempDir dir;
  const std::string target = dir.file("scene.brv"), source = dir.file("source.brv");
  test_support::write_file(target, "the file below");
  test_support::write_file(source, "the earlier content");
  std::string why;
  if (!system_test::mounts_of_our_own(why)) GTEST_SKIP() << why;
  ASSERT_EQ(mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);
  std::string reason;
  const bool done = replace_with(target, "new", &reason);
  const std::vector<std::string> entries = orvtest::folder_entries(dir.path());
  const std::string seen = test_support::read_file(target);
  umount2(target.c_str(), MNT_DETACH);
  EXPECT_TRUE(done) << reason;
  EXPECT_EQ(seen, "new");
  EXPECT_EQ(test_support::read_file(source), "new");
  EXPECT_EQ(test_support::read_file(target), "the file below");
  EXPECT_EQ(entries, (std::vector<std::string>{"scene.brv", "source.brv"}));
}

// A copy in place that fails part-way (here at a file size limit) leaves the
// target with a part of the new content, so the complete file stays beside
// it and the reason names it.
TEST(FileReplacement, ACopyInPlaceThatFailsKeepsTheCompleteFile) {
  TempDir dir;
  const std::string target = dir.file("a.brv");
  test_support::write_file(target, "old");
  ASSERT_EQ(link(target.c_str(), dir.file("b.brv").c_str()), 0);
  platform::FileReplacement file;
  ASSERT_TRUE(file.open(wide(target)));
  const std::string content(100, 'x');
  std::fputs(content.c_str(), file.stream());
  ASSERT_EQ(std::fflush(file.stream()), 0);
  {
    orvtest::FileSizeLimit fullDisk(16);
    EXPECT_FALSE(file.commit());
  }
  const std::string prefix = std::string(std::strerror(EFBIG)) +
                             "; the file is written only in part, the complete file is kept as \"";
  ASSERT_EQ(file.reason().compare(0, prefix.size(), prefix), 0) << file.reason();
  const std::string kept =
      file.reason().substr(prefix.size(), file.reason().size() - prefix.size() - 1);
  EXPECT_EQ(std::filesystem::path(kept).parent_path(), dir.path());
  EXPECT_EQ(test_support::read_file(kept), content);
  EXPECT_EQ(test_support::read_file(dir.file("b.brv")), std::string(16, 'x'));
}

// Only a regular file is opened for reading: a FIFO without writer and a
// device that never ends are refused at once.
TEST(Files, OpenRegularFileOpensNoFifoOrDevice) {
  TempDir dir;
  const std::string d = dir.path().string();
  test_support::write_file(d + "/f", "frames");
  ASSERT_EQ(symlink("f", (d + "/link").c_str()), 0);
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (d + "/zero").c_str()), 0);
  for (const char* name : {"f", "link"}) {
    std::FILE* file = platform::open_regular_file(wide(d + "/" + name));
    ASSERT_NE(file, nullptr) << name;
    char text[16] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, file), 6u);
    EXPECT_STREQ(text, "frames");
    std::fclose(file);
  }
  for (const std::string& path : {d + "/fifo", d + "/zero", d, d + "/missing", std::string()}) {
    EXPECT_EQ(platform::open_regular_file(wide(path)), nullptr) << path;
  }
}

// Files opened by mode never wait on what they find: a FIFO (whether some
// process reads it or not) and a folder are refused at once; a regular file,
// a link to one and a device open as the mode says.
TEST(Files, OpenFileWaitsOnNothing) {
  TempDir dir;
  const std::string d = dir.path().string();
  test_support::write_file(d + "/f", "old");
  ASSERT_EQ(symlink("f", (d + "/link").c_str()), 0);
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
  EXPECT_TRUE(orvtest::holds_within(std::chrono::seconds(10), [&] {
    bool held = true;
    for (const char* mode : {"a", "w", "r", "rb", "a+"}) {
      errno = 0;
      held = held && platform::open_file(wide(d + "/fifo"), mode) == nullptr && errno == ENXIO;
    }
    // A reader at the other end: writing would still wait once it stops reading.
    const int reader = open((d + "/fifo").c_str(), O_RDONLY | O_NONBLOCK);
    held = held && reader >= 0 && platform::open_file(wide(d + "/fifo"), "a") == nullptr;
    errno = 0;
    held = held && platform::open_file(wide(d), "r") == nullptr && errno == EISDIR;
    return held;
  }));
  std::FILE* appended = platform::open_file(wide(d + "/link"), "a");
  ASSERT_NE(appended, nullptr);
  EXPECT_EQ(std::fputs("+new", appended), 1);
  std::fclose(appended);
  EXPECT_EQ(test_support::read_file(d + "/f"), "old+new");
  std::FILE* written = platform::open_file(wide(d + "/made"), "w");
  ASSERT_NE(written, nullptr);
  std::fclose(written);
  EXPECT_TRUE(std::filesystem::is_regular_file(d + "/made"));
  std::FILE* device = platform::open_file(L"/dev/null", "a");
  EXPECT_NE(device, nullptr);
  if (device != nullptr) std::fclose(device);
  EXPECT_EQ(platform::open_file(wide(d + "/f"), "q"), nullptr);
}

}  // namespace
