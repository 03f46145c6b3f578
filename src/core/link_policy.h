// What the panel window does with an address that a page or the user asks it to go to.
#pragma once

#include <string_view>

#include "own_origins.h"

namespace zelvo {

enum class Navigation {
  UserLink,       // the user followed a link (a click, a key) in this frame
  Script,         // started by page script, or by anything that is neither of the others
  Redirect,       // a server's redirect
  Form,           // a form post or resubmission
  History,        // back, forward, reload
  NewWindow,      // target=_blank, window.open, "open in new window", a middle click
};

struct LinkRequest {
  std::string_view address;
  Navigation kind = Navigation::Script;
  bool top_frame = true;
  bool user_gesture = true;  // only read for new windows
};

enum class LinkAction {
  Load,         // let the window load it
  OpenOutside,  // hand it to the desktop's opener, and leave the window as it is
  Drop,         // neither
};

// The program has one window: a new-window request never opens one. Outside addresses that the
// user follows go to the opener; navigations started by script, redirects and forms stay, as a
// sign-in through an identity provider needs them to.
LinkAction decide_link(const OwnOrigins& own, const LinkRequest& request);

// Warning: desktop handlers of other schemes (file:, smb:, custom ones) are a known way to run
// code, so only these are ever handed to the opener.
bool opener_may_take(std::string_view address);

}  // namespace zelvo
