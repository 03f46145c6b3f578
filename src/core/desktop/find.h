// The find bar's count of matches.
#pragma once

#include <string>

namespace zelvo {

// The engine counts matches up to this many; a page with more shows "more than".
inline constexpr unsigned kFindMaxMatches = 1000;

// What the find bar says of the matches, in the user's language ("12 matches", "۱۲ مورد"). A
// count above `max` (the engine reports such a count as the largest unsigned value) reads as
// more than `max`.
std::string match_count_text(unsigned count, unsigned max = kFindMaxMatches);

}  // namespace zelvo
