"""The engine program against a scripted fake IMAP server on port 143 of a
loopback address of its own: what a real server will not do on request."""
import os
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from imaptest import Listener, free_loopback_143, imap_config, memory_kb, sanitized  # noqa: E402
from enginetest import TOKEN, Installation, wait_for  # noqa: E402


class FakeImap(Listener):
    """Answers LOGIN, CAPABILITY, LIST, CREATE, SELECT (an empty INBOX),
    NOOP and LOGOUT; without INBOX when inbox is False; the stall-th NOOP
    (counted over all connections) is never answered; without greet no
    connection is ever greeted; noop_extra goes before the answer to the
    first NOOP of each connection; with password set, a LOGIN with another
    password is refused. The LOGIN lines are kept in logins."""

    def __init__(self, inbox=True, stall=None, greet=True, noop_extra="", password=None):
        self.inbox, self.stall, self.greet, self.noop_extra = inbox, stall, greet, noop_extra
        self.password = password
        self.noops = 0
        self.connections = 0
        self.logins = []
        self.lock = threading.Lock()
        self.host, self.sock = free_loopback_143()
        self.start_accepting()

    def _connected(self, conn):
        with self.lock:
            self.connections += 1
        threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        f = conn.makefile("rb")
        send = lambda text: conn.sendall(text.encode())  # noqa: E731
        first_noop = True
        try:
            if not self.greet:
                while not self.stopped and conn.recv(4096):
                    pass
                return
            send("* OK [CAPABILITY IMAP4rev1 UIDPLUS MOVE] fake ready\r\n")
            for raw in f:
                line = raw.decode("latin-1").rstrip("\r\n")
                tag, _, rest = line.partition(" ")
                cmd = rest.split(" ")[0].upper()
                if cmd == "LOGIN":
                    with self.lock:
                        self.logins.append((time.time(), rest))
                    if self.password is not None and not rest.endswith(' "%s"' % self.password):
                        send("%s NO [AUTHENTICATIONFAILED] Authentication failed.\r\n" % tag)
                        continue
                if cmd == "NOOP" and first_noop and self.noop_extra:
                    first_noop = False
                    send(self.noop_extra)
                if cmd == "LIST":
                    name = rest.split(" ")[-1].strip('"')
                    if name != "INBOX" or self.inbox:
                        send('* LIST (\\HasNoChildren) "/" %s\r\n' % name)
                elif cmd == "SELECT":
                    send("* 0 EXISTS\r\n")
                elif cmd == "NOOP":
                    with self.lock:
                        self.noops += 1
                        n = self.noops
                    if n == self.stall:
                        time.sleep(3600)
                elif cmd == "LOGOUT":
                    send("* BYE bye\r\n%s OK done\r\n" % tag)
                    return
                send("%s OK done\r\n" % tag)
        except OSError:
            pass
        finally:
            conn.close()


class EngineAgainstFake(unittest.TestCase):
    def test_missing_inbox_ends_the_engine_with_status_one(self):
        fake = FakeImap(inbox=False)
        self.addCleanup(fake.close)
        inst = Installation(cfg=imap_config(fake.host, frequency=5, delay=0))
        self.addCleanup(inst.close)
        inst.start([TOKEN])
        self.assertEqual(inst.wait_exit(timeout=60), 1)
        inst.wait_line(lambda l: l == "Invalid INBOX", timeout=5)

    def test_stalled_reply_is_noticed_by_the_stuck_detector_and_a_new_client_connects(self):
        fake = FakeImap(stall=2)
        self.addCleanup(fake.close)
        inst = Installation(cfg=imap_config(fake.host, frequency=1, delay=0))
        self.addCleanup(inst.close)
        inst.start([TOKEN])
        inst.wait_line(lambda l: l == "IMAP thread may be stuck, STOPping IMAP thread...", timeout=60)
        inst.wait_line(lambda l: l == "IMAP Thread terminated.", timeout=30)
        # The supervisor makes a new client with a new connection.
        deadline = time.time() + 30
        while time.time() < deadline and inst.lines.count("  QV IMAP Client online...") < 2:
            time.sleep(0.2)
        self.assertGreaterEqual(inst.lines.count("  QV IMAP Client online..."), 2, "\n".join(inst.lines))
        self.assertGreaterEqual(fake.connections, 2)

    def test_frequency_at_or_below_zero_switches_imap_off(self):
        fake = FakeImap()
        self.addCleanup(fake.close)
        for frequency in (0, -1):
            inst = Installation(cfg=imap_config(fake.host, frequency=frequency, delay=0))
            self.addCleanup(inst.close)
            inst.start([TOKEN])
            inst.wait_line(lambda l: l.endswith(" : Quelvane online"), timeout=30)
            time.sleep(2.5)
            self.assertNotIn("Preparing QV Spam filter and IMAP Client", inst.lines)
            inst.close()
        self.assertEqual(fake.connections, 0)

    def test_closed_port_is_retried_without_leaving_threads(self):
        fake = FakeImap()
        fake.close()  # nothing listens there any more
        inst = Installation(cfg=imap_config(fake.host, frequency=5, delay=0))
        self.addCleanup(inst.close)
        inst.start([TOKEN])
        failed = "Connection to %s failed : Pausing 10 seconds before retry." % fake.host
        inst.wait_line(lambda l: l.endswith(" : Quelvane online"), timeout=30)
        # Each attempt runs on a client thread of its own, which ends after
        # its pause: however many attempts, never more than one client, one
        # filter thread and one stuck detector.
        most = {}
        deadline = time.time() + 60
        while time.time() < deadline and inst.lines.count(failed) < 3:
            names = thread_names(inst.proc.pid)
            for name in set(names):
                most[name] = max(most.get(name, 0), names.count(name))
            time.sleep(0.2)
        self.assertGreaterEqual(inst.lines.count(failed), 3, "\n".join(inst.lines))
        self.assertEqual(most.get("IMAP Client"), 1, most)
        self.assertLessEqual(most.get("IMAP Filter", 0), 1, most)
        self.assertLessEqual(most.get("IMAP_WatchDog", 0), 1, most)

    def test_server_that_never_greets_holds_neither_start_up_nor_restart(self):
        fake = FakeImap(greet=False)
        self.addCleanup(fake.close)
        inst = Installation(cfg=imap_config(fake.host, frequency=5, delay=0))
        self.addCleanup(inst.close)
        started = time.time()
        inst.start([TOKEN])
        inst.wait_line(lambda l: l.endswith(" : Quelvane online"), timeout=20)
        self.assertLess(time.time() - started, 20)
        deadline = time.time() + 10
        while time.time() < deadline and fake.connections < 1:
            time.sleep(0.1)
        self.assertEqual(fake.connections, 1)
        inst.write("qv.restart", "")
        asked = time.time()
        self.assertEqual(inst.wait_exit(timeout=20), 0)
        self.assertLess(time.time() - asked, 20)
        self.assertTrue(any(l.endswith(" : Quelvane offline") for l in inst.lines), "\n".join(inst.lines))

    def test_refused_login_waits_longer_each_time_and_a_mended_password_is_tried_at_once(self):
        fake = FakeImap(password="bob-pw")
        self.addCleanup(fake.close)
        cfg = imap_config(fake.host, frequency=5, delay=0, password="wrong")
        inst = Installation(cfg=cfg)
        self.addCleanup(inst.close)
        inst.start([TOKEN])
        refused = "IMAP : not logged in to %s (login refused: " % fake.host
        # Each client is a new one from the supervisor: the waits still grow.
        said = lambda: [x for x in inst.lines if x.startswith(refused)]  # noqa: E731
        for n, wait in ((1, 10), (2, 20)):
            wait_for(lambda: len(said()) >= n, 30, "refusal %d" % n, inst)
            line = said()[n - 1]
            self.assertIn("); next try in %d seconds, at " % wait, line)
            self.assertTrue(line.endswith(", or at once when IMAP.PassWord changes"), line)
        self.assertEqual(len(fake.logins), 2, fake.logins)
        self.assertGreaterEqual(fake.logins[1][0] - fake.logins[0][0], 9.5)
        self.assertNotIn("Connection to %s failed : Pausing 10 seconds before retry." % fake.host, inst.lines)
        # Mended while the client waits out its 20 s: the login follows at once.
        mended = time.time()
        inst.write("Quelvane.cfg", cfg.replace("IMAP.PassWord=wrong", "IMAP.PassWord=bob-pw"))
        inst.wait_line(lambda l: l == "  QV IMAP Client online...", timeout=15)
        self.assertLess(time.time() - mended, 8)
        self.assertEqual(len(fake.logins), 3, fake.logins)

    def test_password_is_sent_as_written_quotes_and_backslashes_included(self):
        fake = FakeImap()
        self.addCleanup(fake.close)
        password = '"my "pass\\word"'
        inst = Installation(cfg=imap_config(fake.host, frequency=5, delay=0, password=password))
        self.addCleanup(inst.close)
        inst.start([TOKEN])
        inst.wait_line(lambda l: l == "  QV IMAP Client online...", timeout=30)
        self.assertEqual(fake.logins[0][1], 'LOGIN "bob" "\\"my \\"pass\\\\word\\""')
        self.assertFalse(any("pass" in l for l in inst.lines), "\n".join(inst.lines))

    def test_answers_that_would_take_far_more_than_their_size_end_the_connection(self):
        cases = [
            # A message count no mailbox holds: the table would be sized to it.
            ("count", "* 100000000 EXISTS\r\n"),
            # 1 MiB of tiny items: each would take some 64 bytes.
            ("items", "* 1 FETCH (FLAGS (" + "a " * 520000 + "))\r\n"),
        ]
        for name, extra in cases:
            with self.subTest(name):
                fake = FakeImap(noop_extra=extra)
                self.addCleanup(fake.close)
                inst = Installation(cfg=imap_config(fake.host, frequency=1, delay=2))
                self.addCleanup(inst.close)
                inst.start([TOKEN])
                inst.wait_line(lambda l: l == "  QV IMAP Client online...", timeout=30)
                base = memory_kb(inst.proc.pid, "VmHWM")
                inst.wait_line(lambda l: l == "IMAP Connection closed by server - Reconnecting to Message Store!",
                               timeout=30)
                deadline = time.time() + 30
                while time.time() < deadline and fake.connections < 2:
                    time.sleep(0.2)
                self.assertGreaterEqual(fake.connections, 2, "\n".join(inst.lines))
                if not sanitized(os.environ["QUELVANE"]):
                    peak = memory_kb(inst.proc.pid, "VmHWM")
                    self.assertLess(peak - base, 30 * 1024, "peak %d kB, %d kB before" % (peak, base))
                inst.close()


def thread_names(pid):
    names = []
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return names


if __name__ == "__main__":
    unittest.main()
