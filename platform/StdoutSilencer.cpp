// StdoutSilencer.cpp - descriptor 1 pointed at /dev/null and back.
#include "platform/StdoutSilencer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace platform {

StdoutSilencer::StdoutSilencer() {
  // Flushed first, so output already buffered reaches the real standard output.
  std::fflush(stdout);
  saved_ = ::dup(1);
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, 1);
    ::close(null);
  }
}

StdoutSilencer::~StdoutSilencer() {
  // Flushed before restoring, so text written while silenced goes to /dev/null.
  std::fflush(stdout);
  if (saved_ >= 0) {
    ::dup2(saved_, 1);
    ::close(saved_);
  }
}

}  // namespace platform
