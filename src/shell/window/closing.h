// The panel window's closing and the page's script dialogs.
#pragma once

#include <list>
#include <memory>
#include <vector>

#include "core/trust/trust.h"

namespace zelvo::shell {

class PanelWindow;

// Closing asks the page first (its beforeunload guard), and a second request closes; a page's own
// window.close() is ignored. Script dialogs name the page's host, and a page that keeps showing
// them can be stopped.
class Closing {
 public:
  explicit Closing(PanelWindow& window);
  ~Closing();
  Closing(const Closing&) = delete;
  Closing& operator=(const Closing&) = delete;

  // Whether the page has been asked and has not answered yet.
  bool asked() const { return asked_; }

  struct Dialog;

 private:
  struct Signals;
  void dialog_gone(Dialog* dialog);

  void close_dialogs();

  PanelWindow& window_;
  bool page_let_go_ = false;
  bool asked_ = false;
  std::list<std::unique_ptr<Dialog>> dialogs_;
  // This top document's dialogs: when they were shown, and whether the user stopped them.
  std::vector<Clock::time_point> shown_;
  bool stopped_ = false;
};

}  // namespace zelvo::shell
