/*
 * Maps a failed start-up stage to its message and exit status: 1 for Setup and Running, otherwise
 * 101; only Config and Build gain the prefix.
 */
#include "core/app/startup.h"

namespace zelvo {

FatalExit fatal_exit(const StartupFailure& failure) {
  switch (failure.stage) {
    case StartupFailure::Stage::NoDisplay: return {failure.text, 101};
    case StartupFailure::Stage::Setup:
    case StartupFailure::Stage::Running: return {failure.text, 1};
    case StartupFailure::Stage::Config:
    case StartupFailure::Stage::Build: break;
  }
  return {"error while running zelvo desktop shell: " + failure.text, 101};
}

}  // namespace zelvo
