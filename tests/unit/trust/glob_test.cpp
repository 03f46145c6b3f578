/*
 * Checks the glob matcher that compares a pattern with a whole label: which pairs match, which
 * patterns are refused when compiled, and that a hard pattern does not take exponential time.
 * Compiling comes first and may fail; matching then gives a plain yes or no.
 */
#include <gtest/gtest.h>

#include "core/trust/glob.h"

namespace zelvo {
namespace {

TEST(Glob, MatchesTheWholeLabel) {
  // A star must be able to take more than the shortest run: for "a*b*c" against "abcbc" the second
  // star takes "cb" so that the last "c" is left for the pattern's end. A reversed range such as
  // "[z-a]" compiles but matches nothing.
  const struct {
    const char* glob;
    const char* label;
    bool matches;
  } cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"main", "", false},
      {"", "", true},
      {"*", "", true},
      {"*", "any/thing.here", true},
      {"main-*", "main-settings", true},
      {"main-*", "main", false},
      {"*-view-*", "a-view-b-view-c", true},
      {"a*b*c", "abcbc", true},
      {"a*b*c", "acb", false},
      {"**a", "bba", true},
      {"?", "x", true},
      {"?", "", false},
      {"?", "xy", false},
      {"w?n", "w\xC3\xA9n", true},  // "?" takes one character, not one byte
      // A byte that starts no sequence, or a cut-off sequence, is a character per byte.
      {"?", "\xFF", true},
      {"\xFF", "\xFF", true},
      {"??", "\xE2\x82", true},
      {"?", "\xE2\x82", false},
      {"[\xE2-\xE3]\x82", "\xE2\x82", true},
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[!abc]", "d", true},
      {"[!abc]", "a", false},
      {"[^abc]", "a", false},
      {"[a-z]x", "qx", true},
      {"[a-z]x", "Qx", false},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[a-]", "-", true},
      {"[\\]a]", "]", true},
      {"[z-a]", "m", false},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"\\?", "?", true},
      {"\\[a]", "[a]", true},
      {"win-[0-9]*", "win-3-extra", true},
      {"win-[0-9]*", "win-x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.glob) + " against " + c.label);
    auto glob = Glob::compile(c.glob);
    ASSERT_TRUE(glob.ok()) << glob.error();
    EXPECT_EQ(glob.value().matches(c.label), c.matches);
  }
}

TEST(Glob, LongNearMissesStayFast) {
  // A naive backtracking matcher takes exponential time here.
  auto glob = Glob::compile("*a*a*a*a*a*a*a*a*b");
  // Eight "a"s can be placed among 200 in more than ten million million ways, and none helps, as
  // the label has no "b".
  ASSERT_TRUE(glob.ok());
  EXPECT_FALSE(glob.value().matches(std::string(200, 'a')));
}

// A "]" directly after "[" is a member of the class, so "[]" still lacks its end.
TEST(Glob, RefusesBrokenPatterns) {
  const struct {
    const char* glob;
    const char* reason;
  } cases[] = {
      {"[abc", "unterminated character class in glob"},
      {"main[", "unterminated character class in glob"},
      {"[]", "unterminated character class in glob"},
      {"[a\\", "unterminated character class in glob"},
      {"main\\", "glob ends with a lone backslash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.glob);
    auto glob = Glob::compile(c.glob);
    ASSERT_FALSE(glob.ok());
    EXPECT_EQ(glob.error(), c.reason);
  }
}

}  // namespace
}  // namespace zelvo
