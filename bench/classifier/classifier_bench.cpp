// classifier_bench - speed and memory of the classifier on a corpus.
//
//   classifier_bench [corpus-folder] [--benchmark_...]
//
// Without a folder it makes a synthetic corpus in a temporary folder:
// 1500 good and 1500 junk training messages and 500 test messages of about
// 10 KB. It builds and saves the model from the two training folders, loads
// it back, classifies every test file through the proxy's path (RFC 822
// parse, qvext, SpamFilter), and prints messages per second, the median per
// message and the peak memory. Then bogofilter, trained on the same two
// folders, runs "-t -B" over the same files and the ratio of the two times
// is printed (at most 1.0 means the classifier is at least as fast).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "email/QVConfig.h"
#include "email/filter/BooleanArrays.h"
#include "email/filter/ModelFile.h"
#include "email/filter/QvextBridge.h"
#include "email/filter/SpamFilter.h"
#include "platform/Files.h"
#include "platform/Process.h"

namespace fs = std::filesystem;
using email::filter::BooleanArrays;
using email::filter::SpamFilter;

namespace {

constexpr int kVocabulary = 8000;
constexpr int kTrainEach = 1500;
constexpr int kTestMessages = 500;

std::string word(int i) {
  static const char* syll[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ze", "pa", "qu", "de"};
  std::string w;
  int n = i;
  do {
    w += syll[n % 12];
    n /= 12;
  } while (n > 0);
  return w + std::to_string(i % 7);
}

// message makes one message: words drawn Zipf-like from one end of the
// vocabulary (good from the start, junk from the end), some links and tags.
std::string message(std::mt19937& rng, bool junk, int words, int id) {
  std::ostringstream m;
  m << "From: sender" << id << "@example" << (junk ? ".net" : ".org") << "\r\n"
    << "To: user@example.com\r\nSubject: " << word(static_cast<int>(rng() % 200)) << " "
    << word(static_cast<int>(rng() % 200)) << "\r\nMessage-ID: <" << id << "@example.org>\r\n"
    << "Date: Sat, 12 Dec 2026 10:00:00 +0000\r\n\r\n";
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int i = 0; i < words; ++i) {
    double r = u(rng);
    int rank = static_cast<int>(std::pow(kVocabulary, r * r)) % kVocabulary;  // skewed to low ranks
    int w = junk ? (kVocabulary - 1 - rank) : rank;
    if (u(rng) < 0.3) w = static_cast<int>(rng() % kVocabulary);  // shared words
    m << word(w) << ((i % 12 == 11) ? "\r\n" : " ");
    if (i % 200 == 199) m << "<a href=\"http://site" << (rng() % 50) << ".example/page/\">link</a>\r\n";
  }
  m << "\r\n";
  return m.str();
}

void writeFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

long peakKb() {
  std::optional<std::string> status = platform::readFile("/proc/self/status");
  if (!status) return -1;
  size_t pos = status->find("VmHWM:");
  if (pos == std::string::npos) return -1;
  return std::atol(status->c_str() + pos + 6);
}

struct Corpus {
  fs::path root;
  std::vector<std::string> testFiles;
  std::vector<std::string> hamFiles;
  std::vector<std::string> spamFiles;
};

Corpus makeCorpus(const fs::path& root) {
  Corpus c{root, {}, {}, {}};
  std::mt19937 rng(12345);
  fs::create_directories(root / "Retrain" / "HAMM");
  fs::create_directories(root / "Retrain" / "SPAM");
  fs::create_directories(root / "test");
  for (int i = 0; i < kTrainEach; ++i) {
    fs::path h = root / "Retrain" / "HAMM" / ("hamm" + std::to_string(10000 + i));
    fs::path s = root / "Retrain" / "SPAM" / ("spam" + std::to_string(10000 + i));
    writeFile(h, message(rng, false, 300, i));
    writeFile(s, message(rng, true, 300, 100000 + i));
    c.hamFiles.push_back(h.string());
    c.spamFiles.push_back(s.string());
  }
  for (int i = 0; i < kTestMessages; ++i) {
    fs::path t = root / "test" / ("m" + std::to_string(10000 + i));
    writeFile(t, message(rng, i % 2 == 1, 1500, 200000 + i));  // about 10 KB
    c.testFiles.push_back(t.string());
  }
  return c;
}

std::shared_ptr<email::QVConfig> g_config;
std::shared_ptr<const BooleanArrays> g_model;
std::string g_sample;

void BM_Classify10K(benchmark::State& state) {
  SpamFilter filter(g_model, g_config);
  email::util::Message msg = email::util::Message::parse(g_sample);
  for (auto _ : state) benchmark::DoNotOptimize(filter.classifyEmail(msg, std::string()));
}
BENCHMARK(BM_Classify10K)->Unit(benchmark::kMicrosecond);

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
#ifdef QV_QVEXT_PATH
  email::filter::QvextBridge::setLibraryPath(QV_QVEXT_PATH);
#endif
  fs::path root = fs::temp_directory_path() / ("qv_classifier_bench_" + std::to_string(platform::currentProcessId()));
  fs::remove_all(root);
  Corpus corpus;
  if (argc > 1 && argv[1][0] != '-') {
    // An existing corpus folder: HAMM/, SPAM/ and test/ beneath it.
    corpus.root = argv[1];
    for (const char* sub : {"test", "HAMM", "SPAM"}) {
      auto names = platform::listDirectory((corpus.root / sub).string());
      if (!names) continue;
      for (auto& n : *names) {
        std::string p = (corpus.root / sub / n).string();
        (std::string(sub) == "test" ? corpus.testFiles : std::string(sub) == "HAMM" ? corpus.hamFiles : corpus.spamFiles)
            .push_back(p);
      }
    }
    fs::create_directories(root);
  } else {
    corpus = makeCorpus(root);
  }
  std::string words;
  for (int i = 0; i < kVocabulary; ++i) words += (i ? "," : "") + word(i);
  std::string cfg = (root / "Quelvane.cfg").string();
  std::string retrain = argc > 1 && argv[1][0] != '-' ? corpus.root.string() : (root / "Retrain").string();
  std::ofstream(cfg) << "Frequent.Words=" << words << "\nRetrainBAO.Location=" << retrain
                     << "\nMax.Messages=1500\nMax.Tokens=100\nYSPSS=1\nNSPSS=1\nAsDfGhJk=no\nPlay.Sound=no\n";
  std::ofstream(root / "Quelvane.dat") << "Frequent.Words=" << words << "\n";

  // Build, save and load the model.
  std::cout.setstate(std::ios::failbit);
  auto t0 = std::chrono::steady_clock::now();
  BooleanArrays built("/HAMM", "/SPAM", cfg);
  built.qvWordLoc = (root / "Quelvane.dat").string();
  built.buildFromCorpora();
  auto t1 = std::chrono::steady_clock::now();
  std::string modelPath = (root / "Quelvane.bao").string();
  built.saveToDisk(modelPath);
  g_model = std::make_shared<BooleanArrays>(email::filter::ModelFile::load(modelPath));
  g_config = std::make_shared<email::QVConfig>(cfg);
  g_config->start();
  g_config->getBoolParam("AsDfGhJk");
  std::cout.clear();
  std::fprintf(stderr, "model: %zu words, %d good + %d junk messages, built in %.2f s\n",
               g_model->frequentWords.size(), g_model->numNoSpamEmails, g_model->numSpamEmails, seconds(t1 - t0));

  // Classify every test file as the proxy does: parse, then SpamFilter.
  SpamFilter filter(g_model, g_config);
  std::vector<double> perMessage;
  int junk = 0;
  auto c0 = std::chrono::steady_clock::now();
  for (const std::string& file : corpus.testFiles) {
    std::optional<std::string> raw = platform::readFile(file);
    if (!raw) continue;
    auto m0 = std::chrono::steady_clock::now();
    email::util::Message msg = email::util::Message::parse(*raw);
    junk += filter.classifyEmail(msg, std::string()) ? 1 : 0;
    perMessage.push_back(seconds(std::chrono::steady_clock::now() - m0));
  }
  double ours = seconds(std::chrono::steady_clock::now() - c0);
  std::sort(perMessage.begin(), perMessage.end());
  double median = perMessage.empty() ? 0 : perMessage[perMessage.size() / 2];
  if (!corpus.testFiles.empty()) g_sample = *platform::readFile(corpus.testFiles.front());

  // bogofilter, trained on the same folders, over the same files.
  double bogo = -1;
  const std::string bogofilter = "/usr/bin/bogofilter";
  if (platform::fileExists(bogofilter)) {
    std::string db = (root / "bogo").string();
    fs::create_directories(db);
    std::vector<std::string> spamArgs{"-d", db, "-s", "-B"}, hamArgs{"-d", db, "-n", "-B"};
    spamArgs.insert(spamArgs.end(), corpus.spamFiles.begin(), corpus.spamFiles.end());
    hamArgs.insert(hamArgs.end(), corpus.hamFiles.begin(), corpus.hamFiles.end());
    if (auto p = platform::startProgram(bogofilter, spamArgs)) platform::waitProgram(*p);
    if (auto p = platform::startProgram(bogofilter, hamArgs)) platform::waitProgram(*p);
    std::vector<std::string> testArgs{"-d", db, "-t", "-B"};
    testArgs.insert(testArgs.end(), corpus.testFiles.begin(), corpus.testFiles.end());
    std::fflush(stdout);
    auto b0 = std::chrono::steady_clock::now();
    if (auto p = platform::startProgram(bogofilter, testArgs)) platform::waitProgram(*p);
    bogo = seconds(std::chrono::steady_clock::now() - b0);
  }

  std::fprintf(stderr, "classifier: %zu messages, %d junk, %.1f messages/s, median %.3f ms, peak memory %ld KB\n",
               perMessage.size(), junk, perMessage.size() / ours, median * 1000.0, peakKb());
  if (bogo > 0) {
    std::fprintf(stderr, "bogofilter -t -B: %.1f messages/s; time ratio classifier/bogofilter %.2f\n",
                 corpus.testFiles.size() / bogo, ours / bogo);
  }

  benchmark::Initialize(&argc, argv);
  if (!g_sample.empty()) benchmark::RunSpecifiedBenchmarks();
  g_config->stopThread();
  g_config->waitEnded(std::chrono::seconds(5));
  fs::remove_all(root);
  return 0;
}
