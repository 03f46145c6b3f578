/*
 * Decides what pages, links, downloads, dialogs and print requests may do, from the program's own
 * origins and the user's presses. Trust holds the origins and is built once through make. Presses
 * is shared state that the caller keeps between calls: `received` is compared with a separate used
 * mark for opening outside, downloading and printing, so spending a press on one leaves the others
 * open. A link whose frame is unknown is settled in two steps, first by decide_link and later by
 * decide_response.
 */
#include "core/trust/trust.h"

#include <algorithm>

#include "core/base/texts.h"
#include "core/trust/local_origin.h"

namespace zelvo {
namespace {

bool openable_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

bool web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// Schemes whose documents the engine itself keeps in bounds (no handler outside it runs).
bool engine_scheme(std::string_view scheme) { return scheme == "about" || scheme == "blob" || scheme == "data"; }

}  // namespace

GrantPatterns grant_patterns(std::string_view panel_host, std::string_view product_domain) {
  return {"https://" + std::string(panel_host), "https://*." + std::string(product_domain)};
}

BridgeSenders bridge_senders(std::string_view product_domain) {
  return {{std::string(product_domain), "localhost", "127.0.0.1"}, {"." + std::string(product_domain)}};
}

Result<Trust> Trust::make(std::string_view panel_url, std::string_view panel_host, std::string_view product_domain,
                          const std::vector<std::string>& dev_origins) {
  Trust trust;
  trust.dev_origins_ = dev_origins;
  auto host = domain_to_ascii(panel_host);
  if (!host) return Error{"bad panel host: " + host.error()};
  auto domain = domain_to_ascii(product_domain);
  if (!domain) return Error{"bad product domain: " + domain.error()};
  trust.panel_host_ = std::move(host.value());
  trust.product_domain_ = std::move(domain.value());
  // Other values, such as an empty one, leave the panel origin unset without an error; a value
  // with this prefix must parse or make fails.
  if (panel_url.starts_with("http")) {
    auto url = parse_url(panel_url);
    if (!url) return Error{"invalid ZELVO_PANEL_URL: " + url.error()};
    // Storing "null" would make every address with an opaque origin count as the panel.
    if (auto origin = url.value().origin(); origin != "null") trust.panel_origin_ = origin;
  }
  trust.senders_ = bridge_senders(product_domain);
  return trust;
}

bool Trust::is_own(const Url& url) const {
  if (is_local_origin(url)) return true;
  if (panel_origin_ && url.origin() == *panel_origin_) return true;
  // Entries are compared as text with the serialized origin, so one written with a trailing slash
  // would never match.
  if (!dev_origins_.empty() && std::find(dev_origins_.begin(), dev_origins_.end(), url.origin()) != dev_origins_.end())
    return true;
  // The name rules below hold for https without an explicit port only; other schemes and ports had
  // to match a whole origin above.
  if (url.scheme != "https" || url.port || !url.host) return false;
  const std::string& host = *url.host;
  if (host == panel_host_) return true;
  // One or more labels in front of the product domain, as the grants' "https://*.<domain>".
  return host.size() > product_domain_.size() + 1 && host.ends_with(product_domain_) &&
         host[host.size() - product_domain_.size() - 1] == '.';
}

bool Trust::is_own(std::string_view address) const {
  auto url = parse_url(address);
  return url.ok() && is_own(url.value());
}

Result<Caller> admit_call(const PermissionAuthority& authority, std::string_view command, const CallFacts& facts) {
  auto caller = identify_caller(facts);
  // The caller is read only after it was identified, and both failures answer with the same text.
  if (!caller || !authority.admits(command, caller.value())) return Error{not_allowed_text(command)};
  return caller;
}

bool opener_may_take(std::string_view address) {
  auto url = parse_url(address);
  if (!url) return false;
  const auto& u = url.value();
  if (web_scheme(u.scheme)) return u.host && !u.host->empty();
  return openable_scheme(u.scheme);
}

bool may_retry(std::string_view address) {
  return opener_may_take(address) && !address.starts_with("mailto:") && !address.starts_with("tel:");
}

// A press counts while its number is above the used mark: press 5 passes with mark 4, and no
// longer once the mark is 5.
bool started_by_press(const Start& start, std::uint64_t used) { return start.gesture && start.press > used; }

LinkAction decide_link(const Trust& trust, const LinkRequest& request, Presses& presses) {
  auto parsed = parse_url(request.address);
  if (!parsed) return LinkAction::Drop;
  const Url& url = parsed.value();
  // The one way out of the window from here. The address is checked before the press is spent, so
  // a refused address costs the user nothing.
  auto outside = [&] {
    if (!opener_may_take(request.address) || !started_by_press(request.start, presses.used_outside))
      return LinkAction::Drop;
    // The mark goes to the newest press, not to the one that started this link. With received 7,
    // start.press 6 and mark 5 the link opens and the mark becomes 7, so a second link started by
    // press 7 stays inside.
    presses.used_outside = presses.received;
    return LinkAction::OpenOutside;
  };

  // window.open and target=_blank without a press stay blocked.
  if (request.kind == Navigation::NewWindow) return outside();

  // They cannot load in a window; a page's script, a frame's timer, a form or a frame's own
  // address must not start the desktop's mail or phone program by itself.
  if (url.scheme == "mailto" || url.scheme == "tel") return outside();

  if (web_scheme(url.scheme)) {
    // Without a fresh press a foreign link is not dropped but loads in place, like a script's
    // navigation.
    if (request.kind != Navigation::UserLink || trust.is_own(url) ||
        !started_by_press(request.start, presses.used_outside))
      return LinkAction::Load;
    // No press is spent here: decide_response needs it still unused when it learns the frame.
    if (!request.top_frame) return LinkAction::AtResponse;
    return *request.top_frame ? outside() : LinkAction::Load;
  }

  // Warning: the unreachable page speaks as the program, so a page must not put it anywhere, not
  // even with the program's own words.
  if (is_unreachable_page(url) && request.kind != Navigation::Program && request.kind != Navigation::History)
    return LinkAction::Drop;
  // Any other scheme ends in a drop, "file:" among them.
  if (is_local_origin(url) || engine_scheme(url.scheme)) return LinkAction::Load;
  return LinkAction::Drop;
}

namespace {

// A blob: address names the origin of the page that made it.
bool own_address(const Trust& trust, std::string_view address) {
  auto url = parse_url(address);
  if (!url) return false;
  if (url.value().scheme == "blob") return trust.is_own(url.value().path);
  return trust.is_own(url.value());
}

}  // namespace

bool may_download(const Trust& trust, const DownloadFacts& download, Presses& presses) {
  bool own_top = download.top_document && trust.is_own(*download.top_document);
  // A download of the top frame needs no press when the top document is own. If the frame is
  // unknown, the download's own address decides instead; a known lower frame always needs a press.
  if (own_top && download.top_frame.value_or(own_address(trust, download.address))) return true;
  if (!started_by_press(download.start, presses.used_download)) return false;
  // This spends every press received so far, so one press cannot start a series of downloads.
  presses.used_download = presses.received;
  return true;
}

std::string download_blocked_text(std::string_view address) {
  auto url = parse_url(address);
  // An address that does not parse is reported with the same "null" as an opaque origin.
  std::string origin = url ? url.value().origin() : std::string("null");
  return fill(tr("A download from {origin} was blocked"), {{"origin", origin}});
}

namespace {

bool is_local_address(std::optional<std::string_view> address) {
  if (!address) return false;
  auto url = parse_url(*address);
  return url && url.value().scheme == kLocalScheme && is_local_origin(url.value());
}

}  // namespace

ResponseAction decide_response(const Trust& trust, const ResponseFacts& response, Presses& presses) {
  // Warning: the engine applies no frame-ancestors or X-Frame-Options to the local scheme, so a
  // local page shows in a frame only below a local top document: a foreign page must not frame
  // the local pages and borrow their trust.
  if (!response.top_frame.value_or(true) && is_local_address(response.download.address) &&
      !is_local_address(response.download.top_document)) {
    return ResponseAction::Drop;
  }
  // A redirect may have brought the link back to one of our own origins: it stays.
  if (response.at_response && response.top_frame.value_or(true) &&
      started_by_press(response.download.start, presses.used_outside) && opener_may_take(response.download.address) &&
      !trust.is_own(response.download.address)) {
    // Completes what decide_link left open and spends the press as it would have done, so the next
    // link needs a new one.
    presses.used_outside = presses.received;
    return ResponseAction::OpenOutside;
  }
  if (!response.attachment && response.engine_can_show) return ResponseAction::Show;
  DownloadFacts download = response.download;
  // may_download must see the frame as the response knows it, so the copy's value is replaced,
  // even by an unknown one.
  download.top_frame = response.top_frame;
  return may_download(trust, download, presses) ? ResponseAction::Download : ResponseAction::Refuse;
}

DialogAction decide_dialog(std::vector<Clock::time_point>& shown, Clock::time_point now, bool stopped) {
  // Once stopped, dialogs are no longer recorded, so `shown` keeps its last state.
  if (stopped) return DialogAction::AnswerAtOnce;
  // Entries of age kDialogSpan or more are forgotten. Times after `now` have a negative age and
  // would otherwise stay in the list, so they are removed explicitly.
  std::erase_if(shown, [&](Clock::time_point t) { return t > now || now - t >= kDialogSpan; });
  shown.push_back(now);
  // The count includes the present dialog, so the one that brings it to kDialogsBeforeStop is the
  // first to offer the stop.
  return shown.size() >= kDialogsBeforeStop ? DialogAction::ShowWithStop : DialogAction::Show;
}

bool may_print(Presses& presses) {
  // With received 3 and mark 2 the page may print and the mark becomes 3; the next request is
  // refused until a fourth press arrives.
  if (presses.received <= presses.used_print) return false;
  presses.used_print = presses.received;
  return true;
}

namespace {

// Names the page by its host, or by its scheme when it has none, so "about:blank" becomes
// "about:". A missing or unreadable address gives the general wording.
std::string page_name(std::optional<std::string_view> top_document) {
  std::string who;
  if (top_document) {
    if (auto url = parse_url(*top_document); url && url.value().host && !url.value().host->empty())
      who = *url.value().host;
    else if (url)
      who = url.value().scheme + ":";
  }
  if (who.empty()) who = tr("This page");
  return who;
}

}  // namespace

std::string dialog_speaker(std::optional<std::string_view> top_document) {
  return fill(tr("{host} says"), {{"host", page_name(top_document)}});
}

std::string print_title(std::optional<std::string_view> top_document) {
  return fill(tr("{host} asks to print"), {{"host", page_name(top_document)}});
}

// The first request goes to the page; only a repeated one, with `asked` set, closes without
// waiting for it.
CloseAction decide_close(bool asked) { return asked ? CloseAction::Close : CloseAction::AskPage; }

bool view_close_ends_window(bool asked) { return asked; }

bool may_grant(const Trust& trust, PermissionKind kind, std::optional<std::string_view> top_document) {
  // Other permission kinds are refused even to own pages.
  return kind == PermissionKind::Geolocation && top_document && trust.is_own(*top_document);
}

bool bridge_trusts_sender(const BridgeSenders& senders, std::string_view sender_origin,
                          std::string_view document_origin) {
  if (sender_origin == document_origin) return true;
  auto url = parse_url(sender_origin);
  if (!url || !url.value().host) return false;
  // Only the host is looked up, so "localhost" matches whatever port a local server uses.
  const std::string& host = *url.value().host;
  return std::find(senders.hosts.begin(), senders.hosts.end(), host) != senders.hosts.end() ||
         std::any_of(senders.suffixes.begin(), senders.suffixes.end(),
                     [&](const std::string& s) { return host.ends_with(s); });
}

}  // namespace zelvo
