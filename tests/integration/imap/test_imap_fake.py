"""The engine program against a scripted fake IMAP server on port 143 of a
loopback address of its own: what a real server will not do on request."""
import os
import random
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from imaptest import imap_config  # noqa: E402
from enginetest import TOKEN, Installation  # noqa: E402


class FakeImap:
    """Answers LOGIN, CAPABILITY, LIST, CREATE, SELECT (an empty INBOX),
    NOOP and LOGOUT; without INBOX when inbox is False; the stall-th NOOP
    (counted over all connections) is never answered."""

    def __init__(self, inbox=True, stall=None):
        self.inbox, self.stall = inbox, stall
        self.noops = 0
        self.connections = 0
        self.lock = threading.Lock()
        self.sock = None
        for _ in range(50):
            self.host = "127.%d.%d.%d" % (random.randint(100, 250), random.randint(0, 255), random.randint(1, 254))
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind((self.host, 143))
            except OSError:
                s.close()
                continue
            self.sock = s
            break
        assert self.sock, "no free loopback address for port 143"
        self.sock.listen(5)
        self.stopped = False
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self.stopped = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)  # wakes the accepting thread
        except OSError:
            pass
        self.sock.close()

    def _accept(self):
        while not self.stopped:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        f = conn.makefile("rb")
        send = lambda text: conn.sendall(text.encode())  # noqa: E731
        try:
            send("* OK [CAPABILITY IMAP4rev1 UIDPLUS MOVE] fake ready\r\n")
            for raw in f:
                line = raw.decode("latin-1").rstrip("\r\n")
                tag, _, rest = line.partition(" ")
                cmd = rest.split(" ")[0].upper()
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
        inst.wait_line(lambda l: l == "Connection to %s failed : Pausing 10 seconds before retry." % fake.host,
                       timeout=60)
        inst.wait_line(lambda l: l.endswith(" : Quelvane online"), timeout=30)
        # Threads of the process: none named for the IMAP client or its filter.
        names = []
        for tid in os.listdir("/proc/%d/task" % inst.proc.pid):
            try:
                with open("/proc/%d/task/%s/comm" % (inst.proc.pid, tid)) as f:
                    names.append(f.read().strip())
            except OSError:
                pass
        self.assertFalse([n for n in names if n.startswith("IMAP")], names)


if __name__ == "__main__":
    unittest.main()
