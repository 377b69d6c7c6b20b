// hotmail_poll_bench - one Hotmail poll of 200 unseen messages (a quarter of
// them junk) against the tests' gateway on loopback, classification left
// out: the client's own cost per message, and its requests per message
// beside the budget (4 PROPFIND a poll, one GET a message, PROPFIND of
// SpamBox + COPY + MOVE a junk message).
// Run: build/<dir>/bench/hotmail/bench_hotmail
#include <benchmark/benchmark.h>

#include <string>

#include "cindral/testing/FakeGateway.h"
#include "common/testing/TempDir.h"
#include "email/hotmail/HOTMAIL.h"
#include "email/hotmail/H_Filter.h"

namespace {

using cindral::testing::FakeGateway;
using email::hotmail::HOTMAIL;

// Each iteration seeds the gateway's inbox with this many fresh unread messages.
constexpr int kMessages = 200;
// Message n is junk when n % 4 == 0, so 50 of the 200 messages are junk; the spam-folder check and
// the request budget both rely on this split.
constexpr int kJunkEvery = 4;

// Sender's verdict is recorded by classifyEmail, so the probability getters only agree with a
// message after it has been classified.
class Sender : public email::hotmail::Classifier {
 public:
  bool classifyEmail(const email::util::Message& m) override {
    junk_ = m.getFirstHeader("From").value_or("").find("junk") != std::string::npos;
    return junk_;
  }
  double getSpamProbability() const override { return junk_ ? 0.9 : 0.1; }
  double getNoSpamProbability() const override { return junk_ ? 0.1 : 0.9; }

 private:
  bool junk_ = false;
};

std::string message(int n) {
  std::string id = std::to_string(n);
  std::string from = n % kJunkEvery == 0 ? "junk" + id + "@deals.example" : "friend" + id + "@example.org";
  return "From: " + from + "\r\nTo: me@example.org\r\nSubject: note " + id + "\r\nMessage-ID: <" + id +
         "@example.org>\r\nDate: Mon, 14 Mar 2005 21:26:53 +0000\r\n\r\n" + std::string(3000, 'b') + "\r\n";
}

void BM_HotmailPoll(benchmark::State& state) {
  common::testing::TempDir dir;
  double requests = 0, budget = 0;
  for (auto _ : state) {
    // Building the gateway, the settings file and the client is left out of the timing, so only
    // the poll and the filtering are measured.
    state.PauseTiming();
    auto gw = std::make_unique<FakeGateway>();
    gw->setAccount("me", "pw");
    gw->addFolder("inbox", "", "inbox");
    gw->addFolder("deleted", "", "deleteditems");
    gw->addFolder("spam", "SpamBox", "");
    for (int i = 1; i <= kMessages; ++i) gw->addMessage("inbox", message(i), false);
    dir.write("Quelvane.cfg", "HOTMAIL.EmailAddr=me\nHOTMAIL.PassWord=pw\nHOTMAIL.Frequency=60\nHOTMAIL.Gateway=" +
                                  gw->base() + "\nHOTMAIL.Schema=" + cindral::testing::kFakeSchema + "\n");
    auto config = std::make_shared<email::QVConfig>(dir.file("Quelvane.cfg"));
    auto sf = std::make_shared<Sender>();
    auto client = HOTMAIL::create(false, config, sf);
    // The poll's messages are filtered here, on the measuring thread.
    client->filterThread()->stopThread();
    // The wait lets the client's own filter thread finish for up to 10 s, so it cannot take
    // messages from the queue that the loop below drains.
    client->filterThread()->waitEnded(email::rt::Millis(10000));
    auto filter = std::make_shared<email::hotmail::H_Filter>(client, client->queue(), sf);
    state.ResumeTiming();

    // preLoop runs the poll that fills the queue, and the loop below empties it until get returns
    // nothing.
    client->preLoop();
    while (auto m = client->queue()->get()) filter->filter(m);

    state.PauseTiming();
    if (gw->messages("spam").size() != size_t(kMessages / kJunkEvery)) state.SkipWithError("junk not moved");
    size_t n = 0;
    // Responses with status 401 are not counted as requests.
    for (auto& r : gw->requests()) n += r.status != 401;
    requests += double(n);
    // The budget per iteration is 4 + 200 + 3 × 50 = 354 requests.
    budget += 4.0 + kMessages + 3.0 * (kMessages / kJunkEvery);
    client.reset();
    gw.reset();
    state.ResumeTiming();
  }
  state.counters["requests_per_msg"] = benchmark::Counter(requests / kMessages, benchmark::Counter::kAvgIterations);
  state.counters["extra_requests"] = benchmark::Counter(requests - budget, benchmark::Counter::kAvgIterations);
  // The rate counts 200 messages per iteration over the elapsed time, and inverting it gives the
  // time per message.
  state.counters["ms_per_msg"] = benchmark::Counter(
      double(kMessages), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// The run lasts at least 2 s and uses wall-clock time, which includes the loopback round trips.
BENCHMARK(BM_HotmailPoll)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
