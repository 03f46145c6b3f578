// Self-update: an installer streamed in base64 pieces into $TMPDIR/zelvo-update, then launched.
#pragma once

#include <time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/app_handle.h"
#include "core/base/result.h"
#include "core/system/safe_files.h"
#include "core/update/installer_name.h"
#include "core/update/update_signature.h"

namespace zelvo {

inline constexpr std::string_view kUpdateProgressEvent = "zelvo://update-progress";

class StreamHash;

// An installer that the install has checked: a read-only descriptor on the checked file, its
// size once the signature's trailer was cut, and its modification time then. A second install
// (after a .deb's opener failed, or its start did) starts the same file without checking the
// signature again, as long as it is still this file, unwritten since.
struct CheckedInstaller {
  std::shared_ptr<const Fd> file;
  std::uint64_t size = 0;
  struct timespec mtime {};
};

struct UpdateDownload {
  std::string path;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  // With pinned keys: the hash of the file as the session writes it (may be null).
  std::shared_ptr<StreamHash> stream;
  // Set once an install has checked the file: no more pieces are taken.
  std::optional<CheckedInstaller> checked;
};

struct UpdateProgress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::int32_t percent = -1;
};

inline constexpr std::string_view kStatePoisoned = "state poisoned";
inline constexpr std::string_view kNoDownload = "no download in progress";
inline constexpr std::string_view kIncompleteDownload = "incomplete download";
inline constexpr std::string_view kSizeMismatch = "size mismatch";
inline constexpr std::string_view kUpdateInProgress = "update in progress";
// How long the shell lives on after it has started the installer.
inline constexpr long kExitDelayMs = 900;
// How long a .deb's opener (xdg-open) is waited for: one still running then counts as started.
inline constexpr long kOpenerWaitMs = 5000;

// What the opener's end says: started when it exited 0 or was still running at the end of
// the wait (no status), otherwise the answer of the install call.
Status opener_outcome(std::optional<int> wait_status);
// "cannot open the installer: xdg-open exited with <n>"
std::string opener_exit_text(std::string_view status);
// "cannot open the installer: xdg-open was killed by signal <n>"
std::string opener_signal_text(std::string_view signal);

// The one session holder of the process. Its lock is poisoned when an exception leaves a
// critical section; from then on every command that takes the lock answers "state poisoned".
class UpdateSlot {
 public:
  UpdateSlot() = default;
  // With keys, an installer starts only when one of them signed it (update_signature.h).
  explicit UpdateSlot(std::vector<UpdateKey> keys) : keys_(std::move(keys)) {}
  UpdateSlot(const UpdateSlot&) = delete;
  UpdateSlot& operator=(const UpdateSlot&) = delete;

  // Runs fn(std::optional<UpdateDownload>&) under the lock; fn returns a Result<T>. A poisoned
  // slot answers "state poisoned" without running fn. An exception that leaves fn poisons the
  // slot for good and is answered the same way, so a fault never ends the program.
  template <class F>
  auto with_lock(F&& fn) -> std::invoke_result_t<F&, std::optional<UpdateDownload>&> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return Error{std::string(kStatePoisoned)};
    try {
      return fn(download_);
    } catch (...) {
      poisoned_ = true;
      return Error{std::string(kStatePoisoned)};
    }
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

  const std::vector<UpdateKey>& keys() const { return keys_; }

  // Installer files being started: from the install's check until the program ends, or until a
  // .deb's opener has failed, nothing a page calls may change the bytes at such a path.
  void hold(const std::string& path);
  void release(const std::string& path);
  bool holds(const std::string& path) const;

 private:
  const std::vector<UpdateKey> keys_{};
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  std::optional<UpdateDownload> download_;
  std::vector<std::string> held_;
};

// The progress event's payload object: {"received","total","percent"}.
Json progress_payload(const UpdateProgress& progress);

std::int32_t progress_percent(std::uint64_t received, std::uint64_t total);

Result<std::string> zelvo_update_begin(UpdateSlot& slot, std::string_view filename, std::uint64_t total);
Result<std::uint64_t> zelvo_update_chunk(AppHandle& app, UpdateSlot& slot, std::string_view data);
// The same piece when the page has decoded the base64 text itself: `bytes` are its content.
Result<std::uint64_t> zelvo_update_chunk_bytes(AppHandle& app, UpdateSlot& slot, std::string_view bytes);
// Checks and starts the installer, and answers through `done`: on the calling thread before
// it returns, except for a .deb whose opener has started. That one is waited for on a thread
// of its own, up to kOpenerWaitMs, and answered from there; the exit kExitDelayMs later is
// asked for only once the installer counts as started.
using InstallAnswer = std::function<void(Result<std::string>)>;
void zelvo_update_install(std::shared_ptr<AppHandle> app, UpdateSlot& slot, InstallAnswer done);
// The same, waiting for the answer on the calling thread.
Result<std::string> zelvo_update_install(std::shared_ptr<AppHandle> app, UpdateSlot& slot);

// Runs inside zelvo_update_install once the installer has been checked, just before it is
// started; none is set in the program. Tests change the folder at that moment.
void set_before_installer_start(std::function<void()> hook);

}  // namespace zelvo
