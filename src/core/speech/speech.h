// Native speech through speech-dispatcher's command-line client spd-say.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace zelvo {

// The answer of speak when spd-say is not found.
inline constexpr std::string_view kNoTtsBackend = "no tts backend";

// Longest text handed to spd-say, in Unicode scalar values.
inline constexpr std::size_t kMaxSpeechChars = 400;

// The longest that one run of `which` or of the cancel is waited for.
inline constexpr int kSpeechWaitMs = 2000;

// The speech commands run their processes on one speech thread of their own, never on the
// caller's: the lookup (`which spd-say`), the cancel run (`spd-say -C`) and the speaking run.
// Each call is answered through its callback once its runs have ended or been ended at their
// limit of two seconds, on the speech thread (or at once on the caller's thread when no
// process is needed). At most one speaking run exists: it runs in a process group of its own,
// which the next speak or stop kills before its cancel run, and so does end_speech.
// A speak or stop that is still waiting for the thread when a newer one arrives does not run:
// it is answered after the newer call's lookup, as its own lookup and text would answer
// ("no tts backend", the start error of a text with a NUL, or success), since the newer call
// would cancel its speech at once anyway.

// Answers with whether spd-say was found. The first lookup that gets an answer decides for
// the rest of the process; one that did not end in time answers false and is not remembered.
void tts_available(std::function<void(bool)> done);

void tts_speak(std::string text, std::optional<std::string> lang, float rate, std::function<void(Status)> done);

void tts_stop(std::function<void()> done);

// Ends the speech thread: the speaking run and any waited run are killed with their groups,
// and calls still waiting are answered. A later call starts the thread again. Runs by itself
// when the program exits.
void end_speech();

// The same calls, waiting for their answer on the calling thread.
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
