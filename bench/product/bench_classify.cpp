// qv_bench_classify - classifies folders of messages inside an installation
// folder exactly as the engine's POP3 proxy does, and times each message.
//
//   qv_bench_classify INSTALL_DIR LABEL:DIR...      (LABEL is good or junk)
//
// The installation's own settings files, model (Arrays.Location) and
// libqvext.so are used; one shared SpamFilter serves every message. Each
// file becomes the server's reply to RETR (status line, dot-stuffed CR LF
// lines, "." line) and goes through the proxy's retrieval filter, with a
// store that keeps nothing. Output: one TSV line per message
//   file  label  verdict  junk-score  good-score  microseconds
// then
//   summary system=quelvane n=N seconds=S median_us=M p99_us=P max_us=X
//           peak_rss_kb=R good_called_junk=F junk_not_caught=J
// (one line). The engine's and the library's lines are silenced while it runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "email/QVConfig.h"
#include "email/filter/ModelFile.h"
#include "email/filter/QvextBridge.h"
#include "email/filter/SpamFilter.h"
#include "email/pop3proxy/Pop3Filter.h"
#include "platform/Files.h"
#include "platform/StdoutSilencer.h"

namespace {

using email::pop3proxy::Judge;

// RecordingJudge classifies with the shared classifier and keeps the last verdict.
class RecordingJudge final : public Judge {
 public:
  explicit RecordingJudge(std::shared_ptr<email::filter::SpamFilter> c) : inner_(std::move(c)) {}
  Verdict classify(const email::util::Message& msg) override {
    last = Verdict{};
    last = inner_.classify(msg);
    return last;
  }
  Verdict last;

 private:
  email::pop3proxy::SpamFilterJudge inner_;
};

// retrReply turns a message file into the server's answer to RETR.
std::string retrReply(const std::string& raw) {
  std::string out = "+OK " + std::to_string(raw.size()) + " octets\r\n";
  out.reserve(raw.size() + raw.size() / 30 + 32);
  size_t pos = 0;
  while (pos < raw.size()) {
    size_t nl = raw.find('\n', pos);
    size_t end = nl == std::string::npos ? raw.size() : nl;
    size_t stop = (end > pos && raw[end - 1] == '\r') ? end - 1 : end;
    if (stop > pos && raw[pos] == '.') out += '.';
    out.append(raw, pos, stop - pos);
    out += "\r\n";
    pos = nl == std::string::npos ? raw.size() : nl + 1;
  }
  out += ".\r\n";
  return out;
}

long peakKb() {
  std::optional<std::string> status = platform::readFile("/proc/self/status");
  if (!status) return -1;
  size_t pos = status->find("VmHWM:");
  return pos == std::string::npos ? -1 : std::atol(status->c_str() + pos + 6);
}

struct Item {
  std::string file;
  bool junk;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s INSTALL_DIR good|junk:DIR...\n", argv[0]);
    return 2;
  }
  std::string install = argv[1];
  std::vector<Item> items;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    size_t colon = arg.find(':');
    std::string label = colon == std::string::npos ? "" : arg.substr(0, colon);
    if (label != "good" && label != "junk") {
      std::fprintf(stderr, "%s: %s: the label must be good or junk\n", argv[0], arg.c_str());
      return 2;
    }
    std::string dir = arg.substr(colon + 1);
    if (!dir.empty() && dir[0] != '/') dir = platform::currentDirectory() + "/" + dir;
    std::optional<std::vector<std::string>> names = platform::listDirectory(dir);
    if (!names) {
      std::fprintf(stderr, "%s: cannot list %s\n", argv[0], dir.c_str());
      return 2;
    }
    for (const std::string& name : *names) items.push_back({dir + "/" + name, label == "junk"});
  }
  if (!platform::changeDirectory(install)) {
    std::fprintf(stderr, "%s: cannot enter %s\n", argv[0], install.c_str());
    return 1;
  }
  email::filter::QvextBridge::setLibraryPath(platform::currentDirectory() + "/libqvext.so");
  // The engine's and the library's lines are silenced while it runs (they
  // are still written, as in the engine); standard output then holds only
  // the figures.
  std::optional<platform::StdoutSilencer> quiet;
  quiet.emplace();
  auto config = std::make_shared<email::QVConfig>("Quelvane.cfg,Quelvane.dat,filter.cfg");
  config->start();  // as in the engine: the settings thread runs beside the classifier
  while (config->stopped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string modelPath = config->getStringParam("Arrays.Location");
  std::shared_ptr<const email::filter::BooleanArrays> model;
  try {
    model = std::make_shared<const email::filter::BooleanArrays>(email::filter::ModelFile::load(modelPath));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: cannot load the model %s: %s\n", argv[0], modelPath.c_str(), e.what());
    return 1;
  }

  std::vector<std::string> lines;
  std::vector<long> micros;
  int goodCalledJunk = 0, junkNotCaught = 0;
  double total = 0;
  {
    auto classifier = std::make_shared<email::filter::SpamFilter>(model, config);
    auto judge = std::make_shared<RecordingJudge>(classifier);
    email::pop3proxy::Pop3Filter filter(judge, [](const email::util::Message&, bool) {});
    for (const Item& item : items) {
      std::optional<std::string> raw = platform::readFile(item.file);
      if (!raw) continue;
      std::string reply = retrReply(*raw);
      auto t0 = std::chrono::steady_clock::now();
      std::string out = filter.filter(reply);
      auto t1 = std::chrono::steady_clock::now();
      long us = std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count();
      total += std::chrono::duration<double>(t1 - t0).count();
      micros.push_back(us);
      bool junk = judge->last.junk;
      if (junk && !item.junk) ++goodCalledJunk;
      if (!junk && item.junk) ++junkNotCaught;
      char buf[128];
      std::snprintf(buf, sizeof buf, "\t%s\t%s\t%.17g\t%.17g\t%ld", item.junk ? "junk" : "good", junk ? "junk" : "good",
                    judge->last.spamProb, judge->last.noSpamProb, us);
      lines.push_back(item.file + buf);
    }
  }
  quiet.reset();
  for (const std::string& l : lines) std::printf("%s\n", l.c_str());
  std::vector<long> sorted = micros;
  std::sort(sorted.begin(), sorted.end());
  auto pct = [&](double p) -> long {
    if (sorted.empty()) return 0;
    size_t i = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(i, sorted.size() - 1)];
  };
  std::printf("summary system=quelvane n=%zu seconds=%.3f median_us=%ld p99_us=%ld max_us=%ld peak_rss_kb=%ld "
              "good_called_junk=%d junk_not_caught=%d\n",
              micros.size(), total, pct(0.5), pct(0.99), sorted.empty() ? 0 : sorted.back(), peakKb(), goodCalledJunk,
              junkNotCaught);
  return 0;
}
