// One program per data folder. The first start holds a lock on a file in the data folder for as
// long as it runs and listens on a socket of its user's own; a second start on the same folder
// asks it, over that socket, to bring its window to the front, and ends. Two engines on one data
// folder would overwrite each other's local storage.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "core/base/result.h"
#include "core/system/safe_files.h"

namespace zelvo {

// The program's folder inside the user's data folder ($XDG_DATA_HOME): the engine's data.
inline constexpr std::string_view kDataFolderName = "zelvo-webdesign";
inline constexpr std::string_view kLockFileName = "instance.lock";

// Where the socket may be, in the order tried: the data folder itself, so that a second start
// finds it whatever its environment says; then $XDG_RUNTIME_DIR when set and not empty, for a
// data folder whose file system takes no sockets. The runtime name carries the data folder's
// device and inode, so that every data folder has its own socket however its path is spelled.
struct SocketPlace {
  std::string folder;
  std::string name;
};
std::vector<SocketPlace> socket_places(const std::string& data_folder, const char* runtime_dir, dev_t device,
                                       ino_t inode);

// The one request, a line: "present" and, when the second start has one, its startup id.
std::string present_request(std::string_view startup_id);
// The startup id of a request line (without its line end), "" for none; nothing for any other line.
std::optional<std::string> parse_present_request(std::string_view line);
// The running program's answer: shown, or about to end (then the second start waits for the
// lock and runs itself).
inline constexpr std::string_view kPresentedReply = "presented\n";
inline constexpr std::string_view kEndingReply = "ending\n";

// The X server time of a startup id ("..._TIME<number>"), or 0 when it carries none.
std::uint32_t startup_id_time(std::string_view startup_id);

struct ClaimRequest;

// The running program's side: the lock (kept until this object goes, which is when the
// process ends) and, when one could be made, the listening socket.
class InstanceOwner {
 public:
  InstanceOwner(InstanceOwner&&) = default;
  InstanceOwner& operator=(InstanceOwner&&) = default;
  ~InstanceOwner();

  // The listening socket (non-blocking), or -1 when there is none; then listen_error says why.
  int listener() const { return listener_.get(); }
  const std::string& listen_error() const { return listen_error_; }
  // A waiting connection, non-blocking, when it comes from this user; else an empty Fd.
  Fd accept_peer() const;
  // Closes and removes the socket; the lock stays. A second start from now on waits for the lock.
  void stop_listening();

 private:
  friend Result<std::optional<InstanceOwner>> claim_data_folder(const ClaimRequest&);
  InstanceOwner() = default;
  // Listens at the first of `places` where it can.
  void listen(const std::vector<SocketPlace>& places);
  bool listen_at(const SocketPlace& place);
  Fd lock_;
  Fd socket_folder_;
  Fd listener_;
  std::string socket_name_;
  ino_t socket_inode_ = 0;
  std::string listen_error_;
};

struct ClaimRequest {
  std::string data_folder;
  const char* runtime_dir = nullptr;  // $XDG_RUNTIME_DIR
  std::string startup_id;             // $DESKTOP_STARTUP_ID, handed to the running program
  int answer_timeout_ms = 3000;       // for the running program's answer
  int handover_timeout_ms = 10000;    // for a program that is ending to let go of the lock
};

// The request of this start: the socket's folder and the launcher's startup id (X11's
// $DESKTOP_STARTUP_ID, else Wayland's $XDG_ACTIVATION_TOKEN) from the environment.
ClaimRequest claim_request_from_environment(std::string data_folder);

// Makes the data folder (0700) and takes its lock: the owner when this is the first start;
// nothing when the running program was asked to show its window. An error ("what: why") when
// the folder cannot be locked or the running program cannot be reached; the data folder is then
// left as it was.
Result<std::optional<InstanceOwner>> claim_data_folder(const ClaimRequest& request);

// Reads one request line from a non-blocking connection, as much as has arrived each time.
class RequestReader {
 public:
  enum class State { More, Done, Failed };
  State read_from(int fd);
  const std::string& line() const { return line_; }

 private:
  std::string line_;
};

}  // namespace zelvo
