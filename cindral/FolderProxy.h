// FolderProxy.h - the store's record of one server folder: name, URI and
// counts as the gateway last gave them and, while any folder object has it
// open, the cached list of its messages.
//
// The service's root record holds every folder of the account as a direct
// child. The list is loaded by the first open and dropped by the last close;
// a message's number is its position in the list. Every use of the list is
// serialized by the record's lock; requests run through the service.
//
//   auto rec = FolderProxy::createInstance(entry, service);   // entry read with folderListProps(); null: not a folder
#ifndef CINDRAL_FOLDERPROXY_H
#define CINDRAL_FOLDERPROXY_H

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "cindral/Xml.h"

namespace cindral {

class CindralService;
class CindralFolder;
class CindralMessage;

using MessageList = std::vector<std::shared_ptr<CindralMessage>>;

class FolderProxy : public std::enable_shared_from_this<FolderProxy> {
 public:
  FolderProxy(std::string name, std::string uri, std::weak_ptr<CindralService> service);

  // folderListProps: the properties a folder list is read for.
  static std::vector<PropName> folderListProps();
  // createInstance: the record of one folder-list entry; null when it is no
  // folder or has no name (displayname, else hm:special).
  static std::shared_ptr<FolderProxy> createInstance(DavEntry& entry, std::weak_ptr<CindralService> service);
  // specialFolderProps: the properties the special-folder answer is read for.
  static std::vector<PropName> specialFolderProps();
  // createRootInstance, createSendMsgInstance: from the special-folder
  // answer's first entry (hm:msgfolderroot, hm:sendmsg); null without one.
  static std::shared_ptr<FolderProxy> createRootInstance(const DavEntry& entry, std::weak_ptr<CindralService> service);
  static std::shared_ptr<FolderProxy> createSendMsgInstance(const DavEntry& entry,
                                                            std::weak_ptr<CindralService> service);

  std::string name() const;
  std::string uri() const;
  int unreadCount() const;
  int visibleCount() const;
  int openCount();
  bool isLoaded();
  void setCounts(int unread, int visible);

  // open loads the message list at the first open; errors pass out and
  // change nothing. folder is the object the messages are listed through.
  void open(const std::shared_ptr<CindralFolder>& folder, int mode);
  // close: at the last close, expunge when asked (an error passes out and
  // the list stays), then the list is dropped.
  void close(bool expunge);

  // getMessagesCount: the list's size when loaded, else the visible count.
  int getMessagesCount();
  // getUnreadMessagesCount: refreshes the folder list, then the unread count.
  int getUnreadMessagesCount();
  // getMessage: 1-based; std::out_of_range when not loaded or out of range.
  std::shared_ptr<CindralMessage> getMessage(int number);
  MessageList getMessages();
  // expunge moves every DELETED message to the deleted-items folder and
  // gives those moved; a failed MOVE is logged and its message kept.
  MessageList expunge();
  // appendMessages copies messages into this folder (COPY) and adds them to its list.
  void appendMessages(const MessageList& messages);
  // createFolder makes the server folder for a folder object; the bound
  // record afterwards, or null when the server did not make it.
  static std::shared_ptr<FolderProxy> createFolder(CindralFolder& folder);

  std::shared_ptr<FolderProxy> getChild(const std::string& name);
  std::vector<std::shared_ptr<FolderProxy>> getChildren();
  void addChild(const std::shared_ptr<FolderProxy>& child);
  // keepOnlyChildren removes every child not in kept, in one pass.
  void keepOnlyChildren(const std::unordered_set<const FolderProxy*>& kept);
  // refreshWith takes the other record's URI and counts.
  void refreshWith(const FolderProxy& other);
  std::shared_ptr<FolderProxy> parent() const;

 private:
  std::shared_ptr<CindralService> service();
  void renumber();

  mutable std::mutex m_fields;  // name, URI, counts, children (held briefly, never across a request)
  std::string m_strName;
  std::string m_uri;
  int m_nUnreadCount = -1;
  int m_nVisibleCount = -1;
  std::vector<std::shared_ptr<FolderProxy>> m_children;
  std::weak_ptr<FolderProxy> m_parent;
  std::weak_ptr<CindralService> m_service;

  std::recursive_mutex m_lock;  // the record's lock: open count and message list
  int m_nOpen = 0;
  std::optional<MessageList> m_messages;
};

}  // namespace cindral

#endif  // CINDRAL_FOLDERPROXY_H
