#include "shell/second_start.h"

#include <glib-unix.h>
#include <sys/socket.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "shell/gobject_ptr.h"
#include "shell/guarded.h"
#include "shell/window_shell.h"

namespace zelvo::shell {
namespace {

// A peer that has not sent its line by then is dropped, so none can hold a connection open.
constexpr guint kPeerTimeoutMs = 2000;

void present(GtkWindow* window, const std::string& startup_id) {
  guint32 time = startup_id_time(startup_id);
  // Ends the launcher's startup notification for this id.
  if (!startup_id.empty()) gtk_window_set_startup_id(window, startup_id.c_str());
#ifdef GDK_WINDOWING_X11
  // Without a launcher's time, the server's present time: the user has just asked for the
  // program, so the window manager's focus-stealing rules should let it come to the front.
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (time == 0 && gdk_window && GDK_IS_X11_WINDOW(gdk_window)) time = gdk_x11_get_server_time(gdk_window);
#endif
  gtk_window_present_with_time(window, time);
}

}  // namespace

struct SecondStartListener::Peer {
  SecondStartListener* listener;
  Fd fd;
  RequestReader reader;
  guint read_source = 0;
  guint timeout_source = 0;
};

SecondStartListener::SecondStartListener(InstanceOwner& owner, std::function<GtkWindow*()> window,
                                         std::function<bool()> ending)
    : owner_(owner), window_(std::move(window)), ending_(std::move(ending)) {
  if (owner_.listener() < 0) return;
  source_ = g_unix_fd_add(
      owner_.listener(), G_IO_IN,
      +[](gint, GIOCondition, gpointer self) -> gboolean {
        guarded("second start", [&] { static_cast<SecondStartListener*>(self)->on_listener_ready(); });
        return G_SOURCE_CONTINUE;
      },
      this);
}

SecondStartListener::~SecondStartListener() {
  if (source_) g_source_remove(source_);
  while (!peers_.empty()) drop(*peers_.front());
}

void SecondStartListener::on_listener_ready() {
  while (true) {
    Fd fd = owner_.accept_peer();
    if (fd.get() < 0) return;
    auto& peer = *peers_.emplace_back(std::make_unique<Peer>(Peer{this, std::move(fd), {}, 0, 0}));
    peer.read_source = g_unix_fd_add(peer.fd.get(), G_IO_IN, &SecondStartListener::on_peer_ready, &peer);
    peer.timeout_source = g_timeout_add(kPeerTimeoutMs, &SecondStartListener::on_peer_timeout, &peer);
  }
}

gboolean SecondStartListener::on_peer_ready(gint, GIOCondition, gpointer p) {
  auto& peer = *static_cast<Peer*>(p);
  bool more = false;
  guarded("second start", [&] {
    auto state = peer.reader.read_from(peer.fd.get());
    if (state == RequestReader::State::More) {
      more = true;
      return;
    }
    std::optional<std::string> startup_id;
    if (state == RequestReader::State::Done) startup_id = parse_present_request(peer.reader.line());
    if (startup_id) peer.listener->on_request(peer, *startup_id);
  });
  if (more) return G_SOURCE_CONTINUE;
  peer.read_source = 0;  // this source ends with the return below
  peer.listener->drop(peer);
  return G_SOURCE_REMOVE;
}

gboolean SecondStartListener::on_peer_timeout(gpointer p) {
  auto& peer = *static_cast<Peer*>(p);
  peer.timeout_source = 0;
  peer.listener->drop(peer);
  return G_SOURCE_REMOVE;
}

void SecondStartListener::on_request(Peer& peer, const std::string& startup_id) {
  bool ending = ending_();
  if (!ending) {
    if (GtkWindow* window = window_()) present(window, startup_id);
  }
  std::string_view reply = ending ? kEndingReply : kPresentedReply;
  // A few bytes into a fresh socket's buffer: this does not block.
  (void)::send(peer.fd.get(), reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void SecondStartListener::drop(Peer& peer) {
  if (peer.read_source) g_source_remove(peer.read_source);
  if (peer.timeout_source) g_source_remove(peer.timeout_source);
  peers_.remove_if([&](const std::unique_ptr<Peer>& p) { return p.get() == &peer; });
}

}  // namespace zelvo::shell
