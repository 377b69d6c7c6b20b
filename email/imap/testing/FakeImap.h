// FakeImap.h - a small scripted IMAP server on a loopback port, for tests of
// the IMAP client where a real server will not misbehave on request.
//
// It keeps folders of messages in memory and answers the commands the
// engine sends (CAPABILITY, LOGIN, LIST, CREATE, SELECT, EXAMINE, NOOP, FETCH,
// UID FETCH/STORE/COPY/MOVE/EXPUNGE, UID SEARCH HEADER, EXPUNGE, LOGOUT). A hook sees every
// command first and may answer in its place, drop the connection (kDrop),
// never answer (kStall) or answer with lines without end (kFlood, the lines
// made by setFlood). Each connection is served on a thread of its own.
//
//   FakeImap fake("IMAP4rev1 UIDPLUS MOVE");
//   fake.add("INBOX", "Subject: hi\r\n\r\nbody\r\n");
//   fake.setHook([](const FakeImap::Cmd& c) -> std::optional<std::string> {
//     if (c.name == "UID COPY") return c.tag + " NO no room\r\n";
//     return std::nullopt;
//   });
#ifndef EMAIL_IMAP_TESTING_FAKEIMAP_H
#define EMAIL_IMAP_TESTING_FAKEIMAP_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"

namespace email::imap::testing {

class FakeImap {
 public:
  struct Msg {
    uint32_t uid = 0;
    std::set<std::string> flags;
    std::string text;
  };
  struct Cmd {
    std::string tag;
    std::string name;  // upper case, "UID FETCH" for UID commands
    std::string args;  // the rest of the line
    std::string line;  // the whole line
    int connection = 0;
  };
  using Hook = std::function<std::optional<std::string>(const Cmd&)>;
  static constexpr const char* kDrop = "\x01drop";
  static constexpr const char* kStall = "\x01stall";
  static constexpr const char* kFlood = "\x01flood";
  // Flood: the i-th line (from 1, with its line end) of a kFlood answer.
  using Flood = std::function<std::string(uint64_t)>;

  explicit FakeImap(std::string caps = "IMAP4rev1 UIDPLUS MOVE", bool withInbox = true,
                    std::string user = "alice", std::string password = "pw")
      : caps_(std::move(caps)), user_(std::move(user)), password_(std::move(password)), withInbox_(withInbox) {
    std::string err;
    lst_ = platform::TcpListener::listenLoopback(0, 50, err);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~FakeImap() {
    stop_ = true;
    lst_->wake();
    acceptor_.join();
    {
      std::lock_guard<std::mutex> g(m_);
      for (auto* s : open_) s->wake();
    }
    for (auto& t : sessions_) t.join();
  }

  int port() const { return lst_->port(); }
  void setHook(Hook h) {
    std::lock_guard<std::mutex> g(m_);
    hook_ = std::move(h);
  }
  void setFlood(Flood f) {
    std::lock_guard<std::mutex> g(m_);
    flood_ = std::move(f);
  }
  // flooded: lines of kFlood answers sent so far.
  uint64_t flooded() const { return flooded_.load(); }
  // add puts a message into a folder (made when missing); gives its UID.
  uint32_t add(const std::string& folder, const std::string& text, std::set<std::string> flags = {}) {
    std::lock_guard<std::mutex> g(m_);
    auto& f = folders_[folder];
    f.push_back({++nextUid_[folder], std::move(flags), text});
    return f.back().uid;
  }
  void setFlags(const std::string& folder, uint32_t uid, std::set<std::string> flags) {
    std::lock_guard<std::mutex> g(m_);
    for (auto& m : folders_[folder])
      if (m.uid == uid) m.flags = std::move(flags);
  }
  std::vector<Msg> folder(const std::string& name) {
    std::lock_guard<std::mutex> g(m_);
    auto it = folders_.find(name);
    return it == folders_.end() ? std::vector<Msg>{} : it->second;
  }
  bool hasFolder(const std::string& name) {
    std::lock_guard<std::mutex> g(m_);
    return folders_.count(name) > 0;
  }
  // pushUntagged sends text before the answer to the next command (for
  // example a flag change another program made).
  void pushUntagged(const std::string& text) {
    std::lock_guard<std::mutex> g(m_);
    pendingUntagged_.push_back(text);
  }
  std::vector<Cmd> commands() {
    std::lock_guard<std::mutex> g(m_);
    return cmds_;
  }
  // count: how many commands of that name arrived.
  int count(const std::string& name) {
    int n = 0;
    for (const auto& c : commands()) n += c.name == name;
    return n;
  }
  int connections() const { return connections_.load(); }
  // waitFor waits up to ms for pred to hold.
  static bool waitFor(const std::function<bool()>& pred, int ms = 10000) {
    for (int i = 0; i < ms / 10; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
  }

 private:
  static std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
  static std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    bool q = false, had = false;
    for (size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      if (q && c == '\\' && i + 1 < s.size()) {
        cur += s[++i];
      } else if (c == '"') {
        q = !q;
        had = true;
      } else if (c == ' ' && !q) {
        if (had || !cur.empty()) out.push_back(cur);
        cur.clear();
        had = false;
      } else {
        cur += c;
      }
    }
    if (had || !cur.empty()) out.push_back(cur);
    return out;
  }
  // inSet: n is in an IMAP set such as "3", "2:5", "4:*" (max is the largest).
  static bool inSet(const std::string& set, uint32_t n, uint32_t max) {
    std::stringstream ss(set);
    std::string part;
    while (std::getline(ss, part, ',')) {
      size_t colon = part.find(':');
      auto num = [&](const std::string& t) -> uint32_t { return t == "*" ? max : uint32_t(std::stoul(t)); };
      uint32_t a = num(part.substr(0, colon));
      uint32_t b = colon == std::string::npos ? a : num(part.substr(colon + 1));
      if (a > b) std::swap(a, b);
      if (n >= a && n <= b) return true;
    }
    return false;
  }

  void acceptLoop() {
    while (!stop_) {
      auto acc = lst_->acceptFor(200);
      if (acc.status != platform::NetStatus::Ok) continue;
      int id = ++connections_;
      std::shared_ptr<platform::TcpStream> s(std::move(acc.stream));
      sessions_.emplace_back([this, s, id] { serve(s, id); });
    }
  }

  std::string fetchItems(const Msg& m, uint32_t seq, const std::string& items, bool uidCmd) {
    std::string u = upper(items);
    std::string out = "* " + std::to_string(seq) + " FETCH (";
    std::string sep;
    if (uidCmd || u.find("UID") != std::string::npos) {
      out += "UID " + std::to_string(m.uid);
      sep = " ";
    }
    if (u.find("FLAGS") != std::string::npos) {
      out += sep + "FLAGS (";
      std::string fs;
      for (const auto& f : m.flags) fs += (fs.empty() ? "" : " ") + f;
      out += fs + ")";
      sep = " ";
    }
    if (u.find("RFC822.SIZE") != std::string::npos) {
      out += sep + "RFC822.SIZE " + std::to_string(m.text.size());
      sep = " ";
    }
    if (u.find("BODY.PEEK[HEADER]") != std::string::npos) {
      size_t end = m.text.find("\r\n\r\n");
      std::string h = end == std::string::npos ? m.text : m.text.substr(0, end + 4);
      out += sep + "BODY[HEADER] {" + std::to_string(h.size()) + "}\r\n" + h;
      sep = " ";
    } else if (u.find("BODY.PEEK[]") != std::string::npos) {
      out += sep + "BODY[] {" + std::to_string(m.text.size()) + "}\r\n" + m.text;
    }
    return out + ")\r\n";
  }

  // answer: the model's reply to one command (called with m_ held).
  std::string answer(const Cmd& c, bool& selected, size_t& reported, bool& close, std::string& examined) {
    const std::string ok = c.tag + " OK done\r\n";
    std::vector<std::string> w = words(c.args);
    bool hasMove = caps_.find("MOVE") != std::string::npos;
    bool hasUidplus = caps_.find("UIDPLUS") != std::string::npos;
    auto& inbox = folders_["INBOX"];
    if (c.name == "CAPABILITY") return "* CAPABILITY " + caps_ + "\r\n" + ok;
    if (c.name == "LOGIN") {
      if (w.size() == 2 && w[0] == user_ && w[1] == password_) return ok;
      return c.tag + " NO [AUTHENTICATIONFAILED] Authentication failed.\r\n";
    }
    if (c.name == "LOGOUT") {
      close = true;
      return "* BYE Logging out\r\n" + ok;
    }
    if (c.name == "LIST") {
      std::string name = w.size() >= 2 ? w[1] : "";
      if (!folders_.count(name) || (name == "INBOX" && !withInbox())) return ok;
      return "* LIST (\\HasNoChildren) \"/\" " + name + "\r\n" + ok;
    }
    if (c.name == "CREATE") {
      folders_[w.empty() ? "" : w[0]];
      return ok;
    }
    if (c.name == "EXAMINE") {
      examined = w.empty() ? "" : w[0];
      selected = false;
      if (!folders_.count(examined)) return c.tag + " NO no such folder\r\n";
      return "* " + std::to_string(folders_[examined].size()) + " EXISTS\r\n* OK [UIDVALIDITY 8] ok\r\n" + c.tag +
             " OK [READ-ONLY] Examine completed.\r\n";
    }
    if (c.name == "UID SEARCH" && w.size() == 3 && upper(w[0]) == "HEADER") {
      // Only what the engine asks: HEADER name text, in the examined folder.
      std::string out = "* SEARCH";
      std::string name = upper(w[1]) + ":";
      for (const auto& m : folders_[examined.empty() ? "INBOX" : examined]) {
        std::string head = upper(m.text.substr(0, m.text.find("\r\n\r\n")));
        size_t at = head.rfind("\n" + name, std::string::npos);
        if (head.rfind(name, 0) == 0) at = 0;
        if (at == std::string::npos) continue;
        std::string line = head.substr(at, head.find('\r', at + 1) - at);
        if (line.find(upper(w[2])) != std::string::npos) out += " " + std::to_string(m.uid);
      }
      return out + "\r\n" + ok;
    }
    if (c.name == "SELECT") {
      examined.clear();
      selected = true;
      reported = inbox.size();
      return "* " + std::to_string(inbox.size()) + " EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n" + c.tag +
             " OK [READ-WRITE] Select completed.\r\n";
    }
    std::string pre;
    if (selected && inbox.size() > reported) {
      pre = "* " + std::to_string(inbox.size()) + " EXISTS\r\n";
      reported = inbox.size();
    }
    for (const auto& u : pendingUntagged_) pre += u;
    pendingUntagged_.clear();
    if (c.name == "NOOP") return pre + ok;
    if (c.name == "FETCH" || c.name == "UID FETCH") {
      bool uid = c.name == "UID FETCH";
      std::string set = w.empty() ? "" : w[0];
      std::string items = c.args.substr(c.args.find(' ') + 1);
      uint32_t max = uid ? (inbox.empty() ? 0 : inbox.back().uid) : uint32_t(inbox.size());
      std::string out = pre;
      for (size_t i = 0; i < inbox.size(); ++i)
        if (inSet(set, uid ? inbox[i].uid : uint32_t(i + 1), max))
          out += fetchItems(inbox[i], uint32_t(i + 1), items, uid);
      return out + ok;
    }
    auto byUid = [&](const std::string& t) -> Msg* {
      for (auto& m : inbox)
        if (t.size() && std::to_string(m.uid) == t) return &m;
      return nullptr;
    };
    if (c.name == "UID STORE") {
      Msg* m = w.size() >= 3 ? byUid(w[0]) : nullptr;
      if (m) {
        std::string flag = c.args.substr(c.args.find('(') + 1);
        flag = flag.substr(0, flag.find(')'));
        if (upper(w[1])[0] == '+') m->flags.insert(flag);
        else m->flags.erase(flag);
      }
      return pre + ok;
    }
    if (c.name == "UID COPY" || (c.name == "UID MOVE" && hasMove)) {
      Msg* m = w.size() >= 2 ? byUid(w[0]) : nullptr;
      if (!folders_.count(w.size() >= 2 ? w[1] : "")) return pre + c.tag + " NO [TRYCREATE] no such folder\r\n";
      if (m) {
        Msg copy = *m;
        copy.uid = ++nextUid_[w[1]];
        copy.flags.erase("\\Deleted");
        folders_[w[1]].push_back(copy);
        if (c.name == "UID MOVE") {
          size_t seq = size_t(m - inbox.data()) + 1;
          inbox.erase(inbox.begin() + long(seq - 1));
          --reported;
          pre += "* " + std::to_string(seq) + " EXPUNGE\r\n";
        }
      }
      return pre + ok;
    }
    if (c.name == "EXPUNGE" || (c.name == "UID EXPUNGE" && hasUidplus)) {
      std::string out = pre;
      for (size_t i = 0; i < inbox.size();) {
        bool match = c.name == "EXPUNGE" || (!w.empty() && std::to_string(inbox[i].uid) == w[0]);
        if (match && inbox[i].flags.count("\\Deleted")) {
          inbox.erase(inbox.begin() + long(i));
          --reported;
          out += "* " + std::to_string(i + 1) + " EXPUNGE\r\n";
        } else {
          ++i;
        }
      }
      return out + ok;
    }
    return pre + c.tag + " BAD unknown command\r\n";
  }

  bool withInbox() const { return withInbox_; }

  void serve(std::shared_ptr<platform::TcpStream> s, int id) {
    {
      std::lock_guard<std::mutex> g(m_);
      open_.insert(s.get());
    }
    platform::LineReader in(*s);
    s->writeAll("* OK [CAPABILITY " + caps_ + "] fake ready\r\n", 2000);
    bool selected = false, close = false;
    size_t reported = 0;
    std::string examined;
    while (!stop_ && !close) {
      auto r = in.readLine(200);
      if (r.status == platform::NetStatus::Timeout) continue;
      if (r.status != platform::NetStatus::Ok) break;
      std::string line = r.line;
      if (line.size() > 2 && line.back() == '}') {  // a literal: invite it and read it with the rest
        s->writeAll("+ go on\r\n", 2000);
        auto more = in.readLine(5000);
        size_t open = line.rfind('{');
        line = line.substr(0, open) + "\"" + more.line + "\"";
      }
      Cmd c;
      c.connection = id;
      c.line = line;
      size_t sp = line.find(' ');
      c.tag = line.substr(0, sp);
      std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
      size_t sp2 = rest.find(' ');
      c.name = upper(rest.substr(0, sp2));
      c.args = sp2 == std::string::npos ? "" : rest.substr(sp2 + 1);
      if (c.name == "UID") {
        size_t sp3 = c.args.find(' ');
        c.name += " " + upper(c.args.substr(0, sp3));
        c.args = sp3 == std::string::npos ? "" : c.args.substr(sp3 + 1);
      }
      Hook hook;
      {
        std::lock_guard<std::mutex> g(m_);
        cmds_.push_back(c);
        hook = hook_;
      }
      std::optional<std::string> custom = hook ? hook(c) : std::nullopt;
      if (custom && *custom == kDrop) break;
      if (custom && *custom == kStall) {
        while (!stop_) {
          auto x = in.readLine(200);
          if (x.status == platform::NetStatus::Closed || x.status == platform::NetStatus::Error ||
              x.status == platform::NetStatus::Interrupted)
            break;
        }
        break;
      }
      if (custom && *custom == kFlood) {
        flood(*s);
        break;
      }
      std::string reply;
      {
        std::lock_guard<std::mutex> g(m_);
        reply = custom ? *custom : answer(c, selected, reported, close, examined);
      }
      if (s->writeAll(reply, kWriteWaitMs) != platform::NetStatus::Ok) break;
    }
    std::lock_guard<std::mutex> g(m_);
    open_.erase(s.get());
    s->close();
  }

  // flood sends the flood's lines until the client stops taking them or the
  // fake ends.
  void flood(platform::TcpStream& s) {
    Flood f;
    {
      std::lock_guard<std::mutex> g(m_);
      f = flood_;
    }
    if (!f) return;
    std::string chunk;
    for (uint64_t i = 1; !stop_;) {
      chunk.clear();
      uint64_t first = i;
      while (chunk.size() < 65536) chunk += f(i++);
      if (s.writeAll(chunk, kWriteWaitMs) != platform::NetStatus::Ok) return;
      flooded_ += i - first;
    }
  }

  // How long an answer waits for the client to make room. A client on a
  // busy machine takes a large answer slowly, and the socket reports room
  // only once much of what was sent has been read; a client that has gone
  // ends the write at once, and the fake's end wakes it.
  static constexpr int kWriteWaitMs = 60000;

  std::string caps_;
  std::string user_, password_;
  bool withInbox_;
  std::unique_ptr<platform::TcpListener> lst_;
  std::thread acceptor_;
  std::vector<std::thread> sessions_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<uint64_t> flooded_{0};
  Flood flood_;
  std::mutex m_;
  std::set<platform::TcpStream*> open_;
  std::map<std::string, std::vector<Msg>> folders_;
  std::map<std::string, uint32_t> nextUid_;
  std::vector<Cmd> cmds_;
  std::vector<std::string> pendingUntagged_;
  Hook hook_;
};

}  // namespace email::imap::testing

#endif  // EMAIL_IMAP_TESTING_FAKEIMAP_H
