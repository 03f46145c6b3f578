// Native speech through speech-dispatcher's command-line client spd-say.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace zelvo {

// "spd-say" when `which spd-say` succeeds; runs `which` on every call.
std::optional<std::string> find_spd_say();

// Looks spd-say up once per process and answers from that lookup afterwards.
bool tts_available();

Status tts_speak(const std::string& text, const std::optional<std::string>& lang, float rate);

void tts_stop();

}  // namespace zelvo
