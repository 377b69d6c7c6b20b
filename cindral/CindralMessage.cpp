/*
 * Builds a message from one entry of a folder listing, whose values are indexed by ListingValue in
 * the order listingProps() lists them. The full source is fetched lazily with a GET through the
 * store's service and held in a unique_ptr under a recursive mutex. takeSource moves that source
 * out, and the next use fetches it again. The only change sent to the server is the read state,
 * sent by setFlags through _setReadFlag and only when it differs from the last state the server
 * confirmed.
 */
#include "cindral/CindralMessage.h"

#include <algorithm>
#include <string_view>

#include "cindral/Cindral.h"
#include "cindral/CindralErrors.h"
#include "cindral/CindralService.h"
#include "cindral/CindralStore.h"
#include "cindral/DavMethods.h"
#include "cindral/Util.h"

namespace cindral {

namespace {

// The listing's values, in the order of listingProps().
enum ListingValue { kRead, kLength, kSubject, kFrom, kFromAddr };

// messageOf: Message::parse of the text, the body taken over rather than
// copied (a message may be tens of megabytes).
email::util::Message messageOf(std::string text) {
  // The headers are parsed from a view of the text's prefix. That prefix is then erased and the
  // rest is moved in as the body, so the body is never copied.
  size_t body = email::util::Message::bodyOffset(text);
  email::util::Message m = email::util::Message::parse(std::string_view(text).substr(0, body));
  text.erase(0, body);
  m.setBody(std::move(text));
  return m;
}

}  // namespace

std::vector<PropName> CindralMessage::listingProps() {
  // The vector is sized to the five enum values, so each ListingValue works as an index.
  std::vector<PropName> props(5);
  props[kRead] = {Cindral::NS_HTTPMAIL, "read"};
  props[kLength] = {Cindral::NS_DAV, "getcontentlength"};
  props[kSubject] = {Cindral::NS_MAILHEADER, "subject"};
  props[kFrom] = {Cindral::NS_MAILHEADER, "from"};
  // Without a schema namespace no element matches.
  props[kFromAddr] = {Cindral::schemaNamespace(), "fromaddr"};
  if (props[kFromAddr].ns.empty()) props[kFromAddr].local.clear();
  return props;
}

std::shared_ptr<CindralMessage> CindralMessage::createInstance(const std::shared_ptr<CindralFolder>& folder,
                                                               std::shared_ptr<CindralStore> store, int number,
                                                               DavEntry& entry) {
  // The constructor is private, so std::make_shared cannot reach it and plain new is used.
  std::shared_ptr<CindralMessage> m(new CindralMessage);
  m->folder_ = folder;
  m->store_ = std::move(store);
  m->number_ = number;
  auto& v = entry.values;
  m->m_uri = Util::getStringValue(std::move(entry.href), "");
  // The id is taken from the URI's path with the query dropped, percent-decoded, and reduced to
  // its last segment. For example, ".../inbox/My%20Msg.eml" gives "My Msg.eml".
  std::string path = pathOf(m->m_uri);
  auto q = path.find('?');
  if (q != std::string::npos) path.erase(q);
  m->m_strID = lastSegment(percentDecode(path));
  // When the listing has no read value the message counts as read and gets SEEN.
  m->m_bRead = Util::getBooleanValue(v[kRead], true);
  if (m->m_bRead) m->flags_ |= SEEN;
  // -1 marks a size that the listing did not give.
  m->m_nLength = Util::getIntValue(v[kLength], -1);
  m->m_strSubject = Util::getStringValue(std::move(v[kSubject]), "");
  m->from_ = Address{Util::getStringValue(std::move(v[kFromAddr]), ""), Util::getStringValue(std::move(v[kFrom]), "")};
  return m;
}

bool CindralMessage::isLoaded() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  return source_ != nullptr;
}

void CindralMessage::_readMessage() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  // Returns at once when the source is already held, so the source is fetched at most once per
  // load.
  if (source_) return;
  HttpResponse r;
  try {
    auto svc = store_->_getService();
    DavMethodBase m = GetMessageMethod(m_uri);
    // An error page is never taken for the message: it stays unloaded.
    if (!svc->executeMethod(m, r) || r.status / 100 != 2)
      throw HttpException("HTTP: status code " + std::to_string(r.status));
  } catch (...) {
    // A transport error, a false result from executeMethod or any non-2xx status all end up here.
    // source_ stays null, so the next call retries the GET.
    throw MessagingException("Exception while reading message " + m_strID, std::current_exception());
  }
  source_ = std::make_unique<email::util::Message>(messageOf(std::move(r.body)));
}

const email::util::Message& CindralMessage::source() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  _readMessage();
  return *source_;
}

email::util::Message CindralMessage::takeSource() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  _readMessage();
  // The source is moved out and then reset, so isLoaded turns false and a later source() fetches
  // it again.
  email::util::Message taken = std::move(*source_);
  source_.reset();
  return taken;
}

std::vector<std::string> CindralMessage::getHeader(const std::string& name) { return source().getHeader(name); }

std::string CindralMessage::getSubject() {
  // The listing's subject wins; the source is consulted only when no subject was recorded.
  if (m_strSubject) return *m_strSubject;
  auto s = source().getFirstHeader("Subject");
  return s ? *s : "";
}

std::optional<Address> CindralMessage::getFrom() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  // Before the source is loaded, the listing's address and personal name are returned. Once it is
  // loaded, the raw From (or Sender) header value becomes the address and the personal name is
  // empty.
  if (!source_ && from_) return from_;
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
  // Only a real change of flags_ reaches _setReadFlag, and that method checks again against
  // m_bRead. For example, setting DELETED on a read message changes flags_, but SEEN still matches
  // m_bRead, so no request is sent.
  if (flags_ != old) _setReadFlag((flags_ & SEEN) != 0);
}

// This has no lock of its own and relies on the caller's lock from setFlags. m_bRead changes only
// after a 2xx reply, so after a failure the local flags keep the change while serverRead still
// reports the old state.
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
