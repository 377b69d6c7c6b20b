// FakeContaxa.cpp - a stand-in for libcontaxa.so in the monitor's tests,
// driven by the control file "contaxa.ctl" in the current folder:
//   write N   write N addresses ("a1@x.example" ...) and return N
//   same      write the bytes of the previous rebuild ("addrbook.bak") again
//   fail      write "garbage" and return -1
//   throw     throw an error with the text "boom"
// Every call appends a line to "contaxa.calls": the number of calls this
// loaded copy has seen (1 again after each unload), "marker" when
// "AddrRead" existed during the call, and "flag=N" for a log flag other than 0. Built without GetEmailList when
// FAKE_CONTAXA_NO_EXPORT is defined.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

int callsSeen = 0;

std::string slurp(const char* name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const char* name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

int32_t run(const char* file, int32_t flag) {
  ++callsSeen;
  {
    std::ofstream calls("contaxa.calls", std::ios::app);
    calls << callsSeen << (std::filesystem::exists("AddrRead") ? " marker" : "");
    if (flag != 0) calls << " flag=" << flag;
    calls << "\n";
  }
  std::istringstream ctl(slurp("contaxa.ctl"));
  std::string verb;
  int n = 0;
  ctl >> verb >> n;
  if (verb == "write") {
    std::string line;
    for (int i = 1; i <= n; ++i) line += (i > 1 ? "," : "") + std::string("a") + std::to_string(i) + "@x.example";
    put(file, n > 0 ? line + "\r\n" : "");
    return n;
  }
  if (verb == "same") {
    put(file, slurp("addrbook.bak"));
    return 1;
  }
  if (verb == "throw") throw std::runtime_error("boom");
  put(file, "garbage");
  return -1;
}

}  // namespace

#ifndef FAKE_CONTAXA_NO_EXPORT
extern "C" __attribute__((visibility("default"))) int32_t GetEmailList(const char* file, int32_t flag) {
  return run(file, flag);
}
#else
extern "C" __attribute__((visibility("default"))) int32_t GetEmailListNot(const char* file, int32_t flag) {
  return run(file, flag);
}
#endif
