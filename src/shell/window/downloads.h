// The panel window's downloads.
#pragma once

#include <webkit2/webkit2.h>

#include <list>
#include <memory>

namespace zelvo::shell {

class PanelWindow;

// Downloads into the user's download folder, under a free name, written under a temporary name
// and renamed when complete; a notice tells how each ended.
class Downloads {
 public:
  explicit Downloads(PanelWindow& window);
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  struct Download;

 private:
  static void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer self);
  void finished(Download* download);
  friend struct Download;

  PanelWindow& window_;
  std::list<std::unique_ptr<Download>> active_;
};

}  // namespace zelvo::shell
