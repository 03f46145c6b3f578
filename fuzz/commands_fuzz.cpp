// The page-callable commands with arbitrary names and bodies. Every call of a known name is
// answered exactly once, an unknown one not at all, and nothing is ever run: PATH is empty and
// the working and temporary folder is a scratch tmpfs mounted noexec, so `which`, `xdg-open`
// and any installer fail to start. A started installer would ask the application to exit.
// (Children are not counted: the sanitizer's symbolizer is one.)
//
// Input: one byte choosing the name, one byte of flags, then the body.
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/calls/commands.h"
#include "core/calls/dispatch.h"
#include "core/update/update.h"

namespace {

using namespace zelvo;

class QuietApp : public AppHandle {
 public:
  Status emit(std::string_view, const Json& payload) override {
    (void)payload.dump();
    return ok_status();
  }
  void request_exit(int) override { exits.fetch_add(1); }
  std::atomic<int> exits{0};
};

struct Answers {
  bool dispatched = false;
  int count = 0;
  bool ok = false;  // of the last answer
};

// The answers of one call as they come: the speech commands answer from their own thread,
// after dispatch has returned.
struct Pending {
  std::mutex mutex;
  std::condition_variable changed;
  Answers answers;
};

std::shared_ptr<QuietApp> g_app;
std::string g_scratch;
UpdateSlot* g_slot = nullptr;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "commands: %s\n", what);
  std::abort();
}

// Calls `name` with `body` as the window shell would: the program's commands through
// dispatch_command, every other name through the shell's services, and counts the answers of
// the program's commands. This is the fuzzer's one contact with the command table.
Answers call_command(std::string_view name, Payload::Kind kind, std::string_view body) {
  static const AppIdentity identity{"Zelvo-webdesign", "1.0.0", "io.zelvo.desktop.webdesign", "1.0.0", "AppImage"};
  Payload payload{kind, std::string(body)};
  CallContext context{Caller{"main", "main", {true, {}}, {true, {}}}, g_app, g_slot, nullptr, &identity};
  auto pending = std::make_shared<Pending>();
  Invocation call{name, payload, context, [pending](Result<Json> r) {
                    if (r.ok()) (void)r.value().dump(-1, ' ', false, Json::error_handler_t::replace);
                    std::lock_guard lock(pending->mutex);
                    ++pending->answers.count;
                    pending->answers.ok = r.ok();
                    pending->changed.notify_all();
                  }};
  const bool dispatched = dispatch_command(call);
  std::unique_lock lock(pending->mutex);
  Answers answers = pending->answers;
  if (dispatched) {
    // Without `which` on PATH speech answers at once; the limit only keeps a lost answer from
    // hanging the run.
    pending->changed.wait_for(lock, std::chrono::seconds(10), [&] { return pending->answers.count > 0; });
    answers = pending->answers;
  }
  lock.unlock();
  answers.dispatched = dispatched;
  if (!answers.dispatched) {
    auto served = serve_shell_service(name, payload, context);
    if (served) (void)served.value().dump(-1, ' ', false, Json::error_handler_t::replace);
    if (!find_command(name) && (served.ok() || served.error() != not_found_text(name)))
      fail("a name outside the table was served");
  }
  return answers;
}

bool write_text(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

// A private mount namespace (as root, or as root of a new user namespace) with a noexec tmpfs
// at a fresh scratch folder.
std::string make_noexec_scratch() {
  char tmpl[] = "/tmp/zelvo-fuzz-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) fail("cannot make a scratch folder");
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) fail("needs a mount namespace (root or user namespaces)");
    write_text("/proc/self/setgroups", "deny");
    if (!write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
        !write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n"))
      fail("cannot map the user in its namespace");
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("cannot make mounts private");
  if (::mount("tmpfs", tmpl, "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "size=16m,mode=0700") != 0)
    fail("cannot mount the noexec scratch folder");
  g_scratch = tmpl;
  // The mount ends with the namespace; the folder under it is ours to remove.
  std::atexit([] {
    ::umount2(g_scratch.c_str(), MNT_DETACH);
    ::rmdir(g_scratch.c_str());
  });
  return g_scratch;
}

using namespace std::string_view_literals;
// The table's names, and some near them that must not be served.
constexpr std::array<std::string_view, 10> kNames = {
    "tts_available"sv, "tts_speak"sv,  "tts_stop"sv, "zelvo_update_begin"sv, "zelvo_update_chunk"sv,
    "zelvo_update_install"sv, "event.emit"sv, "event.listen"sv, "zelvo_update_begin\0"sv, "TTS_SPEAK"sv,
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static UpdateSlot slot;
  static const std::string scratch = make_noexec_scratch();
  if (::chdir(scratch.c_str()) != 0) fail("cannot enter the scratch folder");
  // An empty PATH searches the working folder only, which is noexec.
  ::setenv("PATH", "", 1);
  ::setenv("TMPDIR", scratch.c_str(), 1);
  g_slot = &slot;
  g_app = std::make_shared<QuietApp>();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view chosen = kNames[data[0] % kNames.size()];
  // Names outside the table: the first byte's high values take a name from the body instead.
  std::string name = data[0] >= 0xF0 ? std::string(reinterpret_cast<const char*>(data + 2), (size - 2) % 24)
                                      : std::string(chosen);
  constexpr Payload::Kind kKinds[] = {Payload::Kind::Json, Payload::Kind::Bytes, Payload::Kind::DecodedData,
                                      Payload::Kind::Json};
  const Payload::Kind kind = kKinds[data[1] & 3];
  std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);

  Answers answers = call_command(name, kind, body);
  if (answers.dispatched && answers.count != 1) fail("a dispatched call was not answered exactly once");
  if (!answers.dispatched && answers.count != 0) fail("a call outside the table was answered");
  // A successful install has started its installer; its exit request comes later.
  if ((name == "zelvo_update_install" && answers.ok) || g_app->exits.load() != 0) fail("an installer was started");
  return 0;
}
