// The find bar's count of matches.
#pragma once

#include <string>

namespace zelvo {

// The engine counts matches up to this many; a page with more shows "more than".
inline constexpr unsigned kFindMaxMatches = 1000;

// What the find bar shows beside the search text, in Persian and English: "۱۲ مورد · 12 matches"
// (with a left-to-right mark before the English number).
// A count above `max` (the engine reports such a count as the largest unsigned value) reads as
// more than `max`.
std::string match_count_text(unsigned count, unsigned max = kFindMaxMatches);

}  // namespace zelvo
