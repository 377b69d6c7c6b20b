// The parser's peak memory against the size of the message: every
// allocation of this test program is counted (operator new is replaced), and
// building a message may take at most 4 times its raw size on top of what
// was held before.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "qvext/EmailMsg.h"

namespace {

std::atomic<size_t> liveBytes{0};
std::atomic<size_t> peakBytes{0};

// Each block carries its size in a header of 16 bytes (keeps alignment).
constexpr size_t kHeader = 16;

void* counted(size_t n) {
  void* p = std::malloc(n + kHeader);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = n;
  size_t now = liveBytes.fetch_add(n) + n;
  size_t peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(p) + kHeader;
}

void release(void* q) {
  if (!q) return;
  void* p = static_cast<char*>(q) - kHeader;
  liveBytes.fetch_sub(*static_cast<size_t*>(p));
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return counted(n); }
void* operator new[](size_t n) { return counted(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }

namespace {

std::string repeatedLines(const std::string& line, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += line;
  return s;
}

// peakOf: the most memory held at once while the message is built and
// kept, above what was held before.
size_t peakOf(const std::string& raw) {
  size_t before = liveBytes.load();
  peakBytes.store(before);
  {
    qvext::EmailMsg msg(1, raw);
    EXPECT_LE(msg.content().size(), raw.size());
  }
  return peakBytes.load() - before;
}

TEST(ParserMemory, PeakWithinFourTimesTheMessage) {
  const size_t size = 16u * 1024 * 1024;
  struct Case {
    const char* name;
    std::string line;
    std::string head;
  };
  const Case cases[] = {
      {"empty LF lines", "\n", ""},
      {"empty CR LF lines", "\r\n", ""},
      {"short body lines", "abc\n", "Subject: x\n\n"},
      {"short header lines", "a: b\n", ""},
      {"continuation lines", " b\n", "Subject: x\n"},
      {"boundary lines", "--b\n", "Content-Type: multipart/mixed; boundary=b\n\n"},
      {"parts of header lines", "--b\n" + std::string(2000, 'h') + "\n" + repeatedLines("a:\n", 2000),
       "Content-Type: multipart/mixed; boundary=b\n\n"},
  };
  for (const Case& c : cases) {
    std::string raw = c.head;
    raw.reserve(size + c.line.size());
    while (raw.size() < size) raw += c.line;
    size_t peak = peakOf(raw);
    EXPECT_LE(peak, 4 * raw.size()) << c.name << ": " << peak / (1024 * 1024) << " MB for a 16 MB message";
  }
}

}  // namespace
