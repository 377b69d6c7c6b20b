// A stand-in for a program that the desktop tools start (the engine, the
// retrain window ...): it notes how it was started and waits to be ended.
//
// It writes to $QV_FAKE_LOG, else to "<program name>.started" in its working
// folder, the lines "pid <id>", "cwd <folder>" and one "arg <text>" per
// argument, then sleeps. With QV_FAKE_IGNORE_TERM set it ignores SIGTERM;
// with QV_FAKE_STOP_MS set its clean stop takes that many milliseconds
// after SIGTERM (as the engine's does while its store writes what is
// queued), then it writes "<program name>.stopped" and ends.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {
volatile sig_atomic_t g_term = 0;
void onTerm(int) { g_term = 1; }
}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QV_FAKE_IGNORE_TERM")) ::signal(SIGTERM, SIG_IGN);
  const char* stopMs = std::getenv("QV_FAKE_STOP_MS");
  if (stopMs) ::signal(SIGTERM, onTerm);
  char cwd[4096] = "";
  if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  std::string name = argv[0];
  name = name.substr(name.find_last_of('/') + 1);
  const char* log = std::getenv("QV_FAKE_LOG");
  std::string path = log && *log ? std::string(log) : std::string(cwd) + "/" + name + ".started";
  {
    std::string text = "pid " + std::to_string(::getpid()) + "\ncwd " + cwd + "\n";
    for (int i = 1; i < argc; ++i) text += std::string("arg ") + argv[i] + "\n";
    std::ofstream out(path + ".tmp");
    out << text;
    out.close();
    std::rename((path + ".tmp").c_str(), path.c_str());
  }
  for (;;) {
    ::pause();
    if (!g_term) continue;
    long ms = std::atol(stopMs);
    struct timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&t, &t) != 0) {
    }
    std::ofstream(std::string(cwd) + "/" + name + ".stopped") << "stopped\n";
    return 0;
  }
}
