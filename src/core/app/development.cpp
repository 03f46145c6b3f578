/*
 * Turns the development build's settings into a list of origins and explains their effect to
 * developers. Entries are reduced to serialized origins once, when parsed, and the panel warning
 * and certificate hosts work from that list. Refusals are explained by asking the permission
 * authority again, step by step, until one check fails.
 */
#include "core/app/development.h"

#include <algorithm>

#include "core/trust/trust.h"
#include "core/url/url.h"

namespace zelvo {
namespace {

// Returns a part of the same text, without a copy, so the result lives only as long as the setting
// does.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string origin_text(const CallerPage& page) { return page.local ? std::string(kLocalOrigin) : page.url.origin(); }

}  // namespace

// One bad entry fails the whole list, and the error quotes that entry. Duplicates are kept, in the
// order written.
Result<std::vector<std::string>> parse_dev_origins(std::string_view setting) {
  std::vector<std::string> origins;
  while (!setting.empty()) {
    auto cut = setting.find(';');
    std::string_view entry = trimmed(setting.substr(0, cut));
    // Without a further ";" the rest becomes empty, which ends the loop. For "a; b" the first
    // round takes "a" and leaves " b".
    setting = cut == std::string_view::npos ? std::string_view{} : setting.substr(cut + 1);
    if (entry.empty()) continue;
    auto url = parse_url(entry);
    auto bad = [&](std::string_view why) {
      return Error{"invalid ZELVO_DEV_ORIGINS entry \"" + std::string(entry) + "\": " + std::string(why)};
    };
    if (!url) return bad(url.error());
    const Url& u = url.value();
    if (u.scheme != "http" && u.scheme != "https") return bad("not http or https");
    if (!u.host || u.host->empty()) return bad("no host");
    if (!u.username.empty() || !u.password.empty()) return bad("a user name or password");
    // A lone "/" is accepted; any longer path, query or fragment is refused rather than cut off
    // silently.
    if (u.path != "/" || u.query || u.fragment) return bad("more than an origin");
    origins.push_back(u.origin());
  }
  return origins;
}

Result<Development> development_settings(bool on, std::string_view origins_setting, const Getenv& getenv) {
  Development dev;
  // Must come before the parsing, so that a malformed setting cannot stop a standard build.
  if (!on) return dev;
  auto origins = parse_dev_origins(origins_setting);
  if (!origins) return Error{origins.error()};
  dev.on = true;
  dev.origins = std::move(origins.value());
  // An unset variable and an empty one come out the same.
  dev.panel_url = getenv(kDevPanelUrlVariable).value_or("");
  dev.cert_file = getenv(kDevCertVariable).value_or("");
  return dev;
}

std::string development_banner(const Development& dev) {
  std::string line = "zelvo: development build: these origins have the panel's grants:";
  if (dev.origins.empty()) line += " none";
  for (std::size_t i = 0; i < dev.origins.size(); ++i) line += (i ? ", " : " ") + dev.origins[i];
  return line;
}

std::optional<std::string> dev_panel_warning(const Development& dev) {
  if (dev.panel_url.empty()) return std::nullopt;
  auto url = parse_url(dev.panel_url);
  if (!url) return std::nullopt;  // start-up stops on it with the parser's reason
  std::string origin = url.value().origin();
  // Plain text comparison is enough because both sides were written by origin(): a different
  // scheme or port makes a different origin.
  if (std::find(dev.origins.begin(), dev.origins.end(), origin) != dev.origins.end()) return std::nullopt;
  return "zelvo: development build: " + std::string(kDevPanelUrlVariable) + " is on " + origin +
         ", which is not a dev origin: its calls are refused (ZELVO_DEV_ORIGINS is set when the build is configured)";
}

std::vector<std::string> certificate_hosts(const Development& dev) {
  std::vector<std::string> hosts;
  for (const auto& origin : dev.origins) {
    auto url = parse_url(origin);
    if (!url || url.value().scheme != "https" || !url.value().host) continue;
    // The engine allows a certificate for a host name, whatever the port.
    if (std::find(hosts.begin(), hosts.end(), *url.value().host) == hosts.end()) hosts.push_back(*url.value().host);
  }
  return hosts;
}

// Meant for a call that was already refused. The order of the checks matters, since the first one
// that fails supplies the reason.
std::string explain_refusal(const PermissionAuthority& authority, std::string_view command, const CallFacts& facts) {
  std::string head = "[zelvo development build] the call " + std::string(command) + " was refused: ";
  auto caller = identify_caller(facts);
  if (!caller) {
    if (facts.window && !facts.origin)
      return head + "the calling document is no longer its frame's current one (the engine names no origin for it)";
    return head + "the shell cannot judge its caller (" + caller.error() + ")";
  }
  const Caller& c = caller.value();
  // Asked before the origins, because a command without grants admits nobody and the origin would
  // be blamed instead.
  if (!authority.allowed.contains(command)) return head + "no grant names the command " + std::string(command);
  if (!authority.admits(command, c.window, c.webview, c.page))
    return head + "the calling document's origin " + origin_text(c.page) + " is not granted";
  // The calling document has passed by now, so repeating the question with the top document shows
  // whether that one is the obstacle, as when a granted page sits in a frame of another site.
  if (!authority.admits(command, c.window, c.webview, c.top))
    return head + "the window's top document's origin " + origin_text(c.top) + " is not granted";
  return head + "a denial matches it";
}

}  // namespace zelvo
