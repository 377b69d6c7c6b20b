// IMAP filtering benchmark.
//
// Starts a private dovecot on 127.0.0.2:143 (scripts/dovecot-fixture; needs
// root), puts 200 unread messages of 2 KB to 20 KB into the IMAP user's
// INBOX and runs the engine's IMAP client over them: per iteration a new
// client connects (login, INBOX, SpamBox), starts, and its first pass and
// filter thread handle every message (header fetch, BODY.PEEK[] fetch, \Seen
// cleared, hand-over to the store). The classifier answers "good" at once,
// so nothing moves and each iteration finds the same INBOX; the figures are
// the client's time beyond classification.
//
//   imap_filter_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/testing/BenchMail.h"
#include "common/testing/TempDir.h"
#include "email/imap/IMAP.h"
#include "platform/Process.h"

namespace fs = std::filesystem;
using namespace email;

namespace {

constexpr int kMessages = 200;

class InstantGood : public imap::MsgClassifier {
 public:
  bool classifyEmail(const util::Message&) override { return false; }
  double getSpamProbability() const override { return 0.1; }
  double getNoSpamProbability() const override { return 0.9; }
};

struct Fixture {
  common::testing::TempDir dovecot;
  common::testing::TempDir install;
  fs::path oldDir;
};
Fixture* g = nullptr;

void setUp() {
  g = new Fixture();
  bench::mustRun(QV_SOURCE_DIR "/scripts/dovecot-fixture", {"start", g->dovecot.str()});
  fs::path box = g->dovecot.path() / "home/bob/Maildir/new";
  std::mt19937 rng(42);
  for (int i = 1; i <= kMessages; ++i) {
    std::ofstream f(box / (std::to_string(1000000 + i) + ".bench" + std::to_string(i)), std::ios::binary);
    f << bench::makeMessage(i, 2000 + rng() % 18000, rng, "bob@example.org");
  }
  bench::mustRun("/bin/chown", {"-R", "mail:mail", g->dovecot.file("home")});
  g->install.write("Quelvane.cfg",
                   "IMAP.Host=127.0.0.2\nIMAP.UserName=bob\nIMAP.PassWord=bob-pw\nIMAP.Frequency=3600\n"
                   "IMAP.Delay=0\nIMAP.Rescan=yes\n");
  g->oldDir = fs::current_path();
  fs::current_path(g->install.path());
}

void tearDown() {
  fs::current_path(g->oldDir);
  bench::mustRun(QV_SOURCE_DIR "/scripts/dovecot-fixture", {"stop", g->dovecot.str()});
  delete g;
}

void BM_ImapFirstPass(benchmark::State& state) {
  auto config = std::make_shared<QVConfig>("Quelvane.cfg");
  config->stopped = false;
  double connectSeconds = 0;
  double passSeconds = 0;
  for (auto _ : state) {
    imap::IMAP::Options o;
    o.classifier = std::make_shared<InstantGood>();
    auto t0 = std::chrono::steady_clock::now();
    auto client = std::make_shared<imap::IMAP>(false, nullptr, config, o);
    if (!client->connected) {
      state.SkipWithError("no connection to the fixture's dovecot");
      break;
    }
    auto t1 = std::chrono::steady_clock::now();
    std::atomic<int> stored{0};
    client->setStoreSink([&](const util::Message&, bool) { ++stored; });
    client->start();
    while (stored.load() < kMessages) std::this_thread::sleep_for(std::chrono::microseconds(200));
    auto t2 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    passSeconds += std::chrono::duration<double>(t2 - t1).count();
    connectSeconds += std::chrono::duration<double>(t1 - t0).count();
    client->stopThread();
    client->waitEnded(email::rt::Millis(10000));
  }
  state.counters["ms_per_message"] =
      benchmark::Counter(passSeconds * 1000.0 / kMessages, benchmark::Counter::kAvgIterations);
  state.counters["connect_ms"] = benchmark::Counter(connectSeconds * 1000.0, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ImapFirstPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  setUp();
  benchmark::RunSpecifiedBenchmarks();
  tearDown();
  benchmark::Shutdown();
  return 0;
}
