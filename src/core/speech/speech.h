// Native speech through speech-dispatcher's command-line client spd-say.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/speech/spd_say.h"

namespace zelvo {

// The answer of speak when spd-say is not found.
inline constexpr std::string_view kNoTtsBackend = "no tts backend";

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

}  // namespace zelvo
