#include "speech.h"

#include <sys/wait.h>

#include <chrono>
#include <cmath>

#include "process.h"
#include "utf8.h"

namespace zelvo {
namespace {

constexpr const char* kSpdSay = "spd-say";

// The longest that a command waits for one run of `which` or of the cancel: these run on the
// UI thread, and a stalled speech-dispatcher must not freeze the window.
constexpr std::chrono::milliseconds kWaitedRunLimit{kSpeechWaitMs};

// Filled by the first tts_available that gets an answer; only the UI thread touches it.
bool g_looked_up = false;
bool g_found = false;

enum class Lookup { Found, Missing, Unanswered };

// `which spd-say`; Unanswered when it outlived its limit.
Lookup look_up_spd_say() {
  auto run = run_and_wait({{"which", kSpdSay}, /*null_stdout=*/true, /*null_stderr=*/true}, kWaitedRunLimit);
  if (!run) return Lookup::Missing;
  if (!run.value()) return Lookup::Unanswered;
  int status = *run.value();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Lookup::Found : Lookup::Missing;
}

// Silences whatever spd-say is speaking or has queued. Its outcome does not matter, and one
// that hangs is ended at the limit.
void cancel_speech() { (void)run_and_wait({{kSpdSay, "-C"}}, kWaitedRunLimit); }

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the scalar value starting at `i`, reading sequences by their bit patterns; advances
// `i` past it. Malformed bytes decode to U+FFFD one byte at a time, which is not white space.
char32_t decode_at(std::string_view s, std::size_t& i) {
  const Utf8Step step = decode_utf8(s, i, Utf8Reading::kBitPatterns);
  i += step.well_formed ? step.size : 1;
  return step.code_point;
}

}  // namespace

std::string spd_rate_value(float rate) {
  if (std::isnan(rate)) rate = 1.0f;
  if (rate < 0.1f) rate = 0.1f;
  if (rate > 2.0f) rate = 2.0f;
  // Each step rounds to float, as the mapping is defined in 32-bit arithmetic.
  float offset = rate - 1.0f;
  float scaled = offset * 100.0f;
  long value = std::lround(scaled);  // halves away from zero; -0 becomes 0
  return std::to_string(value);
}

std::string spd_language_value(std::string_view lang) {
  return std::string(lang.substr(0, lang.find_first_of("-_")));
}

std::string_view cut_scalar_values(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_utf8_continuation(static_cast<unsigned char>(text[i]))) continue;
    if (count == n) return text.substr(0, i);
    ++count;
  }
  return text;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(decode_at(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && is_utf8_continuation(static_cast<unsigned char>(text[start]))) --start;
    std::size_t next = start;
    char32_t c = decode_at(text, next);
    if (next != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string> spd_speak_argv(std::string_view text, const std::optional<std::string>& lang, float rate) {
  std::vector<std::string> argv{kSpdSay, "-r", spd_rate_value(rate)};
  if (lang) {
    argv.emplace_back("-l");
    argv.push_back(spd_language_value(*lang));
  }
  argv.emplace_back("--");  // a text that begins with '-' is still text
  argv.emplace_back(text);
  return argv;
}

std::optional<std::string> find_spd_say() {
  if (look_up_spd_say() == Lookup::Found) return std::string(kSpdSay);
  return std::nullopt;
}

bool tts_available() {
  if (!g_looked_up) {
    // A lookup without an answer counts as not found now, and the next call asks again.
    Lookup lookup = look_up_spd_say();
    if (lookup == Lookup::Unanswered) return false;
    g_found = lookup == Lookup::Found;
    g_looked_up = true;
  }
  return g_found;
}

Status tts_speak(const std::string& text, const std::optional<std::string>& lang, float rate) {
  if (!find_spd_say()) return Error{std::string(kNoTtsBackend)};
  std::string_view spoken = cut_scalar_values(text, kMaxSpeechChars);
  if (trim_white_space(spoken).empty()) return ok_status();
  cancel_speech();
  return start_detached({spd_speak_argv(spoken, lang, rate), /*null_stdout=*/true, /*null_stderr=*/true});
}

void tts_stop() {
  if (!find_spd_say()) return;
  cancel_speech();
}

}  // namespace zelvo
