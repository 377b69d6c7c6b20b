// classifier_bench - speed and memory of the classifier on a corpus.
//
//   classifier_bench [GOOD-FOLDER JUNK-FOLDER] [--benchmark_...]
//
// With two folders of messages (for example a public corpus), the first 80 %
// of each (sorted by name) train the model, with a vocabulary of the words
// found in more than 10 training messages, and the other 20 % are the test
// files; the errors on them are printed for a few values of Max.Tokens and
// YSPSS/NSPSS, beside the speed figures. Without folders it makes a
// synthetic corpus in a temporary folder:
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
#include <map>
#include <memory>
#include <set>
#include <sstream>


#include "common/testing/TempDir.h"
#include "email/QVConfig.h"
#include "email/filter/BooleanArrays.h"
#include "email/filter/ModelFile.h"
#include "email/filter/QvextBridge.h"
#include "email/filter/SpamFilter.h"
#include "email/filter/Util.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/StdoutSilencer.h"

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
  std::vector<bool> testJunk;
  std::vector<std::string> hamFiles;
  std::vector<std::string> spamFiles;
  std::string vocabulary;  // the Frequent.Words value
};

Corpus makeCorpus(const fs::path& root) {
  Corpus c{root, {}, {}, {}, {}, {}};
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
    c.testJunk.push_back(i % 2 == 1);
  }
  for (int i = 0; i < kVocabulary; ++i) c.vocabulary += (i ? "," : "") + word(i);
  return c;
}

std::shared_ptr<email::QVConfig> g_config;
std::shared_ptr<const BooleanArrays> g_model;
std::string g_sample;

void BM_Classify10K(benchmark::State& state) {
  platform::StdoutSilencer silence;  // the classifier's per-message lines
  SpamFilter filter(g_model, g_config);
  email::util::Message msg = email::util::Message::parse(g_sample);
  for (auto _ : state) benchmark::DoNotOptimize(filter.classifyEmail(msg, std::string()));
}
BENCHMARK(BM_Classify10K)->Unit(benchmark::kMicrosecond);

// crafted: a 220 KB body of distinct links (one per line), or one 200 KB tag.
std::string crafted(bool links) {
  std::string body;
  if (links) {
    for (int i = 0; body.size() < 219000; ++i) body += "http://h" + std::to_string(i) + ".example/\r\n";
  } else {
    body = "<a href=\"" + std::string(200000, 'x') + "\">\r\n";
  }
  return "From: a@example.org\r\nSubject: s\r\nMessage-ID: <c@example.org>\r\n\r\n" + body;
}

void BM_CraftedLinkList(benchmark::State& state) {
  std::string body = crafted(true);
  for (auto _ : state) benchmark::DoNotOptimize(email::filter::Util::getDomainList(email::filter::Util::getURLList(body)));
}
BENCHMARK(BM_CraftedLinkList)->Unit(benchmark::kMillisecond);

void BM_ClassifyCrafted(benchmark::State& state) {
  platform::StdoutSilencer silence;
  SpamFilter filter(g_model, g_config);
  email::util::Message msg = email::util::Message::parse(crafted(state.range(0) == 1));
  for (auto _ : state) benchmark::DoNotOptimize(filter.classifyEmail(msg, std::string()));
}
BENCHMARK(BM_ClassifyCrafted)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }



// splitCorpus copies the first 80 % of each folder into the training
// folders and keeps the rest as test files; the vocabulary is every word in
// more than 10 training messages.
Corpus splitCorpus(const fs::path& root, const std::string& goodDir, const std::string& junkDir) {
  Corpus c{root, {}, {}, {}, {}, {}};
  std::map<std::string, int> messagesWith;
  for (int junk = 0; junk < 2; ++junk) {
    const std::string& from = junk ? junkDir : goodDir;
    fs::path to = root / "Retrain" / (junk ? "SPAM" : "HAMM");
    fs::create_directories(to);
    std::vector<std::string> names = platform::listDirectory(from).value_or(std::vector<std::string>{});
    size_t train = names.size() * 4 / 5;
    for (size_t i = 0; i < names.size(); ++i) {
      std::string file = from + "/" + names[i];
      if (i >= train) {
        c.testFiles.push_back(file);
        c.testJunk.push_back(junk == 1);
        continue;
      }
      fs::copy_file(file, to / names[i], fs::copy_options::overwrite_existing);
      (junk ? c.spamFiles : c.hamFiles).push_back((to / names[i]).string());
      std::optional<std::string> text = platform::readFile(file);
      if (!text) continue;
      std::set<std::string> seen;
      email::filter::Util::forEachWord(*text, [&](std::string_view w) {
        if (!w.empty() && w.size() < 40) seen.emplace(w);
      });
      for (const std::string& w : seen) ++messagesWith[w];
    }
  }
  for (const auto& [w, n] : messagesWith) {
    if (n > 10) c.vocabulary += (c.vocabulary.empty() ? "" : ",") + w;
  }
  return c;
}

struct RunResult {
  double seconds = 0;
  double median = 0;
  int falseJunk = 0;  // good messages judged junk
  int missedJunk = 0; // junk judged good
  size_t messages = 0;
};

// classifyAll runs every test file through the proxy's path: parse, then
// SpamFilter (qvext and the model).
RunResult classifyAll(const Corpus& corpus, const std::shared_ptr<email::QVConfig>& config) {
  SpamFilter filter(g_model, config);
  RunResult r;
  std::vector<double> perMessage;
  auto c0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < corpus.testFiles.size(); ++i) {
    std::optional<std::string> raw = platform::readFile(corpus.testFiles[i]);
    if (!raw) continue;
    auto m0 = std::chrono::steady_clock::now();
    email::util::Message msg = email::util::Message::parse(*raw);
    bool junk = false;
    try {
      junk = filter.classifyEmail(msg, std::string());
    } catch (const std::exception&) {
      junk = true;  // a malformed message counts as junk, as the proxy counts it
    }
    perMessage.push_back(seconds(std::chrono::steady_clock::now() - m0));
    if (junk && !corpus.testJunk[i]) ++r.falseJunk;
    if (!junk && corpus.testJunk[i]) ++r.missedJunk;
  }
  r.seconds = seconds(std::chrono::steady_clock::now() - c0);
  std::sort(perMessage.begin(), perMessage.end());
  r.median = perMessage.empty() ? 0 : perMessage[perMessage.size() / 2];
  r.messages = perMessage.size();
  return r;
}

std::shared_ptr<email::QVConfig> makeConfig(const fs::path& root, const std::string& name, const std::string& lines) {
  std::string cfg = (root / name).string();
  std::ofstream(cfg) << lines;
  auto config = std::make_shared<email::QVConfig>(cfg);
  config->start();
  config->getBoolParam("AsDfGhJk");
  return config;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef QV_QVEXT_PATH
  email::filter::QvextBridge::setLibraryPath(QV_QVEXT_PATH);
#endif
  common::testing::TempDir scratch;
  const fs::path& root = scratch.path();
  const bool real = argc > 2 && argv[1][0] != '-' && argv[2][0] != '-';
  Corpus corpus = real ? splitCorpus(root, argv[1], argv[2]) : makeCorpus(root);
  std::string settings = "Frequent.Words=" + corpus.vocabulary + "\nRetrainBAO.Location=" + (root / "Retrain").string() +
                         "\nMax.Messages=5000\nAsDfGhJk=no\nPlay.Sound=no\n";
  std::ofstream(root / "Quelvane.dat") << "Frequent.Words=" << corpus.vocabulary << "\n";
  std::ofstream(root / "Quelvane.cfg") << settings;

  // Build, save and load the model (the classifier's lines go nowhere).
  auto silence = std::make_unique<platform::StdoutSilencer>();
  auto t0 = std::chrono::steady_clock::now();
  BooleanArrays built("/HAMM", "/SPAM", (root / "Quelvane.cfg").string());
  built.qvWordLoc = (root / "Quelvane.dat").string();
  built.buildFromCorpora();
  auto t1 = std::chrono::steady_clock::now();
  std::string modelPath = (root / "Quelvane.bao").string();
  built.saveToDisk(modelPath);
  g_model = std::make_shared<BooleanArrays>(email::filter::ModelFile::load(modelPath));
  silence.reset();
  std::fprintf(stderr, "model: %zu words, %d good + %d junk messages, built in %.2f s; %zu test files\n",
               g_model->frequentWords.size(), g_model->numNoSpamEmails, g_model->numSpamEmails, seconds(t1 - t0),
               corpus.testFiles.size());

  // Errors and speed for a few settings.
  struct Setting {
    int maxTokens;
    const char* weight;
  };
  std::vector<Setting> settingsTried = {{100, "0.0"}, {20, "0.0"}, {200, "0.0"}, {100, "0.2"}, {100, "0.5"},
                                        {100, "1.0"}, {100, "2.0"}, {20, "1.0"}, {200, "1.0"}};
  if (!real) settingsTried.resize(1);
  RunResult first;
  for (size_t i = 0; i < settingsTried.size(); ++i) {
    const Setting& st = settingsTried[i];
    std::string lines = settings + "Max.Tokens=" + std::to_string(st.maxTokens) + "\nYSPSS=" + st.weight +
                        "\nNSPSS=" + st.weight + "\n";
    silence = std::make_unique<platform::StdoutSilencer>();
    auto config = makeConfig(root, "run" + std::to_string(i) + ".cfg", lines);
    RunResult r = classifyAll(corpus, config);
    config->stopThread();
    config->waitEnded(std::chrono::seconds(5));
    if (i == 0) g_config = makeConfig(root, "bench.cfg", lines);
    silence.reset();
    if (i == 0) first = r;
    std::fprintf(stderr,
                 "Max.Tokens=%d YSPSS=NSPSS=%s: %zu messages, good judged junk %d, junk judged good %d, "
                 "%.1f messages/s, median %.3f ms\n",
                 st.maxTokens, st.weight, r.messages, r.falseJunk, r.missedJunk, r.messages / r.seconds,
                 r.median * 1000.0);
  }
  if (!corpus.testFiles.empty()) g_sample = *platform::readFile(corpus.testFiles.front());

  // bogofilter, trained on the same folders, over the same files.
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
    silence = std::make_unique<platform::StdoutSilencer>();
    auto b0 = std::chrono::steady_clock::now();
    if (auto p = platform::startProgram(bogofilter, testArgs)) platform::waitProgram(*p);
    double bogo = seconds(std::chrono::steady_clock::now() - b0);
    silence.reset();
    std::fprintf(stderr, "bogofilter -t -B: %.1f messages/s; time ratio classifier/bogofilter %.2f\n",
                 corpus.testFiles.size() / bogo, first.seconds / bogo);
  }
  std::fprintf(stderr, "peak memory %ld KB\n", peakKb());

  benchmark::Initialize(&argc, argv);
  if (!g_sample.empty()) benchmark::RunSpecifiedBenchmarks();
  g_config->stopThread();
  g_config->waitEnded(std::chrono::seconds(5));
  return 0;
}
