#include "email/rt/Log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace email::rt {

namespace {
std::mutex& logMutex() {
  static auto* m = new std::mutex();
  return *m;
}
bool g_redirected = false;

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
  // Open first, so a failure leaves standard output where it was.
  FILE* probe = std::fopen(path.c_str(), "we");
  if (!probe) return false;
  std::fclose(probe);
  if (!std::freopen(path.c_str(), "we", stdout)) return false;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  g_redirected = true;
  return true;
}

bool closeLog() {
  std::lock_guard<std::mutex> g(logMutex());
  std::fflush(stderr);
  if (std::fflush(stdout) != 0) return false;
  if (g_redirected) {
    g_redirected = false;
    if (std::fclose(stdout) != 0) return false;
  }
  return true;
}

}  // namespace email::rt
