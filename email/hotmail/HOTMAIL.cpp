/*
 * Builds the client thread, connects each poll and hands unseen INBOX messages to the filter
 * thread. `create` constructs the object under a `shared_ptr` and then starts H_Filter, which gets
 * a shared pointer back to the client, the shared queue `q_` and the classifier. `run` waits for a
 * message store, then polls: `waitForPoll`, then `preLoop`, which calls `connect` and puts each
 * new message on `q_`. Each queue entry carries the INBOX and SpamBox of the poll that listed it,
 * so a later `connect` that resets `conn_` leaves queued work on its own connection. `pending_`
 * keeps a message from being queued twice until the filter calls `donePending`.
 */
#include "email/hotmail/HOTMAIL.h"

#include <charconv>

#include "cindral/CindralErrors.h"
#include "cindral/HttpClient.h"
#include "email/ExceptionDisplay.h"
#include "email/filter/SpamFilter.h"
#include "email/hotmail/H_Filter.h"
#include "email/msgmgr/qv/MsgStore.h"
#include "email/rt/Log.h"
#include "email/rt/Process.h"

namespace email::hotmail {

namespace {

// The engine's classifier behind the client's Classifier.
class SpamFilterClassifier final : public Classifier {
 public:
  // Adapts SpamFilter to the Classifier interface; the model and config are moved into the owned
  // filter.
  SpamFilterClassifier(std::shared_ptr<const filter::BooleanArrays> model, std::shared_ptr<QVConfig> config, bool debug)
      : sf_(std::move(model), std::move(config)) {
    sf_.debug = debug;
  }
  bool classifyEmail(const util::Message& message) override { return sf_.classifyEmail(message, std::nullopt); }
  double getSpamProbability() const override { return sf_.getSpamProbability(); }
  double getNoSpamProbability() const override { return sf_.getNoSpamProbability(); }

 private:
  filter::SpamFilter sf_;
};

// errorText: a failure's message with the messages of its causes.
std::string errorText(const std::exception& e) {
  // A messaging failure gives its own message joined with those of its causes; any other failure
  // gives `what()`, or "null" when that is empty.
  if (auto* m = dynamic_cast<const cindral::MessagingException*>(&e)) return m->fullMessage();
  std::string w = e.what();
  return w.empty() ? "null" : w;
}

}  // namespace

// Private: `create` must make the object so that `shared_from_this` works when the filter thread
// starts.
HOTMAIL::HOTMAIL(bool debugFlag, std::shared_ptr<QVConfig> config, std::shared_ptr<Classifier> classifier)
    : rt::ServiceThread(kThreadName),
      debug(debugFlag),
      endProcess([](int status) { rt::endProcess(status); }),
      config_(std::move(config)),
      sf_(std::move(classifier)),
      q_(std::make_shared<H_MsgQueue>()) {
  // Every request of the store notices its thread's interrupt (the stop of
  // either Hotmail thread), as every other wait does.
  cindral::HttpClient::setAbortCheck([] { return rt::current().pending(); });
  // Both the abort check and the debug flag are process-wide settings of the HTTP library, so each
  // new client sets them again.
  cindral::Cindral::setDebug(debugFlag);
}

HOTMAIL::~HOTMAIL() = default;

// The classifier is built before the client so that the filter thread gets it at start-up.
std::shared_ptr<HOTMAIL> HOTMAIL::create(bool debug, std::shared_ptr<const filter::BooleanArrays> model,
                                         std::shared_ptr<QVConfig> config) {
  auto sf = std::make_shared<SpamFilterClassifier>(std::move(model), config, debug);
  return create(debug, std::move(config), std::move(sf));
}

std::shared_ptr<HOTMAIL> HOTMAIL::create(bool debug, std::shared_ptr<QVConfig> config,
                                         std::shared_ptr<Classifier> classifier) {
  // `new` is used because the constructor is private, which rules out `make_shared`.
  std::shared_ptr<HOTMAIL> h(new HOTMAIL(debug, std::move(config), std::move(classifier)));
  // Starting the filter needs `shared_from_this`, so it cannot happen inside the constructor; it
  // happens here, once the shared pointer owns the object.
  h->startFilter();
  return h;
}

void HOTMAIL::startFilter() {
  std::lock_guard<std::mutex> lk(fltrMutex_);
  // The filter holds a strong pointer to the client, the queue the polls fill, and the classifier.
  fltr_ = std::make_shared<H_Filter>(std::static_pointer_cast<HOTMAIL>(shared_from_this()), q_, sf_);
  fltr_->start();
}

std::shared_ptr<H_Filter> HOTMAIL::filterThread() {
  std::lock_guard<std::mutex> lk(fltrMutex_);
  return fltr_;
}

void HOTMAIL::setMsgStore(std::shared_ptr<msgmgr::qv::MsgStore> store) {
  std::lock_guard<std::mutex> lk(fltrMutex_);
  msgStore_ = std::move(store);
}

std::shared_ptr<msgmgr::qv::MsgStore> HOTMAIL::msgStore() {
  std::lock_guard<std::mutex> lk(fltrMutex_);
  return msgStore_;
}

bool HOTMAIL::markPending(const std::string& uri) {
  std::lock_guard<std::mutex> lk(pendingMutex_);
  // `insert(...).second` is false for a URI already held, so a second caller for the same message
  // gets false and skips it.
  return pending_.insert(uri).second;
}

void HOTMAIL::donePending(const std::string& uri) {
  std::lock_guard<std::mutex> lk(pendingMutex_);
  pending_.erase(uri);
}

size_t HOTMAIL::pendingCount() {
  std::lock_guard<std::mutex> lk(pendingMutex_);
  return pending_.size();
}

void HOTMAIL::setLoginBackoff(std::shared_ptr<LoginBackoff> login) {
  // A null backoff is ignored, so `login_` always holds a usable object for `connect` and
  // `waitForPoll`.
  if (login) login_.store(std::move(login));
}

std::string HOTMAIL::account() const {
  // These three settings make up the account key: a change in any of them ends a hold on the next
  // try.
  return LoginBackoff::accountOf(*config_, {"HOTMAIL.EmailAddr", "HOTMAIL.PassWord", "HOTMAIL.Gateway"});
}

HOTMAIL::Connection HOTMAIL::current() {
  // The lock is held only while the struct is copied, so callers make their requests without it.
  std::lock_guard<std::recursive_mutex> lk(lock_);
  return conn_;
}

bool HOTMAIL::wait(int n) { return rt::sleepSeconds(n); }

bool HOTMAIL::connect() {
  std::lock_guard<std::recursive_mutex> lk(lock_);
  std::string user = config_->getStringParam("HOTMAIL.EmailAddr");
  std::string password = config_->getRawParam("HOTMAIL.PassWord");
  int f = config_->getIntParam("HOTMAIL.Frequency");
  // `freq` is reread on every connect, so a changed setting applies at the next poll; for example,
  // -1 becomes 0 and `run` then ends.
  freq = f > 0 ? f : 0;  // at or below 0 the service is off
  connected = false;
  if (freq == 0) return false;

  // The gateway's two keys are read quietly: without a gateway a poll is one line.
  auto tokens = config_->tokens();
  // Without tokens or a gateway, a poll prints one line and makes no request; `freq` has already
  // been updated above.
  std::optional<std::string> gateway = tokens ? tokens->getStringParam("HOTMAIL.Gateway") : std::nullopt;
  if (!gateway || gateway->empty()) {
    rt::out("HOTMAIL: no gateway configured (HOTMAIL.Gateway in Quelvane.cfg): nothing to poll");
    return false;
  }
  std::optional<std::string> schema = tokens->getStringParam("HOTMAIL.Schema");
  cindral::Cindral::configure(*gateway, schema.value_or(""));
  // HOTMAIL.RequestTimeout: seconds one request may take in all (the store's default without it).
  std::optional<std::string> requestTimeout = tokens->getStringParam("HOTMAIL.RequestTimeout");
  // After a refused login the gateway waits for the next try (or a changed account).
  const std::string tried = account();
  std::shared_ptr<LoginBackoff> login = login_.load();
  // While this account is held after a refusal, `connect` returns false without any request.
  if (login->holds(tried)) return false;

  // The previous session, store and INBOX go; messages still queued keep
  // the store they were listed through.
  conn_.session.reset();
  // The INBOX pointer is dropped too, but `spambox` is kept until a new one replaces it.
  conn_.store.reset();
  conn_.inbox.reset();
  try {
    conn_.session = cindral::Session::getInstance();
    if (requestTimeout) {
      long seconds = 0;
      // The timeout counts only when the whole string parses as a positive integer; for example,
      // "2" becomes the property "2000" (milliseconds). Any other value leaves the store's
      // default.
      auto r = std::from_chars(requestTimeout->data(), requestTimeout->data() + requestTimeout->size(), seconds);
      if (r.ec == std::errc() && r.ptr == requestTimeout->data() + requestTimeout->size() && seconds > 0)
        conn_.session->setProperty(cindral::Cindral::PROP_REQUESTTIMEOUT, std::to_string(seconds * 1000));
    }
    conn_.store = cindral::CindralStore::create(conn_.session, std::nullopt);
    try {
      conn_.store->connect(user, password);
    } catch (const cindral::AuthenticationFailedException& e) {
      // Asked again at the usual pace, the gateway would refuse for ever
      // (and may lock the account): each refusal doubles the wait.
      LoginBackoff::Refusal r = login->refused(tried, int64_t(freq.load()) * 1000);
      // The refusal's base wait is the poll interval in milliseconds, computed in 64 bits;
      // `nextTry` words the next due time and names the setting whose change ends the hold.
      rt::out("HOTMAIL: login refused (" + errorText(e) + "); " + LoginBackoff::nextTry(r, "HOTMAIL.PassWord"));
      conn_.session.reset();
      conn_.store.reset();
      return false;
    } catch (const std::exception& e) {
      // TLS failures are held back like refusals; other connect failures return at once with no 10
      // s pause and no hold.
      if (cindral::causedByTls(e)) {
        // A certificate refused now is refused at the next poll too: the
        // next try waits as after a refused login.
        LoginBackoff::Refusal r = login->refused(tried, int64_t(freq.load()) * 1000);
        rt::out("HOTMAIL: TLS with the gateway failed (" + errorText(e) + "); " +
                LoginBackoff::nextTry(r, "HOTMAIL.Gateway"));
      } else {
        rt::out("HOTMAIL: Connect failure\r\n\t" + errorText(e));
      }
      conn_.session.reset();
      conn_.store.reset();
      return false;
    }
    // Only a successful login reaches here.
    login->succeeded();
    auto inbox = conn_.store->getFolder("INBOX");
    if (!inbox->exists()) {
      rt::out("Invalid INBOX");
      // Tests replace `endProcess`, so execution can continue: the store and session are then
      // dropped and false is returned.
      endProcess(1);
      conn_.store.reset();
      conn_.session.reset();
      return false;
    }
    // The box is opened before it is published in `conn_`, so `current()` never hands out an
    // unopened INBOX from this connect.
    inbox->open(cindral::CindralFolder::READ_WRITE);
    conn_.inbox = inbox;
    auto spambox = conn_.store->getFolder("SpamBox");
    conn_.spambox = spambox;
    // A missing SpamBox is created once; later connects find it and make no MKCOL request.
    if (!spambox->exists()) spambox->create(cindral::CindralFolder::HOLDS_MESSAGES);
    connected = true;
    return true;
  } catch (const cindral::MessagingException& e) {
    // Failures after login, such as opening or creating folders, end here and pause 10 s before
    // returning.
    rt::out("Connection to HOTMAIL failed [ME]: " + e.fullMessage() + ". Pausing 10 seconds before retry.");
  } catch (const std::exception& e) {
    ExceptionDisplay::printException(e);
    rt::out("Pausing 10 seconds before retry [E].");
  }
  // The pause sleeps on the thread's interrupt, so a stop cuts it short.
  wait(10);
  conn_.session.reset();
  conn_.store.reset();
  conn_.inbox.reset();
  // `connected` is still false on every path that reaches here.
  return connected;
}

void HOTMAIL::reOpenInbox() {
  auto inbox = current().inbox;
  // A missing or already open INBOX needs nothing; the snapshot keeps the client's lock free
  // during the request.
  if (!inbox || inbox->isOpen()) return;
  try {
    inbox->open(cindral::CindralFolder::READ_WRITE);
    rt::out("Inbox reopened");
  } catch (const cindral::MessagingException&) {
    rt::out("reOpenInbox FAILED");
  }
}

void HOTMAIL::preLoop() {
  cindral::MessageList messages;
  Connection c;
  try {
    // Every poll starts with a fresh session and store; no connection carries over from the last
    // poll.
    if (!connect()) return;
    c = current();
    auto inbox = c.inbox;
    // When the unread count is zero, no listing request is made.
    if (inbox->getUnreadMessageCount() == 0) return;
    messages = inbox->getMessages();
    if (messages.empty()) return;
  } catch (const std::exception& e) {
    // The failure's kind without its namespace, then its message.
    std::string d = ExceptionDisplay::describe(e);
    // `describe` yields "kind: message"; only the part of the kind after its last "::" is kept.
    // For example, "ns::X: boom" becomes "X: boom".
    auto colon = d.find(": ");
    std::string kind = d.substr(0, colon);
    auto cut = kind.rfind("::");
    if (cut != std::string::npos) d.erase(0, cut + 2);
    rt::out("HOTMAIL: preLoop Exception : " + d);
    // A failed count or listing ends the client thread.
    stopThread();
    connected = false;
    return;
  }
  // The whole listing is handed to H_Filter before any message is queued.
  H_Filter::keepCopiedOnly(messages);
  for (size_t i = 0; i < messages.size(); ++i) {
    try {
      if (messages[i]->isSet(cindral::CindralMessage::SEEN)) continue;
      // One already queued, or in the filter's hands, is not queued twice.
      if (!markPending(messages[i]->uri())) continue;
      // The entry carries this poll's INBOX and SpamBox, so the filter uses the folders this
      // message was listed through.
      q_->put(H_Queued{messages[i], c.inbox, c.spambox});
    } catch (const cindral::FolderClosedException&) {
      rt::out("FolderClosedException caught in HOTMAIL.preLooop");
      reOpenInbox();
      // The same index is retried after the reopen; at 0 the unsigned wrap and the loop's `++i`
      // bring it back to 0.
      --i;
    } catch (const cindral::MessagingException& e) {
      ExceptionDisplay::printException(e);
      rt::out("MessagingException caught in HOTMAIL.preLoop");
      return;
    }
  }
}

bool HOTMAIL::waitForPoll() {
  std::shared_ptr<LoginBackoff> login = login_.load();
  // When no refusal holds the current account, the wait is a plain `freq` seconds.
  if (!login->holds(account())) return wait(freq);
  // Under a hold, the backoff rechecks the account (so a changed setting ends the wait) and stops
  // waiting once the client is stopped.
  return login->waitTurn([this] { return account(); }, [this] { return !stopped.load(); });
}

void HOTMAIL::run() {
  // No poll runs until `setMsgStore` is called; the check repeats every second until then or until
  // the client stops.
  while (!msgStore()) {
    if (stopped) break;
    wait(1);
  }
  if (!stopped) {
    rt::out("HOTMAIL client online");
    preLoop();
    int polls = 0;
    for (;;) {
      // The result is ignored; `stopped` is checked right after instead.
      waitForPoll();
      if (stopped) break;
      preLoop();
      // A poll that read a frequency of 0 or below ends the loop.
      if (freq == 0) break;
      ++polls;
      // Integer division: with `freq` 60 the limit is 30, so the 31st loop poll stops the client,
      // 32 polls in all. With `freq` above 60 the limit is 0, so the first loop poll ends it.
      int pollLimit = 30 * (60 / freq);
      if (polls > pollLimit) {
        stopped = true;
        interrupt();
      }
    }
  }
  // The filter thread is stopped before the queue's connection is dropped; the 2 s pause gives it
  // time to end.
  if (auto f = filterThread()) f->stopThread();
  wait(2);
  {
    std::lock_guard<std::mutex> lk(fltrMutex_);
    fltr_.reset();
  }
  {
    std::lock_guard<std::recursive_mutex> lk(lock_);
    // Clearing `conn_` releases the last session, store and folders the client holds.
    conn_ = Connection{};
  }
  rt::out("HOTMAIL client offline");
  rt::out("HOTMAIL Thread terminated.");
}

}  // namespace email::hotmail
