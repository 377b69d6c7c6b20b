// store_bench - filing a message and loading the table, for stores of
// growing size. Run: build/<dir>/bench/store/bench_store
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "common/MailRecord.h"
#include "email/msgmgr/qv/MailRec.h"
#include "email/msgmgr/qv/MsgStore.h"
#include "email/rt/Log.h"
#include "platform/Files.h"

namespace {

namespace fs = std::filesystem;
using email::msgmgr::qv::MailRec;
using email::msgmgr::qv::MsgStore;

struct Folder {
  fs::path path;
  Folder() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("qv_store_bench_" + std::to_string(rd()));
    fs::create_directories(path / "MsgStore");
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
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
    platform::writeFileAtomic((f.path / "MsgStore" / name).string(), message(1000000 + i));
    common::MailRecordData d{"H", "", "2005.03.14 09:26:53 PM", "s@example.org", "note", "",
                             std::to_string(1000000 + i)};
    table += common::toView(common::encodeMailRecord(d));
  }
  platform::writeFileAtomic((f.path / "mailrec.dat").string(), table);
}

void BM_MsgWrite(benchmark::State& state) {
  Folder f;
  fill(f, state.range(0));
  MsgStore store(nullptr, f.path.string());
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
    MailRec mr(f.path.string());
    mr.waitForLock();
    mr.load();
    benchmark::DoNotOptimize(mr.rec.size());
  }
}
BENCHMARK(BM_TableLoad)->Arg(1500)->Arg(3000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
