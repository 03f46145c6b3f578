// The running program's side of a second start: it listens on the data folder's socket in the
// main loop and brings its window to the front when asked.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <list>
#include <memory>
#include <string>

#include "core/app/single_instance.h"

namespace zelvo::shell {

// While it lives, answers every "present" request on the owner's socket: the window that
// `window()` gives (none yet: nothing to do) comes to the front, or, when `ending()`, the second
// start is told to wait for this program to end.
class SecondStartListener {
 public:
  SecondStartListener(InstanceOwner& owner, std::function<GtkWindow*()> window, std::function<bool()> ending);
  ~SecondStartListener();
  SecondStartListener(const SecondStartListener&) = delete;
  SecondStartListener& operator=(const SecondStartListener&) = delete;

 private:
  struct Peer;
  void on_listener_ready();
  static gboolean on_peer_ready(gint fd, GIOCondition condition, gpointer peer);
  static gboolean on_peer_timeout(gpointer peer);
  void on_request(Peer& peer, const std::string& startup_id);
  void drop(Peer& peer);

  InstanceOwner& owner_;
  std::function<GtkWindow*()> window_;
  std::function<bool()> ending_;
  guint source_ = 0;
  std::list<std::unique_ptr<Peer>> peers_;
};

}  // namespace zelvo::shell
