// What spd-say, speech-dispatcher's command-line client, is given: its argument vector from the
// text, the language and the rate.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

inline constexpr const char* kSpdSay = "spd-say";
// Longest text handed to spd-say, in Unicode scalar values.
inline constexpr std::size_t kMaxSpeechChars = 400;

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
