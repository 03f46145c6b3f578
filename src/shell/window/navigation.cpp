// Links, new windows, the page of our own for an unreachable panel with its retries, and the
// context menu, for the panel window. Trust judges every address.
#include "shell/window/navigation.h"

#include <gio/gio.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/base/texts.h"
#include "shell/guarded.h"
#include "shell/window/notice.h"
#include "shell/window/panel_window.h"

namespace zelvo::shell {
namespace {

// The engine's editing commands for the writing direction of the selected text (or of what is
// typed next at the caret): they wrap it in an embedding of that direction.
constexpr char kLeftToRight[] = "MakeTextWritingDirectionLeftToRight";
constexpr char kRightToLeft[] = "MakeTextWritingDirectionRightToLeft";

Navigation kind_of(WebKitNavigationAction* action) {
  if (webkit_navigation_action_is_redirect(action)) return Navigation::Redirect;
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: {
      // A middle click or Ctrl+click asks for a new window.
      guint modifiers = webkit_navigation_action_get_modifiers(action);
      if (webkit_navigation_action_get_mouse_button(action) == 2 || (modifiers & GDK_CONTROL_MASK))
        return Navigation::NewWindow;
      return webkit_navigation_action_is_user_gesture(action) ? Navigation::UserLink : Navigation::Script;
    }
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return Navigation::Form;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
    case WEBKIT_NAVIGATION_TYPE_RELOAD: return Navigation::History;
    case WEBKIT_NAVIGATION_TYPE_OTHER: break;
  }
  return Navigation::Script;
}

bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  return disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
}

// Failures where no answer came show our page, and so does an address that the engine refuses to
// connect to by its own rules (a port of another protocol); an HTTP error status is an answer and
// shows the server's own page; cancelled loads, downloads and navigations that the rules turned
// away are none of its business.
bool no_answer(const GError* error) {
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT)) return true;
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR ||
      error->domain == WEBKIT_PLUGIN_ERROR)
    return false;
  if (error->domain == WEBKIT_NETWORK_ERROR)
    return error->code == WEBKIT_NETWORK_ERROR_FAILED || error->code == WEBKIT_NETWORK_ERROR_TRANSPORT;
  return !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// What the engine reported, in the page's closed set of reasons.
UnreachableReason network_reason(const GError* error) {
  if (error->domain == G_RESOLVER_ERROR) return UnreachableReason::NameNotFound;
  if (error->domain == WEBKIT_POLICY_ERROR) return UnreachableReason::PortBlocked;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED: return UnreachableReason::Refused;
      case G_IO_ERROR_TIMED_OUT: return UnreachableReason::TimedOut;
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE: return UnreachableReason::NetworkDown;
      default: break;
    }
  }
  return UnreachableReason::NoAnswer;
}

std::vector<UnreachableReason> tls_reasons(GTlsCertificateFlags errors) {
  static constexpr std::pair<GTlsCertificateFlags, UnreachableReason> kFlags[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, UnreachableReason::CertificateIssuer},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, UnreachableReason::CertificateHost},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, UnreachableReason::CertificateNotYetValid},
      {G_TLS_CERTIFICATE_EXPIRED, UnreachableReason::CertificateExpired},
      {G_TLS_CERTIFICATE_REVOKED, UnreachableReason::CertificateRevoked},
      {G_TLS_CERTIFICATE_INSECURE, UnreachableReason::CertificateInsecure},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, UnreachableReason::CertificateUnchecked},
  };
  std::vector<UnreachableReason> reasons;
  for (auto [flag, reason] : kFlags)
    if (errors & flag) reasons.push_back(reason);
  if (reasons.empty()) reasons.push_back(UnreachableReason::CertificateRefused);
  return reasons;
}

}  // namespace

// The engine's signals, each reaching the navigator through the object.
struct Navigator::Signals {
  template <const char* Command>
  static void on_editing_command(GSimpleAction*, GVariant*, gpointer self) {
    guarded(Command, [&] { webkit_web_view_execute_editing_command(static_cast<Navigator*>(self)->window_.view(), Command); });
  }

  // What to do with the response to a navigation that was let go: show it, save it, or hand the
  // followed address to the desktop.
  static void decide_response_policy(Navigator* nav, WebKitResponsePolicyDecision* decision) {
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
    std::string address = uri ? uri : "";
    const Begun* begun = nav->begun(address);
    const auto& top = nav->window_.top_address();
    ResponseFacts facts{is_attachment(webkit_response_policy_decision_get_response(decision)),
                        webkit_response_policy_decision_is_mime_type_supported(decision) != 0,
                        webkit_response_policy_decision_is_main_frame_main_resource(decision) != 0,
                        begun && begun->at_response,
                        {address, std::nullopt, top ? std::optional<std::string_view>(*top) : std::nullopt,
                         begun ? begun->start : Start{}}};
    std::string followed = begun ? begun->followed : address;
    auto action = decide_response(nav->window_.trust(), facts, nav->window_.presses());
    if (nav->response_observer) nav->response_observer(facts, action);
    auto* policy = WEBKIT_POLICY_DECISION(decision);
    switch (action) {
      case ResponseAction::Show: webkit_policy_decision_use(policy); break;
      case ResponseAction::Download:
        nav->approve_download(address);
        webkit_policy_decision_download(policy);
        break;
      case ResponseAction::OpenOutside:
        // The address the user followed, which the desktop's browser loads from its start.
        open_outside(followed);
        webkit_policy_decision_ignore(policy);
        break;
      case ResponseAction::Refuse:
        webkit_policy_decision_ignore(policy);
        nav->window_.notice().show({download_blocked_text(address), {}});
        break;
      case ResponseAction::Drop: webkit_policy_decision_ignore(policy); break;
    }
  }

  // Whether a navigation, or a request for a new window, loads in the window, goes to the desktop,
  // or is dropped.
  static void decide_navigation_policy(Navigator* nav, WebKitNavigationPolicyDecision* decision,
                                     WebKitPolicyDecisionType type) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The engine does not say here which frame navigates: the frame stays unknown.
    LinkRequest request{uri ? uri : "", kind_of(action), std::nullopt, nav->start_of(action)};
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) request.kind = Navigation::NewWindow;
    auto* policy = WEBKIT_POLICY_DECISION(decision);
    switch (auto decided = nav->decide(request)) {
      case LinkAction::Load:
      case LinkAction::AtResponse:
        nav->begin(request, decided == LinkAction::AtResponse);
        webkit_policy_decision_use(policy);
        break;
      case LinkAction::OpenOutside:
        open_outside(request.address);
        webkit_policy_decision_ignore(policy);
        break;
      case LinkAction::Drop: webkit_policy_decision_ignore(policy); break;
    }
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    // What can throw comes before any decision is given.
    bool decided = guarded("decide-policy", false, [&] {
      auto* nav = static_cast<Navigator*>(self);
      if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        decide_response_policy(nav, WEBKIT_RESPONSE_POLICY_DECISION(decision));
      else
        decide_navigation_policy(nav, WEBKIT_NAVIGATION_POLICY_DECISION(decision), type);
      return true;
    });
    // Warning: the engine's default would load what the rules have not judged; a failure drops it.
    if (!decided) webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // window.open comes here rather than to the policy: no view is ever made for it.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    guarded("create", [&] {
      auto* nav = static_cast<Navigator*>(self);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      LinkRequest request{uri ? uri : "", Navigation::NewWindow, std::nullopt, nav->start_of(action)};
      if (nav->decide(request) == LinkAction::OpenOutside) open_outside(request.address);
    });
    return nullptr;
  }

  // After a failure the engine shows its own error page.
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
    return guarded("load-failed", gboolean(FALSE), [&]() -> gboolean {
      auto* nav = static_cast<Navigator*>(self);
      if (!uri || is_unreachable_page(uri) || !no_answer(error)) return FALSE;
      nav->show_unreachable(Unreachable::NoAnswer, uri, {network_reason(error)});
      return TRUE;
    });
  }

  // Warning: a refused certificate is never bypassed; the page only says why. After a failure the
  // engine reports the load as failed.
  static gboolean on_tls_errors(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags errors,
                                gpointer self) {
    return guarded("load-failed-with-tls-errors", gboolean(FALSE), [&] {
      static_cast<Navigator*>(self)->show_unreachable(Unreachable::Certificate, uri ? uri : "", tls_reasons(errors));
      return gboolean(TRUE);
    });
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    guarded("load-changed", [&] {
      auto* nav = static_cast<Navigator*>(self);
      const char* uri = webkit_web_view_get_uri(view);
      if (event == WEBKIT_LOAD_STARTED) nav->started_ = uri ? uri : "";
      if (event != WEBKIT_LOAD_COMMITTED) return;
      // An address that the engine refuses by its own rule commits an empty page in its place,
      // without a failure.
      if (uri && g_str_equal(uri, "about:blank") && engine_refuses_port(nav->started_)) {
        nav->show_unreachable(Unreachable::NoAnswer, nav->started_, {UnreachableReason::PortBlocked});
        return;
      }
      if (uri && is_unreachable_page(uri)) {
        // History may bring the page back after the state has moved on: what it showed says what failed.
        if (nav->failed_address_.empty()) {
          const UnreachableState* shown = nav->pages_.find(uri);
          if (shown && may_retry(shown->address)) nav->failed_address_ = shown->address;
        }
        // The page itself asks the engine whether the panel answers, and goes there when it
        // does: a reload from here would take the focus from what the user is on.
        return;
      }
      // An answer came: the next failure starts the schedule again.
      nav->failed_address_.clear();
      nav->attempts_ = 0;
    });
  }

  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self) {
    guarded("network-changed", [&] {
      auto* nav = static_cast<Navigator*>(self);
      if (available && nav->showing_unreachable()) nav->retry_now();
    });
  }

  // The context menu offers nothing that cannot work in one window. After a failure no menu is
  // shown: a menu edited halfway could still offer a new window.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                  gpointer self) {
    return guarded("context-menu", gboolean(TRUE), [&] {
      auto* nav = static_cast<Navigator*>(self);
      GListPtr items(g_list_copy(webkit_context_menu_get_items(menu)));
      bool rich_text = false;
      for (GList* l = items.get(); l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
          case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW: {
            const char* link = webkit_hit_test_result_get_link_uri(hit);
            if (link && opener_may_take(link)) {
              auto* outside = webkit_context_menu_item_new_from_gaction(
                  G_ACTION(nav->open_link_outside_.get()), tr("Open Link in Browser"),
                  g_variant_new_string(link));
              webkit_context_menu_insert(menu, outside, g_list_index(webkit_context_menu_get_items(menu), item));
            }
            webkit_context_menu_remove(menu, item);
            break;
          }
          case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
          case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
          case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
          case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW: webkit_context_menu_remove(menu, item); break;
          // The engine offers these in richly editable text only.
          case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
          case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: rich_text = true; break;
          default: break;
        }
      }
      // A right-to-left product needs both directions at hand where text is written. The engine
      // takes the direction commands in richly editable text only; in a text field it refuses them.
      if (rich_text && webkit_hit_test_result_context_is_editable(hit)) {
        webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
        webkit_context_menu_append(menu, webkit_context_menu_item_new_from_gaction(
                                             G_ACTION(nav->left_to_right_.get()), tr("Left to Right"), nullptr));
        webkit_context_menu_append(menu, webkit_context_menu_item_new_from_gaction(
                                             G_ACTION(nav->right_to_left_.get()), tr("Right to Left"), nullptr));
      }
      return gboolean(FALSE);
    });
  }
};

Navigator::Navigator(PanelWindow& window) : window_(window) {
  open_link_outside_ = adopt(g_simple_action_new("open-link-outside", G_VARIANT_TYPE_STRING));
  g_signal_connect(open_link_outside_.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* address, gpointer) {
                     guarded("open link outside", [&] { open_outside(g_variant_get_string(address, nullptr)); });
                   }),
                   this);
  left_to_right_ = adopt(g_simple_action_new("left-to-right", nullptr));
  right_to_left_ = adopt(g_simple_action_new("right-to-left", nullptr));
  g_signal_connect(left_to_right_.get(), "activate", G_CALLBACK(&Signals::on_editing_command<kLeftToRight>), this);
  g_signal_connect(right_to_left_.get(), "activate", G_CALLBACK(&Signals::on_editing_command<kRightToLeft>), this);
  WebKitWebView* view = window_.view();
  g_signal_connect(view, "decide-policy", G_CALLBACK(&Signals::on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(&Signals::on_create), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(&Signals::on_load_failed), this);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(&Signals::on_tls_errors), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(&Signals::on_load_changed), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(&Signals::on_context_menu), this);
  g_signal_connect(g_network_monitor_get_default(), "network-changed", G_CALLBACK(&Signals::on_network_changed), this);
}

Navigator::~Navigator() {
  g_signal_handlers_disconnect_by_data(g_network_monitor_get_default(), this);
  g_signal_handlers_disconnect_by_data(window_.view(), this);
  g_signal_handlers_disconnect_by_data(open_link_outside_.get(), this);
  g_signal_handlers_disconnect_by_data(left_to_right_.get(), this);
  g_signal_handlers_disconnect_by_data(right_to_left_.get(), this);
}

LinkAction Navigator::decide(const LinkRequest& request) {
  LinkRequest asked = request;
  // The engine tells no API load from a page's; the address of the page just shown, with its
  // token, is known only here.
  if (asked.kind != Navigation::NewWindow && !own_load_.empty() && asked.address == own_load_) {
    asked.kind = Navigation::Program;
    own_load_.clear();
  }
  LinkAction action = decide_link(window_.trust(), asked, window_.presses());
  if (link_observer) link_observer(asked, action);
  return action;
}

Start Navigator::start_of(WebKitNavigationAction* action) const {
  return {webkit_navigation_action_is_user_gesture(action) != 0, window_.presses().received};
}

// The engine keeps the gesture flag across a redirect; the redirect carries on what its first
// address began.
void Navigator::begin(const LinkRequest& request, bool at_response) {
  Begun begun{std::string(request.address), request.start, at_response, std::string(request.address)};
  if (request.kind == Navigation::Redirect && request.start.gesture && !begun_.empty()) {
    begun.at_response = begun_.back().at_response;
    begun.followed = begun_.back().followed;
  }
  begun_.push_back(std::move(begun));
  if (begun_.size() > kBegunKept) begun_.pop_front();
}

const Navigator::Begun* Navigator::begun(std::string_view address) const {
  for (auto it = begun_.rbegin(); it != begun_.rend(); ++it)
    if (it->address == address) return &*it;
  return nullptr;
}

void Navigator::approve_download(std::string address) {
  approved_.push_back(std::move(address));
  if (approved_.size() > kBegunKept) approved_.pop_front();
}

bool Navigator::take_approved(std::string_view address) {
  for (auto it = approved_.begin(); it != approved_.end(); ++it) {
    if (*it == address) {
      approved_.erase(it);
      return true;
    }
  }
  return false;
}

void Navigator::show_unreachable(Unreachable why, std::string address, std::vector<UnreachableReason> reasons) {
  if (address != failed_address_) attempts_ = 0;
  failed_address_ = std::move(address);
  std::string page = pages_.show({why, failed_address_, std::move(reasons), retry_delay(attempts_)});
  own_load_ = page;
  webkit_web_view_load_uri(window_.view(), page.c_str());
}

void Navigator::retry_now() {
  if (failed_address_.empty()) return;
  ++attempts_;
  webkit_web_view_load_uri(window_.view(), failed_address_.c_str());
}

bool Navigator::showing_unreachable() const {
  const char* uri = webkit_web_view_get_uri(window_.view());
  return uri && is_unreachable_page(uri);
}

void Navigator::reload_or_retry(bool bypass_cache) {
  if (showing_unreachable() && !failed_address_.empty()) {
    retry_now();
    return;
  }
  if (bypass_cache)
    webkit_web_view_reload_bypass_cache(window_.view());
  else
    webkit_web_view_reload(window_.view());
}

}  // namespace zelvo::shell
