// Native speech through speech-dispatcher's command-line client spd-say.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace zelvo {

// The answer of speak when spd-say is not found.
inline constexpr std::string_view kNoTtsBackend = "no tts backend";

// Longest text handed to spd-say, in Unicode scalar values.
inline constexpr std::size_t kMaxSpeechChars = 400;

// The longest that one run of `which` or of the cancel is waited for.
inline constexpr int kSpeechWaitMs = 2000;

// "spd-say" when `which spd-say` succeeds; runs `which` on every call. A lookup that does not
// end within two seconds is ended and counts as not found.
std::optional<std::string> find_spd_say();

// Looks spd-say up once per process and answers from that lookup afterwards; a lookup that
// did not end in time answers false and is not remembered.
bool tts_available();

Status tts_speak(const std::string& text, const std::optional<std::string>& lang, float rate);

void tts_stop();

// The value after "-r": rate limited to 0.1..2.0, mapped to -90..100 around 1.0 in 32-bit
// float and rounded half away from zero. A NaN rate counts as the normal rate.
std::string spd_rate_value(float rate);

// The value after "-l": the part of the language tag before its first '-' or '_'.
std::string spd_language_value(std::string_view lang);

// The first `n` scalar values of UTF-8 text (all of it when shorter).
std::string_view cut_scalar_values(std::string_view text, std::size_t n);

// UTF-8 text without the Unicode White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

// The speak run's argument vector: spd-say -r RATE [-l LANG] -- TEXT.
std::vector<std::string> spd_speak_argv(std::string_view text, const std::optional<std::string>& lang, float rate);

}  // namespace zelvo
