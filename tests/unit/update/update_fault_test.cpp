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

#include "unit/update/update_test_support.h"

namespace zelvo::testing {
namespace {

using UpdateFault = UpdateFixture;

// Uid and gid given to folders and links that must belong to somebody else. Changing an owner
// needs root, so the cases that use it run inside run_in_mount_namespace, which skips unless the
// effective uid is 0.
constexpr uid_t kNobody = 65534;

TEST_F(UpdateFault, FileRemovedBetweenChunks) {
  auto path = zelvo_update_begin(slot_, "setup.deb", 0);
  ASSERT_TRUE(path.ok());
  // "QUJD" is the base64 of "ABC", so this chunk leaves 3 bytes received and one event recorded.
  ASSERT_TRUE(zelvo_update_chunk(*app_, slot_, "QUJD").ok());
  // The session stays open while its file goes, so the next chunk has to notice the missing path
  // by itself.
  fs::remove(path.value());
  auto r = zelvo_update_chunk(*app_, slot_, "QUJD");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  // A failed chunk must leave the count and the event list as they were: 3 and 1, not 6 and 2.
  EXPECT_EQ(received(), 3u);
  EXPECT_EQ(app_->events().size(), 1u);
  EXPECT_FALSE(fs::exists(path.value())) << "a chunk must not create the file again";
}

// Each row starts from an empty temporary folder, plants one kind of unfit update folder and
// expects begin to refuse it with the exact text, leaving neither a file nor a session behind.
TEST_F(UpdateFault, ExistingFolderIsUsedOnlyWhenSafe) {
  const std::string dir = folder().string();
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string error;
  };
  const fs::path elsewhere = root_ / "elsewhere";
  const Case cases[] = {
      {"symbolic link to a private folder",
       [&] {
         // The target is a private folder of our own, which would pass the other checks, so the
         // link alone is the reason for the refusal.
         fs::create_directories(elsewhere);
         fs::permissions(elsewhere, fs::perms(0700));
         fs::create_directory_symlink(elsewhere, folder());
       },
       "update folder is not safe: " + dir + " is a symbolic link"},
      {"dangling symbolic link", [&] { fs::create_directory_symlink(elsewhere / "none", folder()); },
       "update folder is not safe: " + dir + " is a symbolic link"},
      {"plain file", [&] { write_file(folder(), "x"); },
       "update folder is not safe: " + dir + " is not a directory"},
      {"writable by others",
       [&] {
         fs::create_directory(folder());
         // The mode is set in a second step because the umask cuts the mode of a newly created
         // folder: with 022 it would be 0755, and the row would no longer have the write bits it
         // is about.
         fs::permissions(folder(), fs::perms(0777));
       },
       "update folder is not safe: " + dir + " is writable by group or others"},
      {"writable by group",
       [&] {
         fs::create_directory(folder());
         // 0770 gives others nothing, so this row fails if the check looks at the write bit of
         // others alone. The 0777 row could not show that.
         fs::permissions(folder(), fs::perms(0770));
       },
       "update folder is not safe: " + dir + " is writable by group or others"},
      // A folder of another user's is no refusal: see SharedTmpFallsBackToAFolderOfOurUser.
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(tmp_, ec);
    // remove_all deletes a symbolic link itself and not what it points to, so the link's target
    // needs a removal of its own before the next row.
    fs::remove_all(elsewhere, ec);
    fs::create_directories(tmp_);
    c.plant();
    auto r = zelvo_update_begin(slot_, "setup.deb", 0);
    ASSERT_FALSE(r.ok()) << "accepted: " << r.value();
    EXPECT_EQ(r.error(), c.error);
    // The first look goes through the planted name and the second straight to the link's target,
    // so a file written by way of the link is found in either place.
    EXPECT_FALSE(fs::exists(folder() / "setup.deb"));
    EXPECT_FALSE(fs::exists(elsewhere / "setup.deb"));
    // With no session open, received() answers with all bits set. The rows share slot_, so a
    // session opened by one of them would also show up in the rows after it.
    EXPECT_EQ(received(), ~std::uint64_t{0}) << "no session may be opened";
  }
}

// The folder is good at begin and replaced afterwards, so chunk and install must each check it
// again instead of relying on what begin found.
TEST_F(UpdateFault, FolderSwappedForSymlinkBetweenCommands) {
  auto path = zelvo_update_begin(slot_, "Tool.AppImage", 0);
  ASSERT_TRUE(path.ok());
  ASSERT_TRUE(zelvo_update_chunk(*app_, slot_, "QUJD").ok());
  // Same content behind the link: only the link itself can be the reason for refusing.
  const fs::path moved = tmp_ / "moved";
  // The rename carries the started file along, so "ABC" now lies under moved and the link leads
  // back to it.
  fs::rename(folder(), moved);
  fs::create_directory_symlink(moved, folder());
  const std::string refusal = "update folder is not safe: " + folder().string() + " is a symbolic link";

  // "REVG" is the base64 of "DEF". Had the chunk followed the link, the file would read "ABCDEF"
  // and received() would say 6.
  auto chunk = zelvo_update_chunk(*app_, slot_, "REVG");
  ASSERT_FALSE(chunk.ok());
  EXPECT_EQ(chunk.error(), refusal);
  EXPECT_EQ(received(), 3u);
  EXPECT_EQ(app_->events().size(), 1u);
  EXPECT_EQ(read_file(moved / "Tool.AppImage"), "ABC");

  auto install = zelvo_update_install(app_, slot_);
  ASSERT_FALSE(install.ok());
  EXPECT_EQ(install.error(), refusal);
  // The mask 0111 keeps the three execute bits. Zero shows that install refused before it made the
  // file executable.
  EXPECT_EQ(static_cast<int>(fs::status(moved / "Tool.AppImage").permissions()) & 0111, 0);
  // A wait of zero milliseconds asks only whether an exit has been requested by now, without
  // holding up the test.
  EXPECT_FALSE(app_->wait_for_exits(1, std::chrono::milliseconds(0)));
}

// The folder stays good here and the installer's own name becomes the link. Chunk, install and
// begin must give the same refusal, and the file behind the link must keep its bytes and its mode.
TEST_F(UpdateFault, InstallerFileReplacedBySymlink) {
  auto path = zelvo_update_begin(slot_, "Tool.AppImage", 0);
  ASSERT_TRUE(path.ok());
  const fs::path victim = root_ / "victim";
  write_file(victim, "precious");
  // A known mode without execute bits lets the check at the end notice if install changed
  // permissions through the link.
  fs::permissions(victim, fs::perms(0600));
  // A link cannot be created over an existing name, so the file made by begin has to go first.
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
  // Unlike a symbolic link, a hard link looks like any regular file. What gives it away is the
  // link count, which is now 2: one for victim and one for the installer's name.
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
    // A rename gives the name to the other file in one step. Removing and creating leaves a moment
    // without the name and then puts a new file there.
    bool rename_over;  // else: removed, and a new file made under the name
  };
  const Case cases[] = {
      {"AppImage, renamed over", "Tool.AppImage", true},
      {"AppImage, removed and made anew", "Tool-b.AppImage", false},
      {"exe, renamed over", "Setup.exe", true},
  };
  // The hook is global and its lambda refers to locals of this test. Clearing it in a destructor
  // also covers the early return of a failed ASSERT, after which those references would dangle.
  struct ClearHook {
    ~ClearHook() { set_before_installer_start(nullptr); }
  } clear;
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A marker of its own for each round (ran1, ran2, ran3) keeps a late write from an earlier
    // script out of this round's result.
    const fs::path marker = root_ / ("ran" + std::to_string(++round));
    // "checked" and "swapped" both have seven letters, so the two scripts differ in content but
    // not in length.
    auto line = [&](const char* word) { return "#!/bin/sh\necho " + std::string(word) + " >> '" + marker.string() + "'\n"; };
    auto path = stream_script(c.name, "echo checked >> '" + marker.string() + "'");
    fs::permissions(path, fs::perms(0700));
    // Guards the premise of the test: with equal sizes, a comparison of sizes could not tell the
    // two files apart.
    ASSERT_EQ(fs::file_size(path), line("swapped").size());
    set_before_installer_start([&] {
      // For the rename the other file is prepared under a second name in the same folder, so that
      // it can replace the installer in one step. Otherwise it is written straight to the name
      // that was just removed.
      const fs::path other = c.rename_over ? folder() / "other" : fs::path(path);
      if (!c.rename_over) fs::remove(path);
      write_file(other, line("swapped"));
      fs::permissions(other, fs::perms(0700));
      if (c.rename_over) fs::rename(other, path);
    });

    auto r = zelvo_update_install(app_, slot_);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(wait_for_file(marker)) << "nothing ran";
    // The scripts append to the marker, so if the swapped one ran as well, its line would follow.
    // The pause gives it time to appear before the exact comparison.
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
  // On Linux a non-blocking open of a FIFO for writing fails with ENXIO (6) when nobody reads, so
  // this text also proves that the open did not wait.
  EXPECT_EQ(chunk.error(), "No such device or address (os error 6)");
  // Install answers with the result of its file type check, not with the error of an open as the
  // chunk did.
  EXPECT_EQ(zelvo_update_install(app_, slot_).error(),
            "installer file is not safe: " + path.value() + " is not a regular file");
}

// Runs `body` in a child with its own mount namespace, so that tmpfs mounts made there are
// never seen outside. The child's exit code: 0 passed, 77 cannot set up, anything else a
// failed check (reason on stderr).
void run_in_mount_namespace(const std::function<int()>& body) {
  // GTEST_SKIP and the ASSERT macros return from this helper only. A statement placed after the
  // call in a test would still run, so the callers keep the call last.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  // The child works on a copy of the memory, so a gtest failure recorded there would never reach
  // the parent. This is why the bodies return exit codes instead of using EXPECT.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The new namespace starts with the sharing settings of the old one, and where / is shared a
    // mount would still spread outside. Making the whole tree private stops that. _exit leaves
    // without running the exit handlers and destructors inherited from the test program.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    ::_exit(body());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit code, so a crash in the body fails here.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace or tmpfs here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed check in the child";
}

// Returns the code it was given so that a check can report and leave in one statement. The text
// goes to stderr, which is unbuffered, because the child ends with _exit and that flushes nothing.
int failed(int code, const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  return code;
}

// A full disk: the chunk answers the system's text, and the part it wrote goes with the
// session, so the disk is not left full.
TEST_F(UpdateFault, DiskFullRemovesThePartialFileAndEndsTheSession) {
  const fs::path mount_point = root_ / "small";
  fs::create_directories(mount_point);
  run_in_mount_namespace([&] {
    // 64 KiB are 65536 bytes: the first chunk of 1000 fits, the second of 262144 cannot, so the
    // disk fills up in the middle of a running session.
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) return 77;
    ::setenv("TMPDIR", mount_point.c_str(), 1);
    UpdateSlot slot;
    RecordingApp app;
    auto path = zelvo_update_begin(slot, "big.deb", 0);
    if (!path.ok()) return 77;
    if (!zelvo_update_chunk(app, slot, encode_base64(std::string(1000, 'a'))).ok()) return 10;
    auto full = zelvo_update_chunk(app, slot, encode_base64(std::string(256 * 1024, 'b')));
    if (full.ok()) return 11;
    if (full.error() != "No space left on device (os error 28)") return failed(12, "answered: " + full.error());
    if (fs::exists(path.value())) return failed(13, "the partial file stays");
    // The event belongs to the first chunk. The one that failed must not report progress.
    if (app.events().size() != 1) return 14;
    // One byte would fit on the freed disk, so the refusal can only come from the ended session.
    auto next = zelvo_update_chunk(app, slot, encode_base64("c"));
    if (next.ok() || next.error() != "no download in progress") return failed(15, "the session goes on");
    if (zelvo_update_install(nullptr, slot).error() != "no download in progress") return 16;
    // The folder stays, and a new begin works again on the freed disk.
    if (!fs::is_directory(mount_point / "zelvo-update")) return 17;
    if (!zelvo_update_begin(slot, "big.deb", 0).ok()) return 18;
    // The failed chunk had used up the disk, so 32 KiB fit only because its partial file is gone.
    if (!zelvo_update_chunk(app, slot, encode_base64(std::string(32 * 1024, 'd'))).ok()) return 19;
    return 0;
  });
}

// A temporary folder may be shared: a zelvo-update that another user made first leads to a
// folder of our own, never to a refusal for good, even when both names are taken. Our own
// unsafe folder is still refused.
TEST_F(UpdateFault, SharedTmpFallsBackToAFolderOfOurUser) {
  // The second choice of name ends in the effective uid. The body runs as root, so here it is
  // /tmp/zelvo-update-0.
  const std::string own = "/tmp/zelvo-update-" + std::to_string(::geteuid());
  struct Case {
    const char* what;
    const char* tmpdir;  // nullptr: unset
    std::function<void()> plant;
    std::string folder;  // where the file goes ("...-*": a fresh folder of that name), or empty
                         // when begin fails with `error`
    std::string error;
  };
  // Returns the planting step instead of running it, so it happens after the row's fresh /tmp is
  // mounted. The lambda copies only the pointer, so the path must outlive it: literals do, and the
  // row that passes own.c_str() calls the step at once.
  auto other_dir = [](const char* path, int mode) {
    return [=] {
      fs::create_directory(path);
      fs::permissions(path, fs::perms(mode));
      (void)!::chown(path, kNobody, kNobody);
    };
  };
  const Case cases[] = {
      {"nothing there", nullptr, [] {}, "/tmp/zelvo-update", ""},
      {"another user's folder", nullptr, other_dir("/tmp/zelvo-update", 0700), own, ""},
      {"another user's open folder", nullptr, other_dir("/tmp/zelvo-update", 0777), own, ""},
      {"another user's link", nullptr,
       [] {
         // The link leads to a folder that root owns, so only the owner of the link itself marks
         // it as another user's. lchown changes the link, where chown would follow it and give
         // away "/".
         fs::create_directory_symlink("/", "/tmp/zelvo-update");
         (void)!::lchown("/tmp/zelvo-update", kNobody, kNobody);
       },
       own, ""},
      {"TMPDIR empty counts as unset", "", other_dir("/tmp/zelvo-update", 0700), own, ""},
      {"our own open folder", nullptr,
       [] {
         fs::create_directory("/tmp/zelvo-update");
         fs::permissions("/tmp/zelvo-update", fs::perms(0777));
       },
       "", "update folder is not safe: /tmp/zelvo-update is writable by group or others"},
      {"both names taken", nullptr,
       [&] {
         other_dir("/tmp/zelvo-update", 0700)();
         other_dir(own.c_str(), 0700)();
       },
       own + "-*", ""},
      {"TMPDIR set", "/tmp", other_dir("/tmp/zelvo-update", 0700), own, ""},
  };
  run_in_mount_namespace([&] {
    // Raised before each row, so the exit code names the row that failed: 21 is "nothing there",
    // 26 is "our own open folder".
    int code = 20;
    for (const auto& c : cases) {
      ++code;
      // A new tmpfs over /tmp gives each row an empty folder with mode 1777, writable by everyone
      // and sticky as a shared temporary folder usually is.
      if (::mount("tmpfs", "/tmp", "tmpfs", 0, "size=1m,mode=1777") != 0) return 77;
      // Unset and set but empty are different states of the environment, and the table has rows
      // for both.
      if (c.tmpdir) ::setenv("TMPDIR", c.tmpdir, 1); else ::unsetenv("TMPDIR");
      c.plant();
      UpdateSlot slot;
      auto r = zelvo_update_begin(slot, "setup.deb", 0);
      const std::string what = std::string(c.what) + ": ";
      if (c.folder.empty()) {
        if (r.ok()) return failed(code, what + "accepted " + r.value());
        if (r.error() != c.error) return failed(code, what + r.error());
      } else {
        if (!r.ok()) return failed(code, what + r.error());
        const bool fresh = c.folder.ends_with("-*");
        const std::string folder = fresh ? fs::path(r.value()).parent_path().string() : c.folder;
        // For a name ending in "-*" the part before the star must match and six characters must
        // replace the star, which makes the path 5 longer. With uid 0 the pattern has 21
        // characters and the folder 26.
        if (fresh ? !folder.starts_with(c.folder.substr(0, c.folder.size() - 1)) || folder.size() != c.folder.size() + 5
                  : r.value() != c.folder + "/setup.deb")
          return failed(code, what + "went to " + r.value());
        struct stat st;
        // lstat does not follow a link, so a link in the folder's place would show its own mode.
        // The mask 07777 takes in the setuid, setgid and sticky bits, so the mode must be exactly
        // 0700.
        if (::lstat(folder.c_str(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700)
          return failed(code, what + "the folder is not private");
        RecordingApp app;
        // A chunk after begin shows that the chosen folder also works for the commands that
        // follow.
        if (!zelvo_update_chunk(app, slot, "QUJD").ok()) return failed(code, what + "chunk failed");
      }
      ::umount2("/tmp", MNT_DETACH);
    }
    return 0;
  });
}

// A file system mounted noexec: the start is refused and the answer says why.
TEST_F(UpdateFault, NoexecFolderNamesTheMountInTheStartError) {
  const fs::path mount_point = root_ / "noexec";
  fs::create_directories(mount_point);
  run_in_mount_namespace([&] {
    // With noexec the kernel refuses to execute a file there with EACCES (13), even for root and
    // with the execute bit set. Begin and chunk are not affected, so the error appears at install.
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", MS_NOEXEC, "size=1m,mode=0755") != 0) return 77;
    ::setenv("TMPDIR", mount_point.c_str(), 1);
    const std::string folder = (mount_point / "zelvo-update").string();
    auto app = std::make_shared<RecordingApp>();
    for (const char* name : {"Tool.AppImage", "Setup.exe"}) {
      UpdateSlot slot;
      if (!zelvo_update_begin(slot, name, 0).ok()) return 77;
      if (!zelvo_update_chunk(*app, slot, encode_base64("#!/bin/sh\ntrue\n")).ok()) return 30;
      auto r = zelvo_update_install(app, slot);
      if (r.ok()) return failed(31, std::string(name) + " started");
      if (r.error() != "Permission denied (os error 13): " + folder + " is on a file system mounted noexec")
        return failed(32, std::string(name) + ": " + r.error());
    }
    // A refused start must not ask the program to exit, for either of the two names.
    return app->exits().empty() ? 0 : 33;
  });
}

TEST_F(UpdateFault, ExceptionInsideTheLockPoisonsIt) {
  ASSERT_TRUE(zelvo_update_begin(slot_, "setup.deb", 0).ok());
  // The body changes the state and then throws. with_lock has to catch that, answer with an error
  // and mark the slot, since nobody can tell how far the change got.
  auto faulted = slot_.with_lock([](std::optional<UpdateDownload>& d) -> Status {
    d->received = 99;
    throw std::runtime_error("fault in the middle");
  });
  ASSERT_FALSE(faulted.ok());
  EXPECT_EQ(faulted.error(), "state poisoned");
  EXPECT_TRUE(slot_.poisoned());

  // The argument is valid base64, so the call passes the decoding and it is the lock that answers.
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
