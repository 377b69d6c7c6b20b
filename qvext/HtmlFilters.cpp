// HtmlFilters.cpp - RemoveHtmlTokens, RemoveEncodes, GetHtmlTokens.
#include "qvext/HtmlFilters.h"

#include "qvext/Regex.h"

namespace qvext {

std::string removeHtmlTokens(std::string_view text) {
  std::string s = Regex::get("(((?i)&nbsp)|(=20)|(\\s\\s))").replaceAll(text, " ");
  s = Regex::get("(=3d)").replaceAll(s, "=");
  s = Regex::get("((=0d)|(=00)|(==)|(__)|(=\\r\\n)|(=[0-9a-fA-F]{2}))").replaceAll(s, "");
  s = Regex::get("<(.*?)>").replaceAll(s, "");
  s = Regex::get("  ").replaceAll(s, " ");
  return s;
}

std::string removeEncodes(std::string_view text) {
  std::string s = Regex::get("((\\=2e)|(\\=2E))").replaceAll(text, ".");
  s = Regex::get("((\\=3d)|(\\=3D))").replaceAll(s, "=");
  s = Regex::get("(\\=\\r\\n)").replaceAll(s, "");
  s = Regex::get("(<title>(.*)</title>)").replaceAll(s, "");
  s = Regex::get("(?-g)(\\=20)|(\\r)|(\\n)|(\\s\\s)|(&nbsp;)").replaceAll(s, " ");
  s = Regex::get("  ").replaceAll(s, " ");
  return s;
}

std::string getHtmlTokens(std::string_view text, int32_t& count) {
  std::string s = Regex::get("(\\=\\r\\n)").replaceAll(text, "");
  s = Regex::get("((\\s{2,})|(  ))").replaceAll(s, " ");
  // The list is at most twice the text (a tag is 2 bytes or more, its line
  // end 2): reserved at once, only the pages written become memory, where
  // growing step by step would leave every smaller step's block behind.
  // One match at a time: a list of the matches first would cost a record
  // per tag on top of the list itself.
  std::string list;
  list.reserve(2 * s.size());
  count = 0;
  const Regex& tag = Regex::get("\\<(.*?)\\>");
  Regex::Match m;
  for (size_t pos = 0; pos <= s.size() && tag.search(s, pos, m); pos = m.end > m.begin ? m.end : m.end + 1) {
    list.append(s, m.begin, m.end - m.begin);
    list += "\r\n";
    ++count;
  }
  return list;
}

}  // namespace qvext
