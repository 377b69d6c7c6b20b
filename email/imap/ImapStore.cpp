/*
 * Runs one IMAP connection: connect with STARTTLS and LOGIN, tagged commands, and a table from
 * message numbers to UIDs with what is known of each UID. execute sends a command, giving literal
 * arguments after each continuation, and reads responses until its own tag answers; each untagged
 * response on the way goes through applyUntagged, which follows EXISTS, EXPUNGE, FETCH and
 * CAPABILITY. Public calls hold mu_ for their whole exchange; eventsMu_ guards events,
 * capabilities and the account name for other threads, and streamMu_ lets abort and wakers reach
 * the stream mid-call. Flag changes and arrivals queue as events for takeEvents.
 */
#include "email/imap/ImapStore.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>

#include "email/rt/Interrupt.h"
#include "email/rt/Log.h"

namespace email::imap {

namespace {

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// quotedName: a folder name as a command argument.
std::string quotedName(const std::string& name) {
  ImapArg a;
  // Folder names go only quoted, inside the command line; an 8-bit name or one with a line break
  // gives CommandError.
  if (astring(name, a) != ArgError::None || a.literal) throw CommandError("folder name cannot be sent: " + name);
  return a.text;
}

std::string firstLine(std::string_view raw) {
  std::string line(raw.substr(0, raw.find_first_of("\r\n")));
  // Only the first line is traced, cut to 200 characters plus "...", so literal contents stay out
  // of the trace.
  if (line.size() > 200) line = line.substr(0, 200) + "...";
  return line;
}

}  // namespace

bool MsgInfo::has(const std::string& flag) const {
  for (const auto& f : flags)
    if (f.size() == flag.size() && std::equal(f.begin(), f.end(), flag.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return true;
  return false;
}

ImapStore::ImapStore(Options opt) : opt_(std::move(opt)) {}

// streamMu_ keeps the reset from overlapping an abort or waker that uses stream_.
ImapStore::~ImapStore() {
  std::lock_guard<std::mutex> g(streamMu_);
  stream_.reset();
}

void ImapStore::traceLine(const std::string& line) const {
  if (opt_.trace) opt_.trace(line);
}

std::string ImapStore::timeoutText() const {
  return "no answer within " + std::to_string((opt_.commandTimeoutMs + 999) / 1000) + " s";
}

std::string ImapStore::nextTag() { return "Q" + std::to_string(++tagCount_); }

// Touches only atomics and the stream under streamMu_, so another thread can call it; the thread
// inside readResponse or execute then sees aborted_ and fails through lost.
void ImapStore::abort() {
  aborted_.store(true);
  connected_.store(false);
  std::lock_guard<std::mutex> g(streamMu_);
  if (stream_) stream_->wake();
}

// Marks the connection and INBOX gone, closes the stream and always throws, so nothing after a
// call to lost runs.
void ImapStore::lost(const std::string& why) {
  connected_.store(false);
  inboxOpen_.store(false);
  {
    std::lock_guard<std::mutex> g(streamMu_);
    if (stream_) stream_->close();
  }
  throw FolderClosedError(why);
}

void ImapStore::send(const std::string& bytes, int64_t deadlineMs) {
  // left is what remains of the command's shared deadline, clamped to int for the platform call.
  int64_t left = deadlineMs - steadyMs();
  if (left <= 0) lost(timeoutText());
  platform::NetStatus s = stream_->writeAll(bytes, int(std::min<int64_t>(left, INT32_MAX)));
  if (s == platform::NetStatus::Ok) return;
  if (s == platform::NetStatus::Interrupted) lost("interrupted");
  if (s == platform::NetStatus::Timeout) lost("the server does not take our command");
  lost("connection lost while sending: " + stream_->lastError());
}

ImapResponse ImapStore::readResponse(int64_t deadlineMs) {
  std::string_view raw;
  std::vector<char> chunk;
  rt::Interrupt& intr = rt::current();
  for (;;) {
    // A stop is seen between responses and between reads, not only when
    // the server pauses: under TLS a read needs no wait (which the wake-up
    // would end) as long as bytes keep coming.
    if (aborted_.load()) lost("interrupted");
    auto res = framer_.next(raw);
    if (res == ImapFramer::Result::Ready) {
      std::string why;
      auto r = parseResponse(raw, why);
      if (!r) lost("unreadable answer from the server (" + why + ")");
      traceLine(firstLine(raw));
      // After a response over kReleaseAbove bytes the buffer's memory is given back, once nothing
      // else is pending.
      if (raw.size() > kReleaseAbove) framer_.release();
      return std::move(*r);
    }
    if (res == ImapFramer::Result::TooLong) lost("answer from the server over the size limit");
    // The interrupt is checked only when more bytes must be read, so responses already buffered
    // are still handed out first.
    if (intr.pending()) lost("interrupted");
    int64_t left = deadlineMs - steadyMs();
    if (left <= 0) lost(timeoutText());
    if (chunk.empty()) chunk.resize(65536);
    size_t got = 0;
    platform::NetStatus s = stream_->readInto(chunk.data(), chunk.size(), int(std::min<int64_t>(left, INT32_MAX)), got);
    switch (s) {
      case platform::NetStatus::Ok: framer_.feed(std::string_view(chunk.data(), got)); break;
      case platform::NetStatus::Timeout:
        lost(timeoutText());
      case platform::NetStatus::Closed: lost("connection closed by the server");
      case platform::NetStatus::Interrupted: lost("interrupted");
      case platform::NetStatus::Error: lost("connection lost: " + stream_->lastError());
    }
  }
}

ImapResponse ImapStore::execute(const std::string& command, const std::vector<ImapArg>& args, Collected* out,
                                bool fetchCommand) {
  // Refuses before writing anything when there is no open stream or an abort was asked.
  if (aborted_.load() || !stream_ || !stream_->isOpen()) throw FolderClosedError("not connected");
  rt::Interrupt& intr = rt::current();
  // While the command runs, the waker registered with this thread's interrupt wakes the stream, so
  // a blocked read or write can return.
  rt::WakerScope waker(intr, [this] {
    std::lock_guard<std::mutex> g(streamMu_);
    if (stream_) stream_->wake();
  });
  if (intr.pending() || aborted_.load()) lost("interrupted");
  // One deadline covers the whole command, literal round trips included.
  const int64_t deadline = steadyMs() + opt_.commandTimeoutMs;
  const std::string tag = nextTag();
  std::string line = tag + " " + command;
  // For LOGIN every argument after the user name is shown as ****, while line carries the real
  // text.
  bool secret = command == "LOGIN";
  std::string shown = line;
  for (size_t i = 0; i < args.size(); ++i) {
    const ImapArg& a = args[i];
    // The LOGIN line is shown with the user name only.
    bool hide = secret && i > 0;
    if (!a.literal) {
      line += " " + a.text;
      shown += hide ? " ****" : " " + a.text;
      continue;
    }
    // A literal goes in two steps: the line so far ends in "{n}" and is sent, and its bytes follow
    // only after the server's continuation; a tagged answer there is a refusal.
    line += " {" + std::to_string(a.text.size()) + "}\r\n";
    shown += hide ? " ****" : " {" + std::to_string(a.text.size()) + "}";
    send(line, deadline);
    for (;;) {
      ImapResponse r = readResponse(deadline);
      if (r.kind == ImapResponse::Kind::Continuation) break;
      if (r.kind == ImapResponse::Kind::Tagged && r.tag == tag)
        throw CommandError(command + " refused: " + r.status + " " + r.text);
      // Untagged data in the meantime is applied to the table but not passed to out.
      if (r.kind == ImapResponse::Kind::Untagged && !r.isStatus()) applyUntagged(r, fetchCommand);
    }
    // The literal's bytes begin the next piece of the line, which the later arguments and the
    // final CR LF complete.
    line = a.text;
  }
  line += "\r\n";
  traceLine(shown);
  send(line, deadline);
  std::string bye;
  for (;;) {
    ImapResponse r;
    try {
      r = readResponse(deadline);
    } catch (const FolderClosedError& e) {
      // A BYE seen earlier explains the lost connection better than the read error.
      if (!bye.empty()) throw FolderClosedError("server said BYE: " + bye);
      throw;
    }
    if (r.kind == ImapResponse::Kind::Tagged) {
      if (r.tag != tag) continue;
      if (r.status == "OK") return r;
      throw CommandError(command + " refused: " + r.status + (r.code.empty() ? "" : " [" + r.code + "]") + " " +
                         r.text);
    }
    if (r.kind != ImapResponse::Kind::Untagged) continue;
    if (r.status == "BYE") {
      bye = r.text.empty() ? "BYE" : r.text;
      // LOGOUT expects BYE before its tagged OK; for any other command BYE ends the connection.
      if (command == "LOGOUT") continue;
      lost("server said BYE: " + bye);
    }
    if (r.isStatus()) continue;
    applyUntagged(r, fetchCommand);
    if (out && out->onData) out->onData(r);
  }
}

void ImapStore::applyUntagged(const ImapResponse& r, bool fetchCommand) {
  if (!r.number) {
    // Unnumbered data other than CAPABILITY, such as LIST or SEARCH, leaves the state alone and is
    // only passed on by execute.
    if (r.name == "CAPABILITY") {
      std::lock_guard<std::mutex> g(eventsMu_);
      caps_ = capabilitiesOf(r);
    }
    return;
  }
  if (otherSelected_) return;  // numbers of another folder
  uint32_t n = *r.number;
  if (r.name == "EXISTS") {
    // The table grows with the count announced: a count no mailbox holds is
    // a broken (or hostile) server, never an allocation of that size.
    if (n > kMaxMessages)
      lost("the server announced " + std::to_string(n) + " messages, more than " + std::to_string(kMaxMessages));
    seqUid_.resize(n, [this](uint32_t uid) { forget(uid); });
  } else if (r.name == "EXPUNGE") {
    // EXPUNGE numbers count from 1; one outside the table is ignored, otherwise the UID erased
    // from it is forgotten.
    if (n >= 1 && n <= seqUid_.size()) forget(seqUid_.erase(n));
  } else if (r.name == "FETCH") {
    learnFetch(r, fetchCommand);
  }
}

void ImapStore::learnFetch(const ImapResponse& r, bool fetchCommand) {
  uint32_t n = *r.number;
  if (n == 0) return;
  if (n > seqUid_.size()) {
    // A message number far past what the server announced is a protocol
    // error; a few past it are learnt as arrivals not yet announced.
    if (n - seqUid_.size() > kSeqSlack || n > kMaxMessages)
      lost("the server named message " + std::to_string(n) + " of " + std::to_string(seqUid_.size()) + " announced");
    // e.g. with 10 announced, FETCH 12 grows the table to 12 when 2 is within kSeqSlack.
    seqUid_.resize(n);
  }
  uint32_t uid = seqUid_.uidAt(n);
  const ImapValue* u = fetchItem(r, "UID");
  if (u && u->number() && *u->number() != uid) {
    // Message n is another message now: the one it was has left.
    forget(uid);
    uid = *u->number();
    seqUid_.setUid(n, uid);
  }
  // With no UID for this number, nothing can be recorded.
  if (uid == 0) return;
  auto it = known_.find(uid);
  bool wasKnown = it != known_.end();
  if (!wasKnown) {
    if (!u) return;  // an unsolicited answer about a message not learnt yet
    it = known_.emplace(uid, MsgInfo{uid, {}, -1}).first;
  }
  MsgInfo& info = it->second;
  const ImapValue* flags = fetchItem(r, "FLAGS");
  if (flags && flags->isList()) {
    // FLAGS gives the whole set, so it replaces the old one.
    info.flags.clear();
    for (const auto& f : flags->items) info.flags.insert(f.text);
  }
  const ImapValue* size = fetchItem(r, "RFC822.SIZE");
  if (size && size->number()) info.size = *size->number();
  // Only FLAGS for a message already known, arriving outside the store's own FETCH commands, make
  // a Changed event; first sightings never do.
  if (!fetchCommand && wasKnown && flags) addEvent(ImapEvent::Kind::Changed, info);
}

void ImapStore::forget(uint32_t uid) {
  if (!uid) return;
  // A Changed event still waiting for a message that is gone is dropped as well, so takeEvents
  // never reports it.
  known_.erase(uid);
  std::lock_guard<std::mutex> g(eventsMu_);
  auto it = pendingChange_.find(uid);
  if (it == pendingChange_.end()) return;
  events_.erase(it->second);
  pendingChange_.erase(it);
}

void ImapStore::addEvent(ImapEvent::Kind kind, const MsgInfo& info) {
  std::lock_guard<std::mutex> g(eventsMu_);
  if (kind == ImapEvent::Kind::Changed) {
    // A message that changes again before its change is handed out keeps
    // one event, with what it holds now.
    auto [at, fresh] = pendingChange_.emplace(info.uid, events_.end());
    if (!fresh) {
      at->second->info = info;
      return;
    }
    at->second = events_.insert(events_.end(), {kind, info});
    return;
  }
  events_.push_back({kind, info});
}

void ImapStore::connect(const std::string& host, const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> lk(mu_);
  ImapArg u, p;
  // Both arguments are built before connecting, so a line break in either fails without touching
  // the network.
  if (astring(user, u) != ArgError::None)
    throw LoginError("the IMAP user name holds a line break or NUL; no connection made");
  if (astring(password, p) != ArgError::None)
    throw LoginError("the IMAP password holds a line break or NUL; no connection made");
  aborted_.store(false);
  connected_.store(false);
  inboxOpen_.store(false);
  framer_ = ImapFramer(ImapFramer::kDefaultMaxText, opt_.maxLiteral);
  // Every step up to the login has the connect bound instead of the
  // command time-out.
  const int commandTimeoutMs = opt_.commandTimeoutMs;
  opt_.commandTimeoutMs = std::min(opt_.commandTimeoutMs, opt_.connectTimeoutMs);
  // Restore puts the command time-out back however connect ends, by return or by exception; e.g. a
  // 10 s connect and a 30 s command time-out give 10 s until then.
  struct Restore {
    Options& o;
    int ms;
    ~Restore() { o.commandTimeoutMs = ms; }
  } restore{opt_, commandTimeoutMs};
  {
    std::lock_guard<std::mutex> g(streamMu_);
    stream_ = platform::TcpStream::unconnected();
  }
  std::string message;
  platform::ConnectError ce;
  {
    rt::WakerScope waker(rt::current(), [this] {
      std::lock_guard<std::mutex> g(streamMu_);
      if (stream_) stream_->wake();
    });
    ce = stream_->connectTo(host, opt_.port, opt_.commandTimeoutMs, message);
  }
  if (ce != platform::ConnectError::None)
    throw util::MessagingError("cannot connect to " + host + ":" + std::to_string(opt_.port) + ": " + message);
  traceLine("connected to " + host + ":" + std::to_string(opt_.port));

  ImapResponse greeting = readResponse(steadyMs() + opt_.commandTimeoutMs);
  // The greeting must be untagged OK or PREAUTH; a BYE passes its text on as the reason.
  if (greeting.kind != ImapResponse::Kind::Untagged || (greeting.status != "OK" && greeting.status != "PREAUTH")) {
    std::string why = greeting.status == "BYE" ? "server said BYE: " + greeting.text : "no greeting from the server";
    lost(why);
  }
  // Capabilities in the greeting's response code save a round trip; CAPABILITY is asked only
  // without them.
  std::set<std::string> caps = capabilitiesOf(greeting);
  if (caps.empty()) caps = askCapabilities();
  if (greeting.status != "PREAUTH") {
    // The password goes under TLS whenever the server offers it.
    const bool underTls = caps.count("STARTTLS") > 0;
    if (underTls) {
      startTlsLocked(host);
      caps = askCapabilities();
    } else if (opt_.tlsServers && opt_.tlsServers->seen(host, opt_.port)) {
      // Something on the way may have hidden the offer of a server that
      // took a login under TLS before.
      logoutLocked();
      throw TlsError(host + " offered TLS (STARTTLS) before and offers none now; the password was not sent (if the "
                     "server really dropped TLS, remove the line \"" + util::TlsServers::keyOf(host, opt_.port) +
                     "\" from \"" + util::TlsServers::kFileName + "\" in the installation folder)");
    } else {
      rt::out("IMAP : " + host + " offers no STARTTLS; the login goes to it in the clear, without TLS");
    }
    if (caps.count("LOGINDISABLED")) {
      logoutLocked();
      throw LoginError("the server does not accept LOGIN on this connection (LOGINDISABLED); not logged in");
    }
    ImapResponse ok;
    try {
      // A refusal comes as CommandError and becomes LoginError after logging out.
      ok = execute("LOGIN", {u, p}, nullptr);
    } catch (const CommandError& e) {
      logoutLocked();
      throw LoginError(std::string("login refused: ") + e.what());
    }
    // Remembered only after a login under TLS succeeds, so a later connect that finds no STARTTLS
    // offer at this server is refused.
    if (underTls && opt_.tlsServers) opt_.tlsServers->remember(host, opt_.port);
    caps = capabilitiesOf(ok);
    if (caps.empty()) caps = askCapabilities();
  }
  {
    std::lock_guard<std::mutex> g(eventsMu_);
    caps_ = caps;
    account_ = user + "@" + host + ":" + std::to_string(opt_.port);
  }
  connected_.store(true);
}

std::set<std::string> ImapStore::askCapabilities() {
  {
    std::lock_guard<std::mutex> g(eventsMu_);
    // caps_ is emptied and then refilled by applyUntagged from the CAPABILITY reply, so an answer
    // without one gives an empty set.
    caps_.clear();
  }
  Collected c;
  execute("CAPABILITY", {}, &c);
  std::lock_guard<std::mutex> g(eventsMu_);
  return caps_;
}

void ImapStore::startTlsLocked(const std::string& host) {
  // Every TLS failure closes the stream first, so nothing more goes over the clear connection.
  auto refuse = [&](const std::string& why) {
    {
      std::lock_guard<std::mutex> g(streamMu_);
      if (stream_) stream_->close();
    }
    throw TlsError("TLS with " + host + " failed: " + why + "; the password was not sent");
  };
  try {
    execute("STARTTLS", {}, nullptr);
  } catch (const CommandError& e) {
    // Announced, then refused: never taken as leave to log in in the clear.
    refuse(e.what());
  }
  // Bytes that came after the server's yes were sent in the clear and
  // would pass for answers given under TLS.
  if (framer_.buffered() > 0) refuse("the server sent more in the clear after agreeing to STARTTLS");
  platform::NetStatus st;
  {
    rt::WakerScope waker(rt::current(), [this] {
      std::lock_guard<std::mutex> g(streamMu_);
      if (stream_) stream_->wake();
    });
    st = stream_->startTls(host, opt_.commandTimeoutMs);
  }
  if (st == platform::NetStatus::Interrupted) lost("interrupted");
  if (st != platform::NetStatus::Ok)
    refuse(st == platform::NetStatus::Error ? stream_->lastError() : std::string(platform::toString(st)));
  framer_ = ImapFramer(ImapFramer::kDefaultMaxText, opt_.maxLiteral);
  traceLine("TLS with " + host + " established");
}

void ImapStore::logoutLocked() {
  try {
    // LOGOUT gets at most 5 s and any failure is ignored; the stream is closed in any case, which
    // makes this the clean-up after a refused login too.
    if (stream_ && stream_->isOpen() && !aborted_.load()) {
      int saved = opt_.commandTimeoutMs;
      opt_.commandTimeoutMs = std::min(saved, 5000);
      try {
        execute("LOGOUT", {}, nullptr);
      } catch (const std::exception&) {
      }
      opt_.commandTimeoutMs = saved;
    }
  } catch (const std::exception&) {
  }
  connected_.store(false);
  inboxOpen_.store(false);
  std::lock_guard<std::mutex> g(streamMu_);
  if (stream_) stream_->close();
}

void ImapStore::logout() {
  std::lock_guard<std::mutex> lk(mu_);
  logoutLocked();
}

std::set<std::string> ImapStore::capabilities() const {
  std::lock_guard<std::mutex> g(eventsMu_);
  return caps_;
}

bool ImapStore::hasCapability(const std::string& name) const {
  std::lock_guard<std::mutex> g(eventsMu_);
  return caps_.count(name) > 0;
}

bool ImapStore::folderExists(const std::string& name) {
  std::lock_guard<std::mutex> lk(mu_);
  bool found = false;
  Collected c;
  c.onData = [&](ImapResponse& r) {
    if (r.name != "LIST" || r.data.size() < 3 || !r.data[0].isList()) return;
    const ImapValue& box = r.data[2];
    // When name is kInbox, a five-letter listed name counts if its upper-case form equals kInbox;
    // other names must match exactly.
    bool same = box.text == name || (name == kInbox && box.text.size() == 5 && [&] {
                  std::string t = box.text;
                  for (char& ch : t) ch = char(std::toupper(static_cast<unsigned char>(ch)));
                  return t == kInbox;
                }());
    if (!same) return;
    bool missing = false;
    for (const auto& f : r.data[0].items)
      if (f.is("\\NonExistent") || f.is("\\NoSelect")) missing = true;
    if (!missing) found = true;
  };
  execute("LIST \"\" " + quotedName(name), {}, &c);
  return found;
}

void ImapStore::createFolder(const std::string& name) {
  std::lock_guard<std::mutex> lk(mu_);
  execute("CREATE " + quotedName(name), {}, nullptr);
}

void ImapStore::selectInboxLocked() {
  // The table and known messages are cleared first, since SELECT's EXISTS fills the table again;
  // one FETCH of all numbers then learns each UID, flag set and size.
  inboxOpen_.store(false);
  otherSelected_ = false;
  seqUid_.clear();
  known_.clear();
  ImapResponse ok = execute(std::string("SELECT ") + kInbox, {}, nullptr);
  std::string code = ok.code;
  for (char& ch : code) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  if (code == "READ-ONLY") throw CommandError("INBOX can only be opened for reading");
  if (!seqUid_.empty()) execute("FETCH 1:* (UID FLAGS RFC822.SIZE)", {}, nullptr, true);
}

void ImapStore::openInbox() {
  std::lock_guard<std::mutex> lk(mu_);
  selectInboxLocked();
  // maxUid_ becomes the highest UID present, so messageCount reports only later arrivals as Added.
  maxUid_ = 0;
  seqUid_.forEach([&](uint32_t uid) { maxUid_ = std::max(maxUid_, uid); });
  inboxOpen_.store(true);
}

bool ImapStore::folderHolds(const std::string& folder, const std::string& messageId) {
  std::lock_guard<std::mutex> lk(mu_);
  checkOpen();
  ImapArg id;
  if (astring(messageId, id) != ArgError::None) throw CommandError("Message-ID cannot be searched for");
  const std::string name = quotedName(folder);
  inboxOpen_.store(false);
  // otherSelected_ makes applyUntagged ignore numbered responses, which now count in the examined
  // folder.
  otherSelected_ = true;
  bool found = false;
  try {
    execute("EXAMINE " + name, {}, nullptr);
    Collected c;
    c.onData = [&](ImapResponse& r) {
      // An empty "* SEARCH" has no data; any UID in it means a match.
      if (r.name == "SEARCH" && !r.data.empty()) found = true;
    };
    execute("UID SEARCH HEADER Message-ID", {id}, &c);
  } catch (const CommandError&) {
    // INBOX again before the refusal is passed on; maxUid_ stays, so that
    // what arrived meanwhile is still reported.
    selectInboxLocked();
    inboxOpen_.store(true);
    throw;
  }
  selectInboxLocked();
  inboxOpen_.store(true);
  return found;
}

void ImapStore::releaseBuffers() {
  std::lock_guard<std::mutex> lk(mu_);
  framer_.release();
}

std::string ImapStore::account() const {
  std::lock_guard<std::mutex> g(eventsMu_);
  return account_;
}

void ImapStore::checkOpen() const {
  if (!inboxOpen_.load()) throw FolderClosedError("INBOX is not open");
}

std::vector<MsgInfo> ImapStore::messages() {
  std::lock_guard<std::mutex> lk(mu_);
  checkOpen();
  // Flags and sizes of every message are refreshed first; maxUid_ is raised to each UID in the
  // table, so none of them is reported later as an arrival.
  if (!seqUid_.empty()) execute("FETCH 1:* (UID FLAGS RFC822.SIZE)", {}, nullptr, true);
  std::vector<MsgInfo> out;
  seqUid_.forEach([&](uint32_t uid) {
    auto it = known_.find(uid);
    if (uid && it != known_.end()) out.push_back(it->second);
    maxUid_ = std::max(maxUid_, uid);
  });
  return out;
}

int ImapStore::messageCount() {
  std::lock_guard<std::mutex> lk(mu_);
  checkOpen();
  // NOOP gives the server a chance to report EXISTS, EXPUNGE and flag changes.
  execute("NOOP", {}, nullptr);
  // Messages that arrived are learnt now, while the numbers still hold.
  size_t first = seqUid_.firstUnknown();
  if (first <= seqUid_.size())
    execute("FETCH " + std::to_string(first) + ":* (UID FLAGS RFC822.SIZE)", {}, nullptr, true);
  // Each known UID above maxUid_ gives one Added event: maxUid_ 40 with new UIDs 41 and 43 gives
  // two events and moves maxUid_ to 43.
  uint32_t highest = maxUid_;
  seqUid_.forEach([&](uint32_t uid) {
    if (uid <= maxUid_) return;
    auto it = known_.find(uid);
    if (it == known_.end()) return;
    addEvent(ImapEvent::Kind::Added, it->second);
    highest = std::max(highest, uid);
  });
  maxUid_ = highest;
  return int(seqUid_.size());
}

std::vector<ImapEvent> ImapStore::takeEvents() {
  std::lock_guard<std::mutex> g(eventsMu_);
  std::vector<ImapEvent> out(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end()));
  events_.clear();
  // pendingChange_ is cleared with the events it points into, so the next change to a message
  // starts a new event.
  pendingChange_.clear();
  return out;
}

MsgInfo ImapStore::info(uint32_t uid) {
  std::lock_guard<std::mutex> lk(mu_);
  checkOpen();
  // Asked by UID; when no answer for it comes, the message is gone.
  bool answered = false;
  Collected c;
  c.onData = [&](ImapResponse& r) {
    const ImapValue* u = fetchItem(r, "UID");
    if (u && u->number() == uid) answered = true;
  };
  execute("UID FETCH " + std::to_string(uid) + " (UID FLAGS RFC822.SIZE)", {}, &c, true);
  auto it = known_.find(uid);
  if (!answered || it == known_.end()) throw util::MessageRemovedError("message " + std::to_string(uid) + " is gone");
  return it->second;
}

bool ImapStore::expunged(uint32_t uid) const {
  std::lock_guard<std::mutex> lk(mu_);
  return known_.find(uid) == known_.end();
}

std::string ImapStore::fetchBody(uint32_t uid, const char* section, const char* item) {
  std::lock_guard<std::mutex> lk(mu_);
  checkOpen();
  std::optional<std::string> text;
  Collected c;
  c.onData = [&](ImapResponse& r) {
    const ImapValue* u = fetchItem(r, "UID");
    // Only the first answer for this UID is used; FETCH answers for other messages meanwhile are
    // skipped.
    if (text || !u || u->number() != uid) return;
    ImapValue* body = fetchItem(r, item);
    if (!body) return;
    // The text is taken over, not copied: it may be tens of megabytes.
    text = body->kind == ImapValue::Kind::String ? std::move(body->text) : std::string();
  };
  // section is what is asked, BODY.PEEK[...] to leave \Seen alone; item is the name the server
  // answers under.
  execute("UID FETCH " + std::to_string(uid) + " (UID " + section + ")", {}, &c, true);
  if (text) return std::move(*text);
  throw util::MessageRemovedError("message " + std::to_string(uid) + " is gone");
}

std::string ImapStore::headerText(uint32_t uid) { return fetchBody(uid, "BODY.PEEK[HEADER]", "BODY[HEADER]"); }

std::string ImapStore::fullText(uint32_t uid) { return fetchBody(uid, "BODY.PEEK[]", "BODY[]"); }

void ImapStore::setFlag(uint32_t uid, const std::string& flag, bool on) {
  std::lock_guard<std::mutex> lk(mu_);
  checkOpen();
  // .SILENT asks the server not to echo the flags, so the local set is updated here instead.
  execute("UID STORE " + std::to_string(uid) + (on ? " +FLAGS.SILENT (" : " -FLAGS.SILENT (") + flag + ")", {},
          nullptr);
  auto it = known_.find(uid);
  if (it == known_.end()) return;
  if (on) it->second.flags.insert(flag);
  else it->second.flags.erase(flag);
}

void ImapStore::copy(uint32_t uid, const std::string& folder) {
  std::lock_guard<std::mutex> lk(mu_);
  checkOpen();
  execute("UID COPY " + std::to_string(uid) + " " + quotedName(folder), {}, nullptr);
}

void ImapStore::move(uint32_t uid, const std::string& folder) {
  std::lock_guard<std::mutex> lk(mu_);
  checkOpen();
  // The untagged EXPUNGE that MOVE brings for the message is applied by execute like any other.
  execute("UID MOVE " + std::to_string(uid) + " " + quotedName(folder), {}, nullptr);
}

void ImapStore::expungeOne(uint32_t uid) {
  bool uidplus = hasCapability("UIDPLUS");
  std::lock_guard<std::mutex> lk(mu_);
  checkOpen();
  // Without UIDPLUS a plain EXPUNGE removes every message marked \Deleted, not only uid.
  execute(uidplus ? "UID EXPUNGE " + std::to_string(uid) : std::string("EXPUNGE"), {}, nullptr);
}

}  // namespace email::imap
