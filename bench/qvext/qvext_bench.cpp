// qvext_bench - MsgCreate (check flag 1) + MsgContent + RemoveHtmlTokens +
// MsgDestroy over every file of a folder of messages.
//
//   qvext_bench [folder] [--benchmark_...]
//
// Without a folder (or with an empty one) it runs over generated messages of
// about 10 KB: plain text, HTML with tags and styles, multipart with a base64
// part. Prints messages per second and the median time per message, then
// the Google Benchmark figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qvext/HtmlFilters.h"
#include "qvext/SlotTable.h"
#include "qvext/Trace.h"

namespace {

// Filled once by loadMessages before the summary and the benchmark run. Both loop over it with
// indices taken modulo its size, so it must never be empty; loadMessages makes sure of that.
std::vector<std::string> gMessages;

// Kind 0 is plain text, kind 1 is HTML, and any other value is multipart. Each loop adds whole
// lines until a threshold is passed, so the body ends slightly above it; kind 0, for example,
// stops at the first length of 10000 or more.
std::string generated(int kind) {
  std::string body;
  if (kind == 0) {
    body = "Subject: quarterly figures\r\nFrom: Ann <ann@example.com>\r\nTo: bob@example.org\r\n\r\n";
    while (body.size() < 10000) body += "The figures for the quarter are in the attached sheet, please review them.\r\n";
  } else if (kind == 1) {
    body = "Subject: special offer\r\nFrom: deals@shop.example\r\nContent-Type: text/html\r\n\r\n"
           "<html><head><title>Offer</title></head><body>\r\n";
    // The HTML body stops just above 9800 bytes and then gets the image and closing tags, which
    // bring it near 10 KB.
    while (body.size() < 9800) {
      body += "<p style=\"font-size:12px\">Great <b>deals</b>&nbsp;on everything =3D half price!"
              " <a href=\"http://shop.example/item?id=42\">click here</a></p>\r\n";
    }
    body += "<img src=\"http://track.example.com/p.gif?id=7\" height=1 width=1>\r\n</body></html>\r\n";
  } else {
    // A plain part of 40 numbered lines, then a base64 HTML part padded past 9900 bytes, then the
    // closing boundary.
    body = "Subject: report\r\nFrom: a@b.c\r\nContent-Type: multipart/alternative; boundary=\"XX\"\r\n\r\n"
           "--XX\r\nContent-Type: text/plain\r\n\r\n";
    for (int i = 0; i < 40; ++i) body += "Plain text line number " + std::to_string(i) + " of the report.\r\n";
    body += "--XX\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    while (body.size() < 9900) body += "PGh0bWw+PGJvZHk+PHA+SGVsbG8gd29ybGQsIHRoaXMgaXMgYSByZXBvcnQ8L3A+PC9ib2R5PjwvaHRtbD4=\r\n";
    body += "--XX--\r\n";
  }
  return body;
}

// Files are sorted by path so every run sees the same order, and entries that are not regular
// files are skipped. With no folder, or nothing read from it, the three generated kinds are used.
void loadMessages(const char* folder) {
  if (folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      std::string s = ss.str();
      s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());  // the export sees a C string
      gMessages.push_back(std::move(s));
    }
  }
  if (gMessages.empty()) {
    for (int k = 0; k < 3; ++k) gMessages.push_back(generated(k));
  }
}

// Drops every trace text; main installs it before any table is made.
void quietSink(std::string_view, void*) {}

// One message the way the engine handles it.
void runOne(qvext::SlotTable& table, const std::string& raw) {
  // Only a positive slot counts as created. Otherwise content, tag removal and destroy are all
  // skipped, and destroy comes only after the content has been read.
  int32_t slot = table.create(raw, 1);
  if (slot > 0) {
    std::string content;
    table.content(slot, content);
    benchmark::DoNotOptimize(qvext::removeHtmlTokens(content));
    table.destroy(slot);
  }
}

// One table serves every iteration, and messages are taken in turn; three messages give the order
// 0,1,2,0,...
void BM_Message(benchmark::State& state) {
  qvext::SenderCheckEnv env;
  env.filterFile = "/nonexistent/filter.cfg";
  qvext::SlotTable table(env);
  size_t i = 0;
  for (auto _ : state) runOne(table, gMessages[i++ % gMessages.size()]);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Message);

void printSummary() {
  qvext::SenderCheckEnv env;
  env.filterFile = "/nonexistent/filter.cfg";
  qvext::SlotTable table(env);
  std::vector<double> perMessage;
  size_t bytes = 0;
  auto start = std::chrono::steady_clock::now();
  // Small sets are repeated to get about 300 timings: 3 messages give 300/3+1 = 101 rounds, or 303
  // timings. With 100 or more messages there is a single pass.
  int rounds = gMessages.size() < 100 ? 300 / static_cast<int>(gMessages.size()) + 1 : 1;
  for (int r = 0; r < rounds; ++r) {
    for (const std::string& raw : gMessages) {
      auto t0 = std::chrono::steady_clock::now();
      runOne(table, raw);
      perMessage.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      bytes += raw.size();
    }
  }
  double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::sort(perMessage.begin(), perMessage.end());
  std::printf("messages: %zu (%zu distinct), mean size %.0f bytes\n", perMessage.size(), gMessages.size(),
              static_cast<double>(bytes) / static_cast<double>(perMessage.size()));
  std::printf("messages per second: %.0f\n", static_cast<double>(perMessage.size()) / total);
  // After sorting, the median is the element at size/2, index 151 of 303.
  std::printf("median per message: %.3f ms (max %.3f ms)\n", perMessage[perMessage.size() / 2], perMessage.back());
}

}  // namespace

int main(int argc, char** argv) {
  const char* folder = nullptr;
  // A first argument not starting with '-' is the folder. It is shifted out of argv so that
  // benchmark::Initialize sees only its own flags.
  if (argc > 1 && argv[1][0] != '-') {
    folder = argv[1];
    for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
    --argc;
  }
  qvext::setTraceSink(&quietSink, nullptr);
  loadMessages(folder);
  // The summary runs first, with its own table, before Google Benchmark starts.
  printSummary();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
