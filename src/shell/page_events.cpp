// Events to pages and to native listeners: who listens to what, and delivering an event to
// every listener of the application, native ones first, then the listening documents.
#include "shell/shell_app.h"

namespace zelvo::shell {
namespace {

std::string to_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

void ShellApp::listen(std::string event, std::function<void(const Json&)> listener) {
  native_listeners_[std::move(event)].push_back(std::move(listener));
}

Status ShellApp::listen(std::string_view label, std::int64_t id, std::string event) {
  auto* window = window_named(label);
  if (!window) return Error{"window " + std::string(label) + " is gone"};
  window->listeners()[id] = std::move(event);
  return ok_status();
}

Status ShellApp::unlisten(std::string_view label, std::int64_t id) {
  auto* window = window_named(label);
  if (!window) return Error{"window " + std::string(label) + " is gone"};
  window->listeners().erase(id);
  return ok_status();
}

Status ShellApp::emit(std::string_view event, const Json& payload) {
  if (auto it = native_listeners_.find(std::string(event)); it != native_listeners_.end()) {
    for (auto& listener : it->second) listener(payload);
  }
  std::string head;
  for (auto& window : windows_) {
    if (window->gone()) continue;
    Json ids = Json::array();
    for (const auto& [id, name] : window->listeners())
      if (name == event) ids.push_back(id);
    if (ids.empty()) continue;
    if (head.empty()) head = to_json_text(Json(std::string(event)));
    std::string script = "window.__ZELVO_SHELL__&&window.__ZELVO_SHELL__.__deliver(" + head + "," + ids.dump() + "," +
                         to_json_text(payload) + ")";
    webkit_web_view_evaluate_javascript(window->view(), script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
  return ok_status();
}

}  // namespace zelvo::shell
