// FakePop3.h - a scripted POP3 server on a loopback port, for the proxy's tests.
//
// Each accepted connection gets the greeting and then, for every line it
// sends, the reply that the script gives (nothing when the script returns
// nullopt, which lets a test make the server stall). Every received line is
// recorded, by connection.
//
//   FakePop3 fake([](const std::string& line) -> std::optional<std::string> {
//     if (line == "STAT") return "+OK 1 10\r\n";
//     return "+OK\r\n";
//   });
//   ... fake.port() ...
//   EXPECT_EQ(fake.received(0), (Lines{"USER alice", "STAT"}));
#ifndef EMAIL_POP3PROXY_TESTING_FAKEPOP3_H
#define EMAIL_POP3PROXY_TESTING_FAKEPOP3_H

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"

namespace email::pop3proxy::testing {

using Lines = std::vector<std::string>;

class FakePop3 {
 public:
  // Script: the raw bytes to send for one received line, nullopt for none.
  // It may also block (to stall) and may call closeNow() to drop the link.
  using Script = std::function<std::optional<std::string>(const std::string& line)>;

  explicit FakePop3(Script script, std::string greeting = "+OK fake\r\n")
      : script_(std::move(script)), greeting_(std::move(greeting)) {
    std::string err;
    lst_ = platform::TcpListener::listenLoopback(0, 50, err);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakePop3() {
    stop_ = true;
    lst_->wake();
    {
      std::lock_guard<std::mutex> g(m_);
      if (conn_) conn_->wake();
    }
    thread_.join();
  }

  int port() const { return lst_->port(); }
  size_t connections() {
    std::lock_guard<std::mutex> g(m_);
    return received_.size();
  }
  Lines received(size_t conn) {
    std::lock_guard<std::mutex> g(m_);
    return conn < received_.size() ? received_[conn] : Lines{};
  }
  // waitReceived waits (up to 5 s) until connection conn has n lines.
  Lines waitReceived(size_t conn, size_t n) {
    for (int i = 0; i < 500; ++i) {
      Lines l = received(conn);
      if (l.size() >= n) return l;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return received(conn);
  }
  // sendLate writes bytes on the current connection from the test thread;
  // false when the proxy took nothing for timeoutMs.
  bool sendLate(const std::string& bytes, int timeoutMs = 2000) {
    std::lock_guard<std::mutex> g(m_);
    return conn_ && conn_->writeAll(bytes, timeoutMs) == platform::NetStatus::Ok;
  }

 private:
  void serve() {
    while (!stop_) {
      auto a = lst_->acceptFor(100);
      if (a.status != platform::NetStatus::Ok) continue;
      {
        std::lock_guard<std::mutex> g(m_);
        conn_ = std::move(a.stream);
        received_.emplace_back();
      }
      platform::TcpStream& s = *conn_;
      platform::LineReader in(s);
      s.writeAll(greeting_, 2000);
      while (!stop_) {
        auto r = in.readLine(100);
        if (r.status == platform::NetStatus::Timeout) continue;
        if (r.status != platform::NetStatus::Ok) break;
        {
          std::lock_guard<std::mutex> g(m_);
          received_.back().push_back(r.line);
        }
        auto reply = script_(r.line);
        if (reply && !reply->empty()) s.writeAll(*reply, 2000);
        if (r.line == "QUIT" || r.line == "quit") break;
      }
      std::lock_guard<std::mutex> g(m_);
      conn_.reset();
    }
  }

  Script script_;
  std::string greeting_;
  std::unique_ptr<platform::TcpListener> lst_;
  std::mutex m_;
  std::unique_ptr<platform::TcpStream> conn_;
  std::vector<Lines> received_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace email::pop3proxy::testing

#endif  // EMAIL_POP3PROXY_TESTING_FAKEPOP3_H
