// POP3 relay benchmark.
//
// Starts a private dovecot on 127.0.0.2:110 (scripts/dovecot-fixture; needs
// root), fills its mailbox with 100 messages of mixed sizes (1 KB to 200 KB)
// and one 1 MB message, and retrieves them with a small POP3 client of our
// own, once straight from dovecot and once through an in-process proxy whose
// sessions pass messages through unchanged (so the figures leave
// classification time out). Per iteration: connect, log in, RETR, QUIT.
//
//   pop3_relay_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/testing/BenchMail.h"
#include "common/testing/TempDir.h"
#include "email/pop3proxy/pop3proxy.h"
#include "platform/Process.h"
#include "platform/Socket.h"

namespace fs = std::filesystem;
using email::pop3proxy::pop3proxy;

namespace {

constexpr int kMixed = 100;
const char* const kServer = "127.0.0.2";

struct Fixture {
  common::testing::TempDir dir;  // the dovecot fixture's state folder
  std::shared_ptr<pop3proxy> proxy;
  int proxyPort = -1;
  int bigNumber = kMixed + 1;
};
Fixture* g = nullptr;

// largestMessage asks dovecot's LIST for the number of the 1 MB message.
int largestMessage() {
  auto c = platform::TcpStream::connect(kServer, 110, 5000);
  if (!c.stream) throw std::runtime_error("connect: " + c.message);
  platform::LineReader in(*c.stream);
  auto line = [&] { return in.readLine(30000).line; };
  line();
  c.stream->writeAll("USER alice\r\nPASS alice-pw\r\nLIST\r\n", 5000);
  line();
  line();
  line();
  int best = -1;
  long bestSize = -1;
  for (std::string l = line(); l != "." && !l.empty(); l = line()) {
    int n = 0;
    long size = 0;
    if (std::sscanf(l.c_str(), "%d %ld", &n, &size) == 2 && size > bestSize) {
      best = n;
      bestSize = size;
    }
  }
  c.stream->writeAll("QUIT\r\n", 5000);
  if (bestSize < (1 << 20)) throw std::runtime_error("the 1 MB message is not in the mailbox");
  return best;
}

void setUp() {
  g = new Fixture;
  bench::mustRun(QV_SOURCE_DIR "/scripts/dovecot-fixture", {"start", g->dir.str()});
  fs::path maildir = g->dir.path() / "home/alice/Maildir/cur";
  for (auto& e : fs::directory_iterator(g->dir.path() / "home/alice/Maildir/new")) fs::remove(e.path());
  std::mt19937 rng(42);
  for (int i = 1; i <= kMixed + 1; ++i) {
    size_t size = i == g->bigNumber ? (size_t(1) << 20) : size_t(1024) << (i % 8);  // 1 KB .. 128 KB
    char name[64];
    std::snprintf(name, sizeof name, "%010d.M%d.bench:2,S", 1700000000 + i, i);
    std::ofstream(maildir / name, std::ios::binary) << bench::makeMessage(i, size, rng, "alice@example.org");
  }
  bench::mustRun("/bin/chown", {"-R", "mail:mail", g->dir.file("home")});
  g->bigNumber = largestMessage();

  email::pop3proxy::SessionOptions opt;  // the shipped upstream port and time-out
  g->proxy = std::make_shared<pop3proxy>(0, nullptr, [] { return std::make_unique<email::pop3proxy::PassThroughFilter>(); }, opt);
  g->proxy->start();
  g->proxy->storeHandedOver();
  for (int i = 0; i < 500 && g->proxy->boundPort() < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  g->proxyPort = g->proxy->boundPort();
}

void tearDown() {
  if (!g) return;
  g->proxy->stopThread();
  g->proxy->waitEnded(email::rt::Millis(5000));
  bench::mustRun(QV_SOURCE_DIR "/scripts/dovecot-fixture", {"stop", g->dir.str()});
  delete g;  // removes the folder
  g = nullptr;
}

// A POP3 client as a mail program reads: one buffer, replies found by their
// ends (CR LF for a status line, CR LF "." CR LF for a message). Logs in,
// retrieves messages [first, last], quits; gives the bytes retrieved.
size_t retrieve(const std::string& host, int port, const std::string& user, int first, int last) {
  auto c = platform::TcpStream::connect(host, port, 5000);
  if (!c.stream) throw std::runtime_error("connect: " + c.message);
  platform::TcpStream& s = *c.stream;
  std::string buf;
  buf.reserve(1 << 21);
  // upTo takes everything up to and including delim out of buf.
  auto upTo = [&](const char* delim) {
    size_t scanFrom = 0, dl = std::strlen(delim);
    for (;;) {
      size_t end = buf.find(delim, scanFrom);
      if (end != std::string::npos) {
        std::string r = buf.substr(0, end + dl);
        buf.erase(0, end + dl);
        return r;
      }
      scanFrom = buf.size() > dl ? buf.size() - dl : 0;
      if (s.readSome(buf, 1 << 16, 30000) != platform::NetStatus::Ok) throw std::runtime_error("read failed");
    }
  };
  auto cmd = [&](const std::string& l) {
    s.writeAll(l + "\r\n", 30000);
    std::string reply = upTo("\r\n");
    if (reply.rfind("+OK", 0) != 0) throw std::runtime_error(l + ": " + reply);
  };
  upTo("\r\n");
  cmd("USER " + user);
  cmd("PASS alice-pw");
  size_t bytes = 0;
  for (int n = first; n <= last; ++n) {
    cmd("RETR " + std::to_string(n));
    bytes += upTo("\r\n.\r\n").size();
  }
  cmd("QUIT");
  return bytes;
}

void run(benchmark::State& state, bool viaProxy, int first, int last) {
  std::string host = viaProxy ? "127.0.0.1" : kServer;
  int port = viaProxy ? g->proxyPort : 110;
  std::string user = viaProxy ? std::string("alice!") + kServer : "alice";
  size_t bytes = 0;
  for (auto _ : state) bytes += retrieve(host, port, user, first, last);
  state.SetBytesProcessed(int64_t(bytes));
  // Seconds per message (real time, login and QUIT shared out).
  state.counters["s_per_message"] = benchmark::Counter(
      double(last - first + 1), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Mixed100_Direct(benchmark::State& st) { run(st, false, 1, kMixed); }
void BM_Mixed100_Proxy(benchmark::State& st) { run(st, true, 1, kMixed); }
void BM_OneMegabyte_Direct(benchmark::State& st) { run(st, false, g->bigNumber, g->bigNumber); }
void BM_OneMegabyte_Proxy(benchmark::State& st) { run(st, true, g->bigNumber, g->bigNumber); }

BENCHMARK(BM_Mixed100_Direct)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mixed100_Proxy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneMegabyte_Direct)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneMegabyte_Proxy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  int rc = 0;
  try {
    setUp();
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pop3_relay_bench: %s\n", e.what());
    rc = 1;
  }
  tearDown();
  benchmark::Shutdown();
  return rc;
}
