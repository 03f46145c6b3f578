// Shared by the update tests: a recording application handle and a fresh TMPDIR per test.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/base64.h"
#include "core/base/utf8.h"
#include "core/update/update.h"
#include "unit/base64_reference.h"
#include "unit/stand_ins.h"

namespace zelvo::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class RecordingApp : public AppHandle {
 public:
  Status emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
    return ok_status();
  }
  void request_exit(int status) override {
    std::lock_guard lock(mutex_);
    exits_.emplace_back(status, Clock::now());
    changed_.notify_all();
  }
  void will_exit() override {
    std::lock_guard lock(mutex_);
    ++will_exits_;
  }
  int will_exits() {
    std::lock_guard lock(mutex_);
    return will_exits_;
  }

  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::pair<int, Clock::time_point>> exits() {
    std::lock_guard lock(mutex_);
    return exits_;
  }
  // Waits until at least `count` exit requests have arrived; false on timeout.
  bool wait_for_exits(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return exits_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, Json>> events_;
  std::vector<std::pair<int, Clock::time_point>> exits_;
  int will_exits_ = 0;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

using testing_support::encode_base64;

inline int open_descriptor_count() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

// Each test gets its own temporary directory as TMPDIR; TMPDIR and PATH are restored after.
class UpdateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    root_ = testing_support::make_scratch_dir(base && *base ? base : "/tmp", "zelvo-update-test-");
    ASSERT_FALSE(root_.empty());
    tmp_ = root_ / "tmp";
    env_.set("TMPDIR", tmp_);
    env_.keep("PATH");  // tests put their stand-ins on it
    app_ = std::make_shared<RecordingApp>();
  }

  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path folder() const { return tmp_ / "zelvo-update"; }

  std::uint64_t received() {
    auto r = slot_.with_lock([](std::optional<UpdateDownload>& d) -> Result<std::uint64_t> {
      if (!d) return Error{"none"};
      return d->received;
    });
    return r ? r.value() : ~std::uint64_t{0};
  }

  // Puts a shell script in place as the installer file through the update commands.
  std::string stream_script(std::string_view filename, const std::string& body) {
    auto path = zelvo_update_begin(slot_, filename, 0);
    EXPECT_TRUE(path.ok()) << path.error();
    auto n = zelvo_update_chunk(*app_, slot_, encode_base64("#!/bin/sh\n" + body + "\n"));
    EXPECT_TRUE(n.ok()) << n.error();
    return path.ok() ? path.value() : std::string();
  }

  // A folder on PATH holding a recording stand-in for `xdg-open`.
  fs::path make_opener_stub(const fs::path& marker) {
    fs::path bin = root_ / "bin";
    fs::create_directories(bin);
    write_file(bin / "xdg-open", "#!/bin/sh\necho \"$@\" >> '" + marker.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms(0755));
    return bin;
  }

  static bool wait_for_file(const fs::path& path, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      std::error_code ec;
      if (fs::file_size(path, ec) > 0 && !ec) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  fs::path root_;
  fs::path tmp_;
  UpdateSlot slot_;
  std::shared_ptr<RecordingApp> app_;

 private:
  testing_support::SavedEnvironment env_;
};

}  // namespace zelvo::testing
