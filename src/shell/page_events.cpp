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

void ShellApp::deliver_by_script(PanelWindow& window, std::string_view event, const Json& ids, const Json& payload) {
  std::string script = "window.__ZELVO_SHELL__&&window.__ZELVO_SHELL__.__deliver(" +
                       to_json_text(Json(std::string(event))) + "," + ids.dump() + "," + to_json_text(payload) + ")";
  webkit_web_view_evaluate_javascript(window.view(), script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

Status ShellApp::emit(std::string_view event, const Json& payload) {
  if (auto it = native_listeners_.find(std::string(event)); it != native_listeners_.end()) {
    for (auto& listener : it->second) listener(payload);
  }
  for (auto& window : windows_) {
    if (window->gone()) continue;
    Json ids = Json::array();
    for (const auto& [id, name] : window->listeners())
      if (name == event) ids.push_back(id);
    if (ids.empty()) continue;
    // The calling document's page API delivers these itself, with the call's answer: one
    // script run fewer for every event, the costly part of an event per update piece.
    if (events_for_answer_ && !events_for_answer_->answered && events_for_answer_->window == window.get()) {
      events_for_answer_->events.push_back(Json::array({std::string(event), std::move(ids), payload}));
      continue;
    }
    deliver_by_script(*window, event, ids, payload);
  }
  return ok_status();
}

}  // namespace zelvo::shell
