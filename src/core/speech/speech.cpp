#include "core/speech/speech.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/speech/spd_say.h"
#include "core/system/process.h"
#include "core/system/sys_error.h"

namespace zelvo {
namespace {

using Clock = std::chrono::steady_clock;

// The longest that a call waits for one run of `which` or of the cancel: a stalled
// speech-dispatcher must not hold the calls after it for longer.
constexpr std::chrono::milliseconds kWaitedRunLimit{kSpeechWaitMs};

// How often a child's end is asked for where the system gives no descriptor to wait on.
constexpr int kFallbackPollMs = 10;

enum class Lookup { Found, Missing, Unanswered };

// One call waiting for the speech thread.
struct Job {
  enum class Kind { Available, Speak, Stop } kind;
  std::string text;
  std::optional<std::string> lang;
  float rate = 1.0f;
  std::function<void(Status)> done;                 // speak and stop
  std::vector<std::function<void(bool)>> asked;     // availability: every caller of one lookup
  std::vector<Job> replaced;  // speak and stop calls that this one took the place of
};

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The answer of a speak or stop that a newer call replaced before it ran.
void answer_replaced(std::vector<Job>& replaced, bool found) {
  for (auto& old : replaced) {
    if (old.kind == Job::Kind::Stop) {
      old.done(ok_status());
      continue;
    }
    if (!found) {
      old.done(Error{std::string(kNoTtsBackend)});
      continue;
    }
    std::string_view spoken = cut_scalar_values(old.text, kMaxSpeechChars);
    if (!trim_white_space(spoken).empty() && (has_nul(spoken) || (old.lang && has_nul(*old.lang))))
      old.done(Error{std::string(kNulByteInArgument)});
    else
      old.done(ok_status());
  }
}

class SpeechWorker {
 public:
  SpeechWorker() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~SpeechWorker() {
    end();
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  void submit(Job job) {
    std::unique_lock lock(mutex_);
    if (job.kind == Job::Kind::Available) {
      if (looked_up_) {
        bool found = found_;
        lock.unlock();
        for (auto& done : job.asked) done(found);
        return;
      }
      for (auto& queued : queue_) {
        if (queued.kind != Job::Kind::Available) continue;
        for (auto& done : job.asked) queued.asked.push_back(std::move(done));
        return;
      }
    } else {
      // At most one speak or stop waits: a newer one takes its place.
      for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->kind == Job::Kind::Available) continue;
        for (auto& older : it->replaced) job.replaced.push_back(std::move(older));
        it->replaced.clear();
        job.replaced.push_back(std::move(*it));
        queue_.erase(it);
        break;
      }
    }
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error& e) {
        lock.unlock();
        answer_unrun(job, Error{sys_error_text(e.code().value())});
        return;
      }
    }
    queue_.push_back(std::move(job));
    lock.unlock();
    wake();
  }

  void end() {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) return;
    ending_ = true;
    lock.unlock();
    wake();
    thread_.join();
    lock.lock();
    std::deque<Job> left = std::move(queue_);
    queue_.clear();
    ending_ = false;
    thread_ = std::thread();
    bool found = looked_up_ && found_;
    lock.unlock();
    for (auto& job : left) answer_unrun(job, ok_status(), found);
  }

 private:
  // A call that never ran: the program is ending (or no thread could be started).
  static void answer_unrun(Job& job, const Status& status, bool found = false) {
    answer_replaced(job.replaced, found);
    for (auto& done : job.asked) done(found);
    if (job.done) job.done(status);
  }

  void wake() {
    if (wake_fd_ < 0) return;
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  bool ending() {
    std::lock_guard lock(mutex_);
    return ending_;
  }

  void run() {
    for (;;) {
      std::optional<Job> job;
      {
        std::lock_guard lock(mutex_);
        if (ending_) break;
        if (!queue_.empty()) {
          job.emplace(std::move(queue_.front()));
          queue_.pop_front();
        }
      }
      if (job) {
        process(*job);
        continue;
      }
      wait_for_work();
    }
    speaking_.end();
  }

  // Sleeps until a call arrives or the speaking run ends (then collects it).
  void wait_for_work() {
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {speaking_.ended_fd(), POLLIN, 0}};
    bool blind = wake_fd_ < 0 || (speaking_.running() && speaking_.ended_fd() < 0);
    (void)::poll(fds, 2, blind ? kFallbackPollMs : -1);
    drain_wake();
    if (speaking_.running()) (void)speaking_.collect_if_ended();
  }

  void drain_wake() {
    std::uint64_t count;
    if (wake_fd_ >= 0) (void)!::read(wake_fd_, &count, sizeof count);
  }

  // Runs the program and waits for it, at most kWaitedRunLimit and never past end_speech;
  // the raw wait status, nothing when it was ended first.
  Result<std::optional<int>> waited_run(const ProcessLaunch& program) {
    auto started = OwnedChild::start(program);
    if (!started) return Error{started.error()};
    OwnedChild child = std::move(started.value());
    const auto deadline = Clock::now() + kWaitedRunLimit;
    for (;;) {
      if (auto status = child.collect_if_ended()) return std::optional<int>(*status);
      if (speaking_.running()) (void)speaking_.collect_if_ended();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || ending()) break;
      pollfd fds[3] = {{wake_fd_, POLLIN, 0}, {child.ended_fd(), POLLIN, 0}, {speaking_.ended_fd(), POLLIN, 0}};
      bool blind = wake_fd_ < 0 || child.ended_fd() < 0 || (speaking_.running() && speaking_.ended_fd() < 0);
      int timeout = static_cast<int>(left) + 1;
      (void)::poll(fds, 3, blind ? std::min(timeout, kFallbackPollMs) : timeout);
      drain_wake();
    }
    child.end();
    return std::optional<int>();
  }

  Lookup find_spd_say() {
    auto run = waited_run({{"which", kSpdSay}, /*null_stdout=*/true, /*null_stderr=*/true});
    if (!run) return Lookup::Missing;
    if (!run.value()) return Lookup::Unanswered;
    int status = *run.value();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Lookup::Found : Lookup::Missing;
  }

  // Ends the utterance this program started, then silences whatever speech-dispatcher still
  // speaks or has queued. The cancel's outcome does not matter.
  void cancel_speech() {
    speaking_.end();
    (void)waited_run({{kSpdSay, "-C"}});
  }

  void process(Job& job) {
    if (job.kind == Job::Kind::Available) {
      std::unique_lock lock(mutex_);
      if (!looked_up_) {
        lock.unlock();
        Lookup lookup = find_spd_say();
        lock.lock();
        // A lookup without an answer counts as not found now, and the next call asks again.
        if (lookup != Lookup::Unanswered && !looked_up_) {
          looked_up_ = true;
          found_ = lookup == Lookup::Found;
        }
      }
      bool found = looked_up_ && found_;
      lock.unlock();
      for (auto& done : job.asked) done(found);
      return;
    }
    const bool found = find_spd_say() == Lookup::Found;
    answer_replaced(job.replaced, found);
    if (job.kind == Job::Kind::Stop) {
      if (found) cancel_speech();
      return job.done(ok_status());
    }
    if (!found) return job.done(Error{std::string(kNoTtsBackend)});
    std::string_view spoken = cut_scalar_values(job.text, kMaxSpeechChars);
    if (trim_white_space(spoken).empty()) return job.done(ok_status());
    cancel_speech();
    if (ending()) return job.done(ok_status());  // the program is going; it would be ended at once
    auto started = OwnedChild::start({spd_speak_argv(spoken, job.lang, job.rate), /*null_stdout=*/true,
                                      /*null_stderr=*/true});
    if (!started) return job.done(Error{started.error()});
    speaking_ = std::move(started.value());
    job.done(ok_status());
  }

  std::mutex mutex_;
  std::deque<Job> queue_;
  bool ending_ = false;
  // The availability cache: once looked_up_ is set, the pair stays for the process.
  bool looked_up_ = false;
  bool found_ = false;
  std::thread thread_;
  const int wake_fd_;
  // Touched by the speech thread only.
  OwnedChild speaking_;
};

// Made on first use and ended when the program exits (by a return from main or std::exit).
SpeechWorker& worker() {
  static SpeechWorker instance;
  return instance;
}

}  // namespace

void tts_available(std::function<void(bool)> done) {
  Job job{Job::Kind::Available};
  job.asked.push_back(std::move(done));
  worker().submit(std::move(job));
}

void tts_speak(std::string text, std::optional<std::string> lang, float rate, std::function<void(Status)> done) {
  Job job{Job::Kind::Speak, std::move(text), std::move(lang), rate, std::move(done)};
  worker().submit(std::move(job));
}

void tts_stop(std::function<void()> done) {
  Job job{Job::Kind::Stop};
  job.done = [done = std::move(done)](Status) { done(); };
  worker().submit(std::move(job));
}

void end_speech() { worker().end(); }

// The promise is shared with the callback, which may still be returning from set_value
// when the waiting caller has its answer.
template <class T, class Call>
T wait_for_answer(Call call) {
  auto answer = std::make_shared<std::promise<T>>();
  auto future = answer->get_future();
  call(answer);
  return future.get();
}

bool tts_available() {
  return wait_for_answer<bool>([](auto answer) { tts_available([answer](bool found) { answer->set_value(found); }); });
}

Status tts_speak(const std::string& text, const std::optional<std::string>& lang, float rate) {
  return wait_for_answer<Status>([&](auto answer) {
    tts_speak(text, lang, rate, [answer](Status status) { answer->set_value(std::move(status)); });
  });
}

void tts_stop() {
  wait_for_answer<void>([](auto answer) { tts_stop([answer] { answer->set_value(); }); });
}

}  // namespace zelvo
