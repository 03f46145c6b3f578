#include <gtest/gtest.h>

#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/speech/speech.h"
#include "unit/stand_ins.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

// A folder on PATH with stand-ins for `which` and `spd-say` that record each run as one line:
// the program name, then every argument in brackets.
class SpeechProcess : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::make_scratch_dir("/tmp", "zelvo-speech-");
    ASSERT_FALSE(dir_.empty());
    log_ = dir_ / "runs.log";
    // Only the stand-ins are on PATH; they need nothing but the shell's built-ins.
    env_.set("PATH", dir_);
    stand_in("which", 0);
    stand_in("spd-say", 0);
  }

  void TearDown() override { fs::remove_all(dir_); }

  void stand_in(const std::string& name, int status) { testing_support::write_stand_in(dir_ / name, log_, status); }

  void remove_stand_in(const std::string& name) { fs::remove(dir_ / name); }

  std::vector<std::string> runs(std::size_t count = 0) { return testing_support::logged_runs(log_, count); }

  // A stand-in that records its run and then hangs when its first argument is `hang_on`;
  // it writes its process id beside the log first.
  void hanging_stand_in(const std::string& name, const std::string& hang_on) {
    std::ofstream(dir_ / name) << "#!/bin/sh\nline=\"${0##*/}\"\nfor a in \"$@\"; do line=\"$line [$a]\"; done\n"
                               << "printf '%s\\n' \"$line\" >> '" << log_.string() << "'\n"
                               << "if [ \"$1\" = '" << hang_on << "' ]; then echo $$ > '" << (dir_ / (name + ".pid")).string()
                               << "'; exec /bin/sleep 120; fi\n";
    fs::permissions(dir_ / name, fs::perms::owner_all);
  }

  pid_t recorded_pid(const std::string& name) {
    std::ifstream in(dir_ / (name + ".pid"));
    pid_t pid = -1;
    in >> pid;
    return pid;
  }

  fs::path dir_, log_;
  testing_support::SavedEnvironment env_;
};

using Runs = std::vector<std::string>;

TEST_F(SpeechProcess, SpeakLooksUpCancelsThenSpeaks) {
  auto status = tts_speak(" -n hi ", std::string("fa-IR"), 0.5f);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(runs(3), (Runs{"which [spd-say]", "spd-say [-C]", "spd-say [-r] [-50] [-l] [fa] [--] [ -n hi ]"}));
}

TEST_F(SpeechProcess, SpeakPassesTheCutTextUntrimmed) {
  std::string text = " " + std::string(405, 'x');
  ASSERT_TRUE(tts_speak(text, std::nullopt, 1.0f).ok());
  EXPECT_EQ(runs(3).at(2), "spd-say [-r] [0] [--] [ " + std::string(399, 'x') + "]");
}

TEST_F(SpeechProcess, WhiteSpaceTextRunsNothingAfterTheLookup) {
  // 400 blanks survive the cut; the letter after them does not.
  for (std::string text : {std::string(""), std::string(" \t\xE3\x80\x80\n"), std::string(400, ' ') + "x"}) {
    EXPECT_TRUE(tts_speak(text, std::string("fa-IR"), 1.0f).ok());
  }
  EXPECT_EQ(runs(), (Runs(3, "which [spd-say]")));
}

TEST_F(SpeechProcess, WithoutSpdSayNothingIsSpokenOrCancelled) {
  stand_in("which", 1);
  for (std::string text : {"", "hello"}) {
    auto status = tts_speak(text, std::nullopt, 1.0f);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "no tts backend");
  }
  tts_stop();
  EXPECT_EQ(runs(), (Runs(3, "which [spd-say]")));
}

TEST_F(SpeechProcess, StopCancelsWhenSpdSayIsThere) {
  tts_stop();
  EXPECT_EQ(runs(), (Runs{"which [spd-say]", "spd-say [-C]"}));
}

TEST_F(SpeechProcess, StartFailuresAnswerTheirTextAfterTheCancel) {
  auto nul_text = tts_speak(std::string("a\0b", 3), std::nullopt, 1.0f);
  ASSERT_FALSE(nul_text.ok());
  EXPECT_EQ(nul_text.error(), "nul byte found in provided data");
  auto nul_lang = tts_speak("hi", std::string("f\0a", 3), 1.0f);
  ASSERT_FALSE(nul_lang.ok());
  EXPECT_EQ(nul_lang.error(), "nul byte found in provided data");
  EXPECT_EQ(runs(), (Runs{"which [spd-say]", "spd-say [-C]", "which [spd-say]", "spd-say [-C]"}));

  // `which` says yes but there is no spd-say to start.
  remove_stand_in("spd-say");
  auto missing = tts_speak("hi", std::nullopt, 1.0f);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// Each run records where its standard streams lead. The speaking run then waits for a go-ahead
// file, so a shell that waited for it would not return before the test gives it.
TEST_F(SpeechProcess, StreamsFollowTheProcessTableAndSpeechIsNotWaitedFor) {
  const fs::path go = dir_ / "go", done = dir_ / "done";
  for (const char* name : {"which", "spd-say"}) {
    std::ofstream(dir_ / name) << "#!/bin/sh\n"
                               << "fds=\"$(/usr/bin/readlink /proc/$$/fd/0) $(/usr/bin/readlink /proc/$$/fd/1)"
                                  " $(/usr/bin/readlink /proc/$$/fd/2)\"\n"
                               << "printf '%s\\n' \"${0##*/} $1|$fds\" >> '" << log_.string() << "'\n"
                               << "[ \"$1\" = -C ] && exit 1\n"  // a failed cancel changes nothing
                               << "[ \"$1\" = -r ] || exit 0\n"
                               << "i=0; while [ ! -e '" << go.string() << "' ] && [ $i -lt 200 ]; do "
                               << "/bin/sleep 0.05; i=$((i+1)); done\n"
                               << ": > '" << done.string() << "'\n";
    fs::permissions(dir_ / name, fs::perms::owner_all);
  }
  auto here = [](int fd) { return fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string(); };
  const std::string in = here(0), inherited = in + " " + here(1) + " " + here(2), quiet = in + " /dev/null /dev/null";

  auto status = tts_speak("hi", std::nullopt, 1.0f);
  ASSERT_TRUE(status.ok()) << status.error();
  auto lines = runs(3);
  EXPECT_FALSE(fs::exists(done)) << "the speaking run was waited for";
  std::ofstream(go.string()).flush();
  EXPECT_EQ(lines, (Runs{"which spd-say|" + quiet, "spd-say -C|" + inherited, "spd-say -r|" + quiet}));
  tts_stop();  // its cancel fails too, and that is no error
  EXPECT_EQ(runs(5).at(4), "spd-say -C|" + inherited);
  for (int i = 0; i < 500 && !fs::exists(done); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// speech-dispatcher can stall so that `spd-say -C` never returns. The command must still
// answer, end the stuck run, and start the utterance; so must the next one.
TEST_F(SpeechProcess, HangingCancelIsEndedAndSpeechGoesOn) {
  hanging_stand_in("spd-say", "-C");
  for (const char* text : {"one", "two"}) {
    SCOPED_TRACE(text);
    auto call = std::async(std::launch::async, [&] { return tts_speak(text, std::nullopt, 1.0f); });
    ASSERT_EQ(call.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "tts_speak never answered";
    auto status = call.get();
    EXPECT_TRUE(status.ok()) << status.error();
    pid_t cancel = recorded_pid("spd-say");
    ASSERT_GT(cancel, 0);
    EXPECT_NE(::kill(cancel, 0), 0) << "the stuck cancel run is still there (or left unreaped)";
  }
  EXPECT_EQ(runs(6), (Runs{"which [spd-say]", "spd-say [-C]", "spd-say [-r] [0] [--] [one]",
                           "which [spd-say]", "spd-say [-C]", "spd-say [-r] [0] [--] [two]"}));
}

// A speaking run is not waited for, yet once it ends it must not stay behind as a zombie.
TEST_F(SpeechProcess, FinishedSpeechIsReaped) {
  std::ofstream(dir_ / "spd-say") << "#!/bin/sh\n[ \"$1\" = -r ] && echo $$ > '" << (dir_ / "spd-say.pid").string() << "'\nexit 0\n";
  fs::permissions(dir_ / "spd-say", fs::perms::owner_all);
  ASSERT_TRUE(tts_speak("hi", std::nullopt, 1.0f).ok());
  pid_t speaker = -1;
  for (int i = 0; i < 3000 && speaker <= 0; ++i) {
    speaker = recorded_pid("spd-say");
    if (speaker <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(speaker, 0);
  // A zombie keeps its /proc entry until it is reaped.
  const fs::path entry = "/proc/" + std::to_string(speaker);
  for (int i = 0; i < 3000 && fs::exists(entry); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(entry)) << "the finished speaking run was not reaped";
}

// The processes whose parent is this one (a killed run not yet collected counts too) and the
// threads of this process.
std::vector<pid_t> child_processes() {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state;
    pid_t parent = -1;
    rest >> state >> parent;
    if (parent == ::getpid()) out.push_back(pid);
  }
  return out;
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Answers of calls made without waiting, in the order they came.
struct Answers {
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> got;  // call number, "ok" or the error text

  std::function<void(Status)> for_call(int n) {
    return [this, n](Status status) {
      std::lock_guard lock(mutex);
      got.emplace_back(n, status.ok() ? "ok" : status.error());
    };
  }
  std::vector<std::pair<int, std::string>> wait_for(std::size_t count) {
    for (int i = 0; i < 3000; ++i) {
      {
        std::lock_guard lock(mutex);
        if (got.size() >= count) return got;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(mutex);
    return got;
  }
};

// speech-dispatcher stalled: spd-say records its run and its process id, then hangs when its
// first argument matches `pattern` (a sh case pattern).
class StalledSpeech : public SpeechProcess {
 protected:
  void stall(const std::string& pattern) {
    std::ofstream(dir_ / "spd-say") << "#!/bin/sh\nline=\"${0##*/}\"\nfor a in \"$@\"; do line=\"$line [$a]\"; done\n"
                                    << "printf '%s\\n' \"$line\" >> '" << log_.string() << "'\n"
                                    << "case \"$1\" in " << pattern << ") echo $$ >> '" << pids_file().string()
                                    << "'; exec /bin/sleep 120;; esac\n";
    fs::permissions(dir_ / "spd-say", fs::perms::owner_all);
    // The lookup takes a moment, as a real one does, so that the speaking run it ends has
    // recorded itself first, however busy the machine.
    std::ofstream(dir_ / "which") << "#!/bin/sh\nprintf '%s\\n' \"which [$1]\" >> '" << log_.string()
                                  << "'\n/bin/sleep 0.3\n";
    fs::permissions(dir_ / "which", fs::perms::owner_all);
  }
  fs::path pids_file() const { return dir_ / "stalled.pids"; }
  std::vector<pid_t> stalled_pids() {
    std::vector<pid_t> pids;
    std::ifstream in(pids_file());
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
  }
  // Until the log holds `count` runs.
  void wait_for_runs(std::size_t count) { ASSERT_GE(runs(count).size(), count); }
};

// A storm of speaks while the speaking run, or every run, hangs: each call is answered in
// turn, the waiting ones are replaced by the newest, at most one speaking run stays, and a
// stop and the end of speech leave no process and no thread behind.
TEST_F(StalledSpeech, StormLeavesOneSpeakerAndStopLeavesNone) {
  for (std::string pattern : {"-r", "-C|-r"}) {
    SCOPED_TRACE(pattern);
    fs::remove(log_);
    stall(pattern);
    end_speech();
    const std::size_t threads = thread_count();
    ASSERT_TRUE(child_processes().empty());

    Answers answers;
    tts_speak("t0", std::nullopt, 1.0f, answers.for_call(0));
    wait_for_runs(2);  // the first call is at its cancel run
    for (int n = 1; n < 50; ++n) tts_speak("t" + std::to_string(n), std::nullopt, 1.0f, answers.for_call(n));
    auto got = answers.wait_for(50);
    std::vector<std::pair<int, std::string>> expected;
    for (int n = 0; n < 50; ++n) expected.emplace_back(n, "ok");
    EXPECT_EQ(got, expected);
    // With a cancel that answers, the thread may get to a few more calls before the newest
    // replaces them; with one that hangs, only the first and the last run.
    auto logged = runs(6);
    ASSERT_EQ(logged.size() % 3, 0u);
    if (pattern != "-r") {
      ASSERT_EQ(logged.size(), 6u);
    }
    for (std::size_t i = 0; i < logged.size(); i += 3) {
      EXPECT_EQ(logged[i], "which [spd-say]");
      EXPECT_EQ(logged[i + 1], "spd-say [-C]");
      EXPECT_TRUE(logged[i + 2].starts_with("spd-say [-r] [0] [--] [t")) << logged[i + 2];
    }
    EXPECT_EQ(logged.at(2), "spd-say [-r] [0] [--] [t0]");
    EXPECT_EQ(logged.back(), "spd-say [-r] [0] [--] [t49]");
    EXPECT_EQ(child_processes().size(), 1u);  // the last speaking run
    EXPECT_LE(thread_count(), threads + 1);

    tts_stop();
    EXPECT_TRUE(child_processes().empty());
    end_speech();
    EXPECT_EQ(thread_count(), threads);
    for (pid_t pid : stalled_pids()) EXPECT_NE(::kill(pid, 0), 0) << pid;
  }
}

// Calls replaced while an earlier one waits for its cancel run answer as they would have:
// a text with a NUL cannot be started, the others succeed; none of them runs anything.
TEST_F(StalledSpeech, ReplacedCallsAnswerInTheirOrder) {
  stall("-C");
  Answers answers;
  tts_speak("one", std::nullopt, 1.0f, answers.for_call(0));
  wait_for_runs(2);
  tts_speak(std::string("a\0b", 3), std::nullopt, 1.0f, answers.for_call(1));
  tts_stop([&] { answers.for_call(2)(ok_status()); });
  tts_speak(" ", std::nullopt, 1.0f, answers.for_call(3));
  tts_speak("hi", std::string("f\0a", 3), 1.0f, answers.for_call(4));
  tts_speak("two", std::nullopt, 1.0f, answers.for_call(5));
  const std::string nul = "nul byte found in provided data";
  EXPECT_EQ(answers.wait_for(6), (std::vector<std::pair<int, std::string>>{
                                     {0, "ok"}, {1, nul}, {2, "ok"}, {3, "ok"}, {4, nul}, {5, "ok"}}));
  EXPECT_EQ(runs(6), (Runs{"which [spd-say]", "spd-say [-C]", "spd-say [-r] [0] [--] [one]", "which [spd-say]",
                           "spd-say [-C]", "spd-say [-r] [0] [--] [two]"}));
  end_speech();
}

// The program exits while speech is going on, or while a cancel run hangs: nothing it started
// for speech is left.
TEST_F(StalledSpeech, NothingOutlivesTheProgram) {
  // A forked copy: the speech thread is ended first, so the copy has no thread missing.
  end_speech();
  GTEST_FLAG_SET(death_test_style, "fast");
  for (std::string pattern : {"-r", "-C|-r"}) {
    SCOPED_TRACE(pattern);
    fs::remove(pids_file());
    fs::remove(log_);
    stall(pattern);
    EXPECT_EXIT(
        {
          tts_speak("one", std::nullopt, 1.0f, [](Status) {});
          (void)runs(3);  // speaking (or, when every run hangs, at the cancel run)
          std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    auto pids = stalled_pids();
    EXPECT_FALSE(pids.empty());
    for (pid_t pid : pids) {
      EXPECT_NE(::kill(pid, 0), 0) << "run " << pid << " outlived the program";
      ::kill(pid, SIGKILL);
    }
  }
}

// The cache lives for the process, so this runs in a freshly started copy of the test program.
TEST_F(SpeechProcess, AvailabilityIsLookedUpOncePerProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool first = tts_available();
        stand_in("which", 1);  // no longer found, but the first answer stands
        bool second = tts_available();
        bool once = runs() == Runs{"which [spd-say]"};
        fs::remove_all(dir_);
        std::exit(first && second && once ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A lookup that hangs is ended, answers false and is not remembered: the next call asks again.
TEST_F(SpeechProcess, UnansweredLookupIsNotCached) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        hanging_stand_in("which", "spd-say");
        bool first = tts_available();
        pid_t lookup = recorded_pid("which");
        bool ended = lookup > 0 && ::kill(lookup, 0) != 0;
        stand_in("which", 0);
        bool second = tts_available();
        stand_in("which", 1);  // the answered lookup stands from now on
        bool third = tts_available();
        bool runs_ok = runs() == Runs(2, "which [spd-say]");
        fs::remove_all(dir_);
        std::exit(!first && ended && second && third && runs_ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zelvo
