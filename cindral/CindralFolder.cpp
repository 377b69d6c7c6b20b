/*
 * Binds a folder name to a shared FolderProxy record and keeps this object's own open state and
 * mode under a recursive mutex. Each operation first fetches the record, throwing
 * FolderNotFoundException when there is none, and message access also requires the folder to be
 * open. The work itself is then handed to the record. open registers this object with the record
 * through shared_from_this, so the folder must be owned by a std::shared_ptr. Counts do not need
 * the folder to be open. appendMessages opens the record for READ_WRITE itself and closes it again
 * afterwards.
 */
#include "cindral/CindralFolder.h"

#include <spdlog/spdlog.h>

#include "cindral/Cindral.h"
#include "cindral/CindralErrors.h"
#include "cindral/CindralMessage.h"
#include "cindral/CindralStore.h"

namespace cindral {

namespace {
// The logger is looked up by name on each call, not cached.
std::shared_ptr<spdlog::logger> log() { return Cindral::logger("CindralFolder"); }
}  // namespace

CindralFolder::CindralFolder(std::shared_ptr<CindralStore> store, std::string name, std::shared_ptr<FolderProxy> record)
    : m_store(std::move(store)), m_strName(std::move(name)), m_folderProxy(std::move(record)) {}

CindralFolder::~CindralFolder() {
  // Closing drops the record's list at the last close, so a list never
  // outlives every folder that opened it.
  if (m_open && m_folderProxy) {
    // A destructor must not throw, so a failing close is swallowed here.
    try {
      m_folderProxy->close(false);
    } catch (...) {
    }
  }
}

std::shared_ptr<FolderProxy> CindralFolder::record() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  return m_folderProxy;
}

// The record is copied out under the lock, so the caller goes on with one shared_ptr even if
// create rebinds the field meanwhile.
std::shared_ptr<FolderProxy> CindralFolder::checkExists() {
  auto rec = record();
  if (!rec) throw FolderNotFoundException("Folder not found: " + m_strName);
  return rec;
}

void CindralFolder::checkOpen() {
  if (!isOpen()) throw IllegalStateException("Folder is not Open");
}

bool CindralFolder::exists() { return record() != nullptr; }

bool CindralFolder::isOpen() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  return m_open;
}

int CindralFolder::getMode() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  return m_mode;
}

// Only type HOLDS_MESSAGES (1) is accepted. Any failure of createFolder is rethrown as a
// MessagingException that carries the cause.
bool CindralFolder::create(int type) {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  if (m_folderProxy) throw MessagingException("Creation: folder already exists");
  if (type != HOLDS_MESSAGES) throw MessagingException("Folder creation error: only messages containers are supported");
  try {
    m_folderProxy = FolderProxy::createFolder(*this);
  } catch (...) {
    throw MessagingException("Folder creation error:", std::current_exception());
  }
  return true;
}

// m_open and m_mode are set only after the record accepts the open, so a failed open leaves the
// folder closed and it can be opened again. If this object is not owned by a shared_ptr,
// shared_from_this throws, and that lands in the catch below as a MessagingException.
void CindralFolder::open(int mode) {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  if (log()->should_log(spdlog::level::debug)) log()->debug("Open CindralFolder {} with mode {}", m_strName, mode);
  auto rec = checkExists();
  if (m_open) throw IllegalStateException("Folder is Open");
  try {
    rec->open(shared_from_this(), mode);
  } catch (...) {
    throw MessagingException("Folder " + m_strName + " open exception", std::current_exception());
  }
  m_open = true;
  m_mode = mode;
}

void CindralFolder::close(bool expunge) {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  auto rec = checkExists();
  checkOpen();
  // The folder is marked closed before the record's close runs, so it counts as closed even when
  // that close throws.
  m_open = false;
  rec->close(expunge);
}

// Neither count requires the folder to be open; both ask the record directly.
int CindralFolder::getMessageCount() { return checkExists()->getMessagesCount(); }

int CindralFolder::getUnreadMessageCount() { return checkExists()->getUnreadMessagesCount(); }

std::shared_ptr<CindralMessage> CindralFolder::getMessage(int number) {
  auto rec = checkExists();
  checkOpen();
  return rec->getMessage(number);
}

MessageList CindralFolder::getMessages() {
  auto rec = checkExists();
  checkOpen();
  return rec->getMessages();
}

MessageList CindralFolder::expunge() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  auto rec = checkExists();
  checkOpen();
  // A folder opened with READ_ONLY (1) cannot expunge; only READ_WRITE (2) can.
  if (m_mode != READ_WRITE) throw IllegalStateException("Folder is not writable");
  return rec->expunge();
}

// This method never touches m_open or m_mode. It opens the record for READ_WRITE for the length of
// the append and closes it without expunge on both the success and the failure path, so the
// record's opens and closes stay paired.
void CindralFolder::appendMessages(const MessageList& messages) {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  auto rec = checkExists();
  try {
    rec->open(shared_from_this(), READ_WRITE);
  } catch (...) {
    throw MessagingException("Folder " + m_strName + " open exception", std::current_exception());
  }
  try {
    rec->appendMessages(messages);
  } catch (...) {
    rec->close(false);
    throw;
  }
  rec->close(false);
}

// Only this folder must be open. The target's appendMessages opens the target's record itself.
void CindralFolder::copyMessages(const MessageList& messages, CindralFolder& target) {
  checkOpen();
  target.appendMessages(messages);
}

void CindralFolder::setFlags(const MessageList& messages, unsigned flags, bool value) {
  // Neither existence nor open state is checked. Each message may send its own request, and an
  // exception stops the loop with the earlier messages already changed.
  for (auto& m : messages) m->setFlags(flags, value);
}

}  // namespace cindral
