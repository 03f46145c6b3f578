#include "core/update/update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <future>
#include <system_error>
#include <thread>
#include <variant>

#include "core/base/base64.h"
#include "core/base/product.h"
#include "core/base/utf8.h"
#include "core/system/process.h"
#include "core/system/safe_files.h"
#include "core/system/sys_error.h"
#include "core/update/installer_files.h"
#include "core/update/update_verify.h"

namespace zelvo {
namespace {

constexpr std::string_view kFolderName = "zelvo-update";

void sleep_monotonic_ms(long ms) {
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += (ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  // An absolute deadline makes resuming after a signal exact.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

std::function<void()> g_before_installer_start;

// How the installer at `path`, open and checked on `file`, is started, by the kind of its name.
// A program that is the installer itself starts from the descriptor, so that the file checked
// is the file run even when the name has been given to another file since.
ProcessLaunch installer_launch(LaunchMethod method, const std::string& path, int file) {
  ProcessLaunch installer;
  installer.null_stdout = true;
  installer.null_stderr = true;
  switch (method) {
    case LaunchMethod::Direct:
      installer.argv = {path, "/S", "/UPDATE", "/R"};
      installer.exec_fd = file;
      break;
    case LaunchMethod::AppImage:
      installer.argv = {path};
      installer.exec_fd = file;
      break;
    case LaunchMethod::Opener:
      // The opener needs a name; the folder is our own and no one else may write it.
      installer.argv = {"xdg-open", path};
      break;
  }
  return installer;
}

// Asks the application to end 900 ms from now, from a thread of its own.
void exit_after_grace(std::shared_ptr<AppHandle> app) {
  app->will_exit();
  try {
    std::thread([app] {
      sleep_monotonic_ms(kExitDelayMs);
      app->request_exit(0);
    }).detach();
  } catch (const std::system_error&) {
    // The installer runs already and expects the shell gone: leave without the grace period.
    app->request_exit(0);
  }
}

// A refused installer ends its session and leaves no file behind, so a new begin starts clean.
// The name is removed only while it still names the refused file.
void refuse_installer(UpdateSlot& slot, const std::string& path, int dir, const std::string& name,
                      const struct stat& refused) {
  (void)slot.with_lock([&](std::optional<UpdateDownload>& download) -> Status {
    if (download && download->path == path) download.reset();
    return ok_status();
  });
  struct stat now;
  if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == refused.st_dev &&
      now.st_ino == refused.st_ino) {
    (void)::unlinkat(dir, name.c_str(), 0);
  }
}

}  // namespace

void set_before_installer_start(std::function<void()> hook) { g_before_installer_start = std::move(hook); }

void UpdateSlot::hold(const std::string& path) {
  std::lock_guard lock(mutex_);
  held_.push_back(path);
}

void UpdateSlot::release(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (auto at = std::find(held_.begin(), held_.end(), path); at != held_.end()) held_.erase(at);
}

bool UpdateSlot::holds(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return std::find(held_.begin(), held_.end(), path) != held_.end();
}

Status opener_outcome(std::optional<int> wait_status) {
  if (!wait_status) return ok_status();
  const int status = *wait_status;
  if (WIFSIGNALED(status)) return Error{opener_signal_text(std::to_string(WTERMSIG(status)))};
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    return Error{opener_exit_text(std::to_string(WEXITSTATUS(status)))};
  return ok_status();
}

std::string opener_exit_text(std::string_view status) {
  return "cannot open the installer: xdg-open exited with " + std::string(status);
}

std::string opener_signal_text(std::string_view signal) {
  return "cannot open the installer: xdg-open was killed by signal " + std::string(signal);
}

std::int32_t progress_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  return static_cast<std::int32_t>(std::min(percent, 100.0));
}

Json progress_payload(const UpdateProgress& progress) {
  return Json{{"received", progress.received}, {"total", progress.total}, {"percent", progress.percent}};
}

Result<std::string> zelvo_update_begin(UpdateSlot& slot, std::string_view filename, std::uint64_t total) {
  auto name = clean_installer_name(filename);
  if (!name) return Error{name.error()};
  if (auto kind = installer_kind(name.value()); !kind) return Error{kind.error()};

  auto folder = open_update_folder(kFolderName);
  if (!folder) return Error{folder.error()};
  std::string path = join_path(folder.value().path, name.value());
  // Warning: the installer at this path may be starting from the bytes that were checked; a new
  // begin would empty it under the starter's feet.
  if (slot.holds(path)) return Error{std::string(kUpdateInProgress)};
  auto file = open_installer(folder.value().dir.get(), path, name.value(), O_WRONLY | O_CREAT | O_TRUNC);
  if (!file) return Error{file.error()};
  auto stream = slot.keys().empty() ? nullptr : StreamHash::start(file.value().get());
  file.value().reset();
  folder.value().dir.reset();

  auto placed = slot.with_lock([&](std::optional<UpdateDownload>& download) -> Status {
    download = UpdateDownload{path, total, 0, std::move(stream)};
    return ok_status();
  });
  if (!placed) return Error{placed.error()};
  return utf8_lossy(path);
}

namespace {

// Appends `piece` to the session's file; `owned`, when given, holds the piece's bytes and may
// be taken by the session's hash.
Result<std::uint64_t> append_piece(AppHandle& app, UpdateSlot& slot, std::string_view piece, std::string* owned) {
  // Open, append and count under the lock, so pieces of two chunks never interleave and
  // `received` is always what reached the file.
  auto progress = slot.with_lock([&](std::optional<UpdateDownload>& download) -> Result<UpdateProgress> {
    if (!download) return Error{std::string(kNoDownload)};
    if (download->checked) return Error{std::string(kUpdateInProgress)};
    auto [folder, name] = split_path(download->path);
    auto dir = open_safe_folder(folder, kUpdateFolderSubject);
    if (!dir) return Error{dir.error()};
    auto file = open_installer(dir.value().get(), download->path, name, O_WRONLY | O_APPEND);
    if (!file) return Error{file.error()};
    if (auto written = write_all(file.value().get(), piece.data(), piece.size()); !written) {
      // A part of a file is of no use to anybody and may be what filled the disk: the file
      // goes and the session with it, so nothing is left behind once the program has ended.
      remove_installer(dir.value().get(), name, file.value().get());
      download.reset();
      return Error{written.error()};
    }
    dir.value().reset();
    download->received += piece.size();
    if (download->stream) {
      if (owned)
        download->stream->advance(std::move(*owned), download->received);
      else
        download->stream->advance(piece, download->received);
    }
    return UpdateProgress{download->received, download->total, 0};
  });
  if (!progress) return Error{progress.error()};

  UpdateProgress event = progress.value();
  event.percent = progress_percent(event.received, event.total);
  (void)app.emit(kUpdateProgressEvent, progress_payload(event));  // a listener's failure is not the chunk's
  return event.received;
}

}  // namespace

Result<std::uint64_t> zelvo_update_chunk(AppHandle& app, UpdateSlot& slot, std::string_view data) {
  // A session with keys hands each piece to its hash thread: the piece is decoded into a
  // buffer of its own, which moves there instead of being copied.
  if (!slot.keys().empty()) {
    std::string piece;
    if (auto decoded = decode_base64_into(data, piece); !decoded) return Error{decoded.error()};
    return append_piece(app, slot, piece, &piece);
  }
  // Pieces come one after another at the same size: one decode buffer per thread serves them
  // all, up to a size worth keeping.
  constexpr std::size_t kKeptCapacity = 16u << 20;
  thread_local std::string buffer;
  struct Release {
    std::string& b;
    ~Release() {
      if (b.capacity() > kKeptCapacity) std::string().swap(b);
    }
  } release{buffer};
  if (auto decoded = decode_base64_into(data, buffer); !decoded) return Error{decoded.error()};
  return append_piece(app, slot, buffer, nullptr);
}

Result<std::uint64_t> zelvo_update_chunk_bytes(AppHandle& app, UpdateSlot& slot, std::string_view piece) {
  return append_piece(app, slot, piece, nullptr);
}

namespace {

// Everything before the wait for a .deb's opener: the answer, or the opener started.
using InstallStart = std::variant<Result<std::string>, LaunchedChild>;

InstallStart start_installer(std::shared_ptr<AppHandle>& app, UpdateSlot& slot, std::string& path) {
  auto session = slot.with_lock([](std::optional<UpdateDownload>& download) -> Result<UpdateDownload> {
    if (!download) return Error{std::string(kNoDownload)};
    return *download;
  });
  if (!session) return Error{session.error()};
  const UpdateDownload download = session.value();
  // A refusal names the unsafe folder or file; any other failure to reach it means the file
  // that was written is not there as written.
  auto unusable = [](const FileError& e) { return e.refused() ? Error{e.text} : Error{std::string(kIncompleteDownload)}; };

  // Check the file through the safe folder handle; the installer is then started from the
  // same descriptor.
  auto [folder, name] = split_path(download.path);
  auto dir = open_safe_folder(folder, kUpdateFolderSubject);
  if (!dir) return unusable(dir.failure());
  // Only the file's metadata is read here (O_PATH), so its read permission does not matter.
  auto file = open_installer(dir.value().get(), download.path, name, O_PATH);
  if (!file) return unusable(file.failure());
  struct stat st;
  if (::fstat(file.value().get(), &st) != 0) return Error{std::string(kIncompleteDownload)};
  LaunchMethod method = launch_method_for(utf8_lossy(name));
  if (download.checked) {
    // Checked by an earlier install: started again only while it is that file, as it was left.
    // Pages cannot write it any more; its bits may have been mended since a failed start.
    const CheckedInstaller& checked = *download.checked;
    struct stat kept;
    if (::fstat(checked.file->get(), &kept) != 0 || kept.st_dev != st.st_dev || kept.st_ino != st.st_ino ||
        static_cast<std::uint64_t>(st.st_size) != checked.size || !same_time(st.st_mtim, checked.mtime)) {
      return Error{std::string(kIncompleteDownload)};
    }
  } else {
    if (st.st_size == 0 || static_cast<std::uint64_t>(st.st_size) != download.received)
      return Error{std::string(kIncompleteDownload)};
    if (download.total != 0 && download.received != download.total) return Error{std::string(kSizeMismatch)};

    if (!slot.keys().empty()) {
      auto verified = verify_installer_file(file.value().get(), st, download.stream.get(), slot.keys(), kIdentifier,
                                            kVersion);
      if (!verified) {
        refuse_installer(slot, download.path, dir.value().get(), name, st);
        return Error{verified.error()};
      }
      if (auto cut = cut_installer(file.value().get(), verified.value()); !cut) return Error{cut.error()};
    }
    if (method == LaunchMethod::AppImage) {
      // Best effort: a failure here shows up as a failed start below. An O_PATH handle takes
      // no fchmod; its /proc name reaches the very file that was checked.
      (void)::chmod(("/proc/self/fd/" + std::to_string(file.value().get())).c_str(), 0755);
    }
    // The session takes no more pieces and keeps the checked file for a second install.
    auto readable = std::make_shared<const Fd>(
        ::open(("/proc/self/fd/" + std::to_string(file.value().get())).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (readable->get() < 0 || ::fstat(readable->get(), &st) != 0) return Error{sys_error_text(errno)};
    CheckedInstaller checked{readable, static_cast<std::uint64_t>(st.st_size), st.st_mtim};
    (void)slot.with_lock([&](std::optional<UpdateDownload>& current) -> Status {
      if (current && current->path == download.path) current->checked = checked;
      return ok_status();
    });
  }
  dir.value().reset();

  slot.hold(download.path);
  if (g_before_installer_start) g_before_installer_start();
  const ProcessLaunch launch = installer_launch(method, download.path, file.value().get());
  if (method == LaunchMethod::Opener) {
    auto opener = LaunchedChild::start(launch);
    if (!opener) {
      slot.release(download.path);
      return Error{start_error_text(opener.error(), file.value().get(), folder)};
    }
    path = download.path;
    return std::move(opener.value());
  }
  auto started = start_detached(launch);
  if (!started) {
    slot.release(download.path);
    return Error{start_error_text(started.error(), file.value().get(), folder)};
  }
  exit_after_grace(std::move(app));
  return utf8_lossy(download.path);
}

}  // namespace

void zelvo_update_install(std::shared_ptr<AppHandle> app, UpdateSlot& slot, InstallAnswer done) {
  std::string path;
  InstallStart start = start_installer(app, slot, path);
  if (auto* answer = std::get_if<Result<std::string>>(&start)) return done(std::move(*answer));

  // The opener may ask the user something, or fail at once for want of a handler: its end
  // decides whether the program goes, and it is waited for off the calling thread.
  auto wait = std::make_shared<std::function<void()>>(
      [app = std::move(app), &slot, path = std::move(path), done = std::move(done),
       opener = std::make_shared<LaunchedChild>(std::move(std::get<LaunchedChild>(start)))]() mutable {
        Status opened = opener_outcome(opener->wait_at_most(std::chrono::milliseconds(kOpenerWaitMs)));
        if (!opened) {
          // Nothing was installed: the page may begin anew, or install the kept file again.
          slot.release(path);
          return done(Error{opened.error()});
        }
        exit_after_grace(std::move(app));
        done(utf8_lossy(path));
      });
  try {
    std::thread([wait] { (*wait)(); }).detach();
  } catch (const std::system_error&) {
    (*wait)();  // no thread to spare: the answer waits here instead
  }
}

Result<std::string> zelvo_update_install(std::shared_ptr<AppHandle> app, UpdateSlot& slot) {
  // The promise is shared with the answer, which may still be returning from set_value when
  // the caller has its result.
  auto answer = std::make_shared<std::promise<Result<std::string>>>();
  auto result = answer->get_future();
  zelvo_update_install(std::move(app), slot,
                       [answer](Result<std::string> r) { answer->set_value(std::move(r)); });
  return result.get();
}

}  // namespace zelvo
