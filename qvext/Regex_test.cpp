#include "qvext/Regex.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using qvext::Regex;

std::optional<std::string> firstMatch(std::string_view pattern, std::string_view subject, bool caseless = false) {
  Regex::Match m;
  if (!Regex::get(pattern, caseless).search(subject, 0, m)) return std::nullopt;
  return std::string(subject.substr(m.begin, m.end - m.begin));
}

struct SearchCase {
  const char* pattern;
  bool caseless;
  std::string subject;
  std::optional<std::string> match;
};

TEST(Regex, DialectSemantics) {
  const SearchCase cases[] = {
      // greedy by default; (?-g) makes later quantifiers lazy; an explicit *? stays lazy
      {"a.*b", false, "aXbYb", "aXbYb"},
      {"(?-g)a.*b", false, "aXbYb", "aXb"},
      {"(?-g)a.*?b", false, "aXbYb", "aXb"},
      {"a.*?b", false, "aXbYb", "aXb"},
      {"(x(?-g)a.*b)c.*d", false, "xaXbYbcQdRd", "xaXbYbcQdRd"},
      {"(?-g)a.{2,}", false, "aXYZ", "aXY"},
      // "." matches CR and LF; "$" only at the very end
      {"a.b", false, "a\nb", "a\nb"},
      {"abc$", false, "abc\n", std::nullopt},
      {"abc$", false, "xabc", "abc"},
      {"^abc", false, "x\nabc", std::nullopt},
      // \s is blank, TAB, LF, CR, FF, never VT
      {"a\\sb", false, "a\vb", std::nullopt},
      {"a\\sb", false, "a\fb", "a\fb"},
      {"a[\\s]b", false, "a\vb", std::nullopt},
      {"[\\S]+", false, " ab\v ", "ab\v"},
      {"[^\\s]+", false, "\r\nxy z", "xy"},
      // unknown escapes stand for themselves; \< and \> are plain
      {"\\q\\=\\<", false, "q=<", "q=<"},
      {"\\<(.*?)\\>", false, "x<b>y</b>", "<b>"},
      {"\\d+\\w", false, "a12b", "12b"},
      // inline (?i) to the end of its group, later alternatives included
      {"(a(?i)b|c)", false, "C", "C"},
      {"((?i)a)b", false, "AB", std::nullopt},
      {"(?i)abc", false, "xABC", "ABC"},
      {"(?i-g)<base href(.*?)", false, "<BASE HREF=x>", "<BASE HREF"},
      {"abc", true, "ABC", "ABC"},
      // braces that are no quantifier, "#" and blanks are literals
      {"a{b", false, "a{b", "a{b"},
      {"x{2}", false, "xxx", "xx"},
      {"a #b", false, "a #b", "a #b"},
      // alternatives tried in written order
      {"(==)|(=[0-9a-f]{2})", false, "x==3d", "=="},
      // bytes above 127 without UTF
      {"caf\xE9", false, "un caf\xE9", "caf\xE9"},
  };
  for (const SearchCase& c : cases) {
    EXPECT_EQ(firstMatch(c.pattern, c.subject, c.caseless), c.match) << c.pattern << " on " << c.subject;
  }
}

TEST(Regex, PossessiveLookingPlusIsLiteral) {
  EXPECT_EQ(firstMatch("a*+", "aa+"), "aa+");
}

TEST(Regex, BadPatternsThrow) {
  for (const char* p : {"(a", "a)", "[abc", "*a", "(?q)x"}) {
    EXPECT_THROW(Regex::get(p), qvext::RegexError) << p;
  }
}

TEST(Regex, ReplaceAllAndFindAll) {
  const Regex& tags = Regex::get("<(.*?)>");
  EXPECT_EQ(tags.replaceAll("<b>Hello</b> <i>x", ""), "Hello x");
  EXPECT_EQ(tags.replaceAll("no tags", ""), "no tags");
  EXPECT_EQ(Regex::get("  ").replaceAll("a     b", " "), "a   b");  // one pass, not repeated
  std::vector<Regex::Match> all = tags.findAll("<p>1<b>2</b>");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].begin, 8u);
  EXPECT_EQ(all[2].end, 12u);
  // an empty match moves on by one character
  EXPECT_EQ(Regex::get("x*").replaceAll("ab", "-"), "-a-b-");
}

TEST(Regex, CatastrophicBacktrackingHitsTheLimit) {
  std::string subject(20000, 'x');
  EXPECT_THROW(Regex::get("(x+x+)+[^x]").search(subject, 0, *std::make_unique<Regex::Match>()), qvext::RegexError);
}

}  // namespace
