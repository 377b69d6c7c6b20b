#include "email/imap/IFilter.h"

#include <exception>
#include <string>

#include "email/ExceptionDisplay.h"
#include "email/rt/Log.h"
#include "email/util/SpamBoxCopies.h"
#include "email/util/Util.h"
#include "platform/Files.h"
#include "platform/Memory.h"

namespace email::imap {

namespace {

// messageId: the message's Message-ID without surrounding blanks, or "".
std::string messageId(const ImapMessage& msg) {
  if (!msg.header) return {};
  std::string id = msg.header->getFirstHeader("Message-ID").value_or("");
  size_t b = id.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return id.substr(b, id.find_last_not_of(" \t\r\n") + 1 - b);
}

// copyKey: the key of a message in the copies into SpamBox ("" without
// Message-ID): the INBOX original by account and UID, and its Message-ID.
std::string copyKey(const ImapStore& store, const ImapMessage& msg) {
  std::string id = messageId(msg);
  return id.empty() ? std::string() : "imap\n" + store.account() + "\n" + std::to_string(msg.info.uid) + "\n" + id;
}

}  // namespace

void ImapContext::setSink(StoreSink sink) {
  std::lock_guard<std::mutex> g(sinkMu_);
  sink_ = std::move(sink);
}

bool ImapContext::hasSink() const {
  std::lock_guard<std::mutex> g(sinkMu_);
  return bool(sink_);
}

void ImapContext::toStore(const util::Message& msg, bool isJunk) {
  StoreSink sink;
  {
    std::lock_guard<std::mutex> g(sinkMu_);
    sink = sink_;
  }
  if (sink) sink(msg, isJunk);
}

IFilter::IFilter(std::shared_ptr<ImapContext> ctx) : rt::ServiceThread("IMAP Filter"), ctx_(std::move(ctx)) {}

std::shared_ptr<IFilter> IFilter::create(std::shared_ptr<ImapContext> ctx) {
  auto f = std::make_shared<IFilter>(std::move(ctx));
  f->start();
  return f;
}

bool IFilter::wait(int n) { return rt::sleepSeconds(n); }

void IFilter::run() {
  while (!stopped) {
    ImapMessagePtr msg = ctx_->queue.waitGet(rt::Millis(1000));
    if (stopped) break;
    if (!msg) continue;
    filter(msg);
    // The memory of a large message goes back to the system once it is done.
    if (msg->info.size > int64_t(ImapStore::kReleaseAbove)) {
      ctx_->store->releaseBuffers();
      platform::releaseFreeMemory();
    }
  }
  // Messages still queued are dropped unfiltered: they stay unread in INBOX
  // and the next client's first pass finds them again.
  ctx_->queue.clear();
}

bool IFilter::newMsg(ImapMessage* msg) {
  std::lock_guard<std::mutex> g(lock_);
  if (ctx_->config->getBoolParam("IMAP.Rescan")) return true;
  if (!msg) return false;
  const util::Message& header = msg->headerOf(*ctx_->store);
  std::string name = "MsgStore/H" + std::to_string(util::Util::getMsgID(&header)) + ".eml";
  return !platform::fileExists(name);
}

bool IFilter::overSizeLimit(const MsgInfo& info, const ImapStore& store) {
  size_t limit = store.options().maxLiteral;
  if (info.size < 0 || uint64_t(info.size) <= limit) return false;
  rt::out("IMAP : message " + std::to_string(info.uid) + " of " + std::to_string(info.size) +
          " bytes is over the limit of " + std::to_string(limit) + " bytes: left in INBOX");
  return true;
}

void IFilter::filter(const ImapMessagePtr& msg) {
  if (stopped) return;
  ImapStore& store = *ctx_->store;
  try {
    // A message the connection cannot carry is left where it is.
    if (!msg || overSizeLimit(msg->info, store) || !newMsg(msg.get()) || store.expunged(msg->info.uid)) {
      ctx_->lowerHeartbeat();
      return;
    }
  } catch (const std::exception& e) {
    rt::out(std::string("Exception in IMAP.IFilter.filter: ") + e.what());
    ctx_->lowerHeartbeat();
    return;
  }
  while (!store.inboxOpen()) {
    if (stopped || !wait(2) || stopped) return;
  }

  // The whole text is read once (BODY.PEEK: \Seen stays as it is); the
  // classifier and the stored copy both work on it.
  util::Message copy;
  try {
    copy = util::Message::parse(store.fullText(msg->info.uid));
  } catch (const util::MessagingError& e) {
    rt::out(std::string("MessagingException in IMAP.IFilter.filter: ") + e.what());
    ctx_->lowerHeartbeat();
    return;
  } catch (const std::exception& e) {
    rt::out(std::string("Exception in IMAP.IFilter.filter: ") + e.what());
    ctx_->lowerHeartbeat();
    return;
  }

  bool junk = true;
  MsgClassifier& classifier = *ctx_->classifier;
  try {
    junk = classifier.classifyEmail(copy);
  } catch (const util::MissingValueError&) {
    rt::out("IMAP: Deleting mal-formed message");
    junk = true;
  } catch (const std::exception& e) {
    rt::out(std::string("#2 ") + e.what());
    rt::out("Deleting mal-formed message");
    junk = true;
  }
  double spam = classifier.getSpamProbability();
  double good = classifier.getNoSpamProbability();
  try {
    marks_.mark(copy, spam, good);
  } catch (const std::exception& e) {
    rt::out(std::string("Exception in IMAP.IFilter.filter: ") + e.what());
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    try {
      ctx_->toStore(copy, junk);
    } catch (const std::exception& e) {
      rt::out(std::string("Exception in IMAP.IFilter.filter: ") + e.what());
    }
  }

  // \Seen stays as it is: the fetch never set it, and the user may have
  // read the message meanwhile.
  try {
    if (junk) {
      if (!moveToSpamBox(*msg)) {
        wait(1);
        if (stopped || !moveToSpamBox(*msg)) {
          rt::out("IMAP move to SpamBox FAILED");
          ctx_->lowerHeartbeat();
          return;
        }
      }
      // Only this message leaves INBOX: UID MOVE took it already; else
      // UID EXPUNGE of this message (EXPUNGE only on a server with neither).
      if (!store.hasCapability("MOVE")) {
        store.expungeOne(msg->info.uid);
        util::SpamBoxCopies::shared().forget(copyKey(store, *msg));
      }
    }
  } catch (const std::exception& e) {
    rt::out(std::string("Exception in IMAP.IFilter.filter: ") + e.what());
  }
  ctx_->lowerHeartbeat();
}

bool IFilter::moveToSpamBox(const ImapMessage& msg) {
  ImapStore& store = *ctx_->store;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (stopped) return false;
    if (!store.isConnected()) {
      rt::out("IMAP : Filter ERROR - STORE is not connected");
    } else {
      try {
        if (!store.folderExists(kSpamBox)) store.createFolder(kSpamBox);
        if (store.hasCapability("MOVE")) {
          store.move(msg.info.uid, kSpamBox);
        } else {
          // A copy made before (its original not yet gone from INBOX, also
          // by an engine since killed) is not made again; one whose answer
          // never came is looked for first. \Deleted only once the copy is
          // known to be there.
          std::string key = copyKey(store, msg);
          util::SpamBoxCopies::shared().copyOnce(
              key, [&] { return store.folderHolds(kSpamBox, messageId(msg)); },
              [&] {
                try {
                  store.copy(msg.info.uid, kSpamBox);
                } catch (const CommandError&) {
                  util::SpamBoxCopies::shared().forget(key);  // refused: nothing was copied
                  throw;
                }
              });
          store.setFlag(msg.info.uid, "\\Deleted", true);
        }
        return true;
      } catch (const std::exception& e) {
        rt::out("IMAP : ERROR moving msg to SpamBox");
        ExceptionDisplay::printException(e);
      }
    }
    wait(1);
  }
  return false;
}

}  // namespace email::imap
