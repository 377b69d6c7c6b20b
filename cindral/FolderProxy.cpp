/*
 * Keeps the store's record of a folder: records built from PROPFIND entries, a counted open that
 * loads the message list through the service, and the operations on that list (lookup, expunge
 * into the deleted-items folder, copy in, folder creation), plus the child list held by the root
 * record. Two locks split the state: m_fields guards name, URI, counts, parent and children and is
 * held only inside short accessors, while the recursive m_lock guards the open count and the list
 * and is held across requests, so list code may call the accessors and close may call expunge. The
 * service is reached through a weak pointer.
 */
#include "cindral/FolderProxy.h"

#include <spdlog/spdlog.h>

#include <stdexcept>

#include "cindral/Cindral.h"
#include "cindral/CindralErrors.h"
#include "cindral/CindralFolder.h"
#include "cindral/CindralMessage.h"
#include "cindral/CindralService.h"
#include "cindral/CindralStore.h"
#include "cindral/DavMethods.h"
#include "cindral/Util.h"

namespace cindral {

namespace {
std::shared_ptr<spdlog::logger> log() { return Cindral::logger("FolderProxy"); }
}  // namespace

FolderProxy::FolderProxy(std::string name, std::string uri, std::weak_ptr<CindralService> service)
    : m_strName(std::move(name)), m_uri(std::move(uri)), m_service(std::move(service)) {}

namespace {
// The values of a folder-list entry, in the order of folderListProps().
enum FolderValue { kIsFolder, kDisplayName, kSpecial, kVisible, kUnread };
// The values of the special-folder answer, in the order of specialFolderProps().
enum SpecialValue { kRoot, kSendMsg };
}  // namespace

std::vector<PropName> FolderProxy::folderListProps() {
  std::vector<PropName> props(5);
  props[kIsFolder] = {Cindral::NS_DAV, "isfolder"};
  props[kDisplayName] = {Cindral::NS_DAV, "displayname"};
  props[kSpecial] = {Cindral::NS_HTTPMAIL, "special"};
  props[kVisible] = {Cindral::NS_DAV, "visiblecount"};
  props[kUnread] = {Cindral::NS_HTTPMAIL, "unreadcount"};
  return props;
}

// Consumes the entry's strings. A missing or false isfolder gives null; the name is displayname,
// else hm:special, and null when both are empty; counts fall back to -1, the default given to
// Util::getIntValue.
std::shared_ptr<FolderProxy> FolderProxy::createInstance(DavEntry& entry, std::weak_ptr<CindralService> service) {
  auto& v = entry.values;
  if (!Util::getBooleanValue(v[kIsFolder], false)) return nullptr;
  std::string name = Util::getStringValue(std::move(v[kDisplayName]), "");
  if (name.empty()) name = Util::getStringValue(std::move(v[kSpecial]), "");
  if (name.empty()) return nullptr;
  auto rec = std::make_shared<FolderProxy>(name, Util::getStringValue(std::move(entry.href), ""), std::move(service));
  rec->m_nVisibleCount = Util::getIntValue(v[kVisible], -1);
  rec->m_nUnreadCount = Util::getIntValue(v[kUnread], -1);
  return rec;
}

std::vector<PropName> FolderProxy::specialFolderProps() {
  std::vector<PropName> props(2);
  props[kRoot] = {Cindral::NS_HTTPMAIL, "msgfolderroot"};
  props[kSendMsg] = {Cindral::NS_HTTPMAIL, "sendmsg"};
  return props;
}

// Records found this way have an empty name and a URI escaped by escapeUri from the answer's text;
// an absent value gives null.
static std::shared_ptr<FolderProxy> fromSpecial(const DavEntry& entry, SpecialValue which,
                                                std::weak_ptr<CindralService> service) {
  const auto& text = entry.values[which];
  if (!text) return nullptr;
  return std::make_shared<FolderProxy>("", escapeUri(*text), std::move(service));
}

std::shared_ptr<FolderProxy> FolderProxy::createRootInstance(const DavEntry& entry,
                                                             std::weak_ptr<CindralService> service) {
  return fromSpecial(entry, kRoot, std::move(service));
}

std::shared_ptr<FolderProxy> FolderProxy::createSendMsgInstance(const DavEntry& entry,
                                                                std::weak_ptr<CindralService> service) {
  return fromSpecial(entry, kSendMsg, std::move(service));
}

std::string FolderProxy::name() const {
  std::lock_guard<std::mutex> lk(m_fields);
  return m_strName;
}
std::string FolderProxy::uri() const {
  std::lock_guard<std::mutex> lk(m_fields);
  return m_uri;
}
int FolderProxy::unreadCount() const {
  std::lock_guard<std::mutex> lk(m_fields);
  return m_nUnreadCount;
}
int FolderProxy::visibleCount() const {
  std::lock_guard<std::mutex> lk(m_fields);
  return m_nVisibleCount;
}
void FolderProxy::setCounts(int unread, int visible) {
  std::lock_guard<std::mutex> lk(m_fields);
  m_nUnreadCount = unread;
  m_nVisibleCount = visible;
}

int FolderProxy::openCount() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  return m_nOpen;
}

bool FolderProxy::isLoaded() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  return m_messages.has_value();
}

// Throws once the service has been destroyed, naming the folder, so no request is tried through a
// dead store.
std::shared_ptr<CindralService> FolderProxy::service() {
  auto s = m_service.lock();
  if (!s) throw MessagingException("The store of folder " + name() + " is closed");
  return s;
}

// Numbers run 1..n by position, which getMessage relies on; callers hold m_lock and call it after
// the list shrinks.
void FolderProxy::renumber() {
  int n = 1;
  for (auto& m : *m_messages) m->setMessageNumber(n++);
}

// Only the first open requests the listing, and the count grows only after the list is stored, so
// a failed request or read leaves count 0 and no list; mode is ignored.
void FolderProxy::open(const std::shared_ptr<CindralFolder>& folder, int /*mode*/) {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  if (m_nOpen == 0) {
    auto svc = service();
    DavMethodBase m = GetFolderContentMethod(uri());
    HttpResponse r;
    // An error page is never taken for an empty folder.
    if (!svc->executeMethod(m, r) || r.status / 100 != 2)
      throw HttpException("HTTP: status code " + std::to_string(r.status));
    // The list is made as the listing is read; the listing itself is never
    // held as a tree.
    if (log()->should_log(spdlog::level::debug)) log()->debug("{}", r.body);
    MessageList list;
    auto store = folder->getStore();
    bool repaired = false;
    int n = 0;
    // Called when the listing is not well-formed, before it is read again: it drops what the first
    // read built and resets the entry counter, so the second read rebuilds the list from number 1.
    auto again = [&](const std::string& problem) {
      log()->warn("Folder {}: the message list is not well-formed ({}); every entry that can be read is used", name(),
                  problem);
      list.clear();
      repaired = true;
      n = 0;
    };
    readListing(r.body, CindralMessage::listingProps(), again, [&](DavEntry& entry) {
      ++n;
      // An entry without its address cannot be fetched, flagged or moved.
      if (repaired && entry.href.value_or("").empty()) {
        log()->warn("Folder {}: entry {} of the message list cannot be read and is left out", name(), n);
        return;
      }
      // Numbers come from the list's size, so a left-out entry leaves no gap: entries A, broken, B
      // give A as 1 and B as 2, while the warning names entry 2.
      list.push_back(CindralMessage::createInstance(folder, store, int(list.size()) + 1, entry));
    });
    m_messages = std::move(list);
  }
  ++m_nOpen;
}

// The count is lowered first; at zero an expunge that throws skips the reset, so the list stays
// loaded.
void FolderProxy::close(bool expunge) {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  --m_nOpen;
  if (m_nOpen <= 0) {
    if (expunge) this->expunge();
    m_messages.reset();
  }
}

// The visible count is -1 when the folder list gave none.
int FolderProxy::getMessagesCount() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  if (m_messages) return int(m_messages->size());
  return visibleCount();
}

// Any failure of the refresh is wrapped with its cause kept; the count is what this record holds
// afterwards.
int FolderProxy::getUnreadMessagesCount() {
  try {
    service()->updateFoldersInfo();
  } catch (...) {
    throw MessagingException("Could not update Folders info", std::current_exception());
  }
  return unreadCount();
}

// Valid numbers are 1..size; 0, anything past the end, or an unloaded list throws.
std::shared_ptr<CindralMessage> FolderProxy::getMessage(int number) {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  if (!m_messages || number < 1 || size_t(number) > m_messages->size())
    throw std::out_of_range("message number " + std::to_string(number) + " out of range");
  return (*m_messages)[size_t(number) - 1];
}

MessageList FolderProxy::getMessages() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  return m_messages ? *m_messages : MessageList{};
}

// Messages are walked in order and survivors collected in kept; the deleted-items folder is looked
// up once. With messages 1..5 and 2 and 4 deleted, both are moved and 1, 3, 5 are renumbered 1, 2,
// 3.
MessageList FolderProxy::expunge() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  MessageList result;
  if (!m_messages) return result;
  auto svc = service();
  auto target = svc->getTrashCan();
  MessageList kept;
  for (auto& msg : *m_messages) {
    if (!msg->isSet(CindralMessage::DELETED)) {
      kept.push_back(msg);
      continue;
    }
    if (!target) {
      // Nothing was moved from here on: the rest of the list stays as it is.
      for (auto it = std::find(m_messages->begin(), m_messages->end(), msg); it != m_messages->end(); ++it)
        kept.push_back(*it);
      *m_messages = std::move(kept);
      renumber();
      throw MessagingException("Folder " + name() + ": no deleted-items folder to expunge into");
    }
    try {
      DavMethodBase m = MoveMethod(msg->uri(), target->uri());
      HttpResponse r;
      // 404: the message is no longer there, which is what a move wants.
      if (!svc->executeMethod(m, r) && r.status != 404)
        throw HttpException("HTTP: status code " + std::to_string(r.status));
      result.push_back(msg);
      // The message is marked expunged only after its move succeeded.
      msg->setExpunged(true);
    } catch (...) {
      log()->error("FolderProxy expunge exception: {}", describeFailure(std::current_exception()));
      kept.push_back(msg);
    }
  }
  *m_messages = std::move(kept);
  renumber();
  return result;
}

// A null entry throws. Every COPY names this folder's URI, and each failure is wrapped as "COPY
// method exception"; only when this record's list is loaded is the message appended, numbered by
// the new size.
void FolderProxy::appendMessages(const MessageList& messages) {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  auto svc = service();
  for (auto& msg : messages) {
    if (!msg) throw MessagingException("Messages upload is not (yet?) supported");
    try {
      DavMethodBase m = CopyMessageMethod(msg->uri(), uri());
      HttpResponse r;
      if (!svc->executeMethod(m, r) || r.status / 100 != 2)
        throw HttpException("HTTP: status code " + std::to_string(r.status));
    } catch (...) {
      throw MessagingException("COPY method exception", std::current_exception());
    }
    if (m_messages) {
      m_messages->push_back(msg);
      msg->setMessageNumber(int(m_messages->size()));
    }
  }
}

// Needs the root record, which is null before connecting; after MKCOL under the root, the folder
// list is refreshed and the record looked up by the folder's name, which can be null.
std::shared_ptr<FolderProxy> FolderProxy::createFolder(CindralFolder& folder) {
  auto svc = folder.getStore()->_getService();
  auto root = svc->rootFolder();
  if (!root) throw MessagingException("The store is not connected");
  DavMethodBase m = CreateFolderMethod(root->uri(), folder.getName());
  HttpResponse r;
  if (!svc->executeMethod(m, r) || r.status / 100 != 2)
    throw HttpException("HTTP: status code " + std::to_string(r.status));
  svc->updateFoldersInfo();
  return svc->getFolderProxy(folder.getName());
}

// Matches without case and gives the first match; the child's own lock is taken inside this
// record's.
std::shared_ptr<FolderProxy> FolderProxy::getChild(const std::string& name) {
  std::lock_guard<std::mutex> lk(m_fields);
  for (auto& c : m_children)
    if (equalsNoCase(c->name(), name)) return c;
  return nullptr;
}

std::vector<std::shared_ptr<FolderProxy>> FolderProxy::getChildren() {
  std::lock_guard<std::mutex> lk(m_fields);
  return m_children;
}

// The child's lock is released before this record's is taken, so addChild never holds both.
void FolderProxy::addChild(const std::shared_ptr<FolderProxy>& child) {
  {
    std::lock_guard<std::mutex> lk(child->m_fields);
    child->m_parent = weak_from_this();
  }
  std::lock_guard<std::mutex> lk(m_fields);
  m_children.push_back(child);
}

// Children are kept by pointer identity, not by name.
void FolderProxy::keepOnlyChildren(const std::unordered_set<const FolderProxy*>& kept) {
  std::lock_guard<std::mutex> lk(m_fields);
  std::erase_if(m_children, [&](const std::shared_ptr<FolderProxy>& c) { return !kept.contains(c.get()); });
}

// The other record's values are read before this lock is taken, so the two records' locks are
// never held together; the name is left unchanged.
void FolderProxy::refreshWith(const FolderProxy& other) {
  std::string uri = other.uri();
  int unread = other.unreadCount(), visible = other.visibleCount();
  std::lock_guard<std::mutex> lk(m_fields);
  m_uri = uri;
  m_nUnreadCount = unread;
  m_nVisibleCount = visible;
}

// Null once the parent record is gone.
std::shared_ptr<FolderProxy> FolderProxy::parent() const {
  std::lock_guard<std::mutex> lk(m_fields);
  return m_parent.lock();
}

}  // namespace cindral
