// Checking the signature of an installer file on disk, and hashing it while it is streamed so
// that the check at install has little left to read.
#pragma once

#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/system/safe_files.h"
#include "core/update/update_signature.h"

namespace zelvo {

// Hashes the installer file of one session on a thread of its own, as far as the session has
// written it, less the last kMaxTrailer bytes (where the signature may begin). The bytes come
// from memory: each piece that the session wrote is handed over as it is written, so the file
// is not read back; where pieces wait beyond kMaxQueuedBytes (the thread fell behind), the
// rest is read from a descriptor of its own on the same file. The descriptor stays open for the
// session's life, so the hash is of that file whatever happens to its name; the file's change
// time after each of the session's writes tells whether anything else wrote to it since. A write
// by anyone else to bytes already written can fall within the same tick of the clock as one of
// the session's own, so the thread also seals what it hashed: a one-time authenticator per
// kSealRegion bytes, each under a key of its own derived from a key the session keeps to
// itself. The install reads the hashed bytes from the file once more, the regions on several
// threads at once, and checks them against the seals: a rewrite that the change time missed is
// caught there.
class StreamHash {
 public:
  // Starts hashing the file open on `file` (any kind of open), now empty. Nothing when no
  // descriptor or thread can be had: the check at install then reads the whole file.
  static std::shared_ptr<StreamHash> start(int file);
  ~StreamHash();
  StreamHash(const StreamHash&) = delete;
  StreamHash& operator=(const StreamHash&) = delete;

  // The session has written `piece`, which made the file `size` bytes long: a copy of it, or
  // the piece itself, is handed to the thread.
  void advance(std::string_view piece, std::uint64_t size);
  void advance(std::string&& piece, std::uint64_t size);

  // The most bytes of pieces waiting for the thread; pieces beyond are read from the file.
  static constexpr std::uint64_t kMaxQueuedBytes = 32u << 20;
  // The bytes under one seal; the last region may be shorter.
  static constexpr std::uint64_t kSealRegion = 4u << 20;

  // The hash of the first `size` bytes, when `st` (the file as the install sees it) is the
  // file this hash read, unchanged since the session's last write; null otherwise. Ends the
  // thread; a second call answers null.
  InstallerHash* finish(const struct stat& st, std::uint64_t size);

 private:
  explicit StreamHash(Fd file);
  void advance_with(std::string_view piece, std::uint64_t size, std::string* owned);
  void run();
  // Feeds hashed bytes, which begin at `at`, to the seals.
  void seal(const char* bytes, std::size_t n, std::uint64_t at);
  // Starts the seal of region number `region`.
  void open_seal(std::uint64_t region);
  // Whether the first `size` bytes on disk are still those the thread hashed.
  bool unchanged_on_disk(std::uint64_t size);

  using Seal = std::array<unsigned char, crypto_onetimeauth_BYTES>;
  Fd file_;
  InstallerHash hash_;
  unsigned char seal_key_[crypto_kdf_KEYBYTES];
  crypto_onetimeauth_state seal_;  // of the region being hashed
  std::vector<Seal> seals_;        // of every region hashed whole
  std::mutex mutex_;
  std::condition_variable changed_;
  // Pieces the thread has not hashed whole yet, each with where it begins in the file.
  std::deque<std::pair<std::uint64_t, std::string>> queued_;
  std::uint64_t queued_bytes_ = 0;
  std::uint64_t allowed_ = 0;  // bytes the thread may hash
  std::uint64_t hashed_ = 0;
  std::uint64_t size_ = 0;     // after the session's last write
  struct timespec ctime_ {};   // after the session's last write
  bool final_ = false, done_ = false, failed_ = false, quit_ = false, finished_ = false;
  std::thread thread_;
};

// Checks the signed installer open on `file` (an O_PATH descriptor will do; `st` its metadata)
// against the pinned keys and this program's identity, using `stream` when it read the same
// bytes. Answers the size of the installer before its trailer, or a refusal text.
Result<std::uint64_t> verify_installer_file(int file, const struct stat& st, StreamHash* stream,
                                            std::span<const UpdateKey> keys, std::string_view identifier,
                                            std::string_view version);

// Cuts the file open on `file` to `size` bytes, so that exactly the checked bytes are started.
Status cut_installer(int file, std::uint64_t size);

// Whether two file times are the same to the nanosecond.
bool same_time(const timespec& a, const timespec& b);

}  // namespace zelvo
