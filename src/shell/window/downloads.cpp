// Downloads of the panel window: into the user's download folder, under a free name, written
// under a temporary name and renamed when complete; never replacing or removing a file that was
// there. A notice over the web view tells how it ended.
#include "shell/window/downloads.h"

#include <glib/gstdio.h>

#include <set>
#include <string>

#include "core/base/texts.h"
#include "core/desktop/download_name.h"
#include "shell/gobject_ptr.h"
#include "shell/guarded.h"
#include "shell/window/navigation.h"
#include "shell/window/notice.h"
#include "shell/window/panel_window.h"

namespace zelvo::shell {
namespace {

// Names chosen by downloads that have not finished yet, across the process.
std::set<std::string>& reserved_names() {
  static std::set<std::string> names;
  return names;
}

std::string key(const std::string& folder, std::string_view name) { return folder + "/" + std::string(name); }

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

}  // namespace

// One download that the engine runs, from its start to its "finished", which also follows a failure.
struct Downloads::Download {
  Downloads& owner;
  GObjectPtr<WebKitDownload> download;
  std::string folder;
  std::string name;       // chosen, reserved until the download ends
  std::string temp_name;  // what the engine writes
  bool created = false;
  bool failed = false;
  std::string error;

  Download(Downloads& o, WebKitDownload* d) : owner(o), download(hold(d)) {
    g_signal_connect(d, "decide-destination", G_CALLBACK(&Download::on_decide_destination), this);
    g_signal_connect(d, "created-destination", G_CALLBACK(+[](WebKitDownload*, gchar*, gpointer self) {
                       guarded("created-destination", [&] { static_cast<Download*>(self)->created = true; });
                     }),
                     this);
    g_signal_connect(d, "failed", G_CALLBACK(&Download::on_failed), this);
    g_signal_connect(d, "finished", G_CALLBACK(&Download::on_finished), this);
  }
  ~Download() {
    g_signal_handlers_disconnect_by_data(download.get(), this);
    release();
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
    if (!owner.window_.gone()) owner.window_.notice().show(notice);
  }

  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self) {
    bool decided = guarded("decide-destination", false, [&] {
      auto* state = static_cast<Download*>(self);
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

  static void on_failed(WebKitDownload*, GError* error, gpointer self) {
    guarded("failed", [&] {
      auto* state = static_cast<Download*>(self);
      state->failed = true;
      if (state->error.empty()) state->error = error ? error->message : "unknown error";
      state->remove_temp();
      state->notify({state->name.empty()
                         ? fill(tr("Download failed: {reason}"), {{"reason", state->error}})
                         : fill(tr("Download failed: {name} — {reason}"), {{"name", state->name}, {"reason", state->error}}),
                     {}});
      state->release();
      state->name.clear();
    });
  }

  static void on_finished(WebKitDownload*, gpointer self) {
    auto* state = static_cast<Download*>(self);
    guarded("finished", [&] { state->finish(); });
    state->owner.finished(state);  // the last use of `state`
  }

  void finish() {
    if (failed || temp_name.empty()) return;
    std::string own = key(folder, name);
    auto done = commit_download(folder, temp_name, name, [&](std::string_view n) {
      std::string k = key(folder, n);
      return k != own && reserved_names().count(k) > 0;
    });
    release();
    if (!done) {
      remove_temp();
      notify({fill(tr("Download failed: {name} — {reason}"), {{"name", name}, {"reason", done.error()}}), {}});
      name.clear();
      return;
    }
    name.clear();
    notify({fill(tr("Downloaded: {name}"), {{"name", done.value()}}), folder});
  }
};

Downloads::Downloads(PanelWindow& window) : window_(window) {
  // Connected for the window's life only: the engine's context outlives it.
  g_signal_connect(webkit_web_view_get_context(window_.view()), "download-started",
                   G_CALLBACK(&Downloads::on_download_started), this);
}

Downloads::~Downloads() {
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_context(window_.view()), this);
}

void Downloads::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto* downloads = static_cast<Downloads*>(self);
  WebKitWebView* from = webkit_download_get_web_view(download);
  if (from && from != downloads->window_.view()) return;
  PanelWindow& window = downloads->window_;
  // A download that no response decision allowed (a link with a download attribute starts its
  // download at once) is judged here, where the engine names no frame.
  bool allowed = guarded("download-started", false, [&] {
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    std::string address = uri ? uri : "";
    if (window.navigator().take_approved(address)) return true;
    const auto* begun = window.navigator().begun(address);
    const auto& top = window.top_address();
    DownloadFacts facts{address, std::nullopt, top ? std::optional<std::string_view>(*top) : std::nullopt,
                        begun ? begun->start : Start{}};
    if (may_download(window.trust(), facts, window.presses())) return true;
    window.notice().show({download_blocked_text(address), {}});
    return false;
  });
  if (!allowed) {
    webkit_download_cancel(download);
    return;
  }
  // A download that the handlers below do not watch is not left to the engine's own choices.
  bool watched = guarded("download-started", false, [&] {
    downloads->active_.push_back(std::make_unique<Download>(*downloads, download));
    return true;
  });
  if (!watched) webkit_download_cancel(download);
}

void Downloads::finished(Download* download) {
  active_.remove_if([&](const std::unique_ptr<Download>& d) { return d.get() == download; });
}

}  // namespace zelvo::shell
