#include "email/hotmail/H_Filter.h"

#include <algorithm>
#include <set>

#include "cindral/CindralErrors.h"
#include "email/ExceptionDisplay.h"
#include "email/msgmgr/qv/MsgStore.h"
#include "email/rt/Log.h"
#include "email/util/SpamBoxCopies.h"
#include "email/util/Util.h"
#include "platform/Files.h"
#include "platform/Memory.h"

namespace email::hotmail {

using cindral::CindralMessage;

H_Filter::H_Filter(std::weak_ptr<HOTMAIL> owner, std::shared_ptr<H_MsgQueue> q, std::shared_ptr<Classifier> sf)
    : rt::ServiceThread("HOTMAIL Filter"), owner_(std::move(owner)), q_(std::move(q)), sf_(std::move(sf)) {}

void H_Filter::run() {
  while (!stopped) {
    if (!q_->waitNotEmpty(rt::Millis(1000))) continue;
    filter(q_->get());
  }
  while (auto m = q_->get()) filter(m);
}

namespace {

// copyKey: the key of an INBOX message in the copies into SpamBox.
std::string copyKey(const std::string& uri) { return H_Filter::kCopyKeyPrefix + uri; }

// spamBoxHolds: SpamBox lists a message of the same name (the copy keeps
// the original's) and size: a copy whose answer never came was made.
bool spamBoxHolds(cindral::CindralStore& store, const CindralMessage& message) {
  auto spambox = store.getFolder("SpamBox");
  if (!spambox->exists()) return false;
  spambox->open(cindral::CindralFolder::READ_ONLY);
  bool found = false;
  try {
    for (const auto& m : spambox->getMessages())
      if (m->id() == message.id() && (m->getSize() < 0 || message.getSize() < 0 || m->getSize() == message.getSize()))
        found = true;
  } catch (...) {
    spambox->close(false);
    throw;
  }
  spambox->close(false);
  return found;
}

std::shared_ptr<cindral::CindralFolder> inboxOf(const H_MsgQueue::Msg& entry, HOTMAIL& owner) {
  return entry.inbox ? entry.inbox : owner.current().inbox;
}

}  // namespace

bool H_Filter::wasCopied(const std::string& uri) {
  return util::SpamBoxCopies::shared().get(copyKey(uri)) == util::SpamBoxCopies::State::Copied;
}

void H_Filter::keepCopiedOnly(const cindral::MessageList& listed) {
  std::set<std::string> now;
  for (auto& m : listed) now.insert(copyKey(m->uri()));
  util::SpamBoxCopies::shared().keepOnly(kCopyKeyPrefix, now);
}

bool H_Filter::newMsg(const H_MsgQueue::Msg& entry) {
  if (!entry) return false;
  auto owner = owner_.lock();
  auto store = owner ? owner->msgStore() : nullptr;
  std::string folder = store ? store->folder() : msgmgr::qv::MsgStore::kFolder;
  int64_t hash = util::Util::getMsgID(&entry.message->source());
  return !platform::fileExists(folder + "/H" + std::to_string(hash) + ".eml");
}

bool H_Filter::filter(const H_MsgQueue::Msg& entry) {
  auto owner = owner_.lock();
  size_t taken = 0;  // the size of the source the filter took over
  // Whatever comes of it, a later poll may queue the message again once
  // this is over; the memory of a large message goes back to the system.
  struct Done {
    HOTMAIL* owner;
    const H_MsgQueue::Msg& entry;
    const size_t& taken;
    ~Done() {
      if (owner && entry) owner->donePending(entry.message->uri());
      if (taken > kReleaseAbove) platform::releaseFreeMemory();
    }
  } done{owner.get(), entry, taken};
  if (stopped) return false;
  if (!owner || !entry) return true;
  const auto& message = entry.message;
  if (message->isExpunged()) return true;
  // Already in SpamBox: only the INBOX message is left to go.
  if (wasCopied(message->uri())) return retryExpunge(entry);
  // The source first: a message that cannot be read now stays unread in
  // INBOX and comes again with the next poll.
  try {
    message->source();
  } catch (const cindral::MessagingException& e) {
    rt::out("HOTMAIL: " + e.fullMessage() + " - left for the next poll");
    return false;
  }
  if (!newMsg(entry) || message->isExpunged()) return true;

  for (;;) {
    auto inbox = owner->current().inbox;
    if (inbox && inbox->isOpen()) break;
    if (stopped || !wait(2) || stopped) return false;
    owner->connect();
  }
  auto inbox = inboxOf(entry, *owner);

  bool junk = true;
  try {
    junk = sf_->classifyEmail(message->source());
  } catch (const util::MissingValueError&) {
    rt::out("Deleting mal-formed message");
    try {
      inbox->setFlags({message}, CindralMessage::SEEN, false);
    } catch (const cindral::MessagingException& e) {
      rt::out(std::string("#1 ") + e.what());
    }
  } catch (const std::exception& e) {
    rt::out(std::string("#2 ") + e.what());
    rt::out("Deleting mal-formed message");
    try {
      inbox->setFlags({message}, CindralMessage::SEEN, false);
    } catch (const cindral::MessagingException& e2) {
      rt::out(std::string("#3 ") + e2.what());
    }
  }
  double j = sf_->getSpamProbability(), g = sf_->getNoSpamProbability();
  std::optional<util::Message> copy;
  try {
    // The message's own source becomes the stored copy, moved rather than
    // copied: the filter needs it no longer.
    copy = message->takeSource();
    taken = copy->body().size();
    marks_.mark(*copy, j, g);
  } catch (const std::exception& e) {
    ExceptionDisplay::printException(e);
  }
  if (auto store = owner->msgStore(); store && copy) store->write(&*copy, junk);

  try {
    inbox->setFlags({message}, CindralMessage::SEEN, false);
    if (junk) {
      bool moved = moveToSpamBox(entry);
      if (!moved && !stopped) {
        wait(1);
        moved = moveToSpamBox(entry);
      }
      if (!moved) {
        // Nothing is deleted: the message stays in INBOX, unread as it
        // was, and is filtered again at the next poll.
        rt::out("HOTMAIL move to SpamBox FAILED");
        rt::out("\tMessage left in INBOX.");
        return false;
      }
      return expungeOne(entry);
    }
    return true;
  } catch (const std::exception& e) {
    ExceptionDisplay::printException(e);
    return false;
  }
}

bool H_Filter::expungeOne(const H_MsgQueue::Msg& entry) {
  auto owner = owner_.lock();
  if (!owner) return false;
  // Through the list the message was flagged on: the folder of its own poll.
  auto inbox = inboxOf(entry, *owner);
  if (inbox) inbox->expunge();
  if (entry.message->isExpunged()) {
    util::SpamBoxCopies::shared().forget(copyKey(entry.message->uri()));
    return true;
  }
  rt::out("HOTMAIL: " + entry.message->id() +
          " is in SpamBox but its move out of INBOX failed: the move is tried again at the next poll");
  return false;
}

bool H_Filter::retryExpunge(const H_MsgQueue::Msg& entry) {
  try {
    auto owner = owner_.lock();
    auto inbox = owner ? inboxOf(entry, *owner) : nullptr;
    if (!inbox) return false;
    inbox->setFlags({entry.message}, CindralMessage::DELETED, true);
    return expungeOne(entry);
  } catch (const std::exception& e) {
    ExceptionDisplay::printException(e);
    return false;
  }
}

bool H_Filter::moveToSpamBox(const H_MsgQueue::Msg& entry) {
  auto owner = owner_.lock();
  if (!owner || !entry) return false;
  const auto& message = entry.message;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto store = entry.inbox ? entry.inbox->getStore() : owner->current().store;
    if (!store || !store->isConnected()) {
      rt::out("HotMail : Filter ERROR - STORE is not connected");
    } else {
      try {
        auto spambox = entry.spambox ? entry.spambox : store->getFolder("SpamBox");
        if (!spambox->exists()) spambox->create(cindral::CindralFolder::HOLDS_MESSAGES);
        auto inbox = inboxOf(entry, *owner);
        if (!inbox) throw cindral::MessagingException("no INBOX");
        // Copied at most once, also across a kill; a copy whose answer
        // never came is looked for in SpamBox before it is asked again.
        util::SpamBoxCopies::shared().copyOnce(
            copyKey(message->uri()), [&] { return spamBoxHolds(*store, *message); },
            [&] { inbox->copyMessages({message}, *spambox); });
        inbox->setFlags({message}, CindralMessage::DELETED, true);
        return true;
      } catch (const cindral::MessagingException& e) {
        rt::out("HotMail : ERROR moving msg to SpamBox");
        rt::out(e.fullMessage());
        ExceptionDisplay::printException(e);
      } catch (const std::exception& e) {
        rt::out("HotMail : ERROR moving msg to SpamBox");
        rt::out(e.what());
        ExceptionDisplay::printException(e);
      }
    }
    if (stopped || !wait(1)) return false;
  }
  return false;
}

}  // namespace email::hotmail
