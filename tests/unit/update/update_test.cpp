#include <gtest/gtest.h>

#include <future>
#include <random>

#include <sys/stat.h>

#include <cstdint>
#include <limits>

#include "unit/update/update_test_support.h"

namespace zelvo::testing {
namespace {

// ---- progress ----

TEST(UpdatePercent, RoundingAndLimits) {
  struct Case {
    std::uint64_t received, total;
    std::int32_t percent;
  };
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {1, 8, 13},      {1999, 2000, 100}, {1990, 2000, 100}, {1989, 2000, 99}, {9, 8, 100},
      {kMax, 1, 100},  {0, 10, 0},        {1, 200, 1},       {1, 201, 0},      {2, 3, 67},
      {5, 0, -1},      {0, 0, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
  }
}

// ---- begin and chunk on a real folder ----

using UpdateSession = UpdateFixture;

TEST_F(UpdateSession, BeginCreatesPrivateFolderAndEmptyFile) {
  ::setenv("TMPDIR", (tmp_ / "missing" / "parents").c_str(), 1);
  const int fds = open_descriptor_count();
  auto path = zelvo_update_begin(slot_, "C:\\Users\\me\\Setup 2.0.EXE", 0);
  ASSERT_TRUE(path.ok()) << path.error();
  const fs::path dir = tmp_ / "missing" / "parents" / "zelvo-update";
  EXPECT_EQ(path.value(), (dir / "Setup2.0.EXE").string());
  struct stat st;
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(fs::file_size(dir / "Setup2.0.EXE"), 0u);
  EXPECT_EQ(open_descriptor_count(), fds) << "a descriptor was left open";

  // The installer file gets the usual bits of a new file: 0666 less the umask.
  for (auto [mask, bits] : {std::pair{0022u, 0644u}, std::pair{0u, 0666u}, std::pair{0077u, 0600u}}) {
    const mode_t saved = ::umask(mask);
    auto made = zelvo_update_begin(slot_, "bits.deb", 0);
    ::umask(saved);
    ASSERT_TRUE(made.ok()) << made.error();
    ASSERT_EQ(::stat(made.value().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, bits) << "umask " << mask;
    fs::remove(made.value());
  }
}

TEST_F(UpdateSession, ChunksAppendAndEmitOneEventEach) {
  ASSERT_TRUE(zelvo_update_begin(slot_, "setup.deb", 8).ok());
  const int fds = open_descriptor_count();
  auto step = [&](std::string_view data) {
    auto r = zelvo_update_chunk(*app_, slot_, data);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r.value() : 0;
  };
  EXPECT_EQ(step("QUJD"), 3u);
  EXPECT_EQ(step(""), 3u);  // no bytes: still an event
  EXPECT_EQ(step("REVG\nRw=="), 7u);
  EXPECT_EQ(open_descriptor_count(), fds);
  EXPECT_EQ(read_file(folder() / "setup.deb"), "ABCDEFG");

  auto events = app_->events();
  ASSERT_EQ(events.size(), 3u);
  const Json want[] = {{{"received", 3}, {"total", 8}, {"percent", 38}},
                       {{"received", 3}, {"total", 8}, {"percent", 38}},
                       {{"received", 7}, {"total", 8}, {"percent", 88}}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].first, "zelvo://update-progress");
    EXPECT_EQ(events[i].second, want[i]);
  }
  EXPECT_EQ(events[2].second.dump(), R"({"received":7,"total":8,"percent":88})");
}

// The event goes out after the session lock is released (a listener may call back into the
// session), and an event that cannot be delivered does not undo the accepted piece.
TEST_F(UpdateSession, EventIsEmittedOutsideTheLockAndItsFailureIsIgnored) {
  class ProbingApp : public AppHandle {
   public:
    explicit ProbingApp(UpdateSlot& slot) : slot_(slot) {}
    Status emit(std::string_view, const Json& payload) override {
      // Another thread takes the lock; held by the caller, it would not get it in time.
      auto probe = std::async(std::launch::async, [this] { return slot_.poisoned(); });
      lock_was_free = probe.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
      received = payload["received"].get<std::uint64_t>();
      return Error{"no window to deliver to"};
    }
    void request_exit(int) override {}
    bool lock_was_free = false;
    std::uint64_t received = 0;

   private:
    UpdateSlot& slot_;
  } app(slot_);

  ASSERT_TRUE(zelvo_update_begin(slot_, "setup.deb", 3).ok());
  auto r = zelvo_update_chunk(app, slot_, "QUJD");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), 3u);
  EXPECT_TRUE(app.lock_was_free);
  EXPECT_EQ(app.received, 3u);
  EXPECT_EQ(received(), 3u);
}

TEST_F(UpdateSession, FailedChunksChangeNothingAndEmitNothing) {
  auto early = zelvo_update_chunk(*app_, slot_, "QUJD");
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error(), "no download in progress");

  ASSERT_TRUE(zelvo_update_begin(slot_, "setup.deb", 0).ok());
  ASSERT_TRUE(zelvo_update_chunk(*app_, slot_, "QUJD").ok());
  auto bad = zelvo_update_chunk(*app_, slot_, "QUJD-_");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "bad base64");
  EXPECT_EQ(received(), 3u);
  EXPECT_EQ(read_file(folder() / "setup.deb"), "ABC");
  ASSERT_EQ(app_->events().size(), 1u);
  EXPECT_EQ(app_->events()[0].second, (Json{{"received", 3}, {"total", 0}, {"percent", -1}}));
}

TEST_F(UpdateSession, NewBeginRestartsAndKeepsOtherFiles) {
  ASSERT_TRUE(zelvo_update_begin(slot_, "a.deb", 0).ok());
  ASSERT_TRUE(zelvo_update_chunk(*app_, slot_, "QUJD").ok());
  ASSERT_TRUE(zelvo_update_begin(slot_, "b.deb", 0).ok());
  ASSERT_TRUE(zelvo_update_chunk(*app_, slot_, "QQ==").ok());
  EXPECT_EQ(read_file(folder() / "a.deb"), "ABC");
  EXPECT_EQ(read_file(folder() / "b.deb"), "A");

  ASSERT_TRUE(zelvo_update_begin(slot_, "a.deb", 0).ok());
  EXPECT_EQ(received(), 0u);
  EXPECT_EQ(fs::file_size(folder() / "a.deb"), 0u);

  // A failing begin leaves the running session alone.
  ASSERT_TRUE(zelvo_update_chunk(*app_, slot_, "QUI=").ok());
  EXPECT_EQ(zelvo_update_begin(slot_, "..", 0).error(), "bad installer name");
  EXPECT_EQ(zelvo_update_begin(slot_, "x.zip", 0).error(), "unsupported installer kind");
  EXPECT_EQ(received(), 2u);
  EXPECT_EQ(zelvo_update_chunk(*app_, slot_, "Qw==").value(), 3u);
  EXPECT_EQ(read_file(folder() / "a.deb"), "ABC");
}

TEST_F(UpdateSession, PathTextReplacesIllFormedBytes) {
  const fs::path odd = tmp_ / "caf\xe9";
  ::setenv("TMPDIR", odd.c_str(), 1);
  auto path = zelvo_update_begin(slot_, "x.deb", 0);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(path.value(), (tmp_ / "caf\xef\xbf\xbd" / "zelvo-update" / "x.deb").string());
  EXPECT_TRUE(fs::exists(odd / "zelvo-update" / "x.deb"));
  EXPECT_TRUE(zelvo_update_chunk(*app_, slot_, "QQ==").ok());
}

// ---- install: checks and launch ----

using UpdateInstall = UpdateFixture;

TEST_F(UpdateInstall, SizeChecksInOrder) {
  EXPECT_EQ(zelvo_update_install(app_, slot_).error(), "no download in progress");
  enum Tamper { kNone, kRemove, kExtend };
  struct Case {
    const char* what;
    std::uint64_t total;
    std::string_view data;
    Tamper tamper;
    std::string_view error;
  };
  const Case cases[] = {
      {"no chunk", 0, "", kNone, "incomplete download"},
      {"file removed", 0, "QUJD", kRemove, "incomplete download"},
      {"file grew on disk", 3, "QUJD", kExtend, "incomplete download"},
      {"disk checked before total", 9, "QUJD", kExtend, "incomplete download"},
      {"fewer than total", 8, "QUJD", kNone, "size mismatch"},
      {"more than total", 2, "QUJD", kNone, "size mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A Direct launch of a non-executable file would fail loudly if a check let it through.
    auto path = zelvo_update_begin(slot_, "Setup.exe", c.total);
    ASSERT_TRUE(path.ok());
    ASSERT_TRUE(zelvo_update_chunk(*app_, slot_, c.data).ok());
    if (c.tamper == kRemove) fs::remove(path.value());
    if (c.tamper == kExtend) std::ofstream(path.value(), std::ios::app) << "x";
    EXPECT_EQ(zelvo_update_install(app_, slot_).error(), c.error);
    EXPECT_EQ(received(), c.data.empty() ? 0u : 3u) << "the session stays in force";
  }
  EXPECT_TRUE(app_->exits().empty());
}

TEST_F(UpdateInstall, AppImageIsMadeExecutableStartedAndExitFollows) {
  const fs::path marker = root_ / "started";
  auto path = stream_script("Tool.AppImage", "echo \"run $#\" >> '" + marker.string() + "'");
  fs::permissions(path, fs::perms(0600));

  const auto before = Clock::now();
  auto first = zelvo_update_install(app_, slot_);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value(), path);
  EXPECT_EQ(static_cast<int>(fs::status(path).permissions()), 0755);
  // A second install within the delay starts it again and asks for a second exit.
  ASSERT_TRUE(zelvo_update_install(app_, slot_).ok());
  EXPECT_TRUE(app_->exits().empty()) << "the command answers before the exit";

  ASSERT_TRUE(app_->wait_for_exits(2, std::chrono::seconds(5)));
  for (auto [status, at] : app_->exits()) {
    EXPECT_EQ(status, 0);
    EXPECT_GE(at - before, std::chrono::milliseconds(850));
  }
  ASSERT_TRUE(wait_for_file(marker));
  for (int i = 0; i < 100 && read_file(marker) != "run 0\nrun 0\n"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(read_file(marker), "run 0\nrun 0\n");
}

TEST_F(UpdateInstall, ExeGetsInstallerArgumentsAndKeepsItsBits) {
  const fs::path marker = root_ / "args";
  auto path = stream_script("Setup.EXE", "echo \"$@\" > '" + marker.string() + "'");

  // Created 0666 less the umask: not executable, so the start fails and the shell stays.
  const auto bits = fs::status(path).permissions();
  ASSERT_EQ(bits & fs::perms::owner_exec, fs::perms::none);
  auto refused = zelvo_update_install(app_, slot_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Permission denied (os error 13)");
  EXPECT_EQ(fs::status(path).permissions(), bits);

  fs::permissions(path, fs::perms(0700));
  ASSERT_TRUE(zelvo_update_install(app_, slot_).ok());
  ASSERT_TRUE(wait_for_file(marker));
  EXPECT_EQ(read_file(marker), "/S /UPDATE /R\n");
  EXPECT_TRUE(app_->wait_for_exits(1, std::chrono::seconds(5)));
}

TEST_F(UpdateInstall, DebGoesToXdgOpenWithTheFullPath) {
  const fs::path marker = root_ / "opened";
  ::setenv("PATH", (make_opener_stub(marker).string() + ":/usr/bin:/bin").c_str(), 1);
  auto path = stream_script("zelvo_1.0_amd64.deb", "exit 0");
  auto r = zelvo_update_install(app_, slot_);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(wait_for_file(marker));
  EXPECT_EQ(read_file(marker), path + "\n");
  EXPECT_TRUE(app_->wait_for_exits(1, std::chrono::seconds(5)));
}

// The opener's end decides: a started opener (exit 0, or still running after the wait) lets the
// program go 0.9 s after it; any other end is the answer and the program stays.
TEST_F(UpdateInstall, DebOpenerIsWaitedForAndItsFailureAnswered) {
  struct Case {
    const char* what;
    std::string body;  // of the xdg-open stand-in, after it logged its run
    bool executable;
    std::string error;  // empty: the installer counts as started
    long at_least_ms;   // before the exit request, from the call
  };
  const Case cases[] = {
      {"exits 0", "exit 0", true, "", kExitDelayMs},
      {"exits 3: no method for the type", "exit 3", true, "cannot open the installer: xdg-open exited with 3", 0},
      {"exits 1", "exit 1", true, "cannot open the installer: xdg-open exited with 1", 0},
      {"killed", "kill -KILL $$", true, "cannot open the installer: xdg-open was killed by signal 9", 0},
      {"still running after the wait", "sleep 6; echo later > \"$0.later\"", true, "", kOpenerWaitMs + kExitDelayMs},
      {"cannot start", "exit 0", false, "Permission denied (os error 13)", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app_ = std::make_shared<RecordingApp>();
    const fs::path bin = root_ / "bin";
    fs::remove_all(bin);
    fs::create_directories(bin);
    const fs::path log = root_ / "opened";
    fs::remove(log);
    write_file(bin / "xdg-open", "#!/bin/sh\necho \"$@\" >> '" + log.string() + "'\n" + c.body + "\n");
    fs::permissions(bin / "xdg-open", fs::perms(c.executable ? 0755 : 0644));
    // A stand-in that cannot run must not let the search go on to a real xdg-open.
    ::setenv("PATH", (c.executable ? bin.string() + ":/usr/bin:/bin" : bin.string()).c_str(), 1);
    // A name per case: a started installer's name is held until the program ends.
    const std::string path = stream_script("zelvo_2.0_" + std::to_string(&c - cases) + "_amd64.deb", "exit 0");

    std::promise<Result<std::string>> answered;
    auto answer = answered.get_future();
    const auto called = Clock::now();
    zelvo_update_install(app_, slot_, [&](Result<std::string> r) { answered.set_value(std::move(r)); });
    if (c.at_least_ms > kOpenerWaitMs) {
      EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
          << "the call returns while the opener runs";
    }
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    auto r = answer.get();
    EXPECT_TRUE(app_->exits().empty()) << "the exit comes after the answer";
    if (c.executable) {
      EXPECT_EQ(testing_support::logged_runs(log, 1), std::vector<std::string>{path});
    }
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r.value(), path);
      EXPECT_EQ(app_->will_exits(), 1);
      ASSERT_TRUE(app_->wait_for_exits(1, std::chrono::seconds(5)));
      EXPECT_EQ(app_->exits()[0].first, 0);
      EXPECT_GE(app_->exits()[0].second - called, std::chrono::milliseconds(c.at_least_ms));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      EXPECT_FALSE(app_->wait_for_exits(1, std::chrono::milliseconds(1200)));
      EXPECT_EQ(app_->will_exits(), 0);
      EXPECT_GT(received(), 0u) << "the session stays in force";
    }
    if (c.at_least_ms > kOpenerWaitMs) {
      EXPECT_TRUE(wait_for_file(bin / "xdg-open.later")) << "an opener that outlived the wait is left to run";
    }
  }
}

TEST_F(UpdateInstall, MissingXdgOpenAnswersTheSystemTextAndStaysOpen) {
  fs::create_directories(root_ / "empty-bin");
  ::setenv("PATH", (root_ / "empty-bin").c_str(), 1);
  stream_script("zelvo.deb", "exit 0");
  auto r = zelvo_update_install(app_, slot_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(app_->wait_for_exits(1, std::chrono::milliseconds(1200)));
  EXPECT_GT(received(), 0u);
}

}  // namespace
}  // namespace zelvo::testing
