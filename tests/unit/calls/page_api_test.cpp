// The page API reference against the command table: every text that the table says a call can
// get is in the committed reference, and what calls really answer is among those texts.
#include <future>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/calls/commands.h"
#include "core/calls/dispatch.h"
#include "core/update/update.h"
#include "unit/stand_ins.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

std::string reference() {
  std::ifstream in(std::string(ZELVO_SOURCE_DIR) + "/docs/page-api.md", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A pattern of the table as a regular expression: each <placeholder> stands for any text.
bool matches(const std::string& pattern, const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  static const std::regex placeholder("<[^<>]+>");
  std::string escaped = std::regex_replace(pattern, special, R"(\$&)");
  return std::regex_match(text, std::regex(std::regex_replace(escaped, placeholder, "[^]+")));
}

TEST(PageApiReference, HoldsEveryTextThatTheTableLists) {
  const std::string md = reference();
  ASSERT_FALSE(md.empty()) << "docs/page-api.md is missing";
  for (const ErrorText& e : call_errors()) EXPECT_NE(md.find(e.text), std::string::npos) << e.text;
  for (const CommandRow& row : command_table()) {
    EXPECT_NE(md.find("### <a id=\"" + std::string(row.name) + "\">"), std::string::npos) << row.name;
    for (const ErrorText& e : command_errors(row))
      EXPECT_NE(md.find(e.text), std::string::npos) << row.name << ": " << e.text;
  }
}

// Failing calls, each answered by the real bodies, with the update folder and PATH in a
// scratch folder: every answer must be one that the table lists for its command, and the
// examples that the reference quotes must be what the program says.
class PageApiAnswers : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::make_scratch_dir("/tmp", "zelvo-page-api-");
    ASSERT_FALSE(dir_.empty());
    fs::create_directory(dir_ / "bin");
    env_.set("PATH", (dir_ / "bin").string());  // no which, no spd-say
    env_.set("TMPDIR", (dir_ / "tmp").string());
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string answer(std::string_view name, std::string body, Payload::Kind kind = Payload::Kind::Json) {
    const CommandRow* row = find_command(name);
    if (!row) return not_found_text(name);
    CallContext context{Caller{"main", "main", {true, {}}, {true, {}}}, app_, &slot_, nullptr, nullptr};
    Payload payload{kind, std::move(body)};
    if (!row->later) {
      auto result = run_command(*row, payload, context);
      return result ? std::string("<ok>") : result.error();
    }
    // Speech answers later, from its own thread.
    auto answered = std::make_shared<std::promise<std::string>>();
    auto text = answered->get_future();
    Invocation call{name, payload, context, [answered](Result<Json> r) {
                      answered->set_value(r ? std::string("<ok>") : r.error());
                    }};
    EXPECT_TRUE(dispatch_command(call));
    if (text.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "<no answer>";
    return text.get();
  }

  struct NullApp : AppHandle {
    Status emit(std::string_view, const Json&) override { return ok_status(); }
    void request_exit(int) override {}
  };

  fs::path dir_;
  testing_support::SavedEnvironment env_;
  UpdateSlot slot_;
  std::shared_ptr<AppHandle> app_ = std::make_shared<NullApp>();
};

TEST_F(PageApiAnswers, AreAmongTheTextsOfTheTable) {
  struct Case {
    std::string_view name;
    std::string body;
    Payload::Kind kind = Payload::Kind::Json;
  };
  const Case cases[] = {
      {"tts_speak", "{}"},
      {"tts_speak", R"({"text":1})"},
      {"tts_speak", R"({"text":"hi","lang":false})"},
      {"tts_speak", R"({"text":"hi","rate":"fast"})"},
      {"tts_speak", R"({"text":"hi"})"},  // no spd-say on PATH
      {"tts_speak", "{", Payload::Kind::Json},
      {"tts_speak", "abc", Payload::Kind::Bytes},
      {"zelvo_update_begin", R"({"filename":"..","total":1})"},
      {"zelvo_update_begin", R"({"filename":"a.txt"})"},
      {"zelvo_update_begin", R"({"filename":"a.deb","total":-1})"},
      {"zelvo_update_begin", R"({"filename":"a.deb","total":1.5})"},
      {"zelvo_update_begin", R"({"filename":"a.deb","total":1e400})"},
      {"zelvo_update_chunk", R"({"data":"!"})"},
      {"zelvo_update_chunk", R"({"data":"YWJj"})"},
      {"zelvo_update_chunk", R"({"data":null})"},
      {"zelvo_update_install", "{}"},
      {"event.listen", R"({"event":"e","id":18446744073709551615})"},
      {"event.listen", R"({"event":"e","id":"1"})"},
      {"event.listen", R"({"event":"e"})"},
      {"event.emit", "x", Payload::Kind::Bytes},
      {"app.name", "{}"},
  };
  for (const Case& c : cases) {
    std::string text = answer(c.name, c.body, c.kind);
    ASSERT_NE(text, "<ok>") << c.name << " " << c.body;
    bool listed = false;
    for (const ErrorText& e : command_errors(*find_command(c.name))) listed = listed || matches(e.text, text);
    EXPECT_TRUE(listed) << c.name << " " << c.body << " answered a text the table does not list: " << text;
  }
}

TEST_F(PageApiAnswers, AreTheExamplesTheReferenceQuotes) {
  const std::string md = reference();
  const std::string overflow = answer("zelvo_update_begin", R"({"filename":"a.deb","total":1e400})");
  EXPECT_EQ(overflow, "invalid args `total` for command `zelvo_update_begin`: number overflow parsing '1e400'");
  EXPECT_NE(md.find("`number overflow parsing '1e400'`"), std::string::npos);
  // The other keys still decode: a bad name is the answer when the overflow is in a key not read.
  EXPECT_EQ(answer("zelvo_update_begin", R"({"filename":"..","other":1e400})"), "bad installer name");

  const std::string parse = answer("tts_speak", "{");
  const std::string prefix = "invalid args `text` for command `tts_speak`: ";
  ASSERT_TRUE(parse.starts_with(prefix)) << parse;
  EXPECT_NE(md.find("`" + parse.substr(prefix.size()) + "`"), std::string::npos) << parse;
}

}  // namespace
}  // namespace zelvo
