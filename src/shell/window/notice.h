// The panel window's notices, drawn over the web view.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <optional>
#include <string>

#include "shell/gobject_ptr.h"

namespace zelvo::shell {

// A notice drawn by the shell over the web view for a few seconds.
struct Notice {
  std::string text;
  std::string folder;  // when set, the notice offers a button that opens this folder
  std::chrono::milliseconds shown{12000};
};

class NoticeBar {
 public:
  explicit NoticeBar(GtkOverlay* overlay);
  ~NoticeBar();
  NoticeBar(const NoticeBar&) = delete;
  NoticeBar& operator=(const NoticeBar&) = delete;
  void show(const Notice& notice);
  void hide();
  // What the notice shows now: its text, or nothing when it is hidden.
  std::optional<std::string> shown_text() const;
  GtkLabel* label() const { return label_.get(); }

 private:
  // Owned by the overlay; held so that they outlast the window for as long as this does.
  GObjectPtr<GtkRevealer> revealer_;
  GObjectPtr<GtkLabel> label_;
  GObjectPtr<GtkButton> open_;
  GObjectPtr<GtkWidget> close_;
  std::string folder_;
  guint hide_source_ = 0;
};

}  // namespace zelvo::shell
