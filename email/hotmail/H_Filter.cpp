#include "email/hotmail/H_Filter.h"

#include "cindral/CindralErrors.h"
#include "email/ExceptionDisplay.h"
#include "email/msgmgr/qv/MsgStore.h"
#include "email/rt/Log.h"
#include "email/util/Util.h"
#include "platform/Files.h"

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

bool H_Filter::newMsg(const H_MsgQueue::Msg& message) {
  if (!message) return false;
  auto owner = owner_.lock();
  auto store = owner ? owner->msgStore() : nullptr;
  std::string folder = store ? store->folder() : msgmgr::qv::MsgStore::kFolder;
  int64_t hash = util::Util::getMsgID(&message->source());
  return !platform::fileExists(folder + "/H" + std::to_string(hash) + ".eml");
}

bool H_Filter::filter(const H_MsgQueue::Msg& message) {
  if (stopped) return false;
  auto owner = owner_.lock();
  if (!owner || !message) return true;
  // The source first: a message that cannot be read now stays unread in
  // INBOX and comes again with the next poll.
  try {
    message->source();
  } catch (const cindral::MessagingException& e) {
    rt::out("HOTMAIL: " + e.fullMessage() + " - left for the next poll");
    return false;
  }
  if (!newMsg(message) || message->isExpunged()) return true;

  for (;;) {
    auto inbox = owner->current().inbox;
    if (inbox && inbox->isOpen()) break;
    if (stopped || !wait(2) || stopped) return false;
    owner->connect();
  }
  auto inbox = owner->current().inbox;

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
    copy = message->source();
    marks_.mark(*copy, j, g);
  } catch (const std::exception& e) {
    ExceptionDisplay::printException(e);
  }
  if (auto store = owner->msgStore(); store && copy) store->write(&*copy, junk);

  try {
    inbox->setFlags({message}, CindralMessage::SEEN, false);
    if (junk) {
      bool moved = moveToSpamBox(message);
      if (!moved && !stopped) {
        wait(1);
        moved = moveToSpamBox(message);
      }
      if (!moved) {
        // Nothing is deleted: the message stays in INBOX, unread as it
        // was, and is filtered again at the next poll.
        rt::out("HOTMAIL move to SpamBox FAILED");
        rt::out("\tMessage left in INBOX.");
        return false;
      }
      if (auto current = owner->current().inbox) current->expunge();
    }
    return true;
  } catch (const std::exception& e) {
    ExceptionDisplay::printException(e);
    return false;
  }
}

bool H_Filter::moveToSpamBox(const H_MsgQueue::Msg& message) {
  auto owner = owner_.lock();
  if (!owner) return false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto c = owner->current();
    if (!c.store || !c.store->isConnected()) {
      rt::out("HotMail : Filter ERROR - STORE is not connected");
    } else {
      try {
        auto spambox = c.spambox ? c.spambox : c.store->getFolder("SpamBox");
        if (!spambox->exists()) spambox->create(cindral::CindralFolder::HOLDS_MESSAGES);
        if (!c.inbox) throw cindral::MessagingException("no INBOX");
        c.inbox->copyMessages({message}, *spambox);
        c.inbox->setFlags({message}, CindralMessage::DELETED, true);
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
