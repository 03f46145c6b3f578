#include "update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "process.h"
#include "sys_error.h"

namespace zelvo {
namespace {

constexpr std::string_view kFolderName = "zelvo-update";
constexpr std::size_t kMaxNameBytes = 128;
constexpr long kExitDelayMs = 900;

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// Owns one descriptor and closes it when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  // Errors of close are of no use here: the data went to the page cache, nothing is synced.
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The temporary directory as the process sees it now: $TMPDIR when set and not empty.
std::string temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  return (dir != nullptr && *dir != '\0') ? std::string(dir) : std::string("/tmp");
}

std::string join_path(std::string dir, std::string_view name) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  dir += name;
  return dir;
}

// A session path is always folder + '/' + cleaned name, and a cleaned name holds no '/'.
std::pair<std::string, std::string> split_path(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// The folder with every missing parent, each made with bits 0700. Returns 0 or an errno.
int make_folders(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return 0;
  int err = errno;
  if (err == EEXIST) return 0;
  if (err != ENOENT) return err;
  auto end = path.find_last_not_of('/');
  auto slash = end == std::string::npos ? std::string::npos : path.rfind('/', end);
  if (slash == std::string::npos) return err;
  auto parent_end = path.find_last_not_of('/', slash);
  if (parent_end == std::string::npos) return err;  // the parent is the root
  if (int parent_err = make_folders(path.substr(0, parent_end + 1))) return parent_err;
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return 0;
  return errno;
}

Error folder_refusal(const std::string& folder, std::string_view why) {
  return Error{"update folder is not safe: " + utf8_lossy(folder) + " " + std::string(why)};
}

Error file_refusal(const std::string& path, std::string_view why) {
  return Error{"installer file is not safe: " + utf8_lossy(path) + " " + std::string(why)};
}

// Opens the update folder without following a symbolic link in its place and checks the open
// handle itself, so that what was checked is what the file operations go through.
// `refused` tells a refusal of an unsafe folder apart from a plain system error.
Result<Fd> open_safe_folder(const std::string& folder, bool* refused = nullptr) {
  if (refused) *refused = false;
  auto refuse = [&](std::string_view why) {
    if (refused) *refused = true;
    return folder_refusal(folder, why);
  };
  // O_PATH: the folder is only looked at and used as a base, which needs no read permission.
  Fd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (dir.get() < 0) {
    int err = errno;
    // Only the wording depends on this lstat; the refusal itself came from the open.
    if ((err == ELOOP || err == ENOTDIR) && ::lstat(folder.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return refuse("is a symbolic link");
      if (!S_ISDIR(st.st_mode)) return refuse("is not a directory");
    }
    return Error{sys_error_text(err)};
  }
  if (::fstat(dir.get(), &st) != 0) return Error{sys_error_text(errno)};
  if (S_ISLNK(st.st_mode)) return refuse("is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return refuse("is not a directory");
  if (st.st_uid != ::geteuid()) return refuse("belongs to another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refuse("is writable by group or others");
  return dir;
}

// Opens the installer file inside the checked folder. A symbolic link in its place is refused
// (O_NOFOLLOW; with O_PATH the open gives the link itself, which fstat shows), and so is
// anything but a regular file; O_NONBLOCK keeps a FIFO planted there from blocking the open,
// and has no effect on a regular file.
Result<Fd> open_installer(int dirfd, const std::string& path, const std::string& name, int flags,
                          bool* refused = nullptr) {
  if (refused) *refused = false;
  auto refuse = [&](std::string_view why) {
    if (refused) *refused = true;
    return file_refusal(path, why);
  };
  Fd file(::openat(dirfd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666));
  struct stat st;
  if (file.get() < 0) {
    int err = errno;
    if (err == ELOOP && ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return refuse("is a symbolic link");
    }
    return Error{sys_error_text(err)};
  }
  if (::fstat(file.get(), &st) != 0) return Error{sys_error_text(errno)};
  if (S_ISLNK(st.st_mode)) return refuse("is a symbolic link");
  if (!S_ISREG(st.st_mode)) return refuse("is not a regular file");
  return file;
}

// Writes every byte, going on after short writes and retrying interrupted ones.
// Returns 0 or an errno.
int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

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

// Digit values of the standard alphabet; -1 for a byte that is no digit, -2 for skipped space.
constexpr std::array<signed char, 256> make_base64_table() {
  std::array<signed char, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 26; ++i) {
    table['A' + i] = static_cast<signed char>(i);
    table['a' + i] = static_cast<signed char>(26 + i);
  }
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<signed char>(52 + i);
  table['+'] = 62;
  table['/'] = 63;
  table['\t'] = table['\n'] = table['\r'] = table[' '] = -2;
  return table;
}
constexpr auto kBase64Table = make_base64_table();

#if defined(__x86_64__)
// Decodes blocks of sixteen base64 digits into twelve bytes each, as long as a block holds
// nothing but digits, and returns how many input bytes it consumed. Everything else (white
// space, '=', a stray byte, the tail) is left to the byte loop of decode_base64.
__attribute__((target("ssse3"))) std::size_t decode_digit_blocks(const unsigned char* src, std::size_t size,
                                                                  char* dst) {
  auto in_range = [](__m128i v, char lo, char hi) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 1))),
                         _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(hi + 1)), v));
  };
  // Bytes of 0x80 and above are negative here and fall in no range: they stop the blocks.
  std::size_t done = 0;
  for (; size - done >= 16; done += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + done));
    __m128i upper = in_range(v, 'A', 'Z'), lower = in_range(v, 'a', 'z'), digit = in_range(v, '0', '9');
    __m128i plus = _mm_cmpeq_epi8(v, _mm_set1_epi8('+')), slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('/'));
    __m128i valid = _mm_or_si128(_mm_or_si128(upper, lower), _mm_or_si128(_mm_or_si128(digit, plus), slash));
    if (_mm_movemask_epi8(valid) != 0xFFFF) break;
    // Digit values: 'A' - 65, 'a' - 71, '0' + 4, '+' + 19, '/' + 16.
    __m128i shift = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(upper, _mm_set1_epi8(-65)), _mm_and_si128(lower, _mm_set1_epi8(-71))),
        _mm_or_si128(_mm_and_si128(digit, _mm_set1_epi8(4)),
                     _mm_or_si128(_mm_and_si128(plus, _mm_set1_epi8(19)), _mm_and_si128(slash, _mm_set1_epi8(16)))));
    __m128i values = _mm_add_epi8(v, shift);
    // Each group of four six-bit values a b c d becomes a<<18 | b<<12 | c<<6 | d in its lane...
    __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
    __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    // ...whose three low bytes, most significant first, are the output.
    __m128i bytes = _mm_shuffle_epi8(groups, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    alignas(16) char out[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), bytes);
    std::memcpy(dst + done / 4 * 3, out, 12);
  }
  return done;
}

bool has_ssse3() {
  static const bool supported = __builtin_cpu_supports("ssse3");
  return supported;
}
#endif

}  // namespace

Result<std::string> clean_installer_name(std::string_view filename) {
  auto separator = filename.find_last_of("/\\");
  std::string_view last = separator == std::string_view::npos ? filename : filename.substr(separator + 1);
  std::string name;
  name.reserve(last.size());
  for (char c : last) {
    if (is_name_char(c)) name += c;
  }
  auto first = name.find_first_not_of('.');
  if (first == std::string::npos) return Error{"bad installer name"};
  name = name.substr(first, name.find_last_not_of('.') - first + 1);
  if (name.size() > kMaxNameBytes) return Error{"bad installer name"};
  return name;
}

Result<std::string_view> installer_kind(std::string_view cleaned_name) {
  std::string lower = ascii_lowercase(cleaned_name);
  for (std::string_view kind : INSTALLER_KINDS) {
    if (lower.ends_with(kind)) return kind;
  }
  return Error{"unsupported installer kind"};
}

LaunchMethod launch_method_for(std::string_view file_name) {
  std::string lower = ascii_lowercase(file_name);
  if (lower.ends_with(".exe") || lower.ends_with(".msi")) return LaunchMethod::Direct;
  if (lower.ends_with(".appimage")) return LaunchMethod::AppImage;
  return LaunchMethod::Opener;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Sequence length and the allowed range of the second byte (no overlongs, no surrogates,
    // nothing above U+10FFFF); each maximal ill-formed part becomes one U+FFFD.
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c == 0xE0) {
      len = 3, lo = 0xA0;
    } else if (c == 0xED) {
      len = 3, hi = 0x9F;
    } else if (c >= 0xE1 && c <= 0xEF) {
      len = 3;
    } else if (c == 0xF0) {
      len = 4, lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
      len = 4;
    } else if (c == 0xF4) {
      len = 4, hi = 0x8F;
    }
    if (len == 0) {
      out += kReplacementChar;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool whole = true;
    for (std::size_t k = 1; k < len; ++k, ++j) {
      auto d = j < n ? static_cast<unsigned char>(bytes[j]) : 0;
      if (j >= n || d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) {
        whole = false;
        break;
      }
    }
    if (whole) {
      out.append(bytes.substr(i, len));
    } else {
      out += kReplacementChar;
    }
    i = j;
  }
  return out;
}

Result<std::string> decode_base64(std::string_view text) {
  std::string out;
  if (auto decoded = decode_base64_into(text, out); !decoded) return Error{decoded.error()};
  return out;
}

Status decode_base64_into(std::string_view text, std::string& out) {
  out.clear();
  // Room for three bytes per four characters plus three, taken in one step.
  out.resize(text.size() / 4 * 3 + 3);
  char* dst = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  std::uint32_t bits = 0;
  int count = 0;
  while (p < end) {
    // Whole groups of four digits while no bits are pending: the common case of a piece with
    // no line breaks. Any skipped space, '=' or stray byte leaves it for the byte loop below.
    if (count == 0) {
#if defined(__x86_64__)
      if (has_ssse3()) {
        std::size_t used = decode_digit_blocks(p, static_cast<std::size_t>(end - p), dst);
        p += used;
        dst += used / 4 * 3;
      }
#endif
      while (end - p >= 4) {
        int a = kBase64Table[p[0]], b = kBase64Table[p[1]], c = kBase64Table[p[2]], d = kBase64Table[p[3]];
        if ((a | b | c | d) < 0) break;
        auto group = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
        dst[0] = static_cast<char>(group >> 16);
        dst[1] = static_cast<char>(group >> 8);
        dst[2] = static_cast<char>(group);
        dst += 3;
        p += 4;
      }
      if (p == end) break;
    }
    unsigned char ch = *p++;
    if (ch == '=') break;
    int value = kBase64Table[ch];
    if (value == -2) continue;
    if (value < 0) {
      out.clear();
      return Error{"bad base64"};
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      *dst++ = static_cast<char>((bits >> count) & 0xFF);
      bits &= (1u << count) - 1;
    }
  }
  // Fewer than eight bits left over are dropped.
  out.resize(static_cast<std::size_t>(dst - out.data()));
  return ok_status();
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

  const std::string folder = join_path(temp_dir(), kFolderName);
  if (int err = make_folders(folder)) return Error{sys_error_text(err)};
  auto dir = open_safe_folder(folder);
  if (!dir) return Error{dir.error()};
  std::string path = join_path(folder, name.value());
  auto file = open_installer(dir.value().get(), path, name.value(), O_WRONLY | O_CREAT | O_TRUNC);
  if (!file) return Error{file.error()};
  file.value().reset();
  dir.value().reset();

  auto placed = slot.with_lock([&](std::optional<UpdateDownload>& download) -> Status {
    download = UpdateDownload{path, total, 0};
    return ok_status();
  });
  if (!placed) return Error{placed.error()};
  return utf8_lossy(path);
}

Result<std::uint64_t> zelvo_update_chunk(AppHandle& app, UpdateSlot& slot, std::string_view data) {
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
  const std::string& piece = buffer;

  // Open, append and count under the lock, so pieces of two chunks never interleave and
  // `received` is always what reached the file.
  auto progress = slot.with_lock([&](std::optional<UpdateDownload>& download) -> Result<UpdateProgress> {
    if (!download) return Error{"no download in progress"};
    auto [folder, name] = split_path(download->path);
    auto dir = open_safe_folder(folder);
    if (!dir) return Error{dir.error()};
    auto file = open_installer(dir.value().get(), download->path, name, O_WRONLY | O_APPEND);
    if (!file) return Error{file.error()};
    dir.value().reset();
    if (int err = write_all(file.value().get(), piece.data(), piece.size())) return Error{sys_error_text(err)};
    download->received += piece.size();
    return UpdateProgress{download->received, download->total, 0};
  });
  if (!progress) return Error{progress.error()};

  UpdateProgress event = progress.value();
  event.percent = progress_percent(event.received, event.total);
  (void)app.emit(kUpdateProgressEvent, progress_payload(event));  // a listener's failure is not the chunk's
  return event.received;
}

Result<std::string> zelvo_update_install(std::shared_ptr<AppHandle> app, UpdateSlot& slot) {
  auto session = slot.with_lock([](std::optional<UpdateDownload>& download) -> Result<UpdateDownload> {
    if (!download) return Error{"no download in progress"};
    return *download;
  });
  if (!session) return Error{session.error()};
  const UpdateDownload download = session.value();
  const Error incomplete{"incomplete download"};

  // Check the file through the safe folder handle before anything is started by path.
  auto [folder, name] = split_path(download.path);
  bool refused = false;
  auto dir = open_safe_folder(folder, &refused);
  if (!dir) return refused ? Error{dir.error()} : incomplete;
  // Only the file's metadata is read here (O_PATH), so its read permission does not matter.
  auto file = open_installer(dir.value().get(), download.path, name, O_PATH, &refused);
  if (!file) return refused ? Error{file.error()} : incomplete;
  struct stat st;
  if (::fstat(file.value().get(), &st) != 0 || st.st_size == 0 ||
      static_cast<std::uint64_t>(st.st_size) != download.received) {
    return incomplete;
  }
  if (download.total != 0 && download.received != download.total) return Error{"size mismatch"};

  ProcessSpec installer;
  installer.null_stdout = true;
  installer.null_stderr = true;
  switch (launch_method_for(utf8_lossy(name))) {
    case LaunchMethod::Direct:
      installer.argv = {download.path, "/S", "/UPDATE", "/R"};
      break;
    case LaunchMethod::AppImage:
      // Best effort: a failure here shows up as a failed start below. An O_PATH handle takes
      // no fchmod; its /proc name reaches the very file that was checked.
      if (::chmod(("/proc/self/fd/" + std::to_string(file.value().get())).c_str(), 0755) != 0) {
        (void)::fchmodat(dir.value().get(), name.c_str(), 0755, AT_SYMLINK_NOFOLLOW);
      }
      installer.argv = {download.path};
      break;
    case LaunchMethod::Opener:
      installer.argv = {"xdg-open", download.path};
      break;
  }
  file.value().reset();
  dir.value().reset();

  auto started = start_detached(installer);
  if (!started) return Error{started.error()};

  try {
    std::thread([app] {
      sleep_monotonic_ms(kExitDelayMs);
      app->request_exit(0);
    }).detach();
  } catch (const std::system_error&) {
    // The installer runs already and expects the shell gone: leave without the grace period.
    app->request_exit(0);
  }
  return utf8_lossy(download.path);
}

}  // namespace zelvo
