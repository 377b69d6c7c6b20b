// StdoutSilencer.h - sends the process's standard output to nothing for a
// while (a tool that measures code which logs a line per message).
//
//   { platform::StdoutSilencer quiet; run(); }   // standard output back here
#ifndef PLATFORM_STDOUTSILENCER_H
#define PLATFORM_STDOUTSILENCER_H

namespace platform {

class StdoutSilencer {
 public:
  StdoutSilencer();
  ~StdoutSilencer();
  StdoutSilencer(const StdoutSilencer&) = delete;
  StdoutSilencer& operator=(const StdoutSilencer&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace platform

#endif  // PLATFORM_STDOUTSILENCER_H
