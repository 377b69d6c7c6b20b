// BenchMail.h - what the mail benchmarks share: running a helper program
// (the dovecot fixture, chown) and making plain test messages of a size.
//
//   bench::mustRun(QV_SOURCE_DIR "/scripts/dovecot-fixture", {"start", dir});
//   std::mt19937 rng(42);
//   std::string text = bench::makeMessage(7, 4000, rng, "alice@example.org");
#ifndef BENCH_TESTING_BENCHMAIL_H
#define BENCH_TESTING_BENCHMAIL_H

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Process.h"

namespace bench {

// mustRun runs a program to its end; throws unless it ends with status 0.
inline void mustRun(const std::string& exe, const std::vector<std::string>& args) {
  auto pid = platform::startProgram(exe, args);
  if (!pid || platform::waitProgram(*pid) != 0) throw std::runtime_error(exe + " failed");
}

// makeMessage: message n to `to`, with LF line ends, of at least size bytes.
inline std::string makeMessage(int n, size_t size, std::mt19937& rng, const std::string& to) {
  std::string m = "From: sender" + std::to_string(n) + "@example.org\nTo: " + to + "\nSubject: message " +
                  std::to_string(n) + "\nMessage-ID: <bench-" + std::to_string(n) + "@example.org>\n\n";
  static const char* words[] = {"garden", "meeting", "invoice", "project", "tulip", "offer", "report", "weekend"};
  while (m.size() < size) {
    std::string line;
    while (line.size() < 70) line += std::string(words[rng() % 8]) + " ";
    m += line + "\n";
  }
  return m;
}

}  // namespace bench

#endif  // BENCH_TESTING_BENCHMAIL_H
