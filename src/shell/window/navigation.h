// The panel window's navigation: links and new windows, the navigation and response decisions,
// the page of our own for an unreachable panel with its retries, and the context menu.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pages/unreachable.h"
#include "core/trust/trust.h"
#include "shell/gobject_ptr.h"

namespace zelvo::shell {

class PanelWindow;

// Links, new windows, the page of our own for an unreachable panel with its retries, and the
// context menu.
class Navigator {
 public:
  explicit Navigator(PanelWindow& window);
  ~Navigator();
  Navigator(const Navigator&) = delete;
  Navigator& operator=(const Navigator&) = delete;

  // Reload, or when the window shows the unreachable page, try the failed address again now.
  void reload_or_retry(bool bypass_cache);
  void show_unreachable(Unreachable why, std::string address, std::vector<UnreachableReason> reasons);
  void retry_now();
  bool showing_unreachable() const;
  const std::string& failed_address() const { return failed_address_; }
  // What the unreachable page at `url` shows, when this window showed it and still keeps it.
  const UnreachableState* unreachable_state(const Url& url) const { return pages_.find(url); }

  // How the navigation to `address` that the window let go most recently began, and whether its
  // response decides where it goes; the engine names no navigation at a response.
  struct Begun {
    std::string address;
    Start start;
    bool at_response = false;
    std::string followed;  // the address the user followed, before any redirect
  };
  const Begun* begun(std::string_view address) const;
  // A download that a response decision allowed; the engine starts it next.
  void approve_download(std::string address);
  // Whether `address` was allowed at its response, once.
  bool take_approved(std::string_view address);

  // Sees every navigation question put to trust and its answer, after it is given.
  std::function<void(const LinkRequest&, LinkAction)> link_observer;
  std::function<void(const ResponseFacts&, ResponseAction)> response_observer;

 private:
  struct Signals;
  LinkAction decide(const LinkRequest& request);
  Start start_of(WebKitNavigationAction* action) const;
  void begin(const LinkRequest& request, bool at_response);

  static constexpr std::size_t kBegunKept = 32;
  std::deque<Begun> begun_;
  std::deque<std::string> approved_;

  PanelWindow& window_;
  GObjectPtr<GSimpleAction> open_link_outside_;
  // The writing direction of the focused editable text, from its context menu.
  GObjectPtr<GSimpleAction> left_to_right_;
  GObjectPtr<GSimpleAction> right_to_left_;
  std::string failed_address_;
  // The address of the top document's load in progress, as it started.
  std::string started_;
  UnreachablePages pages_;
  // The address of the unreachable page last asked of the engine, until its navigation is decided.
  std::string own_load_;
  unsigned attempts_ = 0;
};

}  // namespace zelvo::shell
