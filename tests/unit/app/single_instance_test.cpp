/*
 * Checks that one program at a time owns a data folder and that a later start can reach it. A
 * claim ends in one of three ways: an owner with the lock and usually a listening socket, an empty
 * value when the running program answered that it showed itself, or an error. The later start
 * sends a "present" line, with a startup id if it has one, and acts on the reply. The tests play
 * the running program with a thread on the owner's socket, which has to be joined before the owner
 * goes away or the recorded request is read.
 */
#include "core/app/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

namespace zelvo {
namespace {

namespace fs = std::filesystem;

// A private folder under /tmp, deleted with all its content when the object goes. Declare it
// before the owners that use it: locals are destroyed in reverse order, so the owners let go
// first.
class Scratch {
 public:
  Scratch() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/single-instance.XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~Scratch() { fs::remove_all(path_); }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

bool is_socket(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link to a socket does not count as one.
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Tells whether something listens at the path. The kernel completes the connection once it is
// queued, so this succeeds even if nobody accepts it.
bool connects(const std::string& path) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

std::string socket_path(const std::string& data, const char* runtime) {
  struct stat st;
  // The places are worked out from the folder's device and inode, so the folder has to exist
  // before this is called.
  EXPECT_EQ(0, ::stat(data.c_str(), &st));
  // The first place is the preferred one, inside the data folder itself.
  auto place = socket_places(data, runtime, st.st_dev, st.st_ino).front();
  return place.folder + "/" + place.name;
}

TEST(SingleInstance, RequestLinesAndStartupIds) {
  EXPECT_EQ("present\n", present_request(""));
  EXPECT_EQ("present launcher-7_TIME1234\n", present_request("launcher-7_TIME1234"));
  EXPECT_EQ("present\n", present_request("two words"));  // an id that cannot travel is left out
  struct Case {
    // An empty id means a valid request without one, while no value means that the line is not a
    // request. Hence "present" passes, but "present " with nothing after the space is refused.
    std::string_view line;
    std::optional<std::string> id;
  } cases[] = {
      {"present", ""},
      {"present abc_TIME5", "abc_TIME5"},
      {"present ", std::nullopt},
      {"present a b", std::nullopt},
      {"presentx", std::nullopt},
      {"quit", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.id, parse_present_request(c.line));
  }
  // The time is the number after _TIME. A missing mark, a stray letter and 99999999999, which does
  // not fit in 32 bits, all give 0.
  EXPECT_EQ(1234u, startup_id_time("launcher-7_TIME1234"));
  EXPECT_EQ(0u, startup_id_time("launcher-7"));
  EXPECT_EQ(0u, startup_id_time("x_TIME12a"));
  EXPECT_EQ(0u, startup_id_time("x_TIME99999999999"));
}

// Where the data folder takes no socket (here its name is taken by a folder), the socket goes
// to $XDG_RUNTIME_DIR when that is set; an unsafe folder leaves the program without a socket,
// but with its lock.
TEST(SingleInstance, SocketFolderIsCheckedAndTheLockHoldsWithoutIt) {
  struct Case {
    const char* name;
    std::function<void(const Scratch&)> prepare;  // makes "run"
    const char* runtime;                          // relative to the scratch folder; null: unset
    std::string error;                            // in listen_error, with <run> for the folder
  } cases[] = {
      {"runtime folder", [](const Scratch& s) { fs::create_directory(s / "run"); ::chmod((s / "run").c_str(), 0700); },
       "run", ""},
      {"unset", [](const Scratch&) {}, nullptr, "instance.sock is not a socket"},
      {"empty", [](const Scratch&) {}, "", "instance.sock is not a socket"},
      {"symbolic link",
       [](const Scratch& s) {
         fs::create_directory(s / "real");
         fs::create_directory_symlink(s / "real", s / "run");
       },
       "run", "socket folder is not safe: <run> is a symbolic link"},
      {"writable by others",
       [](const Scratch& s) {
         // The mode given at creation is cut by the umask, so chmod sets the exact one that the
         // case needs.
         fs::create_directory(s / "run");
         ::chmod((s / "run").c_str(), 0777);
       },
       "run", "socket folder is not safe: <run> is writable by group or others"},
      {"missing", [](const Scratch&) {}, "run", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    c.prepare(scratch);
    // Keeps three settings apart: null for unset, an empty string, and a path in the scratch
    // folder. runtime_dir points into this string, which therefore has to live through both
    // claims.
    std::string runtime = c.runtime && *c.runtime ? scratch / c.runtime : "";
    const char* runtime_dir = c.runtime ? runtime.c_str() : nullptr;
    std::string data = scratch / "data/zelvo-webdesign";
    fs::create_directories(data);
    ::chmod(data.c_str(), 0700);
    // A folder with the socket's name cannot be replaced by a socket, which forces the claim on to
    // the runtime folder.
    fs::create_directory(fs::path(data) / "instance.sock");
    auto first = claim_data_folder({data, runtime_dir, "", 300, 300});
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first.value().has_value());
    InstanceOwner& owner = *first.value();
    // The claim leaves the data folder open to its owner alone: exactly 0700.
    EXPECT_EQ(fs::perms::owner_all, fs::status(data).permissions() & fs::perms::all);
    if (c.error.empty()) {
      EXPECT_EQ("", owner.listen_error());
      EXPECT_GE(owner.listener(), 0);
      // The last place is the one in the runtime folder. The zeros are not the data folder's real
      // device and inode, so only the folder is used from this answer and the file's name is read
      // from the disk.
      auto place = socket_places(data, runtime_dir, 0, 0).back();
      std::string path = fs::path(place.folder) / fs::directory_iterator(place.folder)->path().filename();
      EXPECT_EQ(scratch / "run", place.folder);
      EXPECT_TRUE(is_socket(path)) << path;
      // Removes the socket file but keeps the lock, which is why the second claim below is still
      // refused and finds no file to connect to.
      owner.stop_listening();
      EXPECT_FALSE(fs::exists(path));
    } else {
      std::string expected = c.error;
      // The 5 is the length of "<run>", which gives way to this run's scratch path.
      if (auto at = expected.find("<run>"); at != std::string::npos) expected.replace(at, 5, scratch / "run");
      // Without a socket the claim still succeeds; the listener is -1 and listen_error() says why.
      EXPECT_EQ(-1, owner.listener());
      EXPECT_NE(std::string::npos, owner.listen_error().find(expected)) << owner.listen_error();
    }
    // A second start cannot reach this program, and does not take the folder from it.
    auto second = claim_data_folder({data, runtime_dir, "", 300, 300});
    if (c.error.empty()) {
      ASSERT_FALSE(second);
      EXPECT_NE(std::string::npos, second.error().find("No such file or directory")) << second.error();
    } else {
      ASSERT_FALSE(second);
      EXPECT_EQ(0u, second.error().find("the program already runs on " + data + " and cannot be reached: "))
          << second.error();
    }
  }
}

// Serves one request on the owner's socket as the program does, answering `reply`.
std::thread serve_one(InstanceOwner& owner, std::string reply, std::string* seen) {
  // The owner is held by reference and seen by pointer, so both have to outlive the thread. The
  // reply is copied.
  return std::thread([&owner, reply, seen] {
    pollfd wait{owner.listener(), POLLIN, 0};
    // The limit lets the thread end, and join() return, even if no start ever connects; seen then
    // stays empty.
    if (::poll(&wait, 1, 5000) != 1) return;
    Fd peer = owner.accept_peer();
    RequestReader reader;
    while (true) {
      // A request may arrive in pieces, so reading goes on until the reader reports a full line or
      // a failure.
      pollfd more{peer.get(), POLLIN, 0};
      if (::poll(&more, 1, 5000) != 1) return;
      auto state = reader.read_from(peer.get());
      if (state == RequestReader::State::Failed) return;
      if (state == RequestReader::State::Done) break;
    }
    // The prefix tells a request with an empty id, recorded as "present:", from no request at all.
    if (auto id = parse_present_request(reader.line())) *seen = "present:" + *id;
    // The other side may have hung up already; without MSG_NOSIGNAL the write could then raise
    // SIGPIPE and kill the test program.
    if (!reply.empty()) (void)::send(peer.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
    // With no reply the connection stays open for 600 ms, past the 300 ms that the silent case
    // waits. The second start so meets its time limit and not a closed connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(reply.empty() ? 600 : 0));
  });
}

// The socket is in the data folder, where every start looks, whatever its runtime folder.
TEST(SingleInstance, ASecondStartWithAnotherRuntimeFolderReachesTheFirst) {
  Scratch scratch;
  for (const char* folder : {"run", "other"}) {
    fs::create_directory(scratch / folder);
    ::chmod((scratch / folder).c_str(), 0700);
  }
  const std::string data = scratch / "data", run = scratch / "run", other = scratch / "other";
  auto first = claim_data_folder({data, run.c_str(), "", 300, 300});
  ASSERT_TRUE(first && first.value()) << (first ? "" : first.error());
  InstanceOwner& owner = *first.value();
  EXPECT_EQ(data, fs::path(socket_path(data, run.c_str())).parent_path().string());
  // The cast gives both items the type const char*; a bare nullptr would leave the list without a
  // common type.
  for (const char* runtime : {other.c_str(), static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(runtime ? runtime : "unset");
    std::string seen;
    std::thread server = serve_one(owner, std::string(kPresentedReply), &seen);
    auto second = claim_data_folder({data, runtime, "", 1000, 300});
    // Joined before seen is read, as the thread writes it.
    server.join();
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second.value().has_value()) << "the second start took the folder";
    EXPECT_EQ("present:", seen);
  }
}

TEST(SingleInstance, ASecondStartOnATakenFolder) {
  // Presented is an empty value, Owner a value with an owner in it, and Error a failed result.
  enum class Then { Presented, Error, Owner };
  struct Case {
    const char* name;
    std::string reply;     // what the running program answers; "" for no answer
    bool listening;        // whether the running program has its socket
    int release_after_ms;  // when the running program ends; -1: it keeps running
    Then then;
    std::string error;
  } cases[] = {
      {"shown", std::string(kPresentedReply), true, -1, Then::Presented, ""},
      {"ending, then gone", std::string(kEndingReply), true, 200, Then::Owner, ""},
      {"ending, never gone", std::string(kEndingReply), true, -1, Then::Error, "it did not end in time"},
      {"no answer", "", true, -1, Then::Error, "it did not answer within 300 ms"},
      {"nonsense answer", "yes\n", true, -1, Then::Error, "it gave no answer"},
      {"no socket, then gone", "", false, 200, Then::Owner, ""},
      {"no socket", "", false, -1, Then::Error, ".sock: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    fs::create_directory(scratch / "run");
    ::chmod((scratch / "run").c_str(), 0700);
    std::string runtime = scratch / "run";
    std::string data = scratch / "data";
    // The fourth field is the wait for an answer in milliseconds, as the "within 300 ms" text
    // shows. The last one leaves time for the cases where the running program goes away after 200
    // ms.
    auto first = claim_data_folder({data, runtime.c_str(), "", 300, 800});
    ASSERT_TRUE(first && first.value()) << (first ? "" : first.error());
    // Held by pointer so that another thread can end the ownership, lock included, while the
    // second start is still waiting.
    auto owner = std::make_unique<InstanceOwner>(std::move(*first.value()));
    std::string seen;
    std::thread server;
    if (c.listening) {
      server = serve_one(*owner, c.reply, &seen);
    } else {
      // Leaves a program that holds the lock but cannot be reached.
      owner->stop_listening();
    }
    std::thread ender;
    if (c.release_after_ms >= 0) {
      ender = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.release_after_ms));
        // The serving thread uses the owner, so it has to finish before the owner is destroyed.
        if (server.joinable()) server.join();
        owner.reset();
      });
    }
    auto second = claim_data_folder({data, runtime.c_str(), "launcher_TIME42", 300, 800});
    // The order matters: the ender may join the server itself, so server is not touched here until
    // the ender is done. After that joinable() is false if the join has already happened.
    if (ender.joinable()) ender.join();
    if (server.joinable()) server.join();
    if (c.listening) {
      EXPECT_EQ("present:launcher_TIME42", seen);
    }
    switch (c.then) {
      case Then::Presented:
        ASSERT_TRUE(second) << second.error();
        EXPECT_FALSE(second.value().has_value());
        break;
      case Then::Owner:
        ASSERT_TRUE(second) << second.error();
        ASSERT_TRUE(second.value().has_value());
        // The new owner does more than hold the lock: it listens as well, so a third start could
        // reach it.
        EXPECT_GE(second.value()->listener(), 0);
        break;
      case Then::Error:
        ASSERT_FALSE(second);
        EXPECT_EQ(0u, second.error().find("the program already runs on " + data + " and cannot be reached: "))
            << second.error();
        EXPECT_NE(std::string::npos, second.error().find(c.error)) << second.error();
        break;
    }
  }
}

// A program that was killed leaves its socket behind; the next start replaces it. Another
// data folder has its own lock and socket.
TEST(SingleInstance, AStaleSocketIsReplacedAndOtherFoldersAreFree) {
  Scratch scratch;
  fs::create_directory(scratch / "run");
  ::chmod((scratch / "run").c_str(), 0700);
  std::string runtime = scratch / "run";
  std::string data = scratch / "data";
  // Made by hand because socket_path needs the folder to exist before any claim has been made.
  fs::create_directory(data);
  std::string path = socket_path(data, runtime.c_str());
  {
    Fd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // bind creates the file, but nothing ever listens on it. Closing a Unix socket does not remove
    // its path, so the file remains and refuses connections.
    ASSERT_EQ(0, ::bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof address));
  }
  ASSERT_TRUE(is_socket(path));
  ASSERT_FALSE(connects(path));
  auto first = claim_data_folder({data, runtime.c_str(), "", 300, 300});
  ASSERT_TRUE(first && first.value()) << (first ? first.value()->listen_error() : first.error());
  EXPECT_EQ("", first.value()->listen_error());
  // Nobody accepts here, so the connection shows that a live listener has taken the old file's
  // place.
  EXPECT_TRUE(connects(path));

  // The first owner is still alive and both share a runtime folder, so this succeeds because the
  // lock belongs to the data folder. The test does not create "other"; the claim does.
  auto other = claim_data_folder({scratch / "other", runtime.c_str(), "", 300, 300});
  ASSERT_TRUE(other && other.value()) << (other ? "" : other.error());
  EXPECT_EQ("", other.value()->listen_error());
  // Comes after the claim, since the folder has to exist for its socket path to be worked out.
  EXPECT_NE(path, socket_path(scratch / "other", runtime.c_str()));
}

}  // namespace
}  // namespace zelvo
