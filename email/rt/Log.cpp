/*
 * writeLine builds the whole line, newline included, before taking the one log mutex. It then
 * writes and flushes under that mutex, so lines from different threads never mix and each reaches
 * its stream at once.
 */
#include "email/rt/Log.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/Process.h"

namespace email::rt {

namespace {
std::mutex& logMutex() {
  // The mutex is created once and never freed, so threads still logging while the process ends can
  // keep using it.
  static auto* m = new std::mutex();
  return *m;
}

void writeLine(FILE* f, std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  std::lock_guard<std::mutex> g(logMutex());
  std::fwrite(whole.data(), 1, whole.size(), f);
  std::fflush(f);
}
}  // namespace

void out(std::string_view line) { writeLine(stdout, line); }
void err(std::string_view line) { writeLine(stderr, line); }

void flushAll() {
  std::lock_guard<std::mutex> g(logMutex());
  std::fflush(stdout);
  std::fflush(stderr);
}

bool redirectStdout(const std::string& path) {
  std::lock_guard<std::mutex> g(logMutex());
  std::fflush(stdout);
  if (!platform::redirectStdoutToFile(path, nullptr)) return false;
  // A stdout sent to a file would otherwise be fully buffered. Line buffering sends each line out
  // as it is written.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return true;
}

bool flushLog() {
  std::lock_guard<std::mutex> g(logMutex());
  std::fflush(stderr);
  // Only the flush of standard output decides the result.
  return std::fflush(stdout) == 0;
}

}  // namespace email::rt
