#include "email/imap/IMAP.h"

#include <algorithm>
#include <exception>

#include "email/ExceptionDisplay.h"
#include "email/filter/SpamFilter.h"
#include "email/rt/Log.h"
#include "email/rt/Process.h"
#include "email/util/Rfc2047.h"
#include "email/util/Util.h"

namespace email::imap {

namespace {

ImapStore::Options storeOptions(const IMAP::Options& opt, bool debug) {
  ImapStore::Options o;
  o.port = opt.port;
  o.commandTimeoutMs = opt.commandTimeoutMs;
  o.connectTimeoutMs = opt.connectTimeoutMs;
  o.maxLiteral = opt.maxLiteral;
  o.tlsServers = opt.tlsServers;
  if (debug) o.trace = [](const std::string& line) { rt::out("IMAP : " + line); };
  return o;
}

}  // namespace

IMAP::IMAP(bool debug, std::shared_ptr<const filter::BooleanArrays> model, std::shared_ptr<QVConfig> config)
    : IMAP(debug, std::move(model), std::move(config), Options()) {}

IMAP::IMAP(bool debug, std::shared_ptr<const filter::BooleanArrays> model, std::shared_ptr<QVConfig> config,
           Options opt)
    : rt::ServiceThread("IMAP Client"),
      debug_(debug),
      model_(std::move(model)),
      config_(std::move(config)),
      opt_(std::move(opt)) {
  if (!opt_.exitProcess) opt_.exitProcess = [](int status) { rt::endProcess(status); };
  if (!opt_.loginBackoff) opt_.loginBackoff = std::make_shared<LoginBackoff>();
  ctx_ = std::make_shared<ImapContext>(config_, std::make_shared<ImapStore>(storeOptions(opt_, debug_)));
  filter_ = IFilter::create(ctx_);
}

IMAP::~IMAP() {
  // A client that never ran leaves no filter thread behind.
  if (filter_) filter_->stopThread();
}

bool IMAP::wait(int n) { return rt::sleepSeconds(n); }

std::string IMAP::account() const {
  return LoginBackoff::accountOf(*config_, {"IMAP.Host", "IMAP.UserName", "IMAP.PassWord"});
}

void IMAP::connect() {
  if (connectTried_.exchange(true)) return;
  // After a refused login the server is asked again only when the next try
  // is due or the account's settings have changed; meanwhile the client
  // counts as alive for the stuck detector.
  if (!opt_.loginBackoff->waitTurn([this] { return account(); }, [this] { return !stopped.load(); },
                                   [this] { ctx_->lowerHeartbeat(); })) {
    filter_->stopThread();
    return;
  }
  triedAccount_ = account();
  rt::out("");
  rt::out("Preparing QV Spam filter and IMAP Client");
  host_ = config_->getStringParam("IMAP.Host");
  std::string user = config_->getStringParam("IMAP.UserName");
  // The password as written: quotes and backslashes are part of it.
  std::string password = config_->getRawParam("IMAP.PassWord");
  frequency_ = config_->getIntParam("IMAP.Frequency");
  ImapStore& store = *ctx_->store;
  try {
    store.connect(host_, user, password);
    opt_.loginBackoff->succeeded();
    if (!store.folderExists(ImapStore::kInbox)) {
      rt::out("Invalid INBOX");
      store.logout();
      filter_->stopThread();
      opt_.exitProcess(1);
      return;
    }
    store.openInbox();
    if (!store.folderExists(IFilter::kSpamBox)) store.createFolder(IFilter::kSpamBox);
    if (opt_.classifier) {
      ctx_->classifier = opt_.classifier;
    } else {
      auto f = std::make_unique<filter::SpamFilter>(model_, config_);
      f->debug = debug_;
      ctx_->classifier = std::make_shared<SpamFilterClassifier>(std::move(f));
    }
    rt::out("  QV IMAP SpamFilter online...");
    connected = true;
    rt::out("  QV IMAP Client online...");
    return;
  } catch (const LoginError& e) {
    // Asking again every few seconds would go on for ever (and may lock the
    // account): the next try waits longer after each refusal.
    refusedUntilNextTry("not logged in to " + host_ + " (" + e.what() + ")", "IMAP.PassWord");
    return;
  } catch (const TlsError& e) {
    // A certificate refused now is refused a few seconds later too: the
    // next try waits as after a refused login.
    refusedUntilNextTry(e.what(), "IMAP.Host");
    return;
  } catch (const util::MessagingError& e) {
    rt::out(std::string("IMAP : ") + e.what());
    rt::out("Connection to " + host_ + " failed : Pausing 10 seconds before retry.");
  } catch (const std::exception& e) {
    ExceptionDisplay::printException(e);
    rt::out("Pausing 10 seconds before retry.");
  }
  store.logout();
  filter_->stopThread();
  wait(kRetryPauseMs / 1000);
}

void IMAP::refusedUntilNextTry(const std::string& why, const std::string& key) {
  LoginBackoff::Refusal r = opt_.loginBackoff->refused(triedAccount_, kRetryPauseMs);
  rt::out("IMAP : " + why + "; " + LoginBackoff::nextTry(r, key));
  ctx_->store->logout();
  filter_->stopThread();
}

void IMAP::setMsgStore(std::shared_ptr<msgmgr::qv::MsgStore> store) {
  ctx_->setSink([store](const util::Message& m, bool junk) {
    if (store) store->write(&m, junk);
  });
  storeSet_ = true;
}

void IMAP::setStoreSink(ImapContext::StoreSink sink) {
  ctx_->setSink(std::move(sink));
  storeSet_ = true;
}

void IMAP::run() {
  // A stop (from the supervisor or the stuck detector) also ends a command
  // that waits for the server.
  rt::WakerScope abortOnStop(interruptState(), [this] {
    if (stopped) ctx_->store->abort();
  });
  connect();
  // A failed connection has stopped the filter thread and paused 10 s.
  if (!connected) return;
  int delay = config_->getIntParam("IMAP.Delay");
  if (delay == -1) delay = 10;
  if (delay > 0) wait(delay);
  while (!stopped && !storeSet_) wait(1);
  if (!stopped) preLoop();
  if (!stopped) {
    loop();
    if (!stopped) {
      rt::out("IMAP: IMAP.loop exited");
      stopped = true;
    }
  }
  filter_->stopThread();
  rt::sleepUninterrupted(rt::Millis(2000));
  interruptState().testAndClear();
  // A filter thread still inside a command is cut off before the goodbye.
  if (!filter_->waitEnded(rt::Millis(2000))) ctx_->store->abort();
  ctx_->store->logout();
  rt::out("IMAP Thread terminated.");
}

void IMAP::preLoop() {
  ImapStore& store = *ctx_->store;
  std::vector<MsgInfo> all;
  try {
    all = store.messages();
  } catch (const std::exception& e) {
    rt::out(std::string("preLoop Exception : ") + e.what());
    stopThread();
    connected = false;
    return;
  }
  int reopened = 0;
  for (size_t i = 0; i < all.size() && !stopped;) {
    try {
      if (!all[i].has("\\Seen") && !IFilter::overSizeLimit(all[i], store)) {
        auto msg = std::make_shared<ImapMessage>(all[i]);
        if (filter_->newMsg(msg.get())) ctx_->queue.put(msg);
      }
      ++i;
      reopened = 0;
    } catch (const FolderClosedError&) {
      rt::out("FolderClosedException caught in IMAP.preLooop");
      ctx_->lowerHeartbeat();
      // The same message again once INBOX is open; a few tries, then the
      // pass ends (the poll loop notices the lost connection).
      if (++reopened > kReopenTries) break;
      reOpenInbox();
    } catch (const util::MessageRemovedError&) {
      ++i;  // gone meanwhile: nothing to filter
    } catch (const util::MessagingError& e) {
      ExceptionDisplay::printException(e);
      rt::out("MessagingException caught in IMAP.preLoop");
      break;
    }
  }
}

bool IMAP::reOpenInbox() {
  try {
    ctx_->store->openInbox();
    rt::out("Inbox reopened");
    return true;
  } catch (const util::MessagingError&) {
    rt::out("reOpenInbox FAILED");
    return false;
  }
}

void IMAP::onMessage(const MsgInfo& info) {
  if (info.has("\\Seen") || info.size >= kSizeLimit) return;
  qMsg(std::make_shared<ImapMessage>(info));
}

void IMAP::dispatchEvents() {
  // Called with the connection free: qMsg may fetch a header.
  for (const auto& ev : ctx_->store->takeEvents()) {
    try {
      onMessage(ev.info);
    } catch (const util::MessagingError&) {
      // that message only
    }
  }
}

void IMAP::qMsg(const ImapMessagePtr& msg) {
  std::lock_guard<std::mutex> g(lock_);
  try {
    const util::Message& header = msg->headerOf(*ctx_->store);
    std::optional<std::string> mid = header.getFirstHeader("Message-ID");
    std::string id = mid ? *mid : std::to_string(getMsgHash(*msg));
    if (std::find(seenmsgs_.begin(), seenmsgs_.end(), id) != seenmsgs_.end()) return;
    if (filter_->newMsg(msg.get())) {
      ctx_->queue.put(msg);
      seenmsgs_.push_back(id);
    } else {
      rt::out("Ignoring duplicate msg request : " + id);
    }
    ctx_->lowerHeartbeat();
  } catch (const util::MessagingError& e) {
    rt::out("MessagingException in qMsg");
    ExceptionDisplay::printException(e);
  }
}

std::u16string IMAP::msgHashText(const util::Message& header) {
  std::u16string joined;
  auto add = [&](const char* name) {
    std::optional<std::string> v = header.getHeaderJoined(name, ";");
    joined += v ? util::rfc2047::bytesToUnits(*v) : u"null";
  };
  add("Received");
  add("Message-ID");
  add("From");
  add("To");
  add("Cc");
  std::optional<std::u16string> subject = header.getDecodedSubjectUnits();
  joined += subject ? *subject : u"null";
  add("Date");
  add("Return-Path");
  return joined;
}

uint32_t IMAP::getMsgHash(ImapMessage& msg) {
  try {
    return util::Util::hashUnits(msgHashText(msg.headerOf(*ctx_->store)));
  } catch (const util::MessageRemovedError&) {
    return 0;
  } catch (const std::exception& e) {
    rt::out(std::string("Exception in IMAP.getMsgHash : ") + e.what());
    ExceptionDisplay::printException(e);
    return 1;
  }
}

void IMAP::trimSeen() {
  std::lock_guard<std::mutex> g(lock_);
  if (seenmsgs_.size() <= kSeenLimit) return;
  // Keep the 2nd, 4th, ... 1000th oldest and everything after the 1000th.
  std::deque<std::string> kept;
  for (size_t i = 0; i < seenmsgs_.size(); ++i)
    if (i >= kSeenLimit || i % 2 == 1) kept.push_back(std::move(seenmsgs_[i]));
  seenmsgs_.swap(kept);
}

std::vector<std::string> IMAP::seenIds() const {
  std::lock_guard<std::mutex> g(lock_);
  return {seenmsgs_.begin(), seenmsgs_.end()};
}

void IMAP::addSeenForTesting(const std::string& id) {
  std::lock_guard<std::mutex> g(lock_);
  seenmsgs_.push_back(id);
}

void IMAP::loop() {
  ctx_->lowerHeartbeat();
  ImapStore& store = *ctx_->store;
  // A frequency at or below 0 switches the service off; the supervisor
  // starts no client for it.
  if (frequency_ <= 0) return;
  int maxLoop = 60 * (60 / frequency_);
  try {
    for (;;) {
      int count = store.messageCount();
      dispatchEvents();
      if (count == -1) break;
      wait(frequency_);
      if (stopped) break;
      if (!store.isConnected()) {
        rt::out("IMAP : Pausing 5 seconds before exiting IMAP loop()");
        wait(5);
        stopped = true;
        interrupt();
        return;
      }
      ctx_->lowerHeartbeat();
      trimSeen();
      if (--maxLoop <= 0) {
        rt::out("IMAP.loop exiting on maxLoop count");
        break;
      }
    }
  } catch (const FolderClosedError&) {
    rt::out("IMAP Connection closed by server - Reconnecting to Message Store!");
  } catch (const std::exception& e) {
    ExceptionDisplay::printException(e);
    rt::out("IMAP thread : Exception");
  }
}

}  // namespace email::imap
