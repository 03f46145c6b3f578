/*
 * Picks one of three translated texts for a match count; a count equal to `max` is still shown
 * exactly.
 */
#include "core/desktop/find.h"

#include "core/base/texts.h"

namespace zelvo {

std::string match_count_text(unsigned count, unsigned max) {
  if (count == 0) return tr("No matches");
  if (count > max) return fill(tr("More than {n} matches"), {{"n", local_number(max)}});
  return fill(tr_count("{n} match", "{n} matches", count), {{"n", local_number(count)}});
}

}  // namespace zelvo
