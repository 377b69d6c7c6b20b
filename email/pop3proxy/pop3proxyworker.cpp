/*
 * Runs one client session of the POP3 proxy on its own service thread. run() greets the mail
 * program, reads its command lines, passes each line through a gate until a login succeeds, and
 * sends each command to handle(). "USER user!host" makes openUpstream connect to the POP3 server,
 * read its capabilities and switch to TLS where STLS is offered or was seen before. Later commands
 * are then forwarded, and their single-line or multiline replies are relayed back; RETR replies go
 * through the filter, and CAPA replies lose their STLS line. server_, serverIn_ and connected_ are
 * set only by openUpstream and cleared by closeUpstream, and serverToWake_ is guarded by
 * wakeMutex_ so another thread's interrupt can wake whichever stream is blocking. A failed write
 * or an out-of-step reply ends the session and closes both connections.
 */
#include "email/pop3proxy/pop3proxyworker.h"

#include <chrono>

#include "email/rt/Interrupt.h"
#include "email/rt/Log.h"
#include "platform/Time.h"

namespace email::pop3proxy {

namespace {

// Replies to the mail program; send() adds CRLF to each.
const char* const kNoCommand = "-ERR No command entered.";
const char* const kNotConnected =
    "-ERR Open proxy connection with USER command first or use QUIT to terminate session.";
const char* const kApop =
    "-ERR Not possible when in multi-host mode. If you really need APOP authorization, switch pop3proxy to direct "
    "mode.";
const char* const kHostNotFound =
    "-ERR Host not found. If hostname is good, use IP address to avoid DNS caching bug/feature.";
const char* const kRefused = "-ERR Connection refused by POP3 host. Are you on line?";
const char* const kIoError = "-ERR I/O error when contacting POP3 host. Try again.";
const char* const kSelf = "-ERR The proxy cannot be its own POP3 host. Give the real POP3 server after the !.";
const char* const kReplyStalled =
    "-ERR The POP3 server stopped sending in the middle of its reply; the message stays on the server.";
const char* const kReplyUnreadable =
    "-ERR The POP3 server's reply could not be read; the message stays on the server.";
const char* const kReplyTooLarge = "-ERR The POP3 server's reply is too large for the proxy; the message stays on the server.";
const char* const kReplyFailed =
    "-ERR The POP3 server's reply could not be read; the proxy closed the connection. Connect again.";

// secureUpstream returns these texts, and openUpstream sends them and then ends the session.
const char* const kStlsRefused =
    "-ERR The POP3 server offers TLS (STLS) but would not start it; nothing of the login was sent.";
const char* const kCapaTooLong = "-ERR The POP3 server's capability list is too long; nothing of the login was sent.";

// kMaxCapaLines, kMaxCapaBytes: the most the session takes from the
// server's CAPA (real lists have a dozen short lines); all of it must come
// within one line's time limit.
constexpr size_t kMaxCapaLines = 200;
// Counts line content only: line ends are not added to the total.
constexpr size_t kMaxCapaBytes = 64 * 1024;

// isStlsLine: a CAPA line that offers STLS (its first word, read in place:
// a line may be megabytes of words).
bool isStlsLine(std::string_view line) {
  std::string_view word = firstWord(line);
  // Checking the length before upperAscii means at most a four-byte word is upper-cased, however
  // long the line is.
  return word.size() == 4 && upperAscii(word) == "STLS";
}

// withoutStls drops the STLS line from a CAPA reply: the proxy speaks plain
// POP3 to the mail program, which must never be asked to demand TLS of it.
std::string withoutStls(const std::string& reply) {
  std::string out;
  out.reserve(reply.size());
  size_t pos = 0;
  while (pos < reply.size()) {
    size_t end = reply.find('\n', pos);
    end = end == std::string::npos ? reply.size() : end + 1;
    std::string_view line(reply.data() + pos, end - pos);
    // The status line at pos 0 is always kept. Each line keeps its own line end, and a last line
    // without '\n' is kept whole. For a reply whose third line starts with the word STLS, only
    // that line and its line end are dropped.
    if (pos == 0 || !isStlsLine(line)) out.append(line);
    pos = end;
  }
  return out;
}

// limitText writes a time limit as the mail program's user reads it.
std::string limitText(int ms) {
  // 5000 gives "5 s", and 2500 gives "2500 ms".
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// The time limit of the short drain after QUIT.
constexpr int kQuitDrainMs = 2000;

bool isLoopbackPeer(const std::string& addr, int port) {
  std::string p = ":" + std::to_string(port);
  // Compares whole "address:port" strings, with IPv6 in brackets, and only for the two loopback
  // literals; other forms of loopback do not match.
  return addr == "127.0.0.1" + p || addr == "[::1]" + p;
}

}  // namespace

// A null filter is replaced by PassThroughFilter, so filter_ is never null and readMultiline can
// call it without a check.
pop3proxyworker::pop3proxyworker(std::unique_ptr<platform::TcpStream> client, std::unique_ptr<RetrFilter> filter,
                                 std::shared_ptr<QVConfig> config, SessionOptions opt)
    : rt::ServiceThread("POP3Proxy Worker Thread"),
      client_(std::move(client)),
      filter_(filter ? std::move(filter) : std::make_unique<PassThroughFilter>()),
      config_(std::move(config)),
      opt_(opt) {}

void pop3proxyworker::close() {
  if (client_) client_->close();
}

bool pop3proxyworker::send(const std::string& line, platform::TcpStream& s) {
  // An empty line sends nothing and counts as success; handle relies on this, and xmit uses
  // sendRaw so blank body lines are still sent.
  if (line.empty()) return true;
  return sendRaw(line + "\r\n", s);
}

bool pop3proxyworker::sendRaw(const std::string& text, platform::TcpStream& s) {
  // The whole text must be written within one line's time limit.
  platform::NetStatus st = s.writeAll(text, opt_.lineTimeoutMs);
  if (st == platform::NetStatus::Ok) return true;
  // The session ends on any failed write; both connections are closed then.
  std::string side = &s == client_.get() ? "mail program" : "POP3 server";
  rt::out("POP3ProxyWorker : writing to the " + side + " failed (" + toString(st) +
          (s.lastError().empty() || st != platform::NetStatus::Error ? std::string() : ": " + s.lastError()) +
          "); session closed");
  return false;
}

pop3proxyworker::Read pop3proxyworker::readLine(platform::LineReader& in, platform::LineEnds ends) {
  platform::LineResult r;
  // The interrupt flag is tested and cleared before blocking, so an interrupt raised between reads
  // still stops the next read.
  if (rt::current().testAndClear())
    r.status = platform::NetStatus::Interrupted;
  else
    r = in.readLine(opt_.lineTimeoutMs, ends);
  switch (r.status) {
    case platform::NetStatus::Ok:
      return {Read::Line, std::move(r.line)};
    case platform::NetStatus::Closed:
      return {Read::Eof, {}};
    case platform::NetStatus::Interrupted:
      rt::out("POP3ProxyWorker.readLine.join Timeout: interrupted");
      // An interrupt is logged, then handled like a timeout and reported as Stalled.
      [[fallthrough]];
    case platform::NetStatus::Timeout:
      rt::out(std::string("LineReader : read terminated - ") + kStalled);
      return {Read::Stalled, {}};
    case platform::NetStatus::Error:
      break;
  }
  // Error, and any status the switch does not name, ends up here as Failed.
  rt::out("POP3ProxyWorker.LineReader Exception : " + (r.error.empty() ? std::string("read failed") : r.error));
  return {Read::Failed, {}};
}

void pop3proxyworker::setServerToWake(platform::TcpStream* s) {
  // Guarded because the waker lambda reads this pointer from another thread; closeUpstream clears
  // it before freeing the stream, so the waker never sees a freed stream.
  std::lock_guard<std::mutex> g(wakeMutex_);
  serverToWake_ = s;
}

void pop3proxyworker::run() {
  // Without a client there is nothing to greet or close.
  if (!client_) return;
  // One waker for the whole session: an interrupt breaks whatever wait the
  // session is in, on either connection.
  rt::WakerScope waker(rt::current(), [this] {
    std::lock_guard<std::mutex> g(wakeMutex_);
    client_->wake();
    if (serverToWake_) serverToWake_->wake();
  });
  // Client lines longer than maxLineBytes are limited by this reader.
  clientIn_ = std::make_unique<platform::LineReader>(*client_, opt_.maxLineBytes);
  if (!send(kGreeting, *client_)) {
    close();
    return;
  }
  // stopped is checked only between commands; a stop during a blocking read arrives as an
  // interrupt through the waker.
  while (!stopped.load()) {
    Read r = readLine(*clientIn_);
    // End of stream, a stall or a failed read from the mail program all end the session.
    if (r.kind != Read::Line) break;
    auto words = splitWords(r.line);
    if (words.empty()) {
      // A blank line is answered before the gate is asked, so it never counts against the gate.
      if (!send(kNoCommand, *client_)) break;
      continue;
    }
    // The gate applies only until PASS is accepted and loggedIn_ is set.
    if (!loggedIn_ && !admitted(r.line)) break;
    if (handle(r.line, words) == Outcome::End) break;
  }
  // The upstream connection is closed first, then the client; the current user, host and password
  // are cleared last.
  closeUpstream();
  close();
  setCurrUser("");
  setCurrHost("");
  setCurrPass("");
}

bool pop3proxyworker::admitted(const std::string& line) {
  // Go lets the command through, and the other two verdicts send one reply and end the session.
  switch (gate_.take(line)) {
    case ClientGate::Verdict::Go:
      return true;
    case ClientGate::Verdict::Http:
      rt::out("POP3ProxyWorker : a client sent HTTP, not POP3 (a web page can make a browser do so); connection "
              "closed before any login");
      send("-ERR This is a POP3 proxy, not a web server.", *client_);
      return false;
    case ClientGate::Verdict::TooManyUnknown:
      rt::out("POP3ProxyWorker : " + std::to_string(ClientGate::kMaxUnknown) +
              " commands the proxy does not know before a login; connection closed");
      send("-ERR Too many unknown commands.", *client_);
      return false;
  }
  // Reached only for a verdict outside the switch, which is refused.
  return false;
}

pop3proxyworker::Outcome pop3proxyworker::handle(const std::string& line, const std::vector<std::string>& words) {
  // Commands are matched without regard to case.
  const std::string cmd = upperAscii(words[0]);
  const bool hasArg = words.size() > 1;
  // QUIT, APOP and USER are handled before the connected_ check, so they work without an upstream
  // server; any other command needs one.
  if (cmd == "QUIT") {
    if (!connected_) {
      send("+OK Nice to talk with you", *client_);
      return Outcome::End;
    }
    bool sent = send("QUIT", *server_);
    // The mail program is told the connection closed even if forwarding QUIT failed.
    send("+OK Proxy connection sucessfully closed.", *client_);
    if (sent) {
      // Let the server see QUIT and answer before the connection goes, so
      // that it commits the session's deletions (closing with unread bytes
      // would reset the connection instead).
      server_->shutdownWrite();
      auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kQuitDrainMs);
      for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Each read gets only the time left, so the whole drain takes at most kQuitDrainMs; any
        // status other than Ok, such as the server's close, ends it at once.
        if (left.count() <= 0 || serverIn_->readLine(int(left.count())).status != platform::NetStatus::Ok) break;
      }
    }
    return Outcome::End;
  }
  if (cmd == "APOP") return send(kApop, *client_) ? Outcome::Continue : Outcome::End;
  if (cmd == "USER") {
    if (!hasArg)
      return send(std::string("-ERR Missing argument. Syntax: USER username") + kLoginSeparator + "hostname.", *client_)
                 ? Outcome::Continue
                 : Outcome::End;
    // "alice" alone is refused with a hint, and "alice!mail.example" goes on to openUpstream.
    if (words[1].find(kLoginSeparator) == std::string::npos)
      return send(std::string("-ERR missing hostname. Switch proxy to direct mode or change username in your POP3 "
                              "client to username") +
                      kLoginSeparator + "hostname.",
                  *client_)
                 ? Outcome::Continue
                 : Outcome::End;
    // USER on a connected session opens a new upstream connection; openUpstream closes the old one
    // first.
    return openUpstream(words[1]);
  }
  if (!connected_) return send(kNotConnected, *client_) ? Outcome::Continue : Outcome::End;

  if (cmd == "RETR") {
    // Without an argument currMsgNum keeps its previous value, which is then used to look up the
    // size in msgLen.
    if (hasArg) currMsgNum = parseMsgNumber(words[1]);
    if (!forward(line)) return Outcome::End;
    return readMultiline("RETR");
  }
  if (cmd == "TOP") {
    if (!forward(line)) return Outcome::End;
    return readMultiline("TOP");
  }
  // With an argument these commands get a one-line reply, so they reach relaySingle at the end of
  // handle.
  if ((cmd == "LIST" || cmd == "UIDL" || cmd == "EUIDL") && !hasArg) {
    if (!forward(line)) return Outcome::End;
    return readMultiline(cmd);
  }
  if (cmd == "XTND") {
    if (!hasArg) return send("-ERR XTND Needs at least one argument.", *client_) ? Outcome::Continue : Outcome::End;
    std::string sub = upperAscii(words[1]);
    if (sub == "XLST") {
      if (!forward(line)) return Outcome::End;
      return readMultiline("XLST");
    }
    if (sub == "XMIT") return xmit(line);
    return send("-ERR Unknown XTND command " + sub + ". Send command description to POP3PROXY author.", *client_)
               ? Outcome::Continue
               : Outcome::End;
  }
  if (cmd == "CAPA") {
    // CAPA's reply has several lines; relayed as one line it would shift
    // every later reply by one.
    if (!forward(line)) return Outcome::End;
    return readMultiline("CAPA");
  }
  if (cmd == "PASS") {
    setCurrPass(hasArg ? words[1] : std::string());
    if (config_ && config_->getBoolParam("POP3.Pass")) {
      rt::out("\tHost: " + host_);
      rt::out("\tUser: " + user_);
      rt::out("\tPass: ********");
    }
    Outcome o = relaySingle(line);
    // relaySingle leaves the server's reply in lastReply_; only a line starting with "+OK"
    // completes the login and turns the gate off.
    const bool accepted = lastReply_.kind == Read::Line && startsWith(lastReply_.line, "+OK");
    if (accepted) loggedIn_ = true;
    // A login accepted under TLS: this server never gets one in the clear.
    if (accepted && underTls_ && opt_.tlsServers) opt_.tlsServers->remember(host_, opt_.upstreamPort);
    return o;
  }
  return relaySingle(line);
}

bool pop3proxyworker::forward(const std::string& line) { return send(line, *server_); }

pop3proxyworker::Outcome pop3proxyworker::relaySingle(const std::string& line) {
  if (!forward(line)) return Outcome::End;
  return relayReply();
}

pop3proxyworker::Outcome pop3proxyworker::relayReply() {
  Read r = readLine(*serverIn_);
  // Kept for PASS and XMIT, which decide on the server's answer after relaying it.
  lastReply_ = r;
  switch (r.kind) {
    case Read::Line:
      return send(r.line, *client_) ? Outcome::Continue : Outcome::End;
    case Read::Eof:
      // The session goes on after end of stream from the server, but nothing is sent to the mail
      // program.
      return Outcome::Continue;  // nothing to relay
    case Read::Stalled:
      // A reply that comes later would pass for the reply to the next
      // command: the session cannot be trusted to be in step any more.
      send("-ERR The POP3 server did not answer within " + limitText(opt_.lineTimeoutMs) +
               "; the proxy closed the connection. Connect again.",
           *client_);
      return Outcome::End;
    case Read::Failed:
      // The rest of an unreadable reply would be taken for the next one.
      send(kReplyFailed, *client_);
      return Outcome::End;
  }
  return Outcome::Continue;
}

pop3proxyworker::Outcome pop3proxyworker::readMultiline(const std::string& cmd) {
  // For RETR and TOP, the server closing mid-reply leaves the session open; for the other commands
  // it ends it.
  const bool endsSessionOnEof = !(cmd == "RETR" || cmd == "TOP");
  // RETR's collector gets the size recorded in msgLen for currMsgNum, LIST's collector gets msgLen
  // itself, and the others get neither.
  MultilineCollector c(cmd, cmd == "RETR" ? msgLen.sizeOf(currMsgNum) : 0, cmd == "LIST" ? &msgLen : nullptr);
  auto failStalled = [&](const char* text) {
    send(text, *client_);
    return Outcome::End;
  };
  Read r = readLine(*serverIn_);
  if (r.kind == Read::Stalled) return failStalled(kReplyStalled);
  if (r.kind == Read::Failed) return failStalled(kReplyUnreadable);
  if (r.kind != Read::Line) {
    rt::out("Throwing EOFException at loc #1");
    return endsSessionOnEof ? Outcome::End : Outcome::Continue;
  }
  // A -ERR status is relayed as it came and the session goes on, because no more lines follow it.
  if (c.addStatus(r.line) == MultilineCollector::State::ErrReply)
    return sendRaw(c.text(), *client_) ? Outcome::Continue : Outcome::End;
  while (c.state() == MultilineCollector::State::Incomplete) {
    // Lines after the status may end in a bare LF.
    r = readLine(*serverIn_, platform::LineEnds::Lf);
    if (r.kind == Read::Stalled) return failStalled(kReplyStalled);
    // A failed read leaves the server connection out of step: say so and end.
    if (r.kind == Read::Failed) return failStalled(kReplyUnreadable);
    if (r.kind != Read::Line) return endsSessionOnEof ? Outcome::End : Outcome::Continue;
    c.addLine(r.line);
  }
  // A reply the collector refused as too large is reported and the session ends, since its rest
  // would be taken for later replies.
  if (c.state() == MultilineCollector::State::TooLarge) return failStalled(kReplyTooLarge);
  std::string reply;
  if (cmd == "RETR") {
    rt::out("\t" + std::to_string(currMsgNum) + " : " + std::to_string(c.text().size()));
    rt::out(platform::formatLocal(platform::nowMillis(), "%a %b %d %H:%M:%S %Z %Y"));
    // Only RETR replies are filtered; TOP replies pass unchanged.
    reply = filter_->filter(c.text());
  } else if (cmd == "CAPA") {
    reply = withoutStls(c.text());
  } else {
    reply = std::move(c.text());
  }
  return sendRaw(reply, *client_) ? Outcome::Continue : Outcome::End;
}

pop3proxyworker::Outcome pop3proxyworker::xmit(const std::string& line) {
  if (relaySingle(line) == Outcome::End) return Outcome::End;
  // The message is sent only after the server accepts XMIT; after a -ERR or no line, the client's
  // next line is treated as a command.
  if (lastReply_.kind != Read::Line || startsWith(lastReply_.line, "-ERR")) return Outcome::Continue;
  // The mail program's message follows, up to and including a "." line.
  for (;;) {
    Read in = readLine(*clientIn_);
    if (in.kind != Read::Line) return Outcome::End;
    // sendRaw keeps blank lines of the message, which send would drop.
    if (!sendRaw(in.line + "\r\n", *server_)) return Outcome::End;
    if (in.line == ".") break;
  }
  // The server's verdict on the sent message is relayed as the command's reply.
  return relayReply();
}

void pop3proxyworker::closeUpstream() {
  // Cleared before the stream is freed, so the waker cannot reach a dead stream; calling this with
  // no upstream connection does nothing harmful.
  setServerToWake(nullptr);
  if (server_) server_->close();
  serverIn_.reset();
  server_.reset();
  connected_ = false;
  underTls_ = false;
}

pop3proxyworker::Outcome pop3proxyworker::openUpstream(const std::string& arg) {
  closeUpstream();
  // Splits at the first separator: "alice!mail.example" gives user "alice" and host
  // "mail.example". handle has already made sure a separator is present.
  size_t bang = arg.find(kLoginSeparator);
  std::string user = arg.substr(0, bang);
  std::string host = arg.substr(bang + 1);
  auto stream = platform::TcpStream::unconnected();
  std::string why;
  platform::ConnectError e;
  // The unconnected stream is made wakeable so an interrupt can break a slow connect.
  setServerToWake(stream.get());
  e = stream->connectTo(host, opt_.upstreamPort, opt_.lineTimeoutMs, why);
  setServerToWake(nullptr);
  const char* answer = nullptr;
  if (e == platform::ConnectError::HostNotFound)
    answer = kHostNotFound;
  else if (e == platform::ConnectError::Refused)
    answer = kRefused;
  else if (e != platform::ConnectError::None)
    answer = kIoError;
  else if (opt_.ownPort >= 0 && opt_.ownPort == opt_.upstreamPort && isLoopbackPeer(stream->peerAddress(), opt_.ownPort))
    answer = kSelf;
  // Connect failures are answered and the session stays open, so the user can send USER again.
  if (answer) return send(answer, *client_) ? Outcome::Continue : Outcome::End;

  server_ = std::move(stream);
  setServerToWake(server_.get());
  serverIn_ = std::make_unique<platform::LineReader>(*server_, opt_.maxLineBytes);
  // The server's greeting is read and dropped; the mail program already got the proxy's greeting.
  Read greeting = readLine(*serverIn_);
  if (greeting.kind != Read::Line) {
    closeUpstream();
    return send(kIoError, *client_) ? Outcome::Continue : Outcome::End;
  }
  // A TLS refusal ends the whole session, so the login is never sent in the clear.
  if (auto refusal = secureUpstream(host)) {
    closeUpstream();
    send(*refusal, *client_);
    return Outcome::End;
  }
  setCurrUser(user);
  setCurrHost(host);
  if (!send("USER " + user, *server_)) {
    closeUpstream();
    return send(kIoError, *client_) ? Outcome::Continue : Outcome::End;
  }
  // Set before the reply is relayed, so the upstream connection stays open even if the server
  // answers USER with -ERR.
  connected_ = true;
  return relayReply();
}

}  // namespace email::pop3proxy

namespace email::pop3proxy {

// Returns no value when the login may go ahead (under TLS, or in the clear when STLS is neither
// offered nor remembered), or else the reply text to send. A -ERR answer to CAPA counts as STLS
// not offered.
std::optional<std::string> pop3proxyworker::secureUpstream(const std::string& host) {
  if (!send("CAPA", *server_)) return kIoError;
  Read r = readLine(*serverIn_);
  if (r.kind != Read::Line) return kIoError;
  bool offered = false;
  if (startsWith(r.line, "+OK")) {
    // The whole capability list shares one deadline, besides the limit on each line.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(opt_.lineTimeoutMs);
    size_t bytes = 0;
    for (size_t n = 0;; ++n) {
      // Checked before each read, so at most 200 lines are read before a list without its "." end
      // is refused.
      if (n == kMaxCapaLines) return kCapaTooLong;
      Read l = readLine(*serverIn_);
      // The deadline is checked after each read, so a server that trickles lines slowly still
      // fails.
      if (l.kind != Read::Line || std::chrono::steady_clock::now() > end) return kIoError;
      if (l.line == ".") break;
      bytes += l.line.size();
      if (bytes > kMaxCapaBytes) return kCapaTooLong;
      if (isStlsLine(l.line)) offered = true;
    }
  }
  if (!offered) {
    // A server that took a login under TLS before gets none in the clear:
    // something on the way may have hidden its offer.
    if (opt_.tlsServers && opt_.tlsServers->seen(host, opt_.upstreamPort)) {
      rt::out("POP3ProxyWorker : " + host + " offered TLS (STLS) before and offers none now; nothing of the login "
              "was sent");
      return "-ERR The POP3 server " + host +
             " offered TLS (STLS) before and does not now; nothing of the login was sent. If that server really "
             "dropped TLS, remove the line \"" +
             util::TlsServers::keyOf(host, opt_.upstreamPort) + "\" from the file \"" +
             util::TlsServers::kFileName + "\" in the Quelvane installation folder.";
    }
    rt::out("POP3ProxyWorker : " + host + " offers no STLS; the login goes to it in the clear, without TLS");
    return std::nullopt;
  }
  if (!send("STLS", *server_)) return kIoError;
  r = readLine(*serverIn_);
  if (r.kind != Read::Line) return kIoError;
  if (!startsWith(r.line, "+OK")) {
    rt::out("POP3ProxyWorker : " + host + " offers STLS but answered it with \"" + r.line +
            "\"; nothing of the login was sent");
    return kStlsRefused;
  }
  std::string fault;
  // Bytes after the server's yes came in the clear and would pass for
  // replies given under TLS.
  if (serverIn_->buffered() > 0) {
    fault = "the server sent more in the clear after agreeing to STLS";
  } else {
    platform::NetStatus st = server_->startTls(host, opt_.lineTimeoutMs);
    if (st == platform::NetStatus::Ok) {
      // A new reader over the TLS stream, so nothing read before the upgrade carries over.
      serverIn_ = std::make_unique<platform::LineReader>(*server_, opt_.maxLineBytes);
      underTls_ = true;
      return std::nullopt;
    }
    // Error gives the stream's own error text; other statuses give their name.
    fault = st == platform::NetStatus::Error ? server_->lastError() : std::string(platform::toString(st));
  }
  rt::out("POP3ProxyWorker : TLS with " + host + " failed: " + fault + "; nothing of the login was sent");
  return "-ERR TLS with the POP3 server " + host + " failed (" + fault + "); nothing of the login was sent.";
}

}  // namespace email::pop3proxy
