#include "core/desktop/zoom.h"

#include <cmath>
#include <iterator>

#include "core/base/texts.h"

namespace zelvo {

// A level within this of a table entry counts as that entry (the engine hands back doubles).
constexpr double kSame = 0.001;

double zoom_in(double current) {
  for (double level : kZoomLevels)
    if (level > current + kSame) return level;
  return std::end(kZoomLevels)[-1];
}

double zoom_out(double current) {
  for (auto it = std::rbegin(kZoomLevels); it != std::rend(kZoomLevels); ++it)
    if (*it < current - kSame) return *it;
  return kZoomLevels[0];
}

std::string zoom_text(double level) {
  return fill(tr("Zoom {n} %"), {{"n", local_number(static_cast<unsigned long>(std::lround(level * 100)))}});
}

}  // namespace zelvo
