/*
 * Scans a device folder for a render node and weighs the answer against the user's environment
 * setting.
 */
#include "core/desktop/renderer.h"

#include <dirent.h>

#include <memory>
#include <string_view>

namespace zelvo {

bool has_render_node(const std::string& dri_dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(dri_dir.c_str()), &closedir);
  if (!dir) return false;
  while (const dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name.starts_with("renderD") && name.size() > 7) return true;
  }
  return false;
}

// A variable set to an empty string is not null, so it too counts as the user's choice.
bool disable_dmabuf_renderer(const char* user_value, bool render_node) {
  return user_value == nullptr && !render_node;
}

}  // namespace zelvo
