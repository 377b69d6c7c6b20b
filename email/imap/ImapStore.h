// ImapStore.h - the engine's IMAP client: one connection to one account,
// with INBOX selected, over the platform's sockets.
//
// Every command is sent with a tag and waits for its tagged answer within
// the command time-out (120 s). The time-out, a dropped connection, a "* BYE"
// and an abort() all end the connection: the command fails with
// FolderClosedError and the store counts as disconnected from then on. A
// server's NO or BAD fails the command with CommandError and the connection
// stays usable. Commands are served one at a time (the client thread and the
// filter thread share the connection).
//
// INBOX is tracked by UID: the store keeps the sequence-number-to-UID table
// from the server's EXISTS, EXPUNGE and FETCH answers. Messages that arrive,
// and flag changes that other mail programs make, are collected as events
// while a command runs and handed out by takeEvents() once the connection is
// free again, so that whoever handles them may issue commands of its own.
//
//   ImapStore store(ImapStore::Options{});
//   store.connect("127.0.0.2", "alice", "secret");   // throws on failure; under
//                                                     // TLS when offered
//   if (!store.folderExists("INBOX")) ...
//   store.openInbox();
//   for (const auto& m : store.messages()) ...
//   store.messageCount();                              // NOOP: events arrive
//   for (const auto& ev : store.takeEvents()) ...
//
// The password never appears in a log line or an error text.
#ifndef EMAIL_IMAP_IMAPSTORE_H
#define EMAIL_IMAP_IMAPSTORE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "email/imap/ImapProtocol.h"
#include "email/imap/SeqTable.h"
#include "email/util/Message.h"
#include "email/util/TlsServers.h"
#include "platform/Socket.h"

namespace email::imap {

// FolderClosedError: the connection is gone (dropped, timed out, BYE,
// aborted, or the server's bytes made no sense); its text holds
// "FolderClosed".
class FolderClosedError : public util::MessagingError {
 public:
  explicit FolderClosedError(const std::string& why) : util::MessagingError("FolderClosed: " + why) {}
};

// CommandError: the server refused a command (NO or BAD).
class CommandError : public util::MessagingError {
 public:
  using util::MessagingError::MessagingError;
};

// LoginError: the account cannot be logged in to as configured (a value
// that cannot be sent, LOGINDISABLED, refused credentials).
class LoginError : public util::MessagingError {
 public:
  using util::MessagingError::MessagingError;
};

// TlsError: the login cannot go under TLS (STARTTLS refused, the handshake
// failed, the certificate refused, or a server seen with TLS before offers
// none now); nothing of the login was sent.
class TlsError : public util::MessagingError {
 public:
  using util::MessagingError::MessagingError;
};

// MsgInfo: what the store knows of one INBOX message.
struct MsgInfo {
  uint32_t uid = 0;
  std::set<std::string> flags;  // as the server spells them ("\Seen")
  int64_t size = -1;            // RFC822.SIZE, -1 when not known

  bool has(const std::string& flag) const;
};

// ImapEvent: a message that arrived in INBOX, or whose flags another
// program changed.
struct ImapEvent {
  enum class Kind { Added, Changed };
  Kind kind = Kind::Added;
  MsgInfo info;
};

class ImapStore {
 public:
  struct Options {
    int port = 143;
    int commandTimeoutMs = 120000;
    // connectTimeoutMs bounds each step of connect (the TCP connect, the
    // greeting, CAPABILITY and LOGIN) on its own, shorter than a command.
    int connectTimeoutMs = 30000;
    // maxLiteral: the largest literal (a message's text) a response may
    // carry; a larger one ends the connection.
    size_t maxLiteral = ImapFramer::kDefaultMaxLiteral;
    // trace receives the commands sent and the first line of each answer
    // (IMAP debugging); LOGIN lines show the user name, never the password.
    std::function<void(const std::string&)> trace;
    // tlsServers: the servers with which a login under TLS succeeded (the
    // engine's is util::TlsServers::shared()); null: none remembered.
    util::TlsServers* tlsServers = nullptr;
  };

  static constexpr const char* kInbox = "INBOX";
  // kMaxMessages: the most INBOX messages an EXISTS may announce; a larger
  // count is taken as a broken server and ends the connection.
  static constexpr uint32_t kMaxMessages = 1000000;
  // kSeqSlack: how far past the announced count a FETCH may name a message
  // before that counts as a protocol error.
  static constexpr uint32_t kSeqSlack = 1000;
  // kReleaseAbove: after a response this large the read buffer is given
  // back instead of kept for the next one.
  static constexpr size_t kReleaseAbove = 1024 * 1024;

  explicit ImapStore(Options opt);
  ~ImapStore();
  ImapStore(const ImapStore&) = delete;
  ImapStore& operator=(const ImapStore&) = delete;

  // connect opens the connection, reads the greeting and logs in. When the
  // server offers STARTTLS, the login goes under TLS: STARTTLS, the
  // handshake (the certificate checked against the system's authorities
  // and host), CAPABILITY anew, then LOGIN; a failure there is a TlsError
  // naming the fault, and the password is not sent. Without STARTTLS the
  // login goes in the clear, with one log line that says so, unless a login
  // under TLS with host and port succeeded before (Options::tlsServers,
  // which remembers every such login): that is a TlsError too.
  // LoginError when a value holds CR, LF or NUL (nothing is connected then),
  // when the server announces LOGINDISABLED (after TLS, where offered), or
  // when it refuses the login; FolderClosedError when the server cannot be
  // reached or drops us.
  void connect(const std::string& host, const std::string& user, const std::string& password);
  // isConnected: logged in and not lost since.
  bool isConnected() const { return connected_.load(); }
  // abort ends the connection from any thread: a command in progress fails
  // at once with FolderClosedError, and so does every later one.
  void abort();
  // logout says goodbye when still connected, then closes (never throws).
  void logout();

  // capabilities: as the server announced them after login (upper case).
  std::set<std::string> capabilities() const;
  bool hasCapability(const std::string& name) const;

  // folderExists: LIST finds the folder (a \NonExistent or \NoSelect folder
  // counts as missing).
  bool folderExists(const std::string& name);
  void createFolder(const std::string& name);
  // openInbox selects INBOX for reading and writing and learns its messages.
  void openInbox();
  bool inboxOpen() const { return inboxOpen_.load() && connected_.load(); }

  // messages: every INBOX message with its flags and size, in INBOX order.
  std::vector<MsgInfo> messages();
  // messageCount asks the server (NOOP) and gives the number of INBOX
  // messages; new messages and flag changes become events.
  int messageCount();
  // takeEvents hands out (and forgets) the events collected so far.
  std::vector<ImapEvent> takeEvents();

  // info: the flags and size of a message (asked anew); MessageRemovedError
  // when it is no longer in INBOX.
  MsgInfo info(uint32_t uid);
  // expunged: the message is known to have left INBOX.
  bool expunged(uint32_t uid) const;
  // headerText and fullText fetch with BODY.PEEK, so \Seen is never set;
  // MessageRemovedError when the message is gone.
  std::string headerText(uint32_t uid);
  std::string fullText(uint32_t uid);
  // setFlag sets or clears a flag on one INBOX message.
  void setFlag(uint32_t uid, const std::string& flag, bool on);
  // copy copies one INBOX message into another folder.
  void copy(uint32_t uid, const std::string& folder);
  // move moves one message with UID MOVE (only when the server has MOVE).
  void move(uint32_t uid, const std::string& folder);
  // folderHolds: another folder holds a message whose Message-ID header
  // contains messageId (EXAMINE that folder, UID SEARCH, then INBOX is
  // selected again; arrivals meanwhile are still reported as events).
  bool folderHolds(const std::string& folder, const std::string& messageId);
  // account: host, port and user of the connection ("" before connect).
  std::string account() const;
  // expungeOne removes a message flagged \Deleted: UID EXPUNGE of that
  // message alone when the server has UIDPLUS, else EXPUNGE (which removes
  // every \Deleted message of INBOX).
  void expungeOne(uint32_t uid);

  // releaseBuffers gives back the read buffer's memory (after a large
  // message) unless part of a response is waiting in it.
  void releaseBuffers();

  const Options& options() const { return opt_; }

 private:
  // Collected: what a command does with its own data (FETCH, LIST ...):
  // onData sees each untagged data response as it comes, after the store
  // has learnt from it; nothing is kept until the tagged answer.
  struct Collected {
    std::function<void(ImapResponse&)> onData;
  };

  // execute sends one command (args after the command text; literals wait
  // for the server's invitation) and reads up to its tagged answer. Throws
  // FolderClosedError or CommandError. Holds no lock: callers hold mu_.
  ImapResponse execute(const std::string& command, const std::vector<ImapArg>& args, Collected* out,
                       bool fetchCommand = false);
  ImapResponse readResponse(int64_t deadlineMs);
  void send(const std::string& bytes, int64_t deadlineMs);
  [[noreturn]] void lost(const std::string& why);
  void checkOpen() const;
  void applyUntagged(const ImapResponse& r, bool fetchCommand);
  void learnFetch(const ImapResponse& r, bool fetchCommand);
  // forget: the message of that UID has left INBOX (expunged, cut off by a
  // smaller count, or its number given another UID); what the store keeps
  // of it goes, a change of its flags not handed out yet too.
  void forget(uint32_t uid);
  void addEvent(ImapEvent::Kind kind, const MsgInfo& info);
  std::string fetchBody(uint32_t uid, const char* section, const char* item);
  void traceLine(const std::string& line) const;
  void logoutLocked();
  // askCapabilities asks CAPABILITY and gives the answer.
  std::set<std::string> askCapabilities();
  // startTlsLocked: STARTTLS and the TLS handshake, the certificate checked
  // against host; on any failure the connection is closed and the error
  // names the fault (nothing of the login has been sent).
  void startTlsLocked(const std::string& host);
  void selectInboxLocked();
  std::string nextTag();
  std::string timeoutText() const;

  Options opt_;
  std::unique_ptr<platform::TcpStream> stream_;
  ImapFramer framer_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> aborted_{false};
  std::atomic<bool> inboxOpen_{false};
  mutable std::mutex mu_;  // one command at a time
  std::mutex streamMu_;    // guards stream_ against abort()'s wake
  std::set<std::string> caps_;
  unsigned tagCount_ = 0;
  // INBOX state, guarded by mu_.
  SeqTable seqUid_;  // sequence number -> UID (0 while unknown)
  // known_: the messages of INBOX by UID; only UIDs that seqUid_ holds, so
  // never more than INBOX's count, whatever a server says.
  std::map<uint32_t, MsgInfo> known_;
  uint32_t maxUid_ = 0;  // the highest UID handed out so far; higher ones are new
  bool otherSelected_ = false;  // another folder is selected: its data is not INBOX's
  std::string account_;         // guarded by eventsMu_
  std::list<ImapEvent> events_;  // guarded by eventsMu_
  // pendingChange: where events_ holds the change of a UID not yet handed
  // out, so that repeated changes of one message make one event, and the
  // change of a message that leaves goes with it. Guarded by eventsMu_.
  std::map<uint32_t, std::list<ImapEvent>::iterator> pendingChange_;
  mutable std::mutex eventsMu_;
};

}  // namespace email::imap

#endif  // EMAIL_IMAP_IMAPSTORE_H
