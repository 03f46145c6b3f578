// Downloads of the panel window: into the user's download folder, under a free name, written
// under a temporary name and renamed when complete; never replacing or removing a file that was
// there. A notice over the web view tells how it ended.
#include <glib/gstdio.h>

#include <set>
#include <string>

#include "desktop.h"
#include "download_name.h"
#include "gobject_ptr.h"
#include "guarded.h"

namespace zelvo::shell {
namespace {

constexpr char kDownloadKey[] = "zelvo-download";

// Names chosen by downloads that have not finished yet, across the process.
std::set<std::string>& reserved_names() {
  static std::set<std::string> names;
  return names;
}

std::string key(const std::string& folder, std::string_view name) { return folder + "/" + std::string(name); }

struct DownloadState {
  GtkOverlay* overlay = nullptr;  // owned by GTK; cleared when it goes
  std::string folder;
  std::string name;       // chosen, reserved until the download ends
  std::string temp_name;  // what the engine writes
  bool created = false;
  bool failed = false;
  std::string error;

  ~DownloadState() {
    release();
    if (overlay) g_object_remove_weak_pointer(G_OBJECT(overlay), reinterpret_cast<gpointer*>(&overlay));
  }
  void release() {
    if (!name.empty()) reserved_names().erase(key(folder, name));
  }
  void remove_temp() {
    if (temp_name.empty()) return;
    // Only our own temporary names: the engine's partial file beside it, and the file itself.
    g_unlink(key(folder, temp_name + ".wkdownload").c_str());
    if (created) g_unlink(key(folder, temp_name).c_str());
  }
  void notify(const Notice& notice) {
    if (overlay) show_notice(overlay, notice);
  }
};

// The user's download folder as GLib names it, the home folder when none is set: the one place
// where the program follows the desktop's settings, as every GTK program does for downloads.
std::string download_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!folder || !*folder) folder = g_get_home_dir();
  g_mkdir_with_parents(folder, 0700);  // only when missing; like every folder we make, the user's alone
  return folder;
}

std::string fresh_temp_name(const std::string& folder) {
  for (;;) {
    GCharPtr name(g_strdup_printf(".zelvo-download-%08x%08x.part", g_random_int(), g_random_int()));
    if (!name_exists(folder, name.get()) && !name_exists(folder, std::string(name.get()) + ".wkdownload"))
      return name.get();
  }
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self) {
  bool decided = guarded("decide-destination", false, [&] {
    auto* state = static_cast<DownloadState*>(self);
    state->folder = download_folder();
    std::string wanted = sanitize_download_name(suggested ? suggested : "");
    auto chosen = free_download_name(wanted, [&](std::string_view n) {
      return reserved_names().count(key(state->folder, n)) > 0 || name_exists(state->folder, n);
    });
    if (!chosen) {
      state->error = chosen.error();
      webkit_download_cancel(download);
      return true;
    }
    state->name = chosen.value();
    reserved_names().insert(key(state->folder, state->name));
    state->temp_name = fresh_temp_name(state->folder);
    GCharPtr uri(g_filename_to_uri(key(state->folder, state->temp_name).c_str(), nullptr, nullptr));
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri.get());
    return true;
  });
  // Warning: the engine's own choice of a destination is never taken; a failure here cancels.
  if (!decided) webkit_download_cancel(download);
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer self) {
  guarded("failed", [&] {
    auto* state = static_cast<DownloadState*>(self);
    state->failed = true;
    if (state->error.empty()) state->error = error ? error->message : "unknown error";
    state->remove_temp();
    std::string name = state->name.empty() ? std::string("") : state->name + " — ";
    state->notify({"بارگیری نشد · Download failed: " + name + state->error, {}});
    state->release();
    state->name.clear();
  });
}

void on_finished(WebKitDownload*, gpointer self) {
  guarded("finished", [&] {
    auto* state = static_cast<DownloadState*>(self);
    if (state->failed || state->temp_name.empty()) return;
    std::string own = key(state->folder, state->name);
    auto done = commit_download(state->folder, state->temp_name, state->name, [&](std::string_view n) {
      std::string k = key(state->folder, n);
      return k != own && reserved_names().count(k) > 0;
    });
    state->release();
    if (!done) {
      state->remove_temp();
      state->notify({"بارگیری نشد · Download failed: " + state->name + " — " + done.error(), {}});
      state->name.clear();
      return;
    }
    state->name.clear();
    state->notify({"بارگیری شد · Downloaded: " + done.value(), state->folder});
  });
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer view) {
  WebKitWebView* from = webkit_download_get_web_view(download);
  if (from && from != view) return;
  // A download that the handlers below do not watch is not left to the engine's own choices.
  bool watched = guarded("download-started", false, [&] {
    auto* overlay = GTK_OVERLAY(g_object_get_data(G_OBJECT(view), kDownloadKey));
    auto* state = new DownloadState;
    state->overlay = overlay;
    if (overlay) g_object_add_weak_pointer(G_OBJECT(overlay), reinterpret_cast<gpointer*>(&state->overlay));
    g_object_set_data_full(G_OBJECT(download), kDownloadKey, state,
                           +[](gpointer p) { delete static_cast<DownloadState*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
    g_signal_connect(download, "created-destination", G_CALLBACK(+[](WebKitDownload*, gchar*, gpointer s) {
                       guarded("created-destination", [&] { static_cast<DownloadState*>(s)->created = true; });
                     }),
                     state);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);
    return true;
  });
  if (!watched) webkit_download_cancel(download);
}

}  // namespace

void attach_downloads(GtkOverlay* overlay, WebKitWebView* view) {
  g_object_set_data(G_OBJECT(view), kDownloadKey, overlay);
  // Connected for the view's life only: the engine's context outlives the window.
  g_signal_connect_object(webkit_web_view_get_context(view), "download-started", G_CALLBACK(on_download_started),
                          view, GConnectFlags(0));
}

}  // namespace zelvo::shell
