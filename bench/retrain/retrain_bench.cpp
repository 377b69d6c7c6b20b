// retrain_bench - how long a retrain's vocabulary and model take.
//
//   eval "$(bench/retrain/prepare-corpus)"      # QV_BENCH_GOOD, QV_BENCH_JUNK
//   QV_BENCH_GOOD=... QV_BENCH_JUNK=... build/bench/bench/retrain/bench_retrain
//
// BM_VocabularyAndModel: the engine's vocabulary builder and model over both
// folders, the vocabulary line written and the model saved (as qv_model
// build and the retrain thread do it), through the real message-rules
// library. BM_BogofilterTraining: `bogofilter -n -B` over the good files and
// `bogofilter -s -B` over the junk files, into a fresh word list each time.
// The ratio of the two is the figure to watch (goal: at most 3).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/TempDir.h"
#include "email/filter/QvextBridge.h"
#include "email/retrain/ModelTool.h"
#include "platform/Files.h"
#include "platform/Process.h"

namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::vector<std::string> filesOf(const std::string& dir) {
  auto names = platform::listDirectory(dir);
  std::vector<std::string> out;
  if (names)
    for (const auto& n : *names) out.push_back(dir + "/" + n);
  return out;
}

// A scratch installation folder with the installed default settings.
struct Scratch {
  common::testing::TempDir dir;
  Scratch() {
    dir.write("Quelvane.cfg",
              "[System]\nArrays.Location=Quelvane.bao\nRetrainBAO.Location=Retrain\n"
              "Max.Messages=1500\nWordCount.Threshhold=10\nIgnore.Words=\n");
    dir.write("filter.cfg", "[Filter]\n");
  }
  // resetVocabulary runs inside the timed loop: a plain write, no flush to disk.
  void resetVocabulary() { std::ofstream(dir.file("Quelvane.dat")) << "[Words]\nFrequent.Words=\n"; }
};

void BM_VocabularyAndModel(benchmark::State& state) {
  const std::string good = env("QV_BENCH_GOOD"), junk = env("QV_BENCH_JUNK");
  if (good.empty() || junk.empty()) {
    state.SkipWithError("set QV_BENCH_GOOD and QV_BENCH_JUNK (bench/retrain/prepare-corpus)");
    return;
  }
  email::filter::QvextBridge::setLibraryPath(QV_QVEXT_PATH);
  Scratch scratch;
  std::ostringstream out, err;
  for (auto _ : state) {
    scratch.resetVocabulary();
    if (email::retrain::buildModel(scratch.dir.str(), good, junk, out, err) != 0) {
      state.SkipWithError(err.str().c_str());
      return;
    }
  }
  state.counters["messages"] = static_cast<double>(filesOf(good).size() + filesOf(junk).size());
}

bool runBogofilter(const std::string& db, const char* mode, const std::vector<std::string>& files) {
  std::vector<std::string> args{"-d", db, mode, "-B"};
  args.insert(args.end(), files.begin(), files.end());
  auto pid = platform::startProgram("/usr/bin/bogofilter", args);
  return pid && platform::waitProgram(*pid) == 0;
}

void BM_BogofilterTraining(benchmark::State& state) {
  const std::string good = env("QV_BENCH_GOOD"), junk = env("QV_BENCH_JUNK");
  if (good.empty() || junk.empty()) {
    state.SkipWithError("set QV_BENCH_GOOD and QV_BENCH_JUNK (bench/retrain/prepare-corpus)");
    return;
  }
  if (!platform::fileExists("/usr/bin/bogofilter")) {
    state.SkipWithError("bogofilter is not installed (apt-get install bogofilter)");
    return;
  }
  const auto goodFiles = filesOf(good), junkFiles = filesOf(junk);
  Scratch scratch;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string db = scratch.dir.file("bogo");
    std::error_code ec;
    fs::remove_all(db, ec);
    fs::create_directories(db);
    state.ResumeTiming();
    if (!runBogofilter(db, "-n", goodFiles) || !runBogofilter(db, "-s", junkFiles)) {
      state.SkipWithError("bogofilter failed");
      return;
    }
  }
  state.counters["messages"] = static_cast<double>(goodFiles.size() + junkFiles.size());
}

BENCHMARK(BM_VocabularyAndModel)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_BogofilterTraining)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

}  // namespace

BENCHMARK_MAIN();
