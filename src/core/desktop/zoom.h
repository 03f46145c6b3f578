// Zoom levels of the panel window, as browsers step them. Not remembered between runs.
#pragma once

#include <string>

namespace zelvo {

inline constexpr double kZoomLevels[] = {0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

// The next level above or below `current`; the end level when there is none.
double zoom_in(double current);
double zoom_out(double current);

// The level as the notice shows it after a zoom key, in the user's language: "Zoom 110 %".
std::string zoom_text(double level);

}  // namespace zelvo
