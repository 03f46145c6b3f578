// The panel window's notices, drawn over the web view.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <optional>
#include <string>

#include "shell/gobject_ptr.h"

namespace zelvo::shell {

class PanelWindow;

// A notice drawn by the shell over the web view for a few seconds.
struct Notice {
  std::string text;
  std::string folder;  // when set, the notice offers a button that opens this folder
  std::chrono::milliseconds shown{12000};
};

class NoticeBar {
 public:
  // At the foot of the page with the buttons of a notice, or at its head for a short one.
  enum class Place { Bottom, Top };
  NoticeBar(PanelWindow& window, Place place);
  ~NoticeBar();
  NoticeBar(const NoticeBar&) = delete;
  NoticeBar& operator=(const NoticeBar&) = delete;
  void show(const Notice& notice);
  void hide();
  // What the notice shows now: its text, or nothing when it is hidden.
  std::optional<std::string> shown_text() const;
  GtkLabel* label() const { return label_.get(); }
  // The object that screen readers see: role notification, named by the text.
  GtkWidget* notification() const { return frame_.get(); }
  bool focus_inside() const;
  // Moves the keys to the notice's first button; false when it is hidden or has none.
  bool take_focus();

 private:
  enum class Hold : unsigned { Pointer = 1, Focus = 2 };
  void set_held(bool on, Hold why);

  PanelWindow& window_;
  // Owned by the overlay; held so that they outlast the window for as long as this does.
  GObjectPtr<GtkRevealer> revealer_;
  GObjectPtr<GtkWidget> events_;
  GObjectPtr<GtkWidget> frame_;
  GObjectPtr<GtkLabel> label_;
  GObjectPtr<GtkButton> open_;
  GObjectPtr<GtkWidget> close_;
  std::string folder_;
  std::chrono::milliseconds shown_{0};
  unsigned held_ = 0;
  guint hide_source_ = 0;
};

// What the shell draws over the page takes the theme's colours and text size.
void style_as_overlay_panel(GtkWidget* widget);

}  // namespace zelvo::shell
