#include "core/update/update_verify.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "core/system/sys_error.h"

namespace zelvo {
namespace {

constexpr std::size_t kReadBlock = 1u << 20;
// The most threads that read the file back at install.
constexpr std::uint64_t kMaxCheckThreads = 4;

// Another open of the file open on `file`, whatever that open was (O_PATH included).
int reopen(int file, int flags) {
  return ::open(("/proc/self/fd/" + std::to_string(file)).c_str(), flags | O_CLOEXEC);
}

// Reads exactly `size` bytes at `offset`, going on after short reads; false at an error or an
// early end of the file.
bool read_at(int fd, char* out, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// The one-time key of seal number `region`.
void region_key(unsigned char (&out)[crypto_onetimeauth_KEYBYTES], std::uint64_t region,
                const unsigned char (&session)[crypto_kdf_KEYBYTES]) {
  crypto_kdf_derive_from_key(out, sizeof out, region, "zupdseal", session);
}

// The CPUs this thread may run on, at least one.
unsigned usable_cpus() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

bool hash_range(int fd, InstallerHash& hash, std::uint64_t from, std::uint64_t to) {
  std::string block(static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, to - from)), '\0');
  while (from < to) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), to - from));
    if (!read_at(fd, block.data(), n, from)) return false;
    hash.update(std::string_view(block.data(), n));
    from += n;
  }
  return true;
}

}  // namespace

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::shared_ptr<StreamHash> StreamHash::start(int file) {
  Fd own(reopen(file, O_RDONLY));
  if (own.get() < 0) return nullptr;
  if (sodium_init() < 0) return nullptr;
  std::shared_ptr<StreamHash> stream(new StreamHash(std::move(own)));
  struct stat st;
  if (::fstat(stream->file_.get(), &st) != 0) return nullptr;
  stream->ctime_ = st.st_ctim;
  try {
    stream->thread_ = std::thread([s = stream.get()] { s->run(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return stream;
}

StreamHash::StreamHash(Fd file) : file_(std::move(file)) {
  crypto_kdf_keygen(seal_key_);
  open_seal(0);
}

StreamHash::~StreamHash() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  sodium_memzero(seal_key_, sizeof seal_key_);
}

void StreamHash::seal(const char* bytes, std::size_t n, std::uint64_t at) {
  while (n > 0) {
    const std::uint64_t left = kSealRegion - at % kSealRegion;
    const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(left, n));
    crypto_onetimeauth_update(&seal_, reinterpret_cast<const unsigned char*>(bytes), part);
    bytes += part;
    n -= part;
    at += part;
    if (at % kSealRegion == 0) {
      crypto_onetimeauth_final(&seal_, seals_.emplace_back().data());
      open_seal(seals_.size());
    }
  }
}

void StreamHash::open_seal(std::uint64_t region) {
  unsigned char key[crypto_onetimeauth_KEYBYTES];
  region_key(key, region, seal_key_);
  crypto_onetimeauth_init(&seal_, key);
  sodium_memzero(key, sizeof key);
}

void StreamHash::advance(std::string_view piece, std::uint64_t size) { advance_with(piece, size, nullptr); }

void StreamHash::advance(std::string&& piece, std::uint64_t size) { advance_with(piece, size, &piece); }

void StreamHash::advance_with(std::string_view piece, std::uint64_t size, std::string* owned) {
  struct stat st;
  bool seen = ::fstat(file_.get(), &st) == 0;
  {
    std::lock_guard lock(mutex_);
    // A piece that does not end where the file does was not the session's last write.
    if (!piece.empty() && size == size_ + piece.size() && queued_bytes_ + piece.size() <= kMaxQueuedBytes) {
      queued_.emplace_back(size_, owned ? std::move(*owned) : std::string(piece));
      queued_bytes_ += piece.size();
    }
    size_ = size;
    if (seen) ctime_ = st.st_ctim;
    else failed_ = true;
    allowed_ = std::max(allowed_, size > kMaxTrailer ? size - kMaxTrailer : 0);
  }
  changed_.notify_all();
}

void StreamHash::run() {
  std::string block;
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return quit_ || failed_ || hashed_ < allowed_ || final_; });
    if (quit_ || failed_) break;
    if (hashed_ >= allowed_) {  // final_ and everything allowed is hashed
      done_ = true;
      break;
    }
    const std::uint64_t from = hashed_;
    // Pieces wholly behind (none, unless one was left out and read from the file) go first.
    while (!queued_.empty() && queued_.front().first + queued_.front().second.size() <= from) {
      queued_bytes_ -= queued_.front().second.size();
      queued_.pop_front();
    }
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, allowed_ - hashed_));
    bool read = true;
    if (!queued_.empty() && queued_.front().first <= from) {
      // From the piece in memory: only this thread takes pieces off the queue, so the front
      // piece stays while the lock is let go; the session only adds at the back.
      const std::string& piece = queued_.front().second;
      const std::size_t at = static_cast<std::size_t>(from - queued_.front().first);
      n = std::min(n, piece.size() - at);
      const char* bytes = piece.data() + at;
      lock.unlock();
      hash_.update(std::string_view(bytes, n));
      seal(bytes, n, from);
      lock.lock();
    } else {
      if (!queued_.empty()) n = static_cast<std::size_t>(std::min<std::uint64_t>(n, queued_.front().first - from));
      lock.unlock();
      if (block.size() < n) block.resize(kReadBlock);
      read = read_at(file_.get(), block.data(), n, from);
      if (read) {
        hash_.update(std::string_view(block.data(), n));
        seal(block.data(), n, from);
      }
      lock.lock();
    }
    if (!read) {
      failed_ = true;
      break;
    }
    hashed_ += n;
  }
  lock.unlock();
  changed_.notify_all();
}

InstallerHash* StreamHash::finish(const struct stat& st, std::uint64_t size) {
  struct stat own;
  if (::fstat(file_.get(), &own) != 0 || own.st_dev != st.st_dev || own.st_ino != st.st_ino) return nullptr;
  {
    std::unique_lock lock(mutex_);
    if (finished_ || failed_ || static_cast<std::uint64_t>(st.st_size) != size_ || !same_time(st.st_ctim, ctime_) ||
        hashed_ > size || allowed_ > size) {
      return nullptr;
    }
    finished_ = true;
    allowed_ = size;
    final_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return done_ || failed_; });
    if (failed_) return nullptr;
  }
  if (thread_.joinable()) thread_.join();
  return unchanged_on_disk(size) ? &hash_ : nullptr;
}

bool StreamHash::unchanged_on_disk(std::uint64_t size) {
  // The thread has ended: the seals are this thread's now. A region cut short by the end is
  // sealed here.
  if (size % kSealRegion != 0) crypto_onetimeauth_final(&seal_, seals_.emplace_back().data());
  const std::uint64_t regions = (size + kSealRegion - 1) / kSealRegion;
  if (seals_.size() != regions) return false;

  std::atomic<std::uint64_t> next{0};
  std::atomic<bool> same{true};
  auto check = [&] {
    std::string block(static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, size)), '\0');
    for (std::uint64_t region; same && (region = next++) < regions;) {
      unsigned char key[crypto_onetimeauth_KEYBYTES];
      region_key(key, region, seal_key_);
      crypto_onetimeauth_state again;
      crypto_onetimeauth_init(&again, key);
      sodium_memzero(key, sizeof key);
      const std::uint64_t end = std::min(size, (region + 1) * kSealRegion);
      for (std::uint64_t at = region * kSealRegion; at < end;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - at));
        if (!read_at(file_.get(), block.data(), n, at)) {
          same = false;
          return;
        }
        crypto_onetimeauth_update(&again, reinterpret_cast<const unsigned char*>(block.data()), n);
        at += n;
      }
      Seal on_disk;
      crypto_onetimeauth_final(&again, on_disk.data());
      if (sodium_memcmp(on_disk.data(), seals_[region].data(), on_disk.size()) != 0) same = false;
    }
  };
  // The install waits for this read: it runs on as many threads as there are CPUs to run them
  // (a few at most), this one among them.
  std::vector<std::thread> helpers;
  const auto wanted = std::min<std::uint64_t>({usable_cpus(), kMaxCheckThreads, regions});
  for (std::uint64_t i = 1; i < wanted; ++i) {
    try {
      helpers.emplace_back(check);
    } catch (const std::system_error&) {
      break;  // fewer threads read more each
    }
  }
  check();
  for (auto& helper : helpers) helper.join();
  sodium_memzero(seal_key_, sizeof seal_key_);
  return same;
}

Result<std::uint64_t> verify_installer_file(int file, const struct stat& st, StreamHash* stream,
                                            std::span<const UpdateKey> keys, std::string_view identifier,
                                            std::string_view version) {
  Fd readable(reopen(file, O_RDONLY));
  if (readable.get() < 0) return Error{sys_error_text(errno)};
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::string tail(static_cast<std::size_t>(std::min<std::uint64_t>(size, kMaxTrailer)), '\0');
  if (!read_at(readable.get(), tail.data(), tail.size(), size - tail.size())) return Error{"incomplete download"};
  auto place = find_trailer(tail, size);
  if (!place) return Error{place.error()};
  auto sig = parse_minisign_signature(place.value().signature);
  if (!sig) return Error{sig.error()};

  const std::uint64_t installer = place.value().installer_size;
  // The bytes the stream did not hash lie within `tail`.
  const std::uint64_t tail_at = size - tail.size();
  InstallerHash* hash = stream ? stream->finish(st, tail_at) : nullptr;
  InstallerHash whole;
  if (hash) {
    hash->update(std::string_view(tail).substr(0, static_cast<std::size_t>(installer - tail_at)));
  } else {
    hash = &whole;
    if (!hash_range(readable.get(), whole, 0, installer)) return Error{"incomplete download"};
  }
  if (auto checked = check_update_signature(sig.value(), hash->finish(), keys, identifier, version); !checked) {
    return Error{checked.error()};
  }
  return installer;
}

Status cut_installer(int file, std::uint64_t size) {
  Fd writable(reopen(file, O_WRONLY));
  if (writable.get() < 0 || ::ftruncate(writable.get(), static_cast<off_t>(size)) != 0) {
    return Error{sys_error_text(errno)};
  }
  return ok_status();
}

}  // namespace zelvo
