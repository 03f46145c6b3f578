// Who is who, and every answer to "may this page do that": calling a command, keeping a
// navigation in the window, handing an address to the desktop, starting a download, being granted
// a permission request, and being answered by the desktop bridge as a message sender. Each answer
// is a pure function over what the engine itself reported; the shell asks and decides nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/trust/acl.h"
#include "core/trust/caller.h"
#include "core/trust/local_origin.h"
#include "core/url/url.h"

namespace zelvo {

// --- who is who ---

// The remote pages that the grants name: "https://<panel host>" and "https://*.<product domain>".
struct GrantPatterns {
  std::string panel;
  std::string product;
};
GrantPatterns grant_patterns(std::string_view panel_host, std::string_view product_domain);

// The desktop bridge's message senders, besides the document's own origin: these host names
// exactly, or a host name that ends with one of the suffixes, with any scheme and any port. The
// bridge's text is generated from this row when the program is built.
struct BridgeSenders {
  std::vector<std::string> hosts;     // the product domain itself, "localhost", "127.0.0.1"
  std::vector<std::string> suffixes;  // "." + the product domain: any sub-domain, at any depth
};
BridgeSenders bridge_senders(std::string_view product_domain);

// Our own origins are: the shell's local origin; the panel host over https on the default port;
// every sub-domain of the product domain over https on the default port (the product domain
// itself is not one); and the origin of the build's panel address, whatever its scheme and port,
// so that a build pointed at a panel on the local network keeps its own pages in the window. A
// development build adds its dev origins.
class Trust {
 public:
  // `panel_url` is the build's panel address; one that does not begin with "http" adds nothing.
  static Result<Trust> make(std::string_view panel_url, std::string_view panel_host, std::string_view product_domain,
                            const std::vector<std::string>& dev_origins = {});

  bool is_own(const Url& url) const;
  // An address that does not parse belongs to no origin.
  bool is_own(std::string_view address) const;
  const BridgeSenders& senders() const { return senders_; }

 private:
  std::string panel_host_;      // ASCII, lower case
  std::string product_domain_;  // ASCII, lower case
  std::optional<std::string> panel_origin_;
  std::vector<std::string> dev_origins_;
  BridgeSenders senders_;
};

// --- may it call command X ---

// The caller of a call, when the engine's facts name one that the grants admit for `command`;
// otherwise the error "Command {name} not allowed by ACL". The grants are the authority's data.
Result<Caller> admit_call(const PermissionAuthority& authority, std::string_view command, const CallFacts& facts);

// --- presses ---

// Button and key presses that the window received, as the shell counts them, and what they have
// been used for: a press lets one address go to the desktop and one download start from a page
// that is not one of our own top documents.
struct Presses {
  std::uint64_t received = 0;
  std::uint64_t used_outside = 0;   // `received` when an address last went to the desktop
  std::uint64_t used_download = 0;  // `received` when a press last let a download start
  std::uint64_t used_print = 0;     // `received` when a press last let a page print
};

// How a navigation began: the engine's user-gesture flag, and the presses the window had
// received by then. The flag alone is the page's word; a press is the user's.
struct Start {
  bool gesture = false;
  std::uint64_t press = 0;
};

// Whether a press started it that has not been used for `used` yet.
bool started_by_press(const Start& start, std::uint64_t used);

// --- does a navigation stay in the window; may it hand an address to the desktop ---

enum class Navigation {
  UserLink,   // the user followed a link (a click, a key) in this frame
  Script,     // started by page script, or by anything that is neither of the others
  Redirect,   // a server's redirect
  Form,       // a form post or resubmission
  History,    // back, forward, reload
  NewWindow,  // target=_blank, window.open, "open in new window", a middle click
  Program,    // the program's own load of its unreachable page, known by the address it asked for
};

struct LinkRequest {
  std::string_view address;
  Navigation kind = Navigation::Script;
  // Whether the navigation is the top frame's. The engine does not say at a navigation decision
  // (only a response decision names the main frame), so there it is unknown.
  std::optional<bool> top_frame;
  Start start;
};

enum class LinkAction {
  Load,         // let the window load it
  OpenOutside,  // hand it to the desktop's opener, and leave the window as it is
  Drop,         // neither
  AtResponse,   // let it go on; its response decides: the top frame's goes outside, a frame's loads
};

// The program has one window: a new-window request never opens one. Outside web addresses that
// the user follows in the top frame go to the desktop's browser, in a frame they load in the
// frame; navigations started by script, redirects and forms stay, as a sign-in through an
// identity provider needs them to. Mail and phone addresses, and new windows, go to the desktop
// only when a press started them, once per press. `presses` records what the answer used. The
// unreachable page loads only when the program shows it, or when history brings back one that it
// showed.
LinkAction decide_link(const Trust& trust, const LinkRequest& request, Presses& presses);

// Warning: desktop handlers of other schemes (file:, smb:, custom ones) are a known way to run
// code, so only these are ever handed to the opener.
bool opener_may_take(std::string_view address);

// Whether the unreachable page may load `address` again: a web address that the opener could
// take, never a mail or phone address, which cannot load in a window.
bool may_retry(std::string_view address);

// --- may a page print ---

// A page's print() opens the print dialog only when a press has come since the last one that
// did; the engine names no frame, so every page's call counts as a frame's. The user's own
// print key is not a page's call. `presses` records what the answer used.
bool may_print(Presses& presses);

// The print dialog's title for a page's print(): it names the page's host.
std::string print_title(std::optional<std::string_view> top_document);

// --- may it start a download ---

struct DownloadFacts {
  std::string_view address;                    // what would be saved
  std::optional<bool> top_frame;               // known at a response decision only
  std::optional<std::string_view> top_document;  // the window's committed top document
  Start start;                                 // of the navigation that became the download
};

// A download is allowed for the top frame of our own top documents, and for any frame when a
// press started it, once per press. Where the engine names no frame (a link with a download
// attribute starts its download at once), one of our own top documents saving an address of its
// own origin counts as its top frame: such a link saves only addresses of its frame's origin.
// `presses` records what the answer used.
bool may_download(const Trust& trust, const DownloadFacts& download, Presses& presses);

// The notice for a refused download.
std::string download_blocked_text(std::string_view address);

struct ResponseFacts {
  bool attachment = false;        // the server marked it Content-Disposition: attachment
  bool engine_can_show = true;    // the engine can show its type
  std::optional<bool> top_frame;  // the engine names the main frame's main resource here
  // The navigation that led here was let go to its response by decide_link.
  bool at_response = false;
  DownloadFacts download;  // the response's address, the top document, how its navigation began
};

enum class ResponseAction {
  Show,
  Download,
  OpenOutside,  // the top frame's link that a press followed out: to the desktop's browser
  Refuse,       // a download that may not start
  Drop,         // a document that may not show there: nothing loads, nothing is said
};

// What the engine cannot show is saved, as browsers do, and so is what the server marks, when
// may_download allows it.
ResponseAction decide_response(const Trust& trust, const ResponseFacts& response, Presses& presses);

// --- dialogs and closing ---

using Clock = std::chrono::steady_clock;
inline constexpr std::chrono::seconds kDialogSpan{10};
inline constexpr std::size_t kDialogsBeforeStop = 3;

enum class DialogAction {
  Show,          // shown as the page asked
  ShowWithStop,  // shown, with the offer to stop the page's dialogs
  AnswerAtOnce,  // not shown: alert returns, confirm answers false, prompt answers null
};

// A page's alert, confirm or prompt. `shown` holds when this top document's earlier dialogs were
// shown; the rule keeps the ones of the last span and adds this one. `stopped`: the user stopped
// this top document's dialogs.
DialogAction decide_dialog(std::vector<Clock::time_point>& shown, Clock::time_point now, bool stopped);

// Who speaks in a page's dialog: the top document's host, never the program.
std::string dialog_speaker(std::optional<std::string_view> top_document);

enum class CloseAction {
  AskPage,  // ask the page (its beforeunload guard) and wait for its answer
  Close,    // close now, without asking again
};

// A close request of the user or the program. A second one while the page has not answered (it
// hangs, or holds a dialog open) closes: a close request always ends in a close.
CloseAction decide_close(bool asked);

// Whether the web view's own close request ends the window: only as the page's answer to our
// asking; a page's window.close() never does.
bool view_close_ends_window(bool asked);

// --- may it be granted a permission request ---

enum class PermissionKind { Geolocation, Other };

// Geolocation for a window whose top document is one of our own origins; nothing else, ever.
// The engine names no requesting frame for geolocation, so the top document is asked for.
bool may_grant(const Trust& trust, PermissionKind kind, std::optional<std::string_view> top_document);

// --- does the bridge trust this message sender ---

// Warning: the bridge answers senders under the product domain, localhost and 127.0.0.1 with
// any scheme and port; this is the rule of its generated text, for tests and readers.
bool bridge_trusts_sender(const BridgeSenders& senders, std::string_view sender_origin,
                          std::string_view document_origin);

}  // namespace zelvo
