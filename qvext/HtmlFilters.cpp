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
  std::string list;
  count = 0;
  for (const Regex::Match& m : Regex::get("\\<(.*?)\\>").findAll(s)) {
    list.append(s, m.begin, m.end - m.begin);
    list += "\r\n";
    ++count;
  }
  return list;
}

}  // namespace qvext
