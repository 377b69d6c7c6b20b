// FakePop3.h - a scripted POP3 server on a loopback port, for the proxy's tests.
//
// Each accepted connection gets the greeting and then, for every line it
// sends, the reply that the script gives (nothing when the script returns
// nullopt, which lets a test make the server stall). Every received line is
// recorded, by connection. The CAPA that the proxy sends first on each
// connection is answered by the fake itself (setCapa, by default a list
// without STLS) and counted by capaAsked(), not recorded.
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
  // setCapa sets the raw reply to the first CAPA of a connection.
  void setCapa(std::string reply) {
    std::lock_guard<std::mutex> g(m_);
    capa_ = std::move(reply);
  }
  // capaAsked: connections whose first line was CAPA.
  size_t capaAsked() {
    std::lock_guard<std::mutex> g(m_);
    return capaAsked_;
  }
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
      bool first = true;
      while (!stop_) {
        auto r = in.readLine(100);
        if (r.status == platform::NetStatus::Timeout) continue;
        if (r.status != platform::NetStatus::Ok) break;
        if (first && r.line == "CAPA") {
          first = false;
          std::string capa;
          {
            std::lock_guard<std::mutex> g(m_);
            ++capaAsked_;
            capa = capa_;
          }
          s.writeAll(capa, 2000);
          continue;
        }
        first = false;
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
  std::string capa_ = "+OK\r\nUSER\r\nUIDL\r\n.\r\n";
  size_t capaAsked_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace email::pop3proxy::testing

#endif  // EMAIL_POP3PROXY_TESTING_FAKEPOP3_H
