// PeakMemory.h - how much memory a piece of work takes at its peak, for
// tests that bound a reader's memory by a multiple of its input.
//
//   size_t grew = PeakGrowth([&] { SaveDropItems(dir, {DropSource::File(big)}); });
//   EXPECT_LT(grew, 8 * inputSize);
//
// The work runs in a child process (so earlier tests do not count), whose
// resident set is measured before and at the peak; the work's results stay
// in the child. SIZE_MAX when the child could not be run or did not finish.
#ifndef COMMON_TESTING_PEAKMEMORY_H
#define COMMON_TESTING_PEAKMEMORY_H

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <string>

namespace common::testing {

// statusKb: a "kB" line of /proc/self/status, 0 when missing.
inline long statusKb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  return 0;
}

inline size_t PeakGrowth(const std::function<void()>& work) {
  int fd[2];
  if (pipe(fd) != 0) return SIZE_MAX;
  pid_t pid = fork();
  if (pid < 0) return SIZE_MAX;
  if (pid == 0) {
    close(fd[0]);
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {  // the peak starts from here
      std::fputs("5", f);
      std::fclose(f);
    }
    long base = statusKb("VmRSS:");
    work();
    long grew = (statusKb("VmHWM:") - base) * 1024;
    if (grew < 0) grew = 0;
    if (write(fd[1], &grew, sizeof grew) != sizeof grew) _exit(1);
    _exit(0);
  }
  close(fd[1]);
  long grew = -1;
  ssize_t n = read(fd[0], &grew, sizeof grew);
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (n != sizeof grew || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || grew < 0) return SIZE_MAX;
  return static_cast<size_t>(grew);
}

}  // namespace common::testing

#endif  // COMMON_TESTING_PEAKMEMORY_H
