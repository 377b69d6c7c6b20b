// Tests of the word separator and the text utilities.
#include "email/filter/Util.h"

#include <gtest/gtest.h>

#include <ostream>

#include "common/testing/TempDir.h"
#include "email/filter/FakeQvext.h"
#include "common/testing/CpuTime.h"
#include "common/testing/PeakMemory.h"
#include "platform/Files.h"

namespace email::filter {
namespace {

struct SplitCase {
  std::string text;
  std::vector<std::string> pieces;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << "split:" << c.text.size(); }

class SplitTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTable, CutsAtPunctuationAndWhiteSpace) {
  std::vector<std::string> got;
  for (std::string_view p : Util::split(GetParam().text)) got.emplace_back(p);
  EXPECT_EQ(got, GetParam().pieces);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SplitTable,
    ::testing::Values(SplitCase{"Hello,world  again", {"Hello", "world", "", "again"}},
                      SplitCase{",a,,", {"", "a"}},
                      SplitCase{"", {}},
                      SplitCase{"...", {}},
                      // Every punctuation byte and VT/FF separate; case stays.
                      SplitCase{"a!b\"c#d$e%f&g'h(i)j*k+l-m.n/o:p;q<r=s>t?u@v[w\\x]y^z_A`B{C|D}E~F\vG\fH",
                                {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p",
                                 "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "A", "B", "C", "D", "E", "F",
                                 "G", "H"}},
                      // Bytes of 0x80 and above (NBSP included) are word bytes.
                      SplitCase{"caf\xE9\xA0x y", {"caf\xE9\xA0x", "y"}}));

struct LinkCase {
  const char* name;
  std::string body;
  std::string links;
  std::string domains;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkTable : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkTable, LinksAndHosts) {
  std::optional<std::string> links = Util::getURLList(GetParam().body);
  ASSERT_TRUE(links);
  EXPECT_EQ(*links, GetParam().links);
  EXPECT_EQ(Util::getDomainList(links), GetParam().domains);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, LinkTable,
    ::testing::Values(
        LinkCase{"TrailingSlash", "Visit http://www.example.com/dir/ now\r\n", "http://www.example.com/dir/\r\n",
                 "www.example.com"},
        LinkCase{"Query", "x http://host.com/p?id=7 y\r\n", "http://host.com/p?id=7\r\n", ""},
        LinkCase{"FileName", "see http://host.com/a.html\r\n", "http://host.com/a.html\r\n", ""},
        LinkCase{"SameLinkTwice", "http://a.example/ x\r\nhttp://a.example/ y\r\n", "http://a.example/\r\n",
                 "a.example"},
        LinkCase{"TooShort", "go http://ab now\r\n", "", ""},
        LinkCase{"SkippedDomainOnLine", "<html xmlns=\"http://www.w3.org/1999/xhtml\"> http://b.example/ \r\n", "",
                 ""},
        LinkCase{"HrefInQuotes", "<a href=\"http://c.example/x/\">click</a>\r\n", "http://c.example/x/\r\n",
                 "c.example"},
        LinkCase{"UpperCaseScheme", "HTTP://d.example/ x\r\n", "", ""},
        LinkCase{"LfOnly", "a http://e.example/ b\n", "http://e.example/\r\n", "e.example"},
        LinkCase{"TwoLinksOneLine", "http://f.example/ and http://g.example/ end\r\n",
                 "http://f.example/\r\nhttp://g.example/\r\n", "f.example,g.example"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GetURLList, NoTextIsNone) { EXPECT_EQ(Util::getURLList(std::nullopt), std::nullopt); }

TEST(GetDomainList, DistinctHostsWithoutEdu) {
  std::string links = "http://www.ab.com/\r\nhttp://ab.com/\r\nhttp://x.edu/\r\nhttp://x.edu.au/\r\n";
  EXPECT_EQ(Util::getDomainList(links), "www.ab.com,x.edu.au");
}

// Many distinct links: the de-duplication must stay linear (this took
// seconds with a plain search over the growing list).
TEST(GetURLList, ManyDistinctLinksKeepEveryOne) {
  std::string body;
  for (int i = 0; i < 20000; ++i) body += "http://host" + std::to_string(i) + ".example/p/ x\r\n";
  std::optional<std::string> links = Util::getURLList(body);
  ASSERT_TRUE(links);
  EXPECT_EQ(std::count(links->begin(), links->end(), '\n'), 20000);
  std::string domains = Util::getDomainList(links);
  EXPECT_EQ(std::count(domains.begin(), domains.end(), ',') + 1, 20000);
}

// Hostile link lists at the size of the largest mail seen: thousands of links
// sharing one long prefix, every link on one line, and a line of bare
// "http://" marks. Each stays far inside a generous processor-time bound.
TEST(GetURLList, HostileListsStayWithinBounds) {
  const std::string prefix = "http://www.tracking.example.com/" + std::string(400, 'a');
  std::string shared, oneLine, marks;
  for (int i = 0; i < 3131; ++i) {
    shared += "<a href=\"" + prefix + std::to_string(i) + "/\">x</a>\r\n";
    oneLine += "<a href=\"http://h" + std::to_string(i) + ".example/p/\">x</a> ";
  }
  for (int i = 0; i < 40000; ++i) marks += "http://";
  marks += " \r\n";
  for (const std::string* body : {&shared, &oneLine, &marks}) {
    std::optional<std::string> links;
    std::string domains;
    int64_t took = common::testing::cpuNanosOf([&] {
      links = Util::getURLList(*body);
      domains = Util::getDomainList(links);
    });
    EXPECT_LT(took, common::testing::cpuBound(2, 30)) << body->size();
    ASSERT_TRUE(links);
  }
}

// The largest body the classifier is handed, as one line of distinct quoted
// links: every link is kept, in memory within a small multiple of the body
// (the link index used to give up on the line's length and move over to a
// whole-text index of some fifty bytes a byte).
TEST(GetURLList, ALineOfDistinctQuotedLinksTakesMemoryInProportion) {
  std::string body;
  body.reserve(16u << 20);
  int n = 0;
  while (body.size() + 32 < (16u << 20)) body += "\"http://h" + std::to_string(n++) + ".example/\" ";
  body += "\r\n";
  auto work = [&] {
    std::optional<std::string> links = Util::getURLList(body);
    ASSERT_TRUE(links);
    EXPECT_EQ(std::count(links->begin(), links->end(), '\n'), n);
  };
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's own bookkeeping hides the list's memory
  size_t grew = common::testing::PeakGrowth(work);
  EXPECT_LT(grew, 8 * body.size()) << grew << " bytes for " << body.size();
#endif
  int64_t took = common::testing::cpuNanosOf(work);
  EXPECT_LT(took, common::testing::cpuBound(4, 40)) << took << " ns";
}

struct ImageCase {
  std::string text;
  bool clickable;
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << "image:" << c.text.size() << (c.clickable ? "y" : "n"); }

class ImageTable : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ImageTable, ClickableImage) { EXPECT_EQ(Util::clickableImage(GetParam().text), GetParam().clickable); }

INSTANTIATE_TEST_SUITE_P(Texts, ImageTable,
                         ::testing::Values(ImageCase{"<a href=u>\r\ntext\r\n<img src=i>", true},
                                           ImageCase{"<a href=u>\r\n</a>\r\n<img src=i>", false},
                                           ImageCase{"x\r\n<a href=u>", false},
                                           ImageCase{"<a href=x>\r\n<img src=y>\r\n", true},
                                           ImageCase{"<A href=x>\r\n<img src=y>", false},
                                           ImageCase{"<a href=1>\r\n</a>\r\n<a href=2>\n<img src=y>", true},
                                           ImageCase{"", false}));

TEST(Padding, FixedWidths) {
  EXPECT_EQ(Util::zeroPad(7, 4), "0007");
  EXPECT_EQ(Util::zeroPad(12345, 4), "12345");
  EXPECT_EQ(Util::padRight("abc", 5), "abc  ");
  EXPECT_EQ(Util::padRight("abcdef", 3), "abc");
  EXPECT_EQ(Util::padNumber(42, 5, 8), "   42   ");
  EXPECT_EQ(Util::padNumber(1234567, 3, 4), "1234567");
}

class ReadMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeQvext::reset();
    FakeQvext::install();
  }
  void TearDown() override { QvextBridge::setApiForTesting(nullptr); }
  common::testing::TempDir dir_;
};

TEST_F(ReadMessageTest, ColonlessSampleKeepsItsWords) {
  FakeQvext::s().content = "";
  std::string path = dir_.write("spam0001", "alpha beta gamma ");
  EXPECT_EQ(Util::readMessage(path), "alpha beta gamma \r\n ");
  EXPECT_EQ(FakeQvext::s().createChecks, std::vector<int>{0});
  EXPECT_EQ(FakeQvext::s().destroyCalls, 1);
}

TEST_F(ReadMessageTest, HeaderLinesThenHtmlFreeBody) {
  FakeQvext::s().content = "<b>Hello there</b> body";
  FakeQvext::s().removedHtml = "Hello there body";
  std::string path = dir_.write("hamm0001", "From: a@b\nSubject: hi\n\n<b>Hello there</b> body\n");
  EXPECT_EQ(Util::readMessage(path), "From: a@b\r\nSubject: hi\r\nHello there body");
}

// A stored copy is read as it arrived: neither the header text nor the text
// the library parses holds the engine's marks; the file stays as it is.
TEST_F(ReadMessageTest, StoredCopyIsReadWithoutTheEnginesMarks) {
  FakeQvext::s().content = "Spam filters say <b>SPAM</b> too";
  FakeQvext::s().removedHtml = "Spam filters say SPAM too";
  const std::string stored =
      "From: a@b\r\nSubject: SPAM: cheap pills\r\nX-JunkStats: 1505.0 / 0.0\r\nTo: c@d\r\n\r\n"
      "Spam filters say <b>SPAM</b> too\r\n";
  std::string path = dir_.write("J123.eml", stored);
  EXPECT_EQ(Util::readMessage(path), "From: a@b\r\nSubject: cheap pills\r\nTo: c@d\r\nSpam filters say SPAM too");
  ASSERT_EQ(FakeQvext::s().createTexts.size(), 1u);
  EXPECT_EQ(FakeQvext::s().createTexts[0],
            "From: a@b\r\nSubject: cheap pills\r\nTo: c@d\r\n\r\nSpam filters say <b>SPAM</b> too\r\n");
  EXPECT_EQ(platform::readFile(path), stored);
}

// A copy the proxy filed is the server's reply: the library and the header
// text get the message the server held, without its status line, its final
// "." line or the "." the server put in front of a line; a message that is
// no reply keeps a first line that begins "+OK".
TEST_F(ReadMessageTest, ProxyCopyIsReadAsTheMessageThatArrived) {
  FakeQvext::s().content = ".hidden text";
  FakeQvext::s().removedHtml = ".hidden text";
  const std::string stored =
      "+OK 490 octets\r\nFrom: a@b\r\nSubject: SPAM: offer\r\nX-JunkStats: 0.9 / 0.1\r\n\r\n..hidden text\r\n.\r\n";
  std::string path = dir_.write("J77.eml", stored);
  EXPECT_EQ(Util::readMessage(path), "From: a@b\r\nSubject: offer\r\n.hidden text");
  const std::string own = "+OK Corral: tickets\nFrom: a@b\nX-JunkStats: 0.0 / 1.0\n\n..tickets\n";
  std::string ownPath = dir_.write("H78.eml", own);
  EXPECT_EQ(Util::readMessage(ownPath), "+OK Corral: tickets\r\nFrom: a@b\r\n.hidden text");
  ASSERT_EQ(FakeQvext::s().createTexts.size(), 2u);
  EXPECT_EQ(FakeQvext::s().createTexts[0], "From: a@b\r\nSubject: offer\r\n\r\n.hidden text\r\n");
  EXPECT_EQ(FakeQvext::s().createTexts[1], "+OK Corral: tickets\r\nFrom: a@b\r\n\r\n..tickets\r\n");
  EXPECT_EQ(platform::readFile(path), stored);
}

TEST_F(ReadMessageTest, MissingFileAndShortText) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(Util::readMessage(dir_.file("nothing")), std::nullopt);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Util.readMessage:\t Could not find [ "), std::string::npos);
  FakeQvext::s().createAnswers = {-1};
  EXPECT_EQ(Util::readMessage(dir_.write("short", "abc")), std::nullopt);
  EXPECT_EQ(FakeQvext::s().destroyCalls, 0);
}

TEST_F(ReadMessageTest, NoBodyTextReleasesAndFails) {
  QvextApi broken = FakeQvext::api();
  broken.MsgContent = nullptr;  // a call through it would crash: make the bridge fail instead
  struct Thrower {
    static int32_t content(int32_t, char**) { throw std::runtime_error("native call failed"); }
  };
  broken.MsgContent = &Thrower::content;
  QvextBridge::setApiForTesting(&broken);
  testing::internal::CaptureStderr();
  EXPECT_THROW(Util::readMessage(dir_.write("m", "From: a@b\r\n\r\nbody text here\r\n")), MissingValueError);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(FakeQvext::s().destroyCalls, 1);
}

}  // namespace
}  // namespace email::filter
