// store_bench - filing a message and loading the table, for stores of
// growing size. Run: build/<dir>/bench/store/bench_store
#include <benchmark/benchmark.h>

#include <string>

#include "common/MailRecord.h"
#include "common/testing/TempDir.h"
#include "email/msgmgr/qv/MailRec.h"
#include "email/msgmgr/qv/MsgStore.h"
#include "email/rt/Log.h"
#include "platform/Files.h"

namespace {

using email::msgmgr::qv::MailRec;
using email::msgmgr::qv::MsgStore;

// A temporary installation folder with an empty store.
struct Folder {
  common::testing::TempDir dir;
  Folder() { dir.mkdir("MsgStore"); }
};

std::string message(long n) {
  std::string id = std::to_string(n);
  return "From: Sender " + id + " <s" + id + "@example.org>\r\nTo: me@example.org\r\nSubject: note " + id +
         "\r\nMessage-ID: <" + id + "@example.org>\r\nDate: Mon, 14 Mar 2005 21:26:53 +0000\r\n"
         "X-JunkStats: 0.6 / 0.4\r\n\r\n" + std::string(4000, 'b') + "\r\n";
}

// A store holding n good files and a table of n records. With 1350 files and
// the maximum 1500 every write prunes one file: the steady state.
void fill(const Folder& f, long n) {
  std::string table;
  for (long i = 0; i < n; ++i) {
    std::string name = "H" + std::to_string(1000000 + i) + ".eml";
    platform::writeFileAtomic(f.dir.file("MsgStore/" + name), message(1000000 + i));
    common::MailRecordData d{"H", "", "2005.03.14 09:26:53 PM", "s@example.org", "note", "",
                             std::to_string(1000000 + i)};
    table += common::toView(common::encodeMailRecord(d));
  }
  platform::writeFileAtomic(f.dir.file("mailrec.dat"), table);
}

void BM_MsgWrite(benchmark::State& state) {
  Folder f;
  fill(f, state.range(0));
  MsgStore store(nullptr, f.dir.str());
  store.setMaxMsgs(1500);
  long n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto msg = email::util::Message::parse(message(n++));
    state.ResumeTiming();
    benchmark::DoNotOptimize(store.msgWrite(msg, false));
  }
}
BENCHMARK(BM_MsgWrite)->Arg(0)->Arg(1350)->Unit(benchmark::kMillisecond);

void BM_TableLoad(benchmark::State& state) {
  Folder f;
  fill(f, state.range(0));
  for (auto _ : state) {
    MailRec mr(f.dir.str());
    mr.waitForLock();
    mr.load();
    benchmark::DoNotOptimize(mr.rec.size());
  }
}
BENCHMARK(BM_TableLoad)->Arg(1500)->Arg(3000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
