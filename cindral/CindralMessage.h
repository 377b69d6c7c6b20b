// CindralMessage.h - one message of a Hotmail folder.
//
// Made from one entry of the folder's message listing, it knows the URI,
// file name, size, subject, sender and read state from there; its source is
// fetched by one GET the first time a header or the content is asked for,
// and kept until takeSource hands it out. Only the read state is ever
// written back (PROPPATCH, and only when it changes); saveChanges always
// fails.
//
//   auto m = CindralMessage::createInstance(folder, store, 1, entry);   // entry read with listingProps()
//   m->getSubject();                    // no request
//   const email::util::Message& src = m->source();   // one GET, the first time
//   email::util::Message mine = m->takeSource();    // no copy; a later source() fetches again
//   m->setFlags(CindralMessage::SEEN, true);         // PROPPATCH when it was unread
#ifndef CINDRAL_CINDRALMESSAGE_H
#define CINDRAL_CINDRALMESSAGE_H

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cindral/Xml.h"
#include "email/util/Message.h"

namespace cindral {

class CindralFolder;
class CindralStore;

struct Address {
  std::string address;
  std::string personal;
};

class CindralMessage {
 public:
  enum Flag : unsigned { ANSWERED = 1, DELETED = 2, DRAFT = 4, FLAGGED = 8, RECENT = 16, SEEN = 32 };

  // listingProps: the properties a message listing is read for (the
  // entries handed to createInstance).
  static std::vector<PropName> listingProps();
  // createInstance reads one listing entry (its values are taken over); the
  // message holds its store.
  static std::shared_ptr<CindralMessage> createInstance(const std::shared_ptr<CindralFolder>& folder,
                                                        std::shared_ptr<CindralStore> store, int number,
                                                        DavEntry& entry);

  int getMessageNumber() const { return number_.load(); }
  void setMessageNumber(int n) { number_ = n; }
  bool isExpunged() const { return expunged_.load(); }
  void setExpunged(bool e) { expunged_ = e; }
  std::shared_ptr<CindralFolder> getFolder() const { return folder_.lock(); }
  std::shared_ptr<CindralStore> getStore() const { return store_; }

  // From the listing, without a request.
  const std::string& uri() const { return m_uri; }
  const std::string& id() const { return m_strID; }
  int getSize() const { return m_nLength; }
  // getSubject: the listing's subject ("" when it had none).
  std::string getSubject();
  // getFrom: the listing's address until the source is loaded, then From
  // (Sender when there is no From).
  std::optional<Address> getFrom();
  // getMessageID: the file name from the listing.
  std::string getMessageID() const { return m_strID; }

  // Loading the source: MessagingException "Exception while reading message " + id.
  const email::util::Message& source();
  // takeSource: the source, loaded when it is not, handed over without a
  // copy; the message holds it no longer (a large one's memory goes with
  // its last user).
  email::util::Message takeSource();
  std::vector<std::string> getHeader(const std::string& name);
  // isLoaded: the source is held.
  bool isLoaded();

  unsigned getFlags();
  bool isSet(Flag f) { return (getFlags() & f) != 0; }
  // setFlags changes the local flags; a changed read state goes to the server.
  void setFlags(unsigned flags, bool value);
  // serverRead: the read state last known on the server.
  bool serverRead();
  void saveChanges();

 private:
  CindralMessage() = default;
  void _readMessage();
  void _setReadFlag(bool read);

  std::weak_ptr<CindralFolder> folder_;
  std::shared_ptr<CindralStore> store_;
  std::atomic<int> number_{0};
  std::atomic<bool> expunged_{false};

  std::string m_uri;
  std::string m_strID;
  int m_nLength = -1;
  std::optional<std::string> m_strSubject;
  std::optional<Address> from_;

  std::recursive_mutex m_lock;
  unsigned flags_ = 0;
  bool m_bRead = true;
  std::unique_ptr<email::util::Message> source_;  // null until loaded
};

}  // namespace cindral

#endif  // CINDRAL_CINDRALMESSAGE_H
