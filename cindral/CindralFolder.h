// CindralFolder.h - a folder of a Hotmail store, as its users see it: a thin
// object bound by name to the store's record of the server folder, with an
// open state and a mode. Several folder objects may share one record.
//
//   auto inbox = store->getFolder("INBOX");
//   if (!inbox->exists()) ...
//   inbox->open(CindralFolder::READ_WRITE);
//   for (auto& m : inbox->getMessages()) if (!m->isSet(CindralMessage::SEEN)) ...
//   inbox->copyMessages({m}, *spambox);
#ifndef CINDRAL_CINDRALFOLDER_H
#define CINDRAL_CINDRALFOLDER_H

#include <memory>
#include <mutex>
#include <string>

#include "cindral/FolderProxy.h"

namespace cindral {

class CindralStore;

class CindralFolder : public std::enable_shared_from_this<CindralFolder> {
 public:
  static constexpr int HOLDS_MESSAGES = 1;
  static constexpr int READ_ONLY = 1;
  static constexpr int READ_WRITE = 2;

  CindralFolder(std::shared_ptr<CindralStore> store, std::string name, std::shared_ptr<FolderProxy> record);
  // A folder object that goes while open is closed without expunge.
  ~CindralFolder();
  CindralFolder(const CindralFolder&) = delete;
  CindralFolder& operator=(const CindralFolder&) = delete;

  const std::string& getName() const { return m_strName; }
  std::shared_ptr<CindralStore> getStore() const { return m_store; }
  bool exists();
  // create: true; the folder may stay unbound when the server made none.
  bool create(int type);
  void open(int mode);
  void close(bool expunge);
  bool isOpen();
  int getMode();

  int getMessageCount();
  int getUnreadMessageCount();
  std::shared_ptr<CindralMessage> getMessage(int number);
  MessageList getMessages();
  MessageList expunge();
  void appendMessages(const MessageList& messages);
  // copyMessages: this folder must be open; the target's appendMessages does the copy.
  void copyMessages(const MessageList& messages, CindralFolder& target);
  // setFlags sets or clears flags on each message.
  void setFlags(const MessageList& messages, unsigned flags, bool value);

  std::shared_ptr<FolderProxy> record();

 private:
  std::shared_ptr<FolderProxy> checkExists();
  void checkOpen();

  std::shared_ptr<CindralStore> m_store;
  std::string m_strName;
  std::recursive_mutex m_lock;
  std::shared_ptr<FolderProxy> m_folderProxy;
  bool m_open = false;
  int m_mode = 0;
};

}  // namespace cindral

#endif  // CINDRAL_CINDRALFOLDER_H
