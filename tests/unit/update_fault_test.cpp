// Faults on the real file system: removed files, unsafe or swapped folders, planted symbolic
// links, a full disk, and a fault inside the session lock.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>

#include "update_test_support.h"

namespace zelvo::testing {
namespace {

using UpdateFault = UpdateFixture;

constexpr uid_t kNobody = 65534;

TEST_F(UpdateFault, FileRemovedBetweenChunks) {
  auto path = zelvo_update_begin(slot_, "setup.deb", 0);
  ASSERT_TRUE(path.ok());
  ASSERT_TRUE(zelvo_update_chunk(*app_, slot_, "QUJD").ok());
  fs::remove(path.value());
  auto r = zelvo_update_chunk(*app_, slot_, "QUJD");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(received(), 3u);
  EXPECT_EQ(app_->events().size(), 1u);
  EXPECT_FALSE(fs::exists(path.value())) << "a chunk must not create the file again";
}

TEST_F(UpdateFault, ExistingFolderIsUsedOnlyWhenSafe) {
  const std::string dir = folder().string();
  struct Case {
    const char* what;
    bool needs_root;
    std::function<void()> plant;
    std::string error;
  };
  const fs::path elsewhere = root_ / "elsewhere";
  const Case cases[] = {
      {"symbolic link to a private folder", false,
       [&] {
         fs::create_directories(elsewhere);
         fs::permissions(elsewhere, fs::perms(0700));
         fs::create_directory_symlink(elsewhere, folder());
       },
       "update folder is not safe: " + dir + " is a symbolic link"},
      {"dangling symbolic link", false, [&] { fs::create_directory_symlink(elsewhere / "none", folder()); },
       "update folder is not safe: " + dir + " is a symbolic link"},
      {"plain file", false, [&] { write_file(folder(), "x"); },
       "update folder is not safe: " + dir + " is not a directory"},
      {"writable by others", false,
       [&] {
         fs::create_directory(folder());
         fs::permissions(folder(), fs::perms(0777));
       },
       "update folder is not safe: " + dir + " is writable by group or others"},
      {"writable by group", false,
       [&] {
         fs::create_directory(folder());
         fs::permissions(folder(), fs::perms(0770));
       },
       "update folder is not safe: " + dir + " is writable by group or others"},
      {"owned by another user", true,
       [&] {
         fs::create_directory(folder());
         fs::permissions(folder(), fs::perms(0700));
         ASSERT_EQ(::chown(folder().c_str(), kNobody, kNobody), 0);
       },
       "update folder is not safe: " + dir + " belongs to another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) {
      std::printf("[  SKIPPED ] %s: needs root to chown\n", c.what);
      continue;
    }
    std::error_code ec;
    fs::remove_all(tmp_, ec);
    fs::remove_all(elsewhere, ec);
    fs::create_directories(tmp_);
    c.plant();
    auto r = zelvo_update_begin(slot_, "setup.deb", 0);
    ASSERT_FALSE(r.ok()) << "accepted: " << r.value();
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(fs::exists(folder() / "setup.deb"));
    EXPECT_FALSE(fs::exists(elsewhere / "setup.deb"));
    EXPECT_EQ(received(), ~std::uint64_t{0}) << "no session may be opened";
  }
}

TEST_F(UpdateFault, FolderSwappedForSymlinkBetweenCommands) {
  auto path = zelvo_update_begin(slot_, "Tool.AppImage", 0);
  ASSERT_TRUE(path.ok());
  ASSERT_TRUE(zelvo_update_chunk(*app_, slot_, "QUJD").ok());
  // Same content behind the link: only the link itself can be the reason for refusing.
  const fs::path moved = tmp_ / "moved";
  fs::rename(folder(), moved);
  fs::create_directory_symlink(moved, folder());
  const std::string refusal = "update folder is not safe: " + folder().string() + " is a symbolic link";

  auto chunk = zelvo_update_chunk(*app_, slot_, "REVG");
  ASSERT_FALSE(chunk.ok());
  EXPECT_EQ(chunk.error(), refusal);
  EXPECT_EQ(received(), 3u);
  EXPECT_EQ(app_->events().size(), 1u);
  EXPECT_EQ(read_file(moved / "Tool.AppImage"), "ABC");

  auto install = zelvo_update_install(app_, slot_);
  ASSERT_FALSE(install.ok());
  EXPECT_EQ(install.error(), refusal);
  EXPECT_EQ(static_cast<int>(fs::status(moved / "Tool.AppImage").permissions()) & 0111, 0);
  EXPECT_FALSE(app_->wait_for_exits(1, std::chrono::milliseconds(0)));
}

TEST_F(UpdateFault, InstallerFileReplacedBySymlink) {
  auto path = zelvo_update_begin(slot_, "Tool.AppImage", 0);
  ASSERT_TRUE(path.ok());
  const fs::path victim = root_ / "victim";
  write_file(victim, "precious");
  fs::permissions(victim, fs::perms(0600));
  fs::remove(path.value());
  fs::create_symlink(victim, path.value());
  const std::string refusal = "installer file is not safe: " + path.value() + " is a symbolic link";

  EXPECT_EQ(zelvo_update_chunk(*app_, slot_, "REVG").error(), refusal);
  EXPECT_EQ(zelvo_update_install(app_, slot_).error(), refusal);
  EXPECT_EQ(zelvo_update_begin(slot_, "Tool.AppImage", 0).error(), refusal) << "begin must not truncate through it";
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(static_cast<int>(fs::status(victim).permissions()), 0600);
  EXPECT_TRUE(app_->events().empty());
}

// A second name for a file outside the folder: begin would empty it, chunks would append to
// it and install would make it executable and start it.
TEST_F(UpdateFault, HardLinkInPlaceOfInstallerIsRefused) {
  auto path = zelvo_update_begin(slot_, "Tool.AppImage", 0);
  ASSERT_TRUE(path.ok());
  const fs::path victim = root_ / "victim";
  write_file(victim, "123456789");
  fs::permissions(victim, fs::perms(0600));
  fs::remove(path.value());
  fs::create_hard_link(victim, path.value());
  const std::string refusal = "installer file is not safe: " + path.value() + " has more than one link";

  EXPECT_EQ(zelvo_update_chunk(*app_, slot_, "REVG").error(), refusal);
  EXPECT_EQ(zelvo_update_install(app_, slot_).error(), refusal);
  EXPECT_EQ(zelvo_update_begin(slot_, "Tool.AppImage", 0).error(), refusal) << "begin must not truncate through it";
  EXPECT_EQ(read_file(victim), "123456789");
  EXPECT_EQ(static_cast<int>(fs::status(victim).permissions()), 0600);
  EXPECT_TRUE(app_->events().empty());
  EXPECT_FALSE(app_->wait_for_exits(1, std::chrono::milliseconds(0)));
}

// The name is given to another file of the same size after the checks and before the start:
// what runs is the file that was checked, never the other one.
TEST_F(UpdateFault, InstallerSwappedJustBeforeStartRunsTheCheckedFile) {
  struct Case {
    const char* what;
    const char* name;
    bool rename_over;  // else: removed, and a new file made under the name
  };
  const Case cases[] = {
      {"AppImage, renamed over", "Tool.AppImage", true},
      {"AppImage, removed and made anew", "Tool.AppImage", false},
      {"exe, renamed over", "Setup.exe", true},
  };
  struct ClearHook {
    ~ClearHook() { set_before_installer_start(nullptr); }
  } clear;
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path marker = root_ / ("ran" + std::to_string(++round));
    auto line = [&](const char* word) { return "#!/bin/sh\necho " + std::string(word) + " >> '" + marker.string() + "'\n"; };
    auto path = stream_script(c.name, "echo checked >> '" + marker.string() + "'");
    fs::permissions(path, fs::perms(0700));
    ASSERT_EQ(fs::file_size(path), line("swapped").size());
    set_before_installer_start([&] {
      const fs::path other = c.rename_over ? folder() / "other" : fs::path(path);
      if (!c.rename_over) fs::remove(path);
      write_file(other, line("swapped"));
      fs::permissions(other, fs::perms(0700));
      if (c.rename_over) fs::rename(other, path);
    });

    auto r = zelvo_update_install(app_, slot_);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(wait_for_file(marker)) << "nothing ran";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(read_file(marker), "checked\n");
  }
}

TEST_F(UpdateFault, FifoInPlaceOfInstallerIsRefusedWithoutBlocking) {
  auto path = zelvo_update_begin(slot_, "setup.deb", 0);
  ASSERT_TRUE(path.ok());
  fs::remove(path.value());
  ASSERT_EQ(::mkfifo(path.value().c_str(), 0600), 0);
  // No reader: a blocking open for writing would hang here.
  auto chunk = zelvo_update_chunk(*app_, slot_, "QUJD");
  ASSERT_FALSE(chunk.ok());
  EXPECT_EQ(chunk.error(), "No such device or address (os error 6)");
  EXPECT_EQ(zelvo_update_install(app_, slot_).error(),
            "installer file is not safe: " + path.value() + " is not a regular file");
}

// Runs in a child with its own mount namespace, so the small tmpfs is never seen outside.
// Exit codes: 0 passed, 77 cannot set up, anything else a failed check (reason on stderr).
int disk_full_child(const fs::path& mount_point) {
  if (::unshare(CLONE_NEWNS) != 0) return 77;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) return 77;
  ::setenv("TMPDIR", mount_point.c_str(), 1);
  UpdateSlot slot;
  RecordingApp app;
  if (!zelvo_update_begin(slot, "big.deb", 0).ok()) return 77;
  if (!zelvo_update_chunk(app, slot, encode_base64(std::string(1000, 'a'))).ok()) return 10;
  auto full = zelvo_update_chunk(app, slot, encode_base64(std::string(256 * 1024, 'b')));
  if (full.ok()) return 11;
  if (full.error() != "No space left on device (os error 28)") {
    std::fprintf(stderr, "disk-full chunk answered: %s\n", full.error().c_str());
    return 12;
  }
  auto count = slot.with_lock([](std::optional<UpdateDownload>& d) -> Result<std::uint64_t> { return d->received; });
  if (!count.ok() || count.value() != 1000) return 13;
  if (app.events().size() != 1) return 14;
  return 0;
}

TEST_F(UpdateFault, DiskFullAnswersSystemTextAndKeepsCount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  const fs::path mount_point = root_ / "small";
  fs::create_directories(mount_point);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(disk_full_child(mount_point));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace or tmpfs here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed check in the child";
}

TEST_F(UpdateFault, ExceptionInsideTheLockPoisonsIt) {
  ASSERT_TRUE(zelvo_update_begin(slot_, "setup.deb", 0).ok());
  auto faulted = slot_.with_lock([](std::optional<UpdateDownload>& d) -> Status {
    d->received = 99;
    throw std::runtime_error("fault in the middle");
  });
  ASSERT_FALSE(faulted.ok());
  EXPECT_EQ(faulted.error(), "state poisoned");
  EXPECT_TRUE(slot_.poisoned());

  EXPECT_EQ(zelvo_update_chunk(*app_, slot_, "QUJD").error(), "state poisoned");
  EXPECT_EQ(zelvo_update_install(app_, slot_).error(), "state poisoned");
  EXPECT_EQ(zelvo_update_begin(slot_, "other.deb", 0).error(), "state poisoned");
  // Name checks run before the lock; only the lock answers "state poisoned".
  EXPECT_EQ(zelvo_update_begin(slot_, "..", 0).error(), "bad installer name");
  EXPECT_EQ(zelvo_update_chunk(*app_, slot_, "!").error(), "bad base64");
  EXPECT_TRUE(app_->events().empty());
  EXPECT_TRUE(fs::exists(folder() / "other.deb")) << "begin creates the file before the lock";
}

}  // namespace
}  // namespace zelvo::testing
