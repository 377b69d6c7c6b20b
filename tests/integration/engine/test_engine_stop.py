"""The engine's end with mail still queued for its store: the POP3 proxy
between python3's poplib and a private dovecot (scripts/dovecot-fixture,
run inside a network namespace of this test's own, so that its fixed
address 127.0.0.2:110 is ours alone), then SIGTERM."""
import fcntl
import os
import poplib
import signal
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from enginetest import TOKEN, Installation, PrivateDovecot, free_port, pop3_config  # noqa: E402

LOGIN = "alice!127.0.0.2"
PASSWORD = "alice-pw"
COPIES = 200

GOOD = ("From: Carol <carol@friends.example>\nTo: Alice <alice@example.org>\nSubject: garden club %d\n"
        "Date: Sat, 12 Dec 2026 09:00:00 +0000\nMessage-ID: <good-%d@friends.example>\n\n"
        "Hello Alice, the minutes of meeting %d: we plant the tulips along the north fence.\n")
JUNK = ("From: Prize Department <winner@prize-claims.example>\nTo: alice@example.org\n"
        "Subject: You are a WINNER %d\nDate: Sat, 12 Dec 2026 09:05:00 +0000\n"
        "Message-ID: <junk-%d@prize-claims.example>\n\n"
        "CONGRATULATIONS!!! Claim your FREE cash prize %d now, click here, free free free.\n")


class StopWithQueuedCopies(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dovecot = PrivateDovecot("qv-stop-dovecot-")
        stamp = int(time.time())
        for i in range(COPIES):
            cls.dovecot.put("%d.q%d.stop:2," % (stamp, i), (JUNK if i % 2 else GOOD) % (i, i, i))

    @classmethod
    def tearDownClass(cls):
        cls.dovecot.stop()

    def setUp(self):
        self.port = free_port()
        self.inst = Installation(cfg=pop3_config(self.port))
        self.addCleanup(self.inst.close)

    def retrieve_all(self):
        box = poplib.POP3("127.0.0.1", self.port, timeout=60)
        box.user(LOGIN)
        box.pass_(PASSWORD)
        count, _ = box.stat()
        for n in range(1, count + 1):
            box.retr(n)
        box.quit()
        return count

    def stored(self):
        store = self.inst.path("MsgStore")
        return sorted(n for n in os.listdir(store) if n.endswith(".eml"))

    def stop(self, sig):
        started = time.monotonic()
        self.inst.proc.send_signal(sig)
        status = self.inst.wait_exit(timeout=60)
        return status, time.monotonic() - started

    def test_sigterm_while_another_program_holds_the_table_writes_every_copy(self):
        self.inst.start([TOKEN])
        self.inst.wait_line(lambda l: l == "  QV POP3Proxy online", timeout=30)
        # Another writer holds the message table (as the retrain tool does
        # while its window is open): the store goes on filing the copies and
        # their records wait; at the end they are left to the next start.
        # The lock is taken as the system's writers take it: a private file,
        # locked and filled first, then linked in under the lock's name, so
        # that the engine never finds the lock unheld and takes it over.
        private = self.inst.path("mailrec.lock.tmp%d.1" % os.getpid())
        fd = os.open(private, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        self.addCleanup(os.close, fd)
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        os.write(fd, b"%d\n" % os.getpid())
        while True:
            try:
                os.link(private, self.inst.path("mailrec.lock"))
                break
            except FileExistsError:
                time.sleep(0.05)  # the start-up rebuild still has it
        os.unlink(private)
        count = self.retrieve_all()
        self.assertEqual(count, COPIES + 2)
        queued_at_stop = count - len(self.stored())
        status, took = self.stop(signal.SIGTERM)
        print("\nSIGTERM with %d of %d copies queued: the engine ended after %.2f s" % (queued_at_stop, count, took),
              file=sys.stderr)
        self.assertEqual(status, 0)
        self.assertEqual(len(self.stored()), count)
        self.assertLess(took, 14)
        self.assert_clean_stop("SIGTERM")
        # The store may first try the table only at the end (it had copies to
        # file until then): the line that records wait then comes at most once,
        # and nothing goes into the table while the other program holds it.
        waits = [l for l in self.inst.lines
                 if l.startswith("MsgStore: records of stored messages wait (another program holds mailrec.lock)")]
        self.assertLessEqual(len(waits), 1, waits)
        self.assertFalse(any("the records that waited are in mailrec.dat" in l for l in self.inst.lines))
        self.assertTrue(any(l.endswith(" records wait for the next start") for l in self.inst.lines),
                        self.inst.lines)

    def assert_clean_stop(self, name):
        # The lines are read on a thread of their own: wait for the last one.
        received = self.inst.wait_line(lambda l: l == "Quelvane : %s received, stopping" % name)
        exiting = self.inst.wait_line(lambda l: l == "Quelvane exiting : Stopping all threads")
        offline = self.inst.wait_line(lambda l: l.endswith(" : Quelvane offline"))
        lines = self.inst.lines
        self.assertLess(received, exiting)
        self.assertEqual(offline, len(lines) - 1)
        self.assertFalse(any("could not be stored" in l for l in lines), lines[exiting:])

    def test_sigint_right_after_the_mail_was_read_stores_and_lists_every_copy(self):
        self.inst.start([TOKEN])
        self.inst.wait_line(lambda l: l == "  QV POP3Proxy online", timeout=30)
        count = self.retrieve_all()
        status, took = self.stop(signal.SIGINT)
        print("\nSIGINT right after %d messages were read: the engine ended after %.2f s" % (count, took),
              file=sys.stderr)
        self.assertEqual(status, 0)
        self.assertEqual(len(self.stored()), count)
        self.assertEqual(os.path.getsize(self.inst.path("mailrec.dat")), count * 838)
        self.assert_clean_stop("SIGINT")


if __name__ == "__main__":
    unittest.main()
