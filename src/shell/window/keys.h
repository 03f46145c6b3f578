// The panel window's keys: window actions with accelerators, and the find bar they open.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gobject_ptr.h"

namespace zelvo::shell {

class PanelWindow;

// The keys every app has, as window actions with accelerators.
class KeyActions {
 public:
  explicit KeyActions(PanelWindow& window);
  ~KeyActions();
  KeyActions(const KeyActions&) = delete;
  KeyActions& operator=(const KeyActions&) = delete;

  // Runs the action of that name as its key would; false when there is none.
  bool activate(std::string_view name);
  bool fullscreen() const { return fullscreen_; }
  // Shows the find bar, made at its first opening, and puts the keys in its entry.
  void open_find_bar();
  // The find bar and its parts: null until it was first opened.
  GtkRevealer* find_bar() const { return find_bar_; }
  GtkSearchEntry* find_entry() const { return find_entry_.get(); }
  // The count of matches beside the search text; empty while there is no search text.
  GtkLabel* find_count() const { return find_count_.get(); }

  struct Row;
  struct Binding {
    KeyActions* keys;
    const Row* row;
  };

 private:
  struct Signals;
  void make_find_bar();
  void close_find_bar();
  // The count beside the search text, which is also the entry's description.
  void set_find_count(const std::string& text);
  void set_enabled(const char* name, bool enabled);

  PanelWindow& window_;
  std::vector<Binding> bindings_;
  std::vector<GObjectPtr<GSimpleAction>> actions_;
  // Owned by the overlay; held so that their handlers can be disconnected after the window went.
  GtkRevealer* find_bar_ = nullptr;
  GObjectPtr<GtkRevealer> find_bar_ref_;
  GObjectPtr<GtkSearchEntry> find_entry_;
  GObjectPtr<GtkLabel> find_count_;
  GObjectPtr<GtkWidget> find_previous_;
  GObjectPtr<GtkWidget> find_next_;
  GObjectPtr<GtkWidget> find_close_;
  bool fullscreen_ = false;
  // The time of the last Tab press handed to the page.
  std::optional<guint32> tab_to_page_;
};

}  // namespace zelvo::shell
