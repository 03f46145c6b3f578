// How start-up fails: every fatal error before the panel window exists ends the program here,
// with one line on standard error and a fixed exit status.
#pragma once

#include <string>

namespace zelvo {

struct StartupFailure {
  enum class Stage {
    Config,     // the configuration could not be produced
    NoDisplay,  // GTK could not start; the window shell's own message
    Build,      // any other failure to build the application
    Setup,      // the setup hook failed (the panel window could not be made)
    Running,    // the data folder is in use by a program that cannot be reached
  };
  Stage stage = Stage::Build;
  std::string text;
};

struct FatalExit {
  std::string message;  // without the line end
  int status;
};

FatalExit fatal_exit(const StartupFailure& failure);

}  // namespace zelvo
