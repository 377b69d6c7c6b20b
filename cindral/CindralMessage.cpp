#include "cindral/CindralMessage.h"

#include "cindral/Cindral.h"
#include "cindral/CindralErrors.h"
#include "cindral/CindralService.h"
#include "cindral/CindralStore.h"
#include "cindral/DavMethods.h"
#include "cindral/Util.h"

namespace cindral {

std::shared_ptr<CindralMessage> CindralMessage::createInstance(const std::shared_ptr<CindralFolder>& folder,
                                                               std::shared_ptr<CindralStore> store, int number,
                                                               xmlNode* response) {
  std::shared_ptr<CindralMessage> m(new CindralMessage);
  m->folder_ = folder;
  m->store_ = std::move(store);
  m->number_ = number;
  xmlNode* prop = childPath(response, Cindral::NS_DAV, {"propstat", "prop"});
  m->m_uri = Util::getStringValue(firstChild(response, Cindral::NS_DAV, "href"), "");
  std::string path = pathOf(m->m_uri);
  auto q = path.find('?');
  if (q != std::string::npos) path.erase(q);
  m->m_strID = lastSegment(percentDecode(path));
  m->m_bRead = Util::getBooleanValue(firstChild(prop, Cindral::NS_HTTPMAIL, "read"), true);
  if (m->m_bRead) m->flags_ |= SEEN;
  m->m_nLength = Util::getIntValue(firstChild(prop, Cindral::NS_DAV, "getcontentlength"), -1);
  m->m_strSubject = Util::getStringValue(firstChild(prop, Cindral::NS_MAILHEADER, "subject"), "");
  std::string schema = Cindral::schemaNamespace();
  xmlNode* fromaddr = schema.empty() ? nullptr : firstChild(prop, schema.c_str(), "fromaddr");
  m->from_ = Address{Util::getStringValue(fromaddr, ""),
                     Util::getStringValue(firstChild(prop, Cindral::NS_MAILHEADER, "from"), "")};
  return m;
}

bool CindralMessage::isLoaded() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  return m_bActualRead;
}

void CindralMessage::_readMessage() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  if (m_bActualRead) return;
  HttpResponse r;
  try {
    auto svc = store_->_getService();
    DavMethodBase m = GetMessageMethod(m_uri);
    // An error page is never taken for the message: it stays unloaded.
    if (!svc->executeMethod(m, r) || r.status / 100 != 2)
      throw HttpException("HTTP: status code " + std::to_string(r.status));
  } catch (...) {
    throw MessagingException("Exception while reading message " + m_strID, std::current_exception());
  }
  m_bActualRead = true;
  source_ = email::util::Message::parse(r.body);
}

const email::util::Message& CindralMessage::source() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  _readMessage();
  return source_;
}

std::vector<std::string> CindralMessage::getHeader(const std::string& name) { return source().getHeader(name); }

std::string CindralMessage::getSubject() {
  if (m_strSubject) return *m_strSubject;
  auto s = source().getFirstHeader("Subject");
  return s ? *s : "";
}

std::optional<Address> CindralMessage::getFrom() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  if (!m_bActualRead && from_) return from_;
  const auto& src = source();
  auto f = src.getFirstHeader("From");
  if (!f) f = src.getFirstHeader("Sender");
  if (!f) return std::nullopt;
  return Address{*f, ""};
}

unsigned CindralMessage::getFlags() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  return flags_;
}

bool CindralMessage::serverRead() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  return m_bRead;
}

void CindralMessage::setFlags(unsigned flags, bool value) {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  unsigned old = flags_;
  if (value)
    flags_ |= flags;
  else
    flags_ &= ~flags;
  if (flags_ != old) _setReadFlag((flags_ & SEEN) != 0);
}

void CindralMessage::_setReadFlag(bool read) {
  if (read == m_bRead) return;
  try {
    auto svc = store_->_getService();
    DavMethodBase m = FlagMailReadMethod(m_uri, read);
    HttpResponse r;
    if (!svc->executeMethod(m, r) || r.status / 100 != 2)
      throw HttpException("HTTP: status code " + std::to_string(r.status));
  } catch (...) {
    throw MessagingException("Exception while updating read flag " + m_strID, std::current_exception());
  }
  m_bRead = read;
}

void CindralMessage::saveChanges() { throw IllegalWriteException("Cindral messages are currently read-only"); }

}  // namespace cindral
