#include "email/pop3proxy/pop3proxy.h"

#include <chrono>

#include "email/rt/Interrupt.h"
#include "email/rt/Log.h"
#include "email/pop3proxy/Pop3Filter.h"

namespace email::pop3proxy {

namespace {
std::atomic<bool> g_debugPOP3{false};
// The class-wide shared classifier (the newest listener's).
std::mutex& sharedMutex() {
  static auto* m = new std::mutex();
  return *m;
}
std::shared_ptr<filter::SpamFilter>& sharedSlot() {
  static auto* s = new std::shared_ptr<filter::SpamFilter>();
  return *s;
}
constexpr int kBacklog = 50;
constexpr int kAcceptMs = 750;
constexpr int kStoreWaitMs = 500;
// How long a stopped session may take to close its connections.
constexpr int kSessionEndMs = 5000;
// A session wait without a time limit, in practice: a session ends by
// itself, since every read and every write it makes has a time limit.
constexpr rt::Millis kForever = std::chrono::hours(24 * 365);
// The refusal of a connection made by another user of this machine.
const char* const kOtherUser = "-ERR This POP3 proxy serves only the user who runs it.";
constexpr int kRefusalWriteMs = 1000;

int64_t steadyMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The engine's refusals, across its listeners.
RefusalLog& refusals() {
  static auto* log = new RefusalLog();
  return *log;
}
std::mutex& refusalsMutex() {
  static auto* m = new std::mutex();
  return *m;
}

void writeRefusalLines(const std::vector<std::string>& lines) {
  for (const auto& l : lines) rt::out(l);
}

// refuseOtherUser: a connection that no process of this user made is
// answered "-ERR" and closed before any session starts; true when refused.
bool refuseOtherUser(platform::TcpStream& client) {
  long long uid = client.peerUserId();
  if (uid >= 0 && uid == platform::currentUserId()) return false;
  std::string line = "POP3Proxy : refused the connection from " + client.peerAddress() +
                     (uid < 0 ? std::string(" (no local owner found)") : " of user id " + std::to_string(uid));
  {
    std::lock_guard<std::mutex> g(refusalsMutex());
    writeRefusalLines(refusals().refused(line, steadyMillis()));
  }
  client.writeAll(std::string(kOtherUser) + "\r\n", kRefusalWriteMs);
  client.close();
  return true;
}

void tickRefusals() {
  std::lock_guard<std::mutex> g(refusalsMutex());
  writeRefusalLines(refusals().tick(steadyMillis()));
}
}  // namespace

std::vector<std::string> RefusalLog::refused(const std::string& line, int64_t nowMs) {
  std::vector<std::string> out;
  if (written_ < first_) {
    ++written_;
    out.push_back(line);
    if (written_ == first_)
      out.push_back("POP3Proxy : further refused connections are counted, one line a minute");
    periodStart_ = nowMs;
    return out;
  }
  if (counted_ == 0 && nowMs - periodStart_ >= periodMs_) periodStart_ = nowMs;
  ++counted_;
  return tick(nowMs);
}

std::vector<std::string> RefusalLog::tick(int64_t nowMs) {
  std::vector<std::string> out;
  if (counted_ > 0 && nowMs - periodStart_ >= periodMs_) {
    out.push_back("POP3Proxy : refused " + std::to_string(counted_) + " more connection" +
                  (counted_ == 1 ? "" : "s") + " of other users in the last minute");
    counted_ = 0;
    periodStart_ = nowMs;
  }
  return out;
}

pop3proxy::pop3proxy(int port, std::shared_ptr<QVConfig> config, FilterFactory factory, SessionOptions opt)
    : rt::ServiceThread("POP3Proxy"), config_(std::move(config)), port_(port), factory_(std::move(factory)), opt_(opt) {}

void pop3proxy::setMsgStore(std::shared_ptr<msgmgr::qv::MsgStore> store) {
  store_.store(std::move(store));
  storeSet_.store(true);
}

pop3proxy::pop3proxy(int port, std::shared_ptr<const filter::BooleanArrays> model, std::shared_ptr<QVConfig> config,
                     SessionOptions opt)
    : rt::ServiceThread("POP3Proxy"), config_(std::move(config)), port_(port), opt_(opt) {
  rt::out("");
  rt::out("Preparing QV Spam filter and POP3 proxy server");
  classifier_ = std::make_shared<filter::SpamFilter>(std::move(model), config_);
  classifier_->debug = g_debugPOP3.load();
  {
    std::lock_guard<std::mutex> g(sharedMutex());
    sharedSlot() = classifier_;
  }
  rt::out("  QV POP3 SpamFilter online...");
  factory_ = [this] { return engineFilter(); };
}

std::shared_ptr<filter::SpamFilter> pop3proxy::sharedClassifier() {
  std::lock_guard<std::mutex> g(sharedMutex());
  return sharedSlot();
}

std::unique_ptr<RetrFilter> pop3proxy::engineFilter() {
  // The session holds its own reference: the classifier outlives a listener
  // that ends while the session still runs.
  auto classifier = sharedClassifier();
  if (!classifier) classifier = classifier_;
  std::weak_ptr<msgmgr::qv::MsgStore> store = store_.load();
  return std::make_unique<Pop3Filter>(
      std::make_shared<SpamFilterJudge>(classifier),
      [store](const util::Message& msg, bool junk) {
        if (auto s = store.lock()) s->write(&msg, junk);
      },
      debug());
}

void pop3proxy::runEnded() {
  std::lock_guard<std::mutex> g(sharedMutex());
  if (sharedSlot() == classifier_) sharedSlot().reset();
}

void pop3proxy::setDEBUG(bool on) {
  g_debugPOP3.store(on);
  std::lock_guard<std::mutex> g(sharedMutex());
  if (sharedSlot()) sharedSlot()->debug = on;
}
bool pop3proxy::debug() { return g_debugPOP3.load(); }

void pop3proxy::shortSleep(int n) {
  rt::sleepFor(n < 250 ? rt::Millis(int64_t(n) * 1000) : rt::Millis(n));
}

std::shared_ptr<const platform::TcpListener> pop3proxy::shareListener() {
  std::lock_guard<std::mutex> g(lstMutex_);
  if (!lst_) return nullptr;
  std::string why;
  return platform::TcpListener::adopt(lst_->descriptors(), why);
}

void pop3proxy::run() {
  bindError.store(false);
  std::string why;
  auto lst = held_ ? platform::TcpListener::adopt(held_->descriptors(), why)
                   : platform::TcpListener::listenLoopback(port_, kBacklog, why);
  if (!lst) {
    rt::err("[POP3PROXY] Cannot bind configured port: " + std::to_string(port_));
    // Which address is held and by whom; a mail program set to "localhost"
    // may take either address, so the proxy serves on neither meanwhile.
    rt::out("[POP3PROXY] " + why + "; the proxy serves on neither 127.0.0.1 nor ::1 until the port is free");
    bindError.store(true);
    runEnded();
    return;
  }
  boundPort_.store(lst->port());
  {
    std::lock_guard<std::mutex> g(lstMutex_);
    lst_ = lst.get();
  }
  rt::WakerScope waker(rt::current(), [this] {
    std::lock_guard<std::mutex> g(lstMutex_);
    if (lst_) lst_->wake();
  });

  // Nothing is accepted before the store is there (a stop still ends the wait).
  while (!storeSet_.load() && !stopped.load()) rt::sleepFor(rt::Millis(kStoreWaitMs));
  if (!stopped.load()) {
    rt::out("  QV POP3Proxy online");
    rt::out("");
  }

  SessionOptions opt = opt_;
  opt.ownPort = lst->port();
  while (!stopped.load()) {
    if (lst->isClosed()) {
      rt::out("POP3Proxy: ServerSocket closed - Proxy terminating");
      break;
    }
    auto acc = lst->acceptFor(kAcceptMs);
    if (acc.status == platform::NetStatus::Timeout || acc.status == platform::NetStatus::Interrupted) {
      tickRefusals();
      continue;
    }
    if (acc.status != platform::NetStatus::Ok) {
      rt::out("[POP3PROXY] Accept failed: " + (acc.message.empty() ? std::string(toString(acc.status)) : acc.message));
      break;
    }
    if (refuseOtherUser(*acc.stream)) continue;
    auto worker = std::make_shared<pop3proxyworker>(std::move(acc.stream), factory_ ? factory_() : nullptr, config_, opt);
    worker->start();
    if (!worker->waitEnded(kForever)) {
      rt::out("POP3Proxy.client.join: interrupted");
      // A stop or an interrupt of the listener ends its session too: the
      // session's current read or write is woken and the session closes.
      worker->stopThread();
      if (!worker->waitEnded(rt::Millis(kSessionEndMs))) rt::out("POP3Proxy : session still ending, not waited for");
    }
  }
  if (stopped.load()) rt::out("POP3Proxy received STOP signal");
  {
    std::lock_guard<std::mutex> g(lstMutex_);
    lst_ = nullptr;
  }
  lst->close();
  lst.reset();
  if (debug()) {
    rt::out("POP3Proxy terminating...");
    rt::out("POP3Proxy : waiting for clients to terminate...");
    rt::out("POP3Proxy : all clients terminated, EXITING");
  }
  runEnded();
}

}  // namespace email::pop3proxy
