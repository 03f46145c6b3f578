#include "core/app/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/base/product.h"
#include "core/base/utf8.h"
#include "core/system/sys_error.h"

namespace zelvo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPresentWord = "present";
constexpr std::size_t kMaxStartupId = 256;
constexpr std::size_t kMaxLine = kPresentWord.size() + 1 + kMaxStartupId;

// A startup id travels inside one line: printable ASCII without blanks, as launchers make them.
bool plain_startup_id(std::string_view id) {
  if (id.size() > kMaxStartupId) return false;
  for (char c : id)
    if (c <= ' ' || c > '~') return false;
  return true;
}

// A path that reaches `name` through the folder's descriptor: no link on the way can be swapped
// after the folder was checked, and the length does not depend on where the folder lies.
bool fill_address(sockaddr_un& address, int folder, const std::string& name) {
  address = {};
  address.sun_family = AF_UNIX;
  int n = std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", folder, name.c_str());
  return n > 0 && static_cast<std::size_t>(n) < sizeof address.sun_path;
}

bool same_user(int socket) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

int left_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool lock_now(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

// Waits for the lock of a program that is ending.
bool lock_within(int fd, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!lock_now(fd)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

enum class Answer { Presented, Ending, Gone, Failed };
struct Asked {
  Answer answer;
  std::string why;
};

// Asks the running program to show its window.
Asked ask_to_present(const std::string& folder_path, const std::string& name, const ClaimRequest& request) {
  std::string path = join_path(folder_path, name);
  auto folder = open_safe_folder(folder_path, "socket folder");
  if (!folder) return {Answer::Failed, folder.failure().text};
  sockaddr_un address;
  if (!fill_address(address, folder.value().get(), name)) return {Answer::Failed, "socket name too long"};
  Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return {Answer::Failed, sys_error_text(errno)};
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int err = errno;
    // No socket, or nobody listening on it: the program is ending, or runs without one.
    bool gone = err == ENOENT || err == ECONNREFUSED;
    return {gone ? Answer::Gone : Answer::Failed, utf8_lossy(path) + ": " + sys_error_text(err)};
  }
  // Warning: only a program of our own user may be told anything, even a startup id.
  if (!same_user(socket.get())) return {Answer::Failed, utf8_lossy(path) + " belongs to another user"};
  std::string line = present_request(request.startup_id);
  if (::send(socket.get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
    return {Answer::Failed, utf8_lossy(path) + ": " + sys_error_text(errno)};

  auto deadline = Clock::now() + std::chrono::milliseconds(request.answer_timeout_ms);
  std::string reply;
  while (reply.find('\n') == std::string::npos && reply.size() < 64) {
    pollfd wait{socket.get(), POLLIN, 0};
    int ready = ::poll(&wait, 1, left_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return {Answer::Failed, "it did not answer within " + std::to_string(request.answer_timeout_ms) + " ms"};
    char buffer[64];
    ssize_t n = ::recv(socket.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  if (reply == kPresentedReply) return {Answer::Presented, ""};
  if (reply == kEndingReply) return {Answer::Ending, ""};
  return {Answer::Failed, "it gave no answer"};
}

}  // namespace

std::vector<SocketPlace> socket_places(const std::string& data_folder, const char* runtime_dir, dev_t device,
                                       ino_t inode) {
  std::vector<SocketPlace> places{{data_folder, "instance.sock"}};
  if (runtime_dir != nullptr && *runtime_dir != '\0') {
    char name[128];
    std::snprintf(name, sizeof name, "%s-%llx-%llx.sock", std::string(kIdentifier).c_str(),
                  static_cast<unsigned long long>(device), static_cast<unsigned long long>(inode));
    places.push_back({runtime_dir, name});
  }
  return places;
}

std::string present_request(std::string_view startup_id) {
  std::string line(kPresentWord);
  if (!startup_id.empty() && plain_startup_id(startup_id)) {
    line += ' ';
    line += startup_id;
  }
  line += '\n';
  return line;
}

std::optional<std::string> parse_present_request(std::string_view line) {
  if (line == kPresentWord) return std::string();
  if (!line.starts_with(kPresentWord) || line.size() < kPresentWord.size() + 2 || line[kPresentWord.size()] != ' ')
    return std::nullopt;
  std::string_view id = line.substr(kPresentWord.size() + 1);
  if (!plain_startup_id(id)) return std::nullopt;
  return std::string(id);
}

std::uint32_t startup_id_time(std::string_view startup_id) {
  auto at = startup_id.rfind("_TIME");
  if (at == std::string_view::npos) return 0;
  std::uint64_t time = 0;
  std::string_view digits = startup_id.substr(at + 5);
  if (digits.empty() || digits.size() > 10) return 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    time = time * 10 + static_cast<unsigned>(c - '0');
  }
  return time <= UINT32_MAX ? static_cast<std::uint32_t>(time) : 0;
}

// What fails here is told, and the program runs on without a socket: its lock still keeps a
// second program off the data folder.
// What failed at the last place is told: the place tried when the others failed.
void InstanceOwner::listen(const std::vector<SocketPlace>& places) {
  for (const auto& place : places) {
    if (listen_at(place)) {
      listen_error_.clear();
      return;
    }
  }
}

bool InstanceOwner::listen_at(const SocketPlace& place) {
  auto fail = [&](std::string why) {
    listen_error_ = "cannot listen for a second start: " + why;
    return false;
  };
  auto folder = open_safe_folder(place.folder, "socket folder");
  if (!folder) return fail(folder.failure().text);
  int dir = folder.value().get();
  std::string path = utf8_lossy(join_path(place.folder, place.name));
  // The lock is ours, so whatever is there was left by a program that has ended.
  struct stat st;
  if (::fstatat(dir, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISSOCK(st.st_mode) && !S_ISLNK(st.st_mode)) return fail(path + " is not a socket");
    if (::unlinkat(dir, place.name.c_str(), 0) != 0) return fail(path + ": " + sys_error_text(errno));
  }
  sockaddr_un address;
  if (!fill_address(address, dir, place.name)) return fail("socket name too long");
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) return fail(sys_error_text(errno));
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 8) != 0)
    return fail(path + ": " + sys_error_text(errno));
  if (::fstatat(dir, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) socket_inode_ = st.st_ino;
  socket_folder_ = std::move(folder.value());
  listener_ = std::move(listener);
  socket_name_ = place.name;
  return true;
}

InstanceOwner::~InstanceOwner() { stop_listening(); }

void InstanceOwner::stop_listening() {
  if (listener_.get() < 0) return;
  listener_.reset();
  struct stat st;
  // Only our own socket goes; the lock keeps every other program of this folder from making one.
  if (::fstatat(socket_folder_.get(), socket_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode) &&
      st.st_ino == socket_inode_)
    (void)::unlinkat(socket_folder_.get(), socket_name_.c_str(), 0);
  socket_folder_.reset();
}

Fd InstanceOwner::accept_peer() const {
  if (listener_.get() < 0) return Fd();
  Fd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  // Warning: a peer of another user gets nothing, not even an answer.
  if (peer.get() >= 0 && !same_user(peer.get())) return Fd();
  return peer;
}

ClaimRequest claim_request_from_environment(std::string data_folder) {
  ClaimRequest request;
  request.data_folder = std::move(data_folder);
  request.runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  const char* id = std::getenv("DESKTOP_STARTUP_ID");
  if (id == nullptr || *id == '\0') id = std::getenv("XDG_ACTIVATION_TOKEN");
  if (id != nullptr) request.startup_id = id;
  return request;
}

Result<std::optional<InstanceOwner>> claim_data_folder(const ClaimRequest& request) {
  const std::string& data = request.data_folder;
  auto cannot_lock = [&](int err) {
    return Error{"cannot lock the data folder " + utf8_lossy(data) + ": " + sys_error_text(err)};
  };
  if (auto made = make_folders(data); !made)
    return Error{"cannot make the data folder " + utf8_lossy(data) + ": " + made.error()};
  Fd folder(::open(data.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (folder.get() < 0 || ::fstat(folder.get(), &st) != 0) return cannot_lock(errno);
  // The lock goes with this open file and no other: O_CLOEXEC keeps it out of every process
  // the program starts, so it ends exactly when the program does.
  Fd lock(::openat(folder.get(), std::string(kLockFileName).c_str(),
                   O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (lock.get() < 0) return cannot_lock(errno);
  const auto places = socket_places(data, request.runtime_dir, st.st_dev, st.st_ino);

  if (!lock_now(lock.get())) {
    if (errno != EWOULDBLOCK) return cannot_lock(errno);
    // The running program listens at one of the places: the first that answers is it.
    Asked asked{Answer::Gone, ""};
    for (const auto& place : places) {
      Asked here = ask_to_present(place.folder, place.name, request);
      if (here.answer == Answer::Presented || here.answer == Answer::Ending) {
        asked = here;
        break;
      }
      // A failure says more than an absence; of two alike, the later place's is told.
      if (here.answer == Answer::Failed || asked.answer != Answer::Failed) asked = here;
    }
    if (asked.answer == Answer::Presented) return std::optional<InstanceOwner>();
    std::string what = "the program already runs on " + utf8_lossy(data) + " and cannot be reached";
    if (asked.answer == Answer::Failed) return Error{what + ": " + asked.why};
    // The running program is ending (an update started its successor) or has no socket.
    int wait_ms = asked.answer == Answer::Ending ? request.handover_timeout_ms : std::min(request.handover_timeout_ms, 2000);
    if (!lock_within(lock.get(), wait_ms)) {
      return Error{what + ": " + (asked.answer == Answer::Ending ? std::string("it did not end in time") : asked.why)};
    }
  }
  InstanceOwner owner;
  owner.lock_ = std::move(lock);
  owner.listen(places);
  return std::optional<InstanceOwner>(std::move(owner));
}

RequestReader::State RequestReader::read_from(int fd) {
  char buffer[512];
  while (true) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? State::More : State::Failed;
    if (n == 0) return State::Failed;
    line_.append(buffer, static_cast<std::size_t>(n));
    if (auto end = line_.find('\n'); end != std::string::npos) {
      line_.resize(end);
      return State::Done;
    }
    if (line_.size() > kMaxLine) return State::Failed;
  }
}

}  // namespace zelvo
