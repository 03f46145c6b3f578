#include <gtest/gtest.h>

#include <string>

#include "core/pages/embedded.h"
#include "core/pages/unreachable.h"
#include "core/url/url.h"

namespace zelvo {
namespace {

using std::chrono::milliseconds;

TEST(RetryDelay, StartsWithinTwoSecondsAndNeverWaitsMoreThanThirty) {
  const milliseconds expected[] = {milliseconds(1500), milliseconds(3000), milliseconds(6000),
                                   milliseconds(12000), milliseconds(24000), milliseconds(30000),
                                   milliseconds(30000)};
  for (unsigned attempt = 0; attempt < std::size(expected); ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(expected[attempt], retry_delay(attempt));
  }
  EXPECT_EQ(milliseconds(30000), retry_delay(1000000));
}

// Warning: the page runs under an origin that may call commands. Whatever the failed address
// holds arrives as text, and every place of the page is filled from the table.
TEST(UnreachablePage, ShowsTheProgramsStateAsText) {
  UnreachableState state{Unreachable::Certificate, "https://app.zelvo.test/a?x=1&q=\"><img src=x onerror=alert(1)>",
                         {UnreachableReason::CertificateIssuer, UnreachableReason::CertificateExpired},
                         milliseconds(1501)};
  std::string page = unreachable_page(embedded::kUnreachablePage, state);
  EXPECT_EQ(std::string::npos, page.find("{{"));
  EXPECT_EQ(std::string::npos, page.find("<img"));
  EXPECT_NE(std::string::npos, page.find("data-target=\"https://app.zelvo.test/a?x=1&amp;q=&quot;&gt;&lt;img src=x"));
  EXPECT_NE(std::string::npos, page.find("data-retry=\"2\""));
  for (auto reason : state.reasons) {
    std::string text = reason_text(reason);
    for (auto at = text.find('\''); at != std::string::npos; at = text.find('\'', at)) text.replace(at, 1, "&#39;");
    EXPECT_NE(std::string::npos, page.find(text)) << text;
  }
  EXPECT_NE(std::string::npos, page.find("<title>A secure connection to the panel could not be made</title>"));
  // A mail address cannot load in the window: the page offers no retry of it.
  state.address = "mailto:a@b.test";
  EXPECT_NE(std::string::npos, unreachable_page(embedded::kUnreachablePage, state).find("data-target=\"\""));
}

TEST(UnreachablePage, EveryKindAndReasonHasItsText) {
  for (auto kind : {Unreachable::NoAnswer, Unreachable::Certificate, Unreachable::Crashed}) {
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_NO_THROW(unreachable_page(embedded::kUnreachablePage, {kind, "https://a.test/", {}, milliseconds(0)}));
  }
  for (int i = 0; i <= static_cast<int>(UnreachableReason::ProcessOutOfMemory); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(reason_text(static_cast<UnreachableReason>(i)).empty());
  }
}

TEST(UnreachablePage, TheEngineRefusesThePortsOfOtherProtocols) {
  for (auto [address, refused] :
       {std::pair{"https://app.zelvo.test:1/", true}, {"http://a.test:25/x", true}, {"https://a.test:10080", true},
        {"https://a.test:6697/", true}, {"https://a.test/", false}, {"https://a.test:443/", false},
        {"https://a.test:8443/", false}, {"http://a.test:80/", false}, {"zelvo://localhost:25/", false},
        {"ftp://a.test:21/", false}, {"not an address", false}}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(refused, engine_refuses_port(address));
  }
}

TEST(UnreachablePage, RecognisesOnlyItsOwnAddress) {
  for (auto [address, expected] :
       {std::pair{"zelvo://localhost/.zelvo/unreachable.html", true}, {"zelvo://localhost/.zelvo/unreachable.html?a", true},
        {"zelvo://localhost/.zelvo/./unreachable.html", true}, {"zelvo://localhost/.zelvo/unreachable.htmlx", false},
        {"zelvo://localhost/.zelvo/unreachable%2Ehtml", false}, {"zelvo://localhost/index.html", false},
        {"zelvo://localhost:1/.zelvo/unreachable.html", false}, {"https://app.zelvo.test/.zelvo/unreachable.html", false}}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(expected, is_unreachable_page(address));
  }
}

// The page's address carries a token of the program's and nothing else; what it shows is kept
// by the program, so that history finds it again and no page can make one up.
TEST(UnreachablePages, KeepWhatTheyShowedByAnUnguessableToken) {
  UnreachablePages pages;
  UnreachableState failed{Unreachable::NoAnswer, "https://app.zelvo.test/", {UnreachableReason::Refused},
                          milliseconds(1500)};
  std::string first = pages.show(failed);
  auto url = parse_url(first);
  ASSERT_TRUE(url.ok());
  EXPECT_TRUE(is_unreachable_page(url.value()));
  ASSERT_TRUE(url.value().query);
  EXPECT_EQ(34u, url.value().query->size()) << *url.value().query;  // "t=" and 128 bits in hex
  ASSERT_NE(nullptr, pages.find(first));
  EXPECT_EQ("https://app.zelvo.test/", pages.find(first)->address);

  // A retry that fails the same way keeps the page's address and tells the new wait.
  failed.next_try = milliseconds(3000);
  EXPECT_EQ(first, pages.show(failed));
  EXPECT_EQ(milliseconds(3000), pages.find(first)->next_try);

  // Another failure is another page; the first stays for history.
  std::string second = pages.show({Unreachable::Crashed, "https://app.zelvo.test/", {}, milliseconds(0)});
  EXPECT_NE(first, second);
  EXPECT_EQ(Unreachable::NoAnswer, pages.find(first)->kind);
  EXPECT_EQ(Unreachable::Crashed, pages.find(second)->kind);
  EXPECT_NE(first, UnreachablePages().show(failed));  // another window's token

  for (auto made_up : {"zelvo://localhost/.zelvo/unreachable.html", "zelvo://localhost/.zelvo/unreachable.html?t=",
                       "zelvo://localhost/.zelvo/unreachable.html?kind=network&address=https://x.test/"}) {
    SCOPED_TRACE(made_up);
    EXPECT_EQ(nullptr, pages.find(made_up));
  }
  std::string token = first.substr(first.find("?t="));
  EXPECT_EQ(nullptr, pages.find("zelvo://localhost/index.html" + token));

  // The oldest is forgotten once more than kKept were shown.
  for (unsigned i = 0; i + 1 < UnreachablePages::kKept; ++i)
    pages.show({Unreachable::NoAnswer, "https://app.zelvo.test/" + std::to_string(i), {}, milliseconds(0)});
  EXPECT_EQ(nullptr, pages.find(first));
  EXPECT_NE(nullptr, pages.find(second));
}

}  // namespace
}  // namespace zelvo
