#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/base64.h"
#include "core/calls/commands.h"
#include "core/calls/dispatch.h"
#include "core/update/update.h"
#include "unit/stand_ins.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

// Keeps what the code under test sends to the app, in order of arrival, so that a test can index
// the events and check their number. emit succeeds every time, so failures of the listener side
// are not covered through it.
class FakeApp : public AppHandle {
 public:
  Status emit(std::string_view event, const Json& payload) override {
    events.emplace_back(std::string(event), payload);
    return ok_status();
  }
  void request_exit(int status) override { exits.push_back(status); }

  std::vector<std::pair<std::string, Json>> events;
  std::vector<int> exits;
};

// The window as the shell's services see it; "gone" once closed.
class FakeWindows : public WindowServices {
 public:
  // Naming the Result type in the first arm gives the conditional a type to which the Error from
  // gone can convert; the methods below do the same.
  Result<std::string> title(std::string_view w) override { return open(w) ? Result<std::string>("t") : gone(w); }
  Result<bool> is_maximized(std::string_view w) override { return open(w) ? Result<bool>(maximized) : gone(w); }
  Result<std::pair<int, int>> inner_size(std::string_view w) override {
    return open(w) ? Result<std::pair<int, int>>(std::pair{640, 480}) : gone(w);
  }
  // The flag starts true, so a single toggle leaves it false, which ServicesDecodeAndAnswer relies
  // on.
  Status toggle_maximize(std::string_view w) override {
    if (!open(w)) return gone(w);
    maximized = !maximized;
    return ok_status();
  }
  // A second listen under the same id replaces the event name held there, since the map has one
  // entry for each id.
  Status listen(std::string_view w, std::int64_t id, std::string event) override {
    if (!open(w)) return gone(w);
    listeners[id] = std::move(event);
    return ok_status();
  }
  // Erasing an id that is not in the map does nothing and still answers ok.
  Status unlisten(std::string_view w, std::int64_t id) override {
    if (!open(w)) return gone(w);
    listeners.erase(id);
    return ok_status();
  }

  // Set by a test to turn every later answer into the "is gone" error without replacing the
  // object.
  bool closed = false;
  bool maximized = true;
  std::map<std::int64_t, std::string> listeners;

 private:
  // Any label other than "main" counts as gone too, so the caller built in context() has to carry
  // that label.
  bool open(std::string_view w) const { return !closed && w == "main"; }
  static Error gone(std::string_view w) { return Error{"window " + std::string(w) + " is gone"}; }
};

// Every call runs against a fresh UpdateSlot, with TMPDIR and PATH pointing into a scratch
// folder. PATH holds recording stand-ins for `which` and `spd-say`, so speech commands can be
// observed without speaking: each run adds one line, the program name and its arguments in
// brackets.
class Command : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::make_scratch_dir("/tmp", "zelvo-commands-");
    // With an empty path, dir_ / "bin" would be a relative path and the folders below would land
    // in the current directory, so the setup stops here.
    ASSERT_FALSE(dir_.empty());
    log_ = dir_ / "runs.log";
    fs::create_directory(dir_ / "bin");
    fs::create_directory(dir_ / "tmp");
    env_.set("PATH", dir_ / "bin");
    env_.set("TMPDIR", dir_ / "tmp");
    for (const char* name : {"which", "spd-say"}) testing_support::write_stand_in(dir_ / "bin" / name, log_);
    fresh_state();
  }

  void TearDown() override { fs::remove_all(dir_); }

  // Drops the update session, the recorded events and the window state, but leaves the disk alone:
  // the log and the update folder stay until a test removes them. A context made earlier still
  // points at the old slot, so each call has to build its own. windows_ is assigned in place, so
  // its address does not change.
  void fresh_state() {
    slot_ = std::make_unique<UpdateSlot>();
    app_ = std::make_shared<FakeApp>();
    windows_ = FakeWindows{};
  }

  // The slot, the windows and the identity are passed as plain pointers into the fixture, so a
  // context must not outlive the test or a call to fresh_state.
  CallContext context() {
    Caller caller{"main", "main", {true, {}}, {true, {}}};
    return CallContext{caller, app_, slot_.get(), &windows_, &identity_};
  }

  // The answer of a shell service call, or of any name outside the program's six.
  Result<Json> service(std::string_view name, std::string body, Payload::Kind kind = Payload::Kind::Json) {
    // A service returns its answer directly, so unlike call() this needs no waiting and no shared
    // state.
    Payload payload{kind, std::move(body)};
    auto ctx = context();
    return serve_shell_service(name, payload, ctx);
  }

  // The answer of one call; nullopt when the call was not answered.
  std::optional<Result<Json>> call(std::string_view name, std::string body,
                                   Payload::Kind kind = Payload::Kind::Json, bool* taken = nullptr) {
    Payload payload{kind, std::move(body)};
    // Speech commands answer from their own thread, after the dispatch has returned.
    struct Answers {
      // Guards the count and the answer, which the callback may write on a speech thread while the
      // test thread reads them.
      std::mutex mutex;
      std::condition_variable changed;
      std::optional<Result<Json>> answer;
      int count = 0;
    };
    // The callback holds its own share, so if the wait below times out and call() returns, a late
    // answer still finds a living mutex and condition variable.
    auto answers = std::make_shared<Answers>();
    auto ctx = context();
    Invocation inv{name, payload, ctx, [answers](Result<Json> r) {
                     std::lock_guard lock(answers->mutex);
                     // Every answer is counted, not only the last one kept, so that a command
                     // answering twice is noticed.
                     ++answers->count;
                     answers->answer.emplace(std::move(r));
                     answers->changed.notify_all();
                   }};
    // The lock is taken only after the dispatch. The callback locks the same mutex, and an answer
    // given on this thread inside the dispatch would otherwise deadlock, as std::mutex is not
    // recursive.
    bool handled = dispatch_command(inv);
    std::unique_lock lock(answers->mutex);
    // The condition is tested before sleeping, so an answer that came during the dispatch is not
    // missed. After 30 seconds without one the wait gives up and the check below fails: handled is
    // true but the count is 0.
    if (handled) answers->changed.wait_for(lock, std::chrono::seconds(30), [&] { return answers->count > 0; });
    EXPECT_EQ(handled, answers->count == 1) << name;
    // Catches what the line above lets through: an unhandled call answered twice gives false ==
    // false there.
    EXPECT_LE(answers->count, 1) << name;
    if (taken) *taken = handled;
    return answers->answer;
  }

  // The value of a call that must succeed.
  Json value(std::string_view name, std::string body, Payload::Kind kind = Payload::Kind::Json) {
    // Both failures are recorded without ending the test and yield a null Json. A test that
    // expects null, as for tts_stop, therefore still fails when the call went wrong.
    auto r = call(name, std::move(body), kind);
    if (!r) {
      ADD_FAILURE() << name << " not answered";
      return Json();
    }
    if (!r->ok()) {
      ADD_FAILURE() << name << ": " << r->error();
      return Json();
    }
    return r->value();
  }

  std::vector<std::string> runs(std::size_t count = 0) { return testing_support::logged_runs(log_, count); }

  // fs::remove returns false for a log that does not exist yet and does not throw, so this may be
  // called before the first run.
  void clear_runs() { fs::remove(log_); }

  // The folder that zelvo_update_begin is expected to create under TMPDIR; its absence shows that
  // no download was begun.
  fs::path update_dir() const { return dir_ / "tmp" / "zelvo-update"; }

  fs::path dir_, log_;
  testing_support::SavedEnvironment env_;
  std::unique_ptr<UpdateSlot> slot_;
  std::shared_ptr<FakeApp> app_;
  FakeWindows windows_;
  // The app.* services give these five values back one by one, and ServicesDecodeAndAnswer spells
  // them out, so both places change together.
  AppIdentity identity_{"Zelvo-webdesign", "1.0.0", "io.zelvo.desktop.webdesign", "1.0.0", "deb"};
};

constexpr auto kBytes = Payload::Kind::Bytes;
constexpr auto kJson = Payload::Kind::Json;

TEST_F(Command, NamesOutsideTheTableAreNotAnswered) {
  // Near misses of real names: other case, spaces at either end, a bare prefix, a trailing
  // underscore, a foreign prefix. The length of 10 makes the zero byte after the nine letters of
  // tts_speak part of the name, which a comparison of C strings would overlook.
  for (std::string_view name : std::vector<std::string_view>{"TTS_AVAILABLE", "tts_available ", " tts_stop", "tts_", std::string_view("tts_speak\0", 10), "", "zelvo_update",
                                "zelvo_update_begin_", "Zelvo_update_chunk", "plugin:tts_speak"}) {
    // Starts as true so that the false expected below has to come from the call itself.
    bool taken = true;
    auto answer = call(name, "{\"text\":5}", kJson, &taken);
    EXPECT_FALSE(taken) << name;
    EXPECT_FALSE(answer.has_value()) << name;
  }
  EXPECT_TRUE(runs().empty());
}

// Every argument type with an absent key, null, the wrong type and a bytes payload. None of
// these may reach the body: nothing is looked up, started or created.
TEST_F(Command, ArgumentErrors) {
  struct Case {
    std::string_view name;
    Payload::Kind kind;
    std::string body;
    std::string error;
  };
  const std::string speak = "invalid args `text` for command `tts_speak`: ";
  const std::string begin = "invalid args `filename` for command `zelvo_update_begin`: ";
  const std::string total = "invalid args `total` for command `zelvo_update_begin`: ";
  const std::string chunk = "invalid args `data` for command `zelvo_update_chunk`: ";
  // Keys are decoded in a fixed order and the first bad one names the error: with text 5 and rate
  // "x", only text is reported. A body that is not an object, such as 5 or an array, counts as
  // having no keys. 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer can
  // hold, so it is read as a floating-point number and refused as such.
  const std::vector<Case> cases = {
      // text: string, required
      {"tts_speak", kJson, R"({})", speak + "command tts_speak missing required key text"},
      {"tts_speak", kJson, R"({"text":null})", speak + "invalid type: null, expected a string"},
      {"tts_speak", kJson, R"({"text":5,"rate":"x"})", speak + "invalid type: integer 5, expected a string"},
      {"tts_speak", kJson, R"([{"text":"hi"}])", speak + "command tts_speak missing required key text"},
      {"tts_speak", kBytes, R"({"text":"hi"})",
       speak + "command tts_speak expected a value for key text but the IPC call used a bytes payload"},
      // lang: string, optional
      {"tts_speak", kJson, R"({"text":"hi","lang":5})",
       "invalid args `lang` for command `tts_speak`: invalid type: integer 5, expected a string"},
      {"tts_speak", kJson, R"({"text":"hi","lang":["fa"]})",
       "invalid args `lang` for command `tts_speak`: invalid type: array, expected a string"},
      // rate: number, optional
      {"tts_speak", kJson, R"({"text":"hi","lang":"fa","rate":"1.5"})",
       "invalid args `rate` for command `tts_speak`: invalid type: string, expected a number"},
      {"tts_speak", kJson, R"({"text":"hi","rate":true})",
       "invalid args `rate` for command `tts_speak`: invalid type: boolean true, expected a number"},
      // filename: string, required
      {"zelvo_update_begin", kJson, R"({"total":3})", begin + "command zelvo_update_begin missing required key filename"},
      {"zelvo_update_begin", kJson, R"({"filename":null})", begin + "invalid type: null, expected a string"},
      {"zelvo_update_begin", kJson, R"({"filename":{},"total":-1})", begin + "invalid type: object, expected a string"},
      {"zelvo_update_begin", kJson, "5", begin + "command zelvo_update_begin missing required key filename"},
      {"zelvo_update_begin", kBytes, "a.deb",
       begin + "command zelvo_update_begin expected a value for key filename but the IPC call used a bytes payload"},
      // total: non-negative integer, optional
      {"zelvo_update_begin", kJson, R"({"filename":"a.deb","total":-5})",
       total + "invalid value: integer -5, expected a non-negative integer"},
      {"zelvo_update_begin", kJson, R"({"filename":"a.deb","total":1.5})",
       total + "invalid type: floating-point number 1.5, expected a non-negative integer"},
      {"zelvo_update_begin", kJson, R"({"filename":"a.deb","total":1.0})",
       total + "invalid type: floating-point number 1.0, expected a non-negative integer"},
      {"zelvo_update_begin", kJson, R"({"filename":"a.deb","total":1e3})",
       total + "invalid type: floating-point number 1000.0, expected a non-negative integer"},
      {"zelvo_update_begin", kJson, R"({"filename":"a.deb","total":18446744073709551616})",
       total + "invalid type: floating-point number 1.8446744073709552e+19, expected a non-negative integer"},
      {"zelvo_update_begin", kJson, R"({"filename":"a.deb","total":"8"})",
       total + "invalid type: string, expected a non-negative integer"},
      // data: string, required
      {"zelvo_update_chunk", kJson, R"({"bytes":"AAAA"})", chunk + "command zelvo_update_chunk missing required key data"},
      {"zelvo_update_chunk", kJson, R"({"data":null})", chunk + "invalid type: null, expected a string"},
      {"zelvo_update_chunk", kJson, R"({"data":[65]})", chunk + "invalid type: array, expected a string"},
      {"zelvo_update_chunk", kBytes, "AAAA",
       chunk + "command zelvo_update_chunk expected a value for key data but the IPC call used a bytes payload"},
      // a number beyond a double is charged to the key that holds it, whatever the key order
      {"zelvo_update_begin", kJson, R"({"filename":"t.deb","total":1e400})", total + "number overflow parsing '1e400'"},
      {"zelvo_update_begin", kJson, R"({"total":1e400,"filename":"t.deb"})", total + "number overflow parsing '1e400'"},
      {"tts_speak", kJson, R"({"rate":[2,-1e400],"text":"hi"})",
       "invalid args `rate` for command `tts_speak`: number overflow parsing '-1e400'"},
      {"tts_speak", kJson, R"({"text":1e400,"lang":1e999})", speak + "number overflow parsing '1e400'"},
      // a body the parser refuses fails at the first key, even where the quick path could take it
      {"zelvo_update_chunk", kJson, "{\"data\":\"AA\xff\"}",
       chunk + "parse error at line 1, column 12: syntax error while parsing value - invalid string: "
               "ill-formed UTF-8 byte; last read: '\"AA\xff'"},
      {"zelvo_update_begin", kJson, "{\"filename\":\"\xc3.deb\"}",
       begin + "parse error at line 1, column 15: syntax error while parsing value - invalid string: "
               "ill-formed UTF-8 byte; last read: '\"\xc3.'"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.name, c.body, c.kind);
    ASSERT_TRUE(answer.has_value()) << c.body;
    // Must stop here on success, because error() on the next line is read only from a failed
    // answer.
    ASSERT_FALSE(answer->ok()) << c.body;
    EXPECT_EQ(answer->error(), c.error) << c.body;
  }
  EXPECT_TRUE(runs().empty());
  EXPECT_FALSE(fs::exists(update_dir()));
  EXPECT_TRUE(app_->events.empty());
}

TEST_F(Command, TextThatIsNotJsonFailsOnlyCommandsThatReadKeys) {
  for (std::string_view name : {"tts_speak", "zelvo_update_begin", "zelvo_update_chunk"}) {
    auto answer = call(name, "{\"text\":");
    ASSERT_TRUE(answer && !answer->ok()) << name;
    // The parse error is charged to the first key that each command reads, whatever key the broken
    // text itself contains.
    const std::string key = name == "tts_speak" ? "text" : name == "zelvo_update_begin" ? "filename" : "data";
    EXPECT_TRUE(answer->error().starts_with("invalid args `" + key + "` for command `" + std::string(name) +
                                            "`: parse error"))
        << answer->error();
  }
  // Commands that read no key take any payload, bytes included.
  for (auto [body, kind] : {std::pair<std::string, Payload::Kind>{"{not json", kJson}, {"\x01\x02", kBytes},
                            {"[1,2]", kJson}, {R"({"text":5,"x":[]})", kJson}}) {
    // This and the next two commands get the same odd bodies, and each answer has to come from the
    // command's own work, not from the decoding of arguments.
    EXPECT_TRUE(value("tts_available", body, kind).is_boolean());
    EXPECT_TRUE(value("tts_stop", body, kind).is_null());
    auto install = call("zelvo_update_install", body, kind);
    ASSERT_TRUE(install && !install->ok());
    // There is no session in this test, so this text proves that the call got past its payload and
    // into the command.
    EXPECT_EQ(install->error(), "no download in progress");
  }
}

TEST_F(Command, OverflowingNumbersUnderKeysNotReadAreIgnored) {
  EXPECT_TRUE(value("tts_speak", R"({"text":"hi","x":1e400,"y":[1e400,-1e400]})").is_null());
  // A successful speech logs three lines: the lookup, the cancelling run and the speech itself,
  // which is the last.
  EXPECT_EQ(runs(3).back(), "spd-say [-r] [0] [--] [hi]");
  EXPECT_TRUE(value("tts_available", "1e400").is_boolean());
  // Also opens the session that the chunk below needs; without it that call would answer "no
  // download in progress".
  EXPECT_TRUE(value("zelvo_update_begin", R"({"filename":"a.deb","n":{"m":1e400}})").is_string());
  // Four digits of six bits make 24 bits, hence 3 bytes received.
  EXPECT_EQ(value("zelvo_update_chunk", R"({"data":"AAAA","n":-1e400})"), Json(3));
}

// Objects with many keys are read in linear time; a repeated key keeps its first place and its
// last value, and the page's key order reaches the listeners.
TEST_F(Command, ManyKeysAndRepeatedKeys) {
  std::string body = "{\"event\":\"e\",\"payload\":{";
  for (int i = 0; i < 200000; ++i) body += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // Repeats k0 inside the payload and event outside it. The payload therefore keeps 200000
  // entries, not 200001, with k0 still first but holding "last", and the event goes out as "f"
  // instead of "e".
  body += "\"k0\":\"last\"},\"event\":\"f\"}";
  auto emitted = service("event.emit", body);
  ASSERT_TRUE(emitted.ok()) << emitted.error();
  // Stops the test before events[0] is read from an empty list.
  ASSERT_EQ(app_->events.size(), 1u);
  EXPECT_EQ(app_->events[0].first, "f");
  const Json& payload = app_->events[0].second;
  ASSERT_EQ(payload.size(), 200000u);
  EXPECT_EQ(payload.begin().key(), "k0");
  EXPECT_EQ(payload.begin().value(), Json("last"));
  EXPECT_EQ((++payload.begin()).key(), "k1");
}

// A piece that the page decoded itself (strict base64 only) must be answered exactly as the same
// piece sent as text.
TEST_F(Command, DecodedPiecesAnswerAsTheirText) {
  // Covers no, one and two padding signs, the digits + and /, and the empty piece. "AB==" has
  // leftover bits: its 12 bits are 000000 000001, so one zero byte comes out and the last four
  // bits, 0001, are dropped.
  const std::vector<std::string> texts = {"", "AAAA", "YWJj", "YQ==", "YWI=", "AB==", "////", "+/+/YWJjYWJjYWJjYWJjYWJj"};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    std::vector<std::string> answers;
    std::vector<std::string> files;
    for (bool decoded : {false, true}) {
      fresh_state();
      // fresh_state leaves files in place, so without this the second round could find the file of
      // the first and the comparison of contents would mean less.
      fs::remove_all(update_dir());
      ASSERT_TRUE(value("zelvo_update_begin", R"({"filename":"a.deb"})").is_string());
      auto bytes = decode_base64(text);
      ASSERT_TRUE(bytes.ok());
      auto answer = decoded ? call("zelvo_update_chunk", bytes.value(), Payload::Kind::DecodedData)
                            : call("zelvo_update_chunk", "{\"data\":\"" + text + "\"}");
      ASSERT_TRUE(answer);
      // Values and errors are both reduced to text, so that the two rounds can be compared
      // whichever way they end.
      answers.push_back(answer->ok() ? answer->value().dump() : answer->error());
      std::ifstream in(update_dir() / "a.deb", std::ios::binary);
      files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      // Beginning and sending one piece give a single event between them, also when the piece is
      // empty.
      EXPECT_EQ(app_->events.size(), 1u);
    }
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(files[0], files[1]);
  }
  // Without a session both ways give the body's own text; other commands never take decoded data.
  fresh_state();
  // The bytes are valid, so the missing session alone decides the answer.
  auto none = call("zelvo_update_chunk", "abc", Payload::Kind::DecodedData);
  ASSERT_TRUE(none && !none->ok());
  EXPECT_EQ(none->error(), "no download in progress");
  // For a command that cannot use it, decoded data is reported in the same words as a bytes
  // payload.
  auto speak = call("tts_speak", "abc", Payload::Kind::DecodedData);
  ASSERT_TRUE(speak && !speak->ok());
  EXPECT_EQ(speak->error(), "invalid args `text` for command `tts_speak`: command tts_speak expected a value for key "
                            "text but the IPC call used a bytes payload");
  // The limit counts the text that the bytes stand for.
  const std::uint64_t limit = 64u << 20;
  // The frame {"data":""} takes 11 bytes. From the limit of 67108864 that leaves 67108853, or
  // 16777213 whole groups of four digits, which stand for 50331639 bytes; as text that piece
  // measures 67108863.
  const std::uint64_t fits = (limit - 11) / 4 * 3;  // the largest piece whose {"data":"…"} fits
  EXPECT_TRUE(check_payload_size(fits, Payload::Kind::DecodedData).ok());
  // One byte more needs another group of four digits, so the text grows to 67108867 and passes the
  // limit. The error must equal the one given for a text of that size.
  EXPECT_EQ(check_payload_size(fits + 1, Payload::Kind::DecodedData).error(),
            check_payload_size((fits + 3) / 3 * 4 + 11).error());
}

TEST_F(Command, SpeakDecodesLangAndRate) {
  struct Case {
    // Only the third logged line differs between cases; the first two are fixed in the check
    // below.
    std::string body, speak_run;
  };
  // The expected rates fit (rate - 1) * 100 held between -90 and 100: 0.5 gives -50, 7 would give
  // 600 and becomes 100, -3 would give -400 and becomes -90, and 0.755 gives -24.5, seen as -25. A
  // null lang leaves out -l, while an empty one keeps it with an empty argument, and fa-IR is cut
  // to fa. The -- keeps a text such as -x from being taken for an option.
  const std::vector<Case> cases = {
      {R"({"text":"hi"})", "spd-say [-r] [0] [--] [hi]"},
      {R"({"text":"hi","lang":null,"rate":null})", "spd-say [-r] [0] [--] [hi]"},
      {R"({"text":"hi","lang":"","volume":3})", "spd-say [-r] [0] [-l] [] [--] [hi]"},
      {R"({"rate":0.5,"lang":"fa-IR","text":"-x"})", "spd-say [-r] [-50] [-l] [fa] [--] [-x]"},
      {R"({"text":"hi","rate":7})", "spd-say [-r] [100] [--] [hi]"},
      {R"({"text":"hi","rate":-3})", "spd-say [-r] [-90] [--] [hi]"},
      {R"({"text":"hi","rate":0.755})", "spd-say [-r] [-25] [--] [hi]"},
      {R"({"text":"hi","rate":1e300})", "spd-say [-r] [100] [--] [hi]"},
      {R"({"text":"hi","rate":-1e300})", "spd-say [-r] [-90] [--] [hi]"},
  };
  for (const auto& c : cases) {
    // The log grows with each run, and the check below compares all of it, so the lines of the
    // previous case have to go first.
    clear_runs();
    EXPECT_TRUE(value("tts_speak", c.body).is_null()) << c.body;
    EXPECT_EQ(runs(3), (std::vector<std::string>{"which [spd-say]", "spd-say [-C]", c.speak_run})) << c.body;
  }
}

TEST_F(Command, SpeechBodyErrorsAndResults) {
  fs::remove(dir_ / "bin" / "which");  // lookups now fail: no backend
  auto speak = call("tts_speak", R"({"text":""})");
  ASSERT_TRUE(speak && !speak->ok());
  EXPECT_EQ(speak->error(), "no tts backend");
  // Stopping answers null even while the lookup of a backend fails, unlike speaking.
  EXPECT_EQ(value("tts_stop", "{}"), Json(nullptr));
}

TEST_F(Command, UpdateCommandsDecodeTotalAndData) {
  struct Case {
    std::string body;
    std::uint64_t total;
  };
  // An absent, null or -0 total all arrive as 0. The last case is 2^64 - 1, the largest total
  // accepted, with the keys in the other order.
  const std::vector<Case> cases = {
      {R"({"filename":"a.deb"})", 0},
      {R"({"filename":"a.deb","total":null})", 0},
      {R"({"filename":"a.deb","total":-0})", 0},
      {R"({"filename":"a.deb","total":8,"kind":"x"})", 8},
      {R"({"total":18446744073709551615,"filename":"a.deb"})", 18446744073709551615ull},
  };
  for (const auto& c : cases) {
    // Each case needs an empty event list, because exactly one event is expected after its chunk.
    fresh_state();
    Json path = value("zelvo_update_begin", c.body);
    // The answer to a begin is the full path of the installer file, inside the update folder.
    EXPECT_EQ(path, Json((update_dir() / "a.deb").string())) << c.body;
    Json received = value("zelvo_update_chunk", R"({"data":"AAAA"})");
    // Checks the kind of number apart from its value: the received count is to stay an unsigned
    // integer.
    EXPECT_TRUE(received.is_number_unsigned());
    EXPECT_EQ(received, Json(3));
    ASSERT_EQ(app_->events.size(), 1u) << c.body;
    EXPECT_EQ(app_->events[0].first, kUpdateProgressEvent);
    // The total is given only to the begin, so seeing it in the event of the chunk shows that the
    // session kept it. 2^64 - 1 also has to come through without loss.
    EXPECT_EQ(app_->events[0].second.at("total"), Json(c.total)) << c.body;
  }

  // Body errors come back as the body's own texts.
  fresh_state();
  auto no_session = call("zelvo_update_chunk", R"({"data":"AAAA"})");
  ASSERT_TRUE(no_session && !no_session->ok());
  EXPECT_EQ(no_session->error(), "no download in progress");
  // An extension that is not an installer's is refused by the command itself, after its arguments
  // were decoded without error.
  auto kind = call("zelvo_update_begin", R"({"filename":"a.txt"})");
  ASSERT_TRUE(kind && !kind->ok());
  EXPECT_EQ(kind->error(), "unsupported installer kind");
}

// A piece's body is read in place when it is a single plain string; every other shape must
// decode exactly as the JSON parser would.
TEST_F(Command, ChunkBodiesReadInPlaceAgreeWithTheParser) {
  struct Case {
    std::string body;
    // The number of decoded bytes, which is also the value of a successful answer.
    std::optional<std::uint64_t> received;  // nullopt: refused
    std::string_view error_part;
  };
  // YWJj decodes to the 3 bytes "abc", and the long body with the escaped line feed holds 32
  // digits, hence 24. The two error texts tell the stages apart: a raw byte below 0x20 or a stray
  // quote breaks the JSON, while 0x7f, an accented letter or a URL-safe digit is legal inside a
  // JSON string and fails only as base64.
  const std::vector<Case> cases = {
      {R"({"data":"YWJj"})", 3, ""},
      {R"({"data":"YW\nJj"})", 3, ""},          // an escaped line feed, skipped by base64
      {R"({"data":"YW\u004aj"})", 3, ""},       // an escaped digit
      {R"({"data":""})", 0, ""},
      {R"( {"data":"YWJj"} )", 3, ""},
      {R"({"data":"YWJj","x":1})", 3, ""},
      {R"({"data":"Y"}"})", std::nullopt, "parse error"},  // a quote inside ends the string early
      {"{\"data\":\"YW\tJj\"}", std::nullopt, "parse error"},  // a raw control character
      {R"({"data":"YW-J"})", std::nullopt, "bad base64"},
      // Inside the blocks of sixteen bytes that are checked at once, and in the tail after them.
      {"{\"data\":\"YWJjY\x1fWJjYWJjYWJjYWJjYWJjYWJjYWJj\"}", std::nullopt, "parse error"},
      {R"({"data":"YWJjYWJjYW"JjYWJjYWJjYWJjYWJj"})", std::nullopt, "parse error"},
      {R"({"data":"YWJjYWJjYWJjYWJjYWJjYWJjYWJjYW\nJj"})", 24, ""},
      {"{\"data\":\"YWJjYWJj\x7fYWJjYWJjYWJjYWJjYWJjYWJj\"}", std::nullopt, "bad base64"},
      {"{\"data\":\"YWJjYWJj\xc3\xa9YWJjYWJjYWJjYWJjYWJjYWJj\"}", std::nullopt, "bad base64"},
      {"{\"data\":\"YWJjYWJjYWJjYWJjYWJjYWJjYWJj\x01\"}", std::nullopt, "parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fresh_state();
    // Every case needs a session of its own, or the chunk would be refused for the lack of one and
    // not for its body.
    ASSERT_TRUE(value("zelvo_update_begin", R"({"filename":"a.deb"})").is_string());
    auto answer = call("zelvo_update_chunk", c.body);
    ASSERT_TRUE(answer);
    if (c.received) {
      ASSERT_TRUE(answer->ok()) << answer->error();
      EXPECT_EQ(answer->value(), Json(*c.received));
    } else {
      ASSERT_FALSE(answer->ok());
      // Only a part is compared, since the full parser text also holds a position that differs
      // from case to case.
      EXPECT_NE(answer->error().find(c.error_part), std::string::npos) << answer->error();
    }
  }
}

}  // namespace
}  // namespace zelvo

namespace zelvo {
namespace {

// Walks the whole command table, so a new row is covered without a change here. Rows of
// Party::Program must be taken by dispatch_command and unknown to serve_shell_service; for the
// others it is the reverse.
TEST_F(Command, EveryRowIsServedByExactlyOneRoad) {
  for (const auto& row : command_table()) {
    SCOPED_TRACE(std::string(row.name));
    // Starts as false so that a row of the program passes only if the call sets it to true.
    bool taken = false;
    auto answer = call(row.name, "{}", kJson, &taken);
    EXPECT_EQ(taken, row.party == Party::Program);
    auto served = service(row.name, "{}");
    if (row.party == Party::Program) {
      ASSERT_FALSE(served.ok());
      EXPECT_EQ(served.error(), not_found_text(row.name));
    } else if (!served.ok()) {
      // With the body {} a service may well fail for a missing key, as event.listen does. What
      // matters is that it does not deny knowing the name.
      EXPECT_NE(served.error(), not_found_text(row.name));
    }
    EXPECT_TRUE(row.permission.starts_with("allow-"));
    // Compares addresses, not contents: the lookup has to return the row of the table itself. Two
    // rows with the same name could not both pass.
    EXPECT_EQ(find_command(row.name), &row);
  }
  // A name without a row yields a null pointer, which callers have to check before reading the
  // row.
  EXPECT_EQ(find_command("window.set_title"), nullptr);
  EXPECT_EQ(find_command("window.close"), nullptr);
}

// The services answer with the same argument texts as the program's commands.
TEST_F(Command, ServicesDecodeAndAnswer) {
  struct Case {
    std::string_view name;
    std::string body;
    Payload::Kind kind;
    std::string answer;  // the value's JSON text, or "error: " and the text
  };
  const std::string listen = "error: invalid args `event` for command `event.listen`: ";
  const std::string id = "error: invalid args `id` for command `event.listen`: ";
  // The cases share one app and one window, and their order matters: is_maximized is read before
  // the toggle, and unlisten follows the listen whose id it removes. 9223372036854775808 is 2^63,
  // one above the largest signed 64-bit integer. The cut-off body {"event": has 9 characters, so
  // its parse error is at column 10.
  const std::vector<Case> cases = {
      {"app.name", "", kJson, R"("Zelvo-webdesign")"},
      {"app.version", "{not json", kJson, R"("1.0.0")"},  // reads no key: any body
      {"app.identifier", "\x01", kBytes, R"("io.zelvo.desktop.webdesign")"},
      {"app.shell_version", "{}", kJson, R"("1.0.0")"},
      {"app.package_kind", "{}", kJson, R"("deb")"},
      {"window.title", "{}", kJson, R"("t")"},
      {"window.is_maximized", "{}", kJson, "true"},
      {"window.inner_size", "{}", kJson, R"({"width":640,"height":480})"},
      {"window.toggle_maximize", "{}", kJson, "null"},
      {"event.listen", R"({"event":"e","id":1})", kJson, "null"},
      {"event.unlisten", R"({"event":"e","id":1})", kJson, "null"},
      {"event.emit", R"({"event":"e","payload":{"b":1,"a":[2]}})", kJson, "null"},
      {"event.emit", R"({"event":"e"})", kJson, "null"},
      {"event.listen", R"({"id":1})", kJson, listen + "command event.listen missing required key event"},
      {"event.listen", R"({"event":5,"id":1})", kJson, listen + "invalid type: integer 5, expected a string"},
      {"event.listen", R"({"event":"e"})", kJson, id + "command event.listen missing required key id"},
      {"event.listen", R"({"event":"e","id":null})", kJson, id + "invalid type: null, expected an integer"},
      {"event.listen", R"({"event":"e","id":1.5})", kJson,
       id + "invalid type: floating-point number 1.5, expected an integer"},
      {"event.listen", R"({"event":"e","id":"1"})", kJson, id + "invalid type: string, expected an integer"},
      {"event.listen", R"({"event":"e","id":9223372036854775808})", kJson,
       id + "invalid value: integer 9223372036854775808, expected an integer of 64 bits"},
      {"event.listen", "{\"event\":", kJson, listen + "parse error at line 1, column 10: syntax error while "
                                                      "parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"event.listen", R"({"event":"e","id":1})", kBytes,
       listen + "command event.listen expected a value for key event but the IPC call used a bytes payload"},
      {"event.emit", R"([1])", kJson,
       "error: invalid args `event` for command `event.emit`: command event.emit missing required key event"},
      {"window.set_title", R"({"title":"x"})", kJson, "error: Command window.set_title not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.body);
    auto answer = service(c.name, c.body, c.kind);
    // The prefix keeps an error text from being mistaken for a value that happens to read the
    // same.
    EXPECT_EQ(answer.ok() ? answer.value().dump() : "error: " + answer.error(), c.answer);
  }
  // Only the two well-formed emits count; the one with the body [1] failed on its key and must not
  // have reached the app.
  ASSERT_EQ(app_->events.size(), 2u);
  EXPECT_EQ(app_->events[0].second.dump(), R"({"b":1,"a":[2]})");  // the page's key order
  // An emit without a payload is delivered with null, not refused.
  EXPECT_TRUE(app_->events[1].second.is_null());
  // The one successful listen was undone by unlisten, so an entry left here would mean that one of
  // the refused listens had been registered.
  EXPECT_TRUE(windows_.listeners.empty());
  EXPECT_FALSE(windows_.maximized);

  // Set only after the table, whose window rows need an open window. The error text of the window
  // layer has to reach the caller unchanged.
  windows_.closed = true;
  auto gone = service("window.title", "{}");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "window main is gone");
}

}  // namespace
}  // namespace zelvo
