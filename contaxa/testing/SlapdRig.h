// SlapdRig.h - Debian's slapd on 127.0.0.1 and a free port, seeded from the
// test LDIF by scripts/slapd-fixture and stopped when the rig goes. The test
// target defines QV_SOURCE_ROOT, the source tree.
//
//   contaxa::testing::SlapdRig slapd;       // waits until it answers
//   std::string uri = slapd.uri();          // "ldap://127.0.0.1:PORT"
#ifndef CONTAXA_TESTING_SLAPDRIG_H
#define CONTAXA_TESTING_SLAPDRIG_H

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/testing/TempDir.h"
#include "platform/Process.h"
#include "platform/Socket.h"

namespace contaxa::testing {

class SlapdRig {
 public:
  SlapdRig() {
    std::string err;
    port_ = platform::TcpListener::listenLoopback(0, 1, err)->port();
    const char* src = QV_SOURCE_ROOT;
    const std::string ldif = std::string(src) + "/contaxa/testdata/directory.ldif";
    auto pid = platform::startProgram(std::string(src) + "/scripts/slapd-fixture",
                                      {"run", dir_.file("slapd"), ldif, std::to_string(port_)});
    if (!pid) return;
    pid_ = *pid;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      auto c = platform::TcpStream::connect("127.0.0.1", port_, 1000);
      if (c.stream) {
        up_ = true;
        return;
      }
      if (!platform::processAlive(pid_)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~SlapdRig() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      platform::waitProgram(pid_);
    }
  }
  bool up() const { return up_; }
  int port() const { return port_; }
  std::string uri() const { return "ldap://127.0.0.1:" + std::to_string(port_); }
  common::testing::TempDir& dir() { return dir_; }

 private:
  common::testing::TempDir dir_;
  int port_ = 0;
  int pid_ = -1;
  bool up_ = false;
};

}  // namespace contaxa::testing

#endif  // CONTAXA_TESTING_SLAPDRIG_H
