#include "commands.h"

namespace zelvo {

bool dispatch_command(Invocation&) { return false; }

}  // namespace zelvo
