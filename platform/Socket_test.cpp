/*
 * Tests the platform networking layer. LineBuffer splits fed bytes into lines under the default
 * line ends or under LF-only ends. TcpListener binds and accepts on loopback addresses. The
 * kernel's TCP table text is parsed to find connection owners and listeners. TcpStream is checked
 * for connects, peer user ids and write limits, and LineReader for reading lines from a stream
 * within time limits. Many network tests build a connected loopback pair with makePair, then drive
 * one end from the test thread while another thread waits or calls wake.
 */
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "platform/testing/OtherUser.h"

namespace platform {
namespace {

using Lines = std::vector<std::string>;

// Takes every complete line out of b with the default line ends, leaving any unended tail in the
// buffer for pending() to count.
Lines drain(LineBuffer& b) {
  Lines out;
  std::string l;
  while (b.next(l)) out.push_back(l);
  return out;
}

// One splitting case: the bytes fed, the lines expected from them, and how many bytes the buffer
// must still hold afterwards.
struct SplitCase {
  const char* name;
  std::string bytes;
  Lines lines;
  size_t pendingAfter;
};

TEST(LineBuffer, SplitsAtLfCrAndCrLfWhateverTheChunking) {
  // By default LF, CR and CRLF each end a line, but LF followed by CR is two ends, so "x\n\ry\r\n"
  // gives x, an empty line, then y.
  const std::vector<SplitCase> cases = {
      {"crlf", "a\r\nb\r\n", {"a", "b"}, 0},
      {"lf", "a\nb\n", {"a", "b"}, 0},
      {"cr", "a\rb\r", {"a", "b"}, 0},
      {"mixed", "a\rb\nc\r\nd", {"a", "b", "c"}, 1},
      {"empty lines", "\r\n\r\n\n\r", {"", "", "", ""}, 0},
      {"lf then cr are two ends", "x\n\ry\r\n", {"x", "", "y"}, 0},
      {"8-bit bytes kept", std::string("\xe9\x00z\r\n", 5), {std::string("\xe9\x00z", 3)}, 0},
      {"no line end", "partial", {}, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineBuffer whole;
    // The bytes are fed in one piece here and byte by byte below, and both results must agree, so
    // a CRLF split across two feeds still ends only one line.
    whole.feed(c.bytes);
    EXPECT_EQ(drain(whole), c.lines);
    EXPECT_EQ(whole.pending(), c.pendingAfter);

    // Byte by byte, taking lines out after every byte.
    LineBuffer bytewise;
    Lines got;
    for (char ch : c.bytes) {
      // One byte at a time: a "\r" and a later "\n" arrive in separate feeds, which checks that
      // the LF after a CR already handed out is dropped.
      bytewise.feed(std::string_view(&ch, 1));
      for (auto& l : drain(bytewise)) got.push_back(l);
    }
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(bytewise.pending(), c.pendingAfter);
  }
}

// A CR at the buffer's end ends its line at once instead of waiting for a possible LF; the buffer
// remembers it, so the LF of the next feed is dropped rather than ending an empty line.
TEST(LineBuffer, CrAtTheEndGivesItsLineAtOnceAndDropsTheLaterLf) {
  LineBuffer b;
  b.feed("+OK\r");
  std::string l;
  ASSERT_TRUE(b.next(l));
  EXPECT_EQ(l, "+OK");
  EXPECT_FALSE(b.next(l));
  b.feed("\nnext\r\n");
  ASSERT_TRUE(b.next(l));
  EXPECT_EQ(l, "next");
  EXPECT_FALSE(b.next(l));
}

TEST(LineBuffer, LfLineEndsKeepEveryOtherCrInTheLineWhateverTheChunking) {
  // In Lf mode only LF ends a line, and one CR right before it is stripped; other CRs stay in the
  // line, and a trailing CR waits (pending 2 for "a\r") since it may begin a CRLF.
  const std::vector<SplitCase> cases = {
      {"crlf and lf", "a\r\nb\n", {"a", "b"}, 0},
      {"bare cr inside", "a\rb\r\n", {"a\rb"}, 0},
      {"cr before the crlf", "a\r\r\n", {"a\r"}, 0},
      {"a line of one cr", "\r\r\nx\n", {"\r", "x"}, 0},
      {"cr at the end waits", "a\r", {}, 2},
      {"cr dot is not a dot", "\r.\r\n.\r\n", {"\r.", "."}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineBuffer bytewise;
    Lines got;
    std::string l;
    for (char ch : c.bytes) {
      bytewise.feed(std::string_view(&ch, 1));
      while (bytewise.next(l, LineEnds::Lf)) got.push_back(l);
    }
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(bytewise.pending(), c.pendingAfter);
  }
  // The two kinds mixed from line to line over one buffer: a status line
  // that ends at its CR, then lines that end at LF only.
  LineBuffer b;
  // A default next() on "+OK\r" gives the line at once; the LF fed next is still dropped even
  // though the reads after it use Lf mode.
  b.feed("+OK\r");
  std::string l;
  ASSERT_TRUE(b.next(l));
  EXPECT_EQ(l, "+OK");
  // In "body\rmore\r\n" the bare CR stays inside the line and only the CR of the CRLF is stripped.
  b.feed("\nbody\rmore\r\n.\r\nnext\rcm");
  ASSERT_TRUE(b.next(l, LineEnds::Lf));
  EXPECT_EQ(l, "body\rmore");
  ASSERT_TRUE(b.next(l, LineEnds::Lf));
  EXPECT_EQ(l, ".");
  EXPECT_FALSE(b.next(l, LineEnds::Lf));  // "next\rcm" holds no LF
  ASSERT_TRUE(b.next(l));
  EXPECT_EQ(l, "next");  // scanned for LF alone before, for any end now
  // "cm" has waited in the buffer and joins "d" once its CRLF arrives.
  b.feed("d\r\n");
  ASSERT_TRUE(b.next(l));
  EXPECT_EQ(l, "cmd");
}

// A connected pair over loopback: client side and accepted side.
struct Pair {
  std::unique_ptr<TcpListener> lst;
  std::unique_ptr<TcpStream> client, server;
};

// Listens on a port the system picks (port 0), connects a client to it and accepts the server
// side; each step's failure is reported along with its message text.
Pair makePair() {
  Pair p;
  std::string err;
  p.lst = TcpListener::listenLoopback(0, 50, err);
  EXPECT_TRUE(p.lst) << err;
  auto c = TcpStream::connect("127.0.0.1", p.lst->port(), 5000);
  EXPECT_EQ(c.error, ConnectError::None) << c.message;
  p.client = std::move(c.stream);
  auto a = p.lst->acceptFor(5000);
  EXPECT_EQ(a.status, NetStatus::Ok) << a.message;
  p.server = std::move(a.stream);
  return p;
}

TEST(TcpListener, BindsOnlyTheLoopbackAddresses) {
  std::string err;
  auto l = TcpListener::listenLoopback(0, 50, err);
  ASSERT_TRUE(l) << err;
  ASSERT_FALSE(l->addresses().empty());
  for (const auto& a : l->addresses()) EXPECT_TRUE(a == "127.0.0.1" || a == "::1") << a;
  // Another address of this host (127.0.0.2 is loopback too, but not bound).
  auto other = TcpStream::connect("127.0.0.2", l->port(), 2000);
  EXPECT_EQ(other.error, ConnectError::Refused) << other.message;
  auto ok = TcpStream::connect("127.0.0.1", l->port(), 2000);
  EXPECT_EQ(ok.error, ConnectError::None) << ok.message;
}

TEST(TcpListener, APortInUseFailsToBindAndAFreedPortBindsAgain) {
  std::string err;
  auto first = TcpListener::listenLoopback(0, 50, err);
  ASSERT_TRUE(first) << err;
  int port = first->port();
  std::string err2;
  // first still holds the port, so a second listen on it must fail and explain why in err2.
  EXPECT_FALSE(TcpListener::listenLoopback(port, 50, err2));
  EXPECT_FALSE(err2.empty());

  // A session that ended leaves the accepted side in TIME_WAIT: the port
  // must still bind at once for the next listener.
  {
    auto c = TcpStream::connect("127.0.0.1", port, 2000);
    ASSERT_EQ(c.error, ConnectError::None);
    auto a = first->acceptFor(2000);
    ASSERT_EQ(a.status, NetStatus::Ok);
    a.stream->close();  // the server side closes first
    std::string sink;
    // Lets the client see the server's close before the listener is dropped, so the accepted side
    // is left in TIME_WAIT, as the comment above requires.
    c.stream->readSome(sink, 10, 2000);
  }
  // Destroying the listener frees its port; the new listen on the same port must succeed despite
  // the ended connection.
  first.reset();
  std::string err3;
  auto again = TcpListener::listenLoopback(port, 50, err3);
  EXPECT_TRUE(again) << err3;
}

// freeLoopbackPort: a port free on both loopback addresses a moment ago.
int freeLoopbackPort() {
  // The listener closes when l leaves scope, which frees the port for the caller; -1 when even
  // port 0 could not be bound.
  std::string err;
  auto l = TcpListener::listenLoopback(0, 1, err);
  return l ? l->port() : -1;
}

TEST(TcpListener, AnotherProgramOnEitherLoopbackAddressKeepsItOffBothAndIsNamed) {
  // As root the holder is another user (a mail program set to "localhost"
  // would hand it a password); otherwise a process of this user.
  long uid = testing::runningAsRoot() ? long(testing::kNobody) : -1;
  // The error must name the holder's user id: nobody's when running as root, otherwise the running
  // user's own.
  std::string who = "user id " + std::to_string(uid >= 0 ? uid : long(currentUserId()));
  // Each loopback address is held in turn, which checks that either one alone keeps the listener
  // off both.
  for (const char* held : {"::1", "127.0.0.1"}) {
    SCOPED_TRACE(held);
    int port = freeLoopbackPort();
    ASSERT_GT(port, 0);
    std::string err;
    {
      testing::ListenerAsUser other(uid, held, port);
      ASSERT_TRUE(other.held());
      EXPECT_FALSE(TcpListener::listenLoopback(port, 50, err));
      // IPv6 addresses appear in brackets before the port, as in "[::1]:8080".
      std::string shown = std::string_view(held) == "::1" ? "[::1]" : "127.0.0.1";
      EXPECT_NE(err.find(shown + ":" + std::to_string(port) + " is held by " + who), std::string::npos) << err;
      EXPECT_NE(err.find("process " + std::to_string(other.pid())), std::string::npos) << err;
      // Nothing of ours is left listening on the other address.
      const char* free = std::string_view(held) == "::1" ? "127.0.0.1" : "::1";
      EXPECT_EQ(TcpStream::connect(free, port, 2000).error, ConnectError::Refused);
    }
    // Once it is gone both addresses are served.
    auto l = TcpListener::listenLoopback(port, 50, err);
    ASSERT_TRUE(l) << err;
    // ListenerAsUser has left scope and the holder with it, so the same port now binds on both
    // addresses, IPv4 listed first.
    EXPECT_EQ(l->addresses(), (std::vector<std::string>{"127.0.0.1", "::1"}));
  }
}

TEST(TcpListener, AdoptedSocketsAcceptAndTheOriginalsStayOpen) {
  std::string err;
  auto original = TcpListener::listenLoopback(0, 50, err);
  ASSERT_TRUE(original) << err;
  {
    // adopt builds a second listener over the original's descriptors; it must report the same port
    // and addresses and accept connections on both of them.
    auto copy = TcpListener::adopt(original->descriptors(), err);
    ASSERT_TRUE(copy) << err;
    EXPECT_EQ(copy->port(), original->port());
    EXPECT_EQ(copy->addresses(), original->addresses());
    for (const char* address : {"127.0.0.1", "::1"}) {
      auto c = TcpStream::connect(address, original->port(), 2000);
      ASSERT_EQ(c.error, ConnectError::None) << c.message;
      EXPECT_EQ(copy->acceptFor(2000).status, NetStatus::Ok);
    }
  }
  // The copy has gone; the port is still held.
  EXPECT_FALSE(TcpListener::listenLoopback(original->port(), 50, err));
  // What is not a listening socket is refused.
  auto c = TcpStream::connect("127.0.0.1", original->port(), 2000);
  // Descriptor 0 is not a listening socket here, and an empty list holds nothing to listen on;
  // both are refused.
  EXPECT_FALSE(TcpListener::adopt({0}, err));
  EXPECT_FALSE(TcpListener::adopt({}, err));
}

TEST(TcpListener, AcceptTimesOutAndWakeInterruptsIt) {
  std::string err;
  auto l = TcpListener::listenLoopback(0, 50, err);
  ASSERT_TRUE(l);
  // With nothing connecting, acceptFor returns Timeout once its short limit passes.
  EXPECT_EQ(l->acceptFor(50).status, NetStatus::Timeout);
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Called from another thread while acceptFor waits, wake turns a 30000 wait into Interrupted.
    l->wake();
  });
  EXPECT_EQ(l->acceptFor(30000).status, NetStatus::Interrupted);
  t.join();
  // The wake-up was used up.
  EXPECT_EQ(l->acceptFor(10).status, NetStatus::Timeout);
  l->close();
  EXPECT_TRUE(l->isClosed());
  // After close the listener answers Closed at once rather than waiting.
  EXPECT_EQ(l->acceptFor(10).status, NetStatus::Closed);
}

// v4End is the end a.b.c.d:port.
TcpEnd v4End(unsigned char a, unsigned char b, unsigned char c, unsigned char d, unsigned port) {
  TcpEnd e;
  e.addr[10] = 0xff;
  e.addr[11] = 0xff;
  e.addr[12] = a;
  e.addr[13] = b;
  e.addr[14] = c;
  e.addr[15] = d;
  e.port = port;
  return e;
}

// The parser skips the first line as the head, whatever it holds, as the "no head" case below
// shows.
const char kTableHead[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// tableLine is one entry of the kernel's table with the fields that count.
std::string tableLine(const std::string& local, const std::string& remote, const std::string& state,
                      const std::string& uid) {
  // Fills sl, local, remote and state, then fixed queue, timer and retransmit fields, the uid, a
  // timeout of 0 and inode 12345, followed by trailing fields.
  return "   0: " + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000  " + uid +
         "        0 12345 1 0000000000000000 100 0 0 10 0\n";
}

TEST(TcpTable, FindsTheOwnerOfTheEntryWithBothEnds) {
  // 127.0.0.1:8080 to 127.0.0.1:40000, as the kernel writes them.
  const TcpEnd local = v4End(127, 0, 0, 1, 8080), remote = v4End(127, 0, 0, 1, 40000);
  std::string t = kTableHead;
  t += tableLine("0100007F:1F90", "0100007F:9C40", "06", "0");     // an ended connection: passed over
  t += tableLine("0100007F:9C40", "0100007F:1F90", "01", "2000");  // the other direction
  t += tableLine("0100007F:1F90", "0100007F:9C40", "01", "1000");
  // The state 06 line comes first with the same ends but is passed over, so the owner is 1000 from
  // the later state 01 line; swapping the ends finds the reversed line's 2000.
  EXPECT_EQ(tcpTableOwner(t, local, remote), 1000);
  EXPECT_EQ(tcpTableOwner(t, remote, local), 2000);
  // An IPv6 table: an IPv4-mapped address in four words.
  std::string t6 = kTableHead;
  t6 += tableLine("0000000000000000FFFF00000100007F:1F90", "0000000000000000FFFF00000100007F:9C40", "01", "77");
  EXPECT_EQ(tcpTableOwner(t6, local, remote), 77);
}

TEST(TcpTable, ListsTheListeningEntriesOfAPort) {
  std::string t = kTableHead;
  t += tableLine("0100007F:1F90", "00000000:0000", "0A", "65534");  // 127.0.0.1:8080 listening
  t += tableLine("0100007F:1F90", "0100007F:9C40", "01", "1000");   // a connection on it
  t += tableLine("0100007F:1F91", "00000000:0000", "0A", "7");      // another port
  // Only listening entries (state 0A) on port 8080 count, so the connection on that port and the
  // listener on 1F91 (8081) are left out.
  auto l = tcpTableListeners(t, 8080);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].uid, 65534);
  // 12345 is the inode field that tableLine always writes.
  EXPECT_EQ(l[0].inode, 12345);
  EXPECT_EQ(l[0].local, v4End(127, 0, 0, 1, 8080));
  EXPECT_TRUE(tcpTableListeners(t, 8082).empty());
}

TEST(TcpTable, MalformedTablesAndLinesGiveNoOwner) {
  const TcpEnd local = v4End(127, 0, 0, 1, 8080), remote = v4End(127, 0, 0, 1, 40000);
  const std::string good = tableLine("0100007F:1F90", "0100007F:9C40", "01", "1000");
  // owner is what tcpTableOwner must return for the table, -1 when no line matches.
  struct Case {
    const char* name;
    std::string table;
    long long owner;
  };
  // Rejected lines include fields split by tabs instead of spaces, a port of five hex digits (over
  // 16 bits), an address of nine hex digits, and a uid of "-1" or of 400 nines that no integer
  // holds; a missing final LF, or junk, NUL or CR lines before the good line, still let it be
  // found.
  const std::vector<Case> cases = {
      {"empty", "", -1},
      {"the head alone", kTableHead, -1},
      {"no head: the first line is taken for it", good, -1},
      {"the last line without its LF", std::string(kTableHead) + good.substr(0, good.size() - 1), 1000},
      {"too few fields", std::string(kTableHead) + "   0: 0100007F:1F90 0100007F:9C40 01\n", -1},
      {"no colon", std::string(kTableHead) + tableLine("0100007F1F90", "0100007F:9C40", "01", "5"), -1},
      {"not hex", std::string(kTableHead) + tableLine("0100007G:1F90", "0100007F:9C40", "01", "5"), -1},
      {"port too large", std::string(kTableHead) + tableLine("0100007F:11F90", "0100007F:9C40", "01", "5"), -1},
      {"address of odd length", std::string(kTableHead) + tableLine("00100007F:1F90", "0100007F:9C40", "01", "5"), -1},
      {"empty port", std::string(kTableHead) + tableLine("0100007F:", "0100007F:9C40", "01", "5"), -1},
      {"uid not a number", std::string(kTableHead) + tableLine("0100007F:1F90", "0100007F:9C40", "01", "-1"), -1},
      {"uid without end",
       std::string(kTableHead) + tableLine("0100007F:1F90", "0100007F:9C40", "01", std::string(400, '9')), -1},
      {"tabs for spaces", std::string(kTableHead) + "0:\t0100007F:1F90\t0100007F:9C40\t01\t0\t0\t0\t1000\n", -1},
      {"NUL bytes and CRs", std::string(kTableHead) + std::string("\0\r\0\r", 4) + "\n" + good, 1000},
      {"bad lines before a good one", std::string(kTableHead) + "x\n\n   \n: : : : : : : :\n" + good, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tcpTableOwner(c.table, local, remote), c.owner);
  }
}

TEST(TcpTable, AHugeTableIsReadThroughToTheLastLine) {
  const TcpEnd local = v4End(127, 0, 0, 1, 8080), remote = v4End(127, 0, 0, 1, 40000);
  // 200000 entries of other connections, then the one looked for.
  std::string t = kTableHead;
  const std::string other = tableLine("0100007F:1F90", "0100007F:9C41", "01", "3");
  // Reserving once keeps the 200001 appends from reallocating as the table grows.
  t.reserve(t.size() + 200001 * other.size());
  for (int i = 0; i < 200000; ++i) t += other;
  t += tableLine("0100007F:1F90", "0100007F:9C40", "01", "1000");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(tcpTableOwner(t, local, remote), 1000);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  // One line of 64 MB without a single line end or space.
  std::string oneLine = std::string(kTableHead) + std::string(size_t(64) << 20, 'A');
  EXPECT_EQ(tcpTableOwner(oneLine, local, remote), -1);
}

TEST(TcpStream, PeerUserIdNamesTheLocalOwnerOfTheOtherEnd) {
  std::string err;
  auto l = TcpListener::listenLoopback(0, 50, err);
  ASSERT_TRUE(l) << err;
  for (const auto& addr : l->addresses()) {
    SCOPED_TRACE(addr);
    auto c = TcpStream::connect(addr, l->port(), 2000);
    ASSERT_EQ(c.error, ConnectError::None) << c.message;
    auto a = l->acceptFor(2000);
    ASSERT_EQ(a.status, NetStatus::Ok);
    // Both ends live in this process, so each names the current user whichever loopback address
    // was used.
    EXPECT_EQ(a.stream->peerUserId(), currentUserId());
    EXPECT_EQ(c.stream->peerUserId(), currentUserId());
  }
  // The second half runs the connecting side as nobody, which needs root; without it the test
  // stops here as skipped.
  if (!testing::runningAsRoot()) GTEST_SKIP() << "another user id needs root";
  for (const auto& addr : l->addresses()) {
    SCOPED_TRACE(addr);
    testing::OtherUserResult r;
    // The connect as nobody runs on its own thread so that this thread can accept and answer while
    // it connects and reads.
    std::thread other([&] { r = testing::connectAsUser(testing::kNobody, addr, l->port(), "", 5000); });
    auto a = l->acceptFor(5000);
    ASSERT_EQ(a.status, NetStatus::Ok);
    EXPECT_EQ(a.stream->peerUserId(), static_cast<long long>(testing::kNobody));
    // The "bye" written and the close let the other side's read finish, so join returns with r
    // holding what it got.
    a.stream->writeAll("bye", 1000);
    a.stream->close();
    other.join();
    EXPECT_TRUE(r.connected);
    EXPECT_EQ(r.received, "bye");
  }
  // An ended connection has no owner to name.
  auto gone = TcpStream::unconnected();
  // An unconnected stream has no table entry to look up, so peerUserId gives -1.
  EXPECT_EQ(gone->peerUserId(), -1);
}

TEST(TcpStream, ConnectErrorsAreTyped) {
  std::string err;
  auto l = TcpListener::listenLoopback(0, 50, err);
  ASSERT_TRUE(l);
  int port = l->port();
  // Destroying the listener frees the port, so a connect to it meets no listener and is refused.
  l.reset();
  auto refused = TcpStream::connect("127.0.0.1", port, 2000);
  EXPECT_EQ(refused.error, ConnectError::Refused);
  EXPECT_FALSE(refused.stream);
  auto empty = TcpStream::connect("", port, 2000);
  EXPECT_EQ(empty.error, ConnectError::HostNotFound);
  auto badPort = TcpStream::connect("127.0.0.1", 70000, 2000);
  // 70000 is beyond the 16-bit port range and is reported as Other, not HostNotFound.
  EXPECT_EQ(badPort.error, ConnectError::Other);
}

TEST(LineReader, LateLineIsKeptForTheNextRead) {
  Pair p = makePair();
  LineReader in(*p.server);
  ASSERT_EQ(p.client->writeAll("par", 1000), NetStatus::Ok);
  // Only "par" has arrived, so the read times out, but those bytes stay in the reader and begin
  // the next line.
  EXPECT_EQ(in.readLine(100).status, NetStatus::Timeout);
  ASSERT_EQ(p.client->writeAll("tial\r\nsecond\r\n", 1000), NetStatus::Ok);
  auto r = in.readLine(2000);
  ASSERT_EQ(r.status, NetStatus::Ok);
  EXPECT_EQ(r.line, "partial");
  r = in.readLine(2000);
  EXPECT_EQ(r.line, "second");
}

TEST(LineReader, CrThenPauseThenLfGivesOneLineWithoutWaiting) {
  Pair p = makePair();
  LineReader in(*p.server);
  ASSERT_EQ(p.client->writeAll("+OK\r", 1000), NetStatus::Ok);
  // The CR alone ends the line, so readLine returns without waiting to see whether an LF follows.
  auto r = in.readLine(5000);
  ASSERT_EQ(r.status, NetStatus::Ok);
  EXPECT_EQ(r.line, "+OK");
  // The LF that follows belongs to the earlier CR and is dropped rather than giving an empty line.
  ASSERT_EQ(p.client->writeAll("\n+OK two\r\n", 1000), NetStatus::Ok);
  r = in.readLine(5000);
  ASSERT_EQ(r.status, NetStatus::Ok);
  EXPECT_EQ(r.line, "+OK two");
}

TEST(LineReader, EndOfStreamGivesTheLastUnendedLineThenClosed) {
  Pair p = makePair();
  LineReader in(*p.server);
  ASSERT_EQ(p.client->writeAll("one\r\nlast", 1000), NetStatus::Ok);
  // Shutting down the client's writing ends the stream for the server after "last".
  p.client->shutdownWrite();
  EXPECT_EQ(in.readLine(2000).line, "one");
  auto r = in.readLine(2000);
  EXPECT_EQ(r.status, NetStatus::Ok);
  // At end of stream the unended tail counts as a line with status Ok; only the read after it
  // reports Closed.
  EXPECT_EQ(r.line, "last");
  EXPECT_EQ(in.readLine(2000).status, NetStatus::Closed);
}

TEST(LineReader, WakeBreaksAWaitingRead) {
  Pair p = makePair();
  LineReader in(*p.server);
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // wake from another thread ends the server's read wait with Interrupted long before its limit.
    p.server->wake();
  });
  EXPECT_EQ(in.readLine(30000).status, NetStatus::Interrupted);
  t.join();
}

TEST(LineReader, OverlongLineIsAnError) {
  Pair p = makePair();
  // With a line capped at 16 bytes, 64 bytes with no end exceed the cap before any end could come.
  LineReader in(*p.server, 16);
  ASSERT_EQ(p.client->writeAll(std::string(64, 'x'), 1000), NetStatus::Ok);
  auto r = in.readLine(2000);
  EXPECT_EQ(r.status, NetStatus::Error);
  EXPECT_FALSE(r.error.empty());
  // Also when the whole line, with its end, arrived in one piece.
  Pair q = makePair();
  LineReader in2(*q.server, 16);
  // "short" fits and comes out; the 64-byte line after it fails even though its CRLF is already in
  // the buffer.
  ASSERT_EQ(q.client->writeAll("short\r\n" + std::string(64, 'y') + "\r\n", 1000), NetStatus::Ok);
  EXPECT_EQ(in2.readLine(2000).line, "short");
  EXPECT_EQ(in2.readLine(2000).status, NetStatus::Error);
}

TEST(LineReader, WithLfEndsTheLargestLineMayWaitForItsLfAfterItsCr) {
  Pair p = makePair();
  LineReader in(*p.server, 16);
  // Fifteen x, a CR that belongs to the line, then a CR that may begin its CRLF.
  ASSERT_EQ(p.client->writeAll(std::string(15, 'x') + "\r" + "\r", 1000), NetStatus::Ok);
  auto early = in.readLine(200, LineEnds::Lf);
  EXPECT_EQ(early.status, NetStatus::Timeout);  // 17 bytes held, the last may be the end's CR
  ASSERT_EQ(p.client->writeAll("\n", 1000), NetStatus::Ok);
  auto r = in.readLine(2000, LineEnds::Lf);
  EXPECT_EQ(r.status, NetStatus::Ok);
  // Once the CR of the CRLF is stripped the line is 16 bytes, exactly the limit.
  EXPECT_EQ(r.line, std::string(15, 'x') + "\r");
  // One byte more is too long.
  ASSERT_EQ(p.client->writeAll(std::string(17, 'y') + "\r\n", 1000), NetStatus::Ok);
  // 17 y exceed the 16-byte limit whatever end follows them.
  EXPECT_EQ(in.readLine(2000, LineEnds::Lf).status, NetStatus::Error);
}

TEST(TcpStream, WritingToAGonePeerFailsInsteadOfRaisingSigpipe) {
  Pair p = makePair();
  // The server closes its side; the client's writes must then fail with Error instead of the
  // process being killed by SIGPIPE.
  p.server->close();
  std::string big(1 << 20, 'x');
  NetStatus s = NetStatus::Ok;
  // The system's buffers may still take the first writes, so up to 50 writes of 1 MB are tried
  // until one fails.
  for (int i = 0; i < 50 && s == NetStatus::Ok; ++i) s = p.client->writeAll(big, 2000);
  EXPECT_EQ(s, NetStatus::Error);
}

// writeBlocked runs writeAll of 64 MB on another thread from the side given
// to a peer that never reads. When the write has not ended within the
// bound, the peer is closed (which frees a write stuck in the system) so
// that the test fails instead of hanging.
struct BlockedWrite {
  NetStatus status = NetStatus::Ok;
  // How long writeAll ran on the writing thread.
  std::chrono::steady_clock::duration took{};
  // false when the bound passed and the silent peer had to be closed.
  bool endedInTime = false;
};

BlockedWrite writeToSilentPeer(TcpStream& writer, TcpStream& silentPeer, int timeoutMs,
                               std::chrono::milliseconds bound, std::function<void()> meanwhile = nullptr) {
  BlockedWrite r;
  std::string big(size_t(64) << 20, 'x');
  std::promise<void> done;
  auto ended = done.get_future();
  // The lambda captures r and big by reference; the join below keeps them alive until the write
  // returns.
  std::thread t([&] {
    auto t0 = std::chrono::steady_clock::now();
    r.status = writer.writeAll(big, timeoutMs);
    r.took = std::chrono::steady_clock::now() - t0;
    // Signals the end so the caller can wait with a bound instead of an open-ended join.
    done.set_value();
  });
  // Runs on this thread while the write is under way, for example to call wake after a pause.
  if (meanwhile) meanwhile();
  r.endedInTime = ended.wait_for(bound) == std::future_status::ready;
  // Closing the silent peer frees a write stuck in the system, so the join below can return.
  if (!r.endedInTime) silentPeer.close();
  t.join();
  return r;
}

TEST(TcpStream, AnAcceptedStreamsWriteToAPeerThatStopsReadingTimesOut) {
  Pair p = makePair();
  // A 300 ms write limit against a 20 second bound: writeAll must give up on its own.
  BlockedWrite w = writeToSilentPeer(*p.server, *p.client, 300, std::chrono::seconds(20));
  ASSERT_TRUE(w.endedInTime) << "the write blocked in the system";
  EXPECT_EQ(w.status, NetStatus::Timeout);
  // lastError must say that the peer took nothing within the limit.
  EXPECT_NE(p.server->lastError().find("took nothing"), std::string::npos) << p.server->lastError();
}

TEST(TcpStream, WakeEndsAWriteBlockedOnAPeerThatStopsReading) {
  // Both the accepted and the connecting side are checked, since each kind of stream must honour
  // wake.
  for (bool accepted : {true, false}) {
    SCOPED_TRACE(accepted ? "accepted side" : "connected side");
    Pair p = makePair();
    TcpStream& writer = accepted ? *p.server : *p.client;
    TcpStream& peer = accepted ? *p.client : *p.server;
    // The write allows 60000 ms, but wake after 200 ms must end it, well inside the 10 second
    // check below.
    BlockedWrite w = writeToSilentPeer(writer, peer, 60000, std::chrono::seconds(20), [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      writer.wake();
    });
    ASSERT_TRUE(w.endedInTime) << "the write blocked in the system";
    EXPECT_EQ(w.status, NetStatus::Interrupted);
    EXPECT_LT(w.took, std::chrono::seconds(10));
  }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(TcpListener, ListenOnOneAddress) {
  std::string err;
  auto l = TcpListener::listenOn("127.0.0.3", 0, 5, err);
  ASSERT_TRUE(l) << err;
  EXPECT_EQ(l->addresses(), std::vector<std::string>{"127.0.0.3"});
  auto ok = TcpStream::connect("127.0.0.3", l->port(), 2000);
  EXPECT_EQ(ok.error, ConnectError::None) << ok.message;
  auto other = TcpStream::connect("127.0.0.1", l->port(), 2000);
  EXPECT_EQ(other.error, ConnectError::Refused);
  // A string that is not an address gives no listener.
  EXPECT_FALSE(TcpListener::listenOn("not-an-address", 0, 5, err));
}

}  // namespace
}  // namespace platform
