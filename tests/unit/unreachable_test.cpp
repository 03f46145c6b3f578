/*
 * Checks plain functions against fixed results: the wait before a retry, the address built for the
 * unreachable page and its recognition, and the zoom steps.
 */
#include <gtest/gtest.h>

#include <string>

#include "unreachable.h"
#include "url.h"
#include "zoom.h"

namespace zelvo {
namespace {

using std::chrono::milliseconds;

TEST(RetryDelay, StartsWithinTwoSecondsAndNeverWaitsMoreThanThirty) {
  // The wait doubles from 1500 ms: attempt 4 gives 24000, and attempt 5 would give 48000 but is
  // held at 30000.
  const milliseconds expected[] = {milliseconds(1500), milliseconds(3000), milliseconds(6000),
                                   milliseconds(12000), milliseconds(24000), milliseconds(30000),
                                   milliseconds(30000)};
  for (unsigned attempt = 0; attempt < std::size(expected); ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(expected[attempt], retry_delay(attempt));
  }
  // Doubling this often would overflow, so the cap must hold for huge counts too.
  EXPECT_EQ(milliseconds(30000), retry_delay(1000000));
}

// Warning: the page runs under an origin that may call commands. Whatever the failed address and
// the error text hold, they must arrive as the values of their own keys.
TEST(UnreachablePage, CarriesHostileTextAsValues) {
  // Unescaped, the & would add a second reason key and the # would cut off the rest as a fragment.
  std::string address = "https://app.zelvo.test/a?x=1&reason=fake#frag";
  std::string reason = "<img src=x onerror=alert(1)> & \"quotes\" طراحی";
  auto page = unreachable_page_address(Unreachable::NoAnswer, address, reason, milliseconds(1500));
  auto url = parse_url(page);
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ("zelvo", url.value().scheme);
  EXPECT_EQ("localhost", url.value().host.value_or(""));
  EXPECT_EQ("/.zelvo/unreachable.html", url.value().path);
  EXPECT_FALSE(url.value().fragment);
  const std::string& query = *url.value().query;
  EXPECT_EQ(std::string::npos, query.find_first_of("<>\"# "));
  EXPECT_TRUE(query.starts_with("kind=network&address=https%3A%2F%2Fapp.zelvo.test%2Fa%3Fx%3D1%26reason%3Dfake%23frag"
                                "&reason=%3Cimg"))
      << query;
  // The wait travels in whole seconds, and 1500 ms arrives as 2, not cut down to 1.
  EXPECT_TRUE(query.ends_with("&retry=2")) << query;
  EXPECT_TRUE(is_unreachable_page(page));
}

TEST(UnreachablePage, RecognisesOnlyItsOwnAddress) {
  // A query is ignored, but scheme, host and the whole path count: one extra letter after .html is
  // refused.
  for (auto [address, expected] :
       {std::pair{"zelvo://localhost/.zelvo/unreachable.html", true}, {"zelvo://localhost/.zelvo/unreachable.html?a", true},
        {"zelvo://localhost/.zelvo/unreachable.htmlx", false}, {"zelvo://localhost/index.html", false},
        {"https://app.zelvo.test/.zelvo/unreachable.html", false}}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(expected, is_unreachable_page(address));
  }
}

TEST(Zoom, StepsThroughTheLevelsAndStopsAtTheEnds) {
  // A value between levels moves to its neighbour, so 1.05 goes to 1.1 or 1.0. One within rounding
  // error counts as the level itself: 1.1000001 goes in to 1.25, not 1.1. Values beyond the ends
  // come back to 3.0 or 0.3.
  const struct {
    double from, in, out;
  } cases[] = {{1.0, 1.1, 0.9}, {0.3, 0.5, 0.3}, {3.0, 3.0, 2.5}, {1.05, 1.1, 1.0}, {1.1000001, 1.25, 1.0},
               {5.0, 3.0, 3.0}, {0.1, 0.3, 0.3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    EXPECT_DOUBLE_EQ(c.in, zoom_in(c.from));
    EXPECT_DOUBLE_EQ(c.out, zoom_out(c.from));
  }
}

}  // namespace
}  // namespace zelvo
