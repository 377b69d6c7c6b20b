// bench_links - the link and host lists of the largest kind of message seen:
// about 196 KB of HTML with 3131 links, one a line, to some 2000 hosts.
// Prints the median time of getURLList + getDomainList and the most heap
// memory they held at once beyond the message itself.
//
//   qv_bench_links [rounds]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "email/filter/Util.h"

namespace {

std::atomic<long long> gHeld{0};
std::atomic<long long> gPeak{0};

std::string message() {
  std::mt19937 rng(7);
  const char* const kinds[] = {"shop", "deal", "offer", "mail", "track"};
  std::string m =
      "<html><body>\r\n";
  for (int n = 0; n < 3131; ++n) {
    std::string host = std::string("www.") + kinds[rng() % 5] + std::to_string(rng() % 400) + ".example.com";
    char tail[64];
    if (n % 2 == 0) {
      std::snprintf(tail, sizeof tail, "/c/%d/\">%d</a>\r\n", n, n);
    } else {
      std::snprintf(tail, sizeof tail, "/i?id=%d&r=%x\">%d</a>\r\n", n, static_cast<unsigned>(rng() % 4096), n);
    }
    m += "<a href=\"http://" + host + tail;
  }
  m += "</body></html>\r\n";
  return m;
}

}  // namespace

// Heap use, counted for the peak.
void* operator new(std::size_t n) {
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  long long now = gHeld += static_cast<long long>(n);
  long long peak = gPeak.load();
  while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  char* base = static_cast<char*>(p) - 16;
  gHeld -= static_cast<long long>(*reinterpret_cast<std::size_t*>(base));
  std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  const std::optional<std::string> text = message();
  std::vector<double> us;
  size_t links = 0, hosts = 0;
  long long extra = 0;
  for (int r = 0; r < rounds; ++r) {
    const long long before = gHeld.load();
    gPeak = before;
    auto t0 = std::chrono::steady_clock::now();
    std::optional<std::string> list = email::filter::Util::getURLList(text);
    std::string domains = email::filter::Util::getDomainList(list);
    auto t1 = std::chrono::steady_clock::now();
    extra = std::max(extra, gPeak.load() - before);
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    links = static_cast<size_t>(std::count(list->begin(), list->end(), '\n'));
    hosts = static_cast<size_t>(std::count(domains.begin(), domains.end(), ',')) + 1;
  }
  std::sort(us.begin(), us.end());
  std::printf("links message_bytes=%zu links=%zu hosts=%zu median_us=%.0f max_us=%.0f peak_heap_beyond_message_kb=%lld\n",
              text->size(), links, hosts, us[us.size() / 2], us.back(), extra / 1024);
  return 0;
}
