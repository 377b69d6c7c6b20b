"""The POP3 proxy inside the engine program, between python3's poplib and a
private dovecot on 127.0.0.2:110 (started by the ctest fixture)."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "engine"))
from enginetest import LOG_WORD, TOKEN, Installation, free_port, pop3_config  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
LOGIN = "alice!127.0.0.2"
PASSWORD = "alice-pw"
JUNK_SUBJECT = "You are a WINNER claim your FREE prize now"
GOOD_SUBJECT = "Minutes of the garden club meeting"


def subject(msg):
    for line in msg.split("\r\n"):
        if line.startswith("Subject: "):
            return line[len("Subject: "):]
        if line == "":
            break
    return None


def greeting(port, timeout=5):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        return s.makefile("rb").readline().decode("latin-1").rstrip("\r\n")


class ProxyInEngine(unittest.TestCase):
    def start(self, enable):
        self.port = free_port()
        self.inst = Installation(cfg=pop3_config(self.port, enable))
        self.addCleanup(self.inst.close)
        self.inst.start([TOKEN])

    def test_mail_program_gets_both_messages_marked_and_the_store_files_them(self):
        self.start(True)
        self.inst.wait_line(lambda l: l == "  QV POP3Proxy online", timeout=30)
        out = tempfile.mkdtemp(prefix="qv-pop3-engine-")
        self.addCleanup(shutil.rmtree, out, True)
        subprocess.run([sys.executable, os.path.join(HERE, "pop_client.py"), str(self.port), LOGIN, PASSWORD, out],
                       check=True, timeout=120)
        with open(os.path.join(out, "result"), "rb") as f:
            self.assertEqual(f.read(), b"ok")
        good = open(os.path.join(out, "retr1.eml"), "rb").read().decode("latin-1")
        junk = open(os.path.join(out, "retr2.eml"), "rb").read().decode("latin-1")
        self.assertEqual(subject(good), GOOD_SUBJECT)
        self.assertEqual(subject(junk), "SPAM: " + JUNK_SUBJECT)
        for msg in (good, junk):
            self.assertIn("\r\nX-JunkStats: ", msg)
        top = open(os.path.join(out, "top1"), "rb").read().decode("latin-1")
        self.assertNotIn("X-JunkStats", top)
        # This dovecot offers no TLS: the login went in the clear, and the
        # log says so once for the one connection.
        self.assertEqual(self.inst.lines.count(
            "POP3ProxyWorker : 127.0.0.2 offers no STLS; the login goes to it in the clear, without TLS"), 1,
            "\n".join(self.inst.lines))

        # The store files the two messages and lists them in the table.
        store = self.inst.path("MsgStore")
        deadline = time.time() + 30
        names = []
        while time.time() < deadline:
            names = sorted(n for n in os.listdir(store) if n.endswith(".eml")) if os.path.isdir(store) else []
            if len(names) == 2 and self.inst.exists("mailrec.dat") and \
                    os.path.getsize(self.inst.path("mailrec.dat")) == 2 * 838:
                break
            time.sleep(0.2)
        self.assertEqual([n[0] for n in names], ["H", "J"], names)
        self.assertEqual(os.path.getsize(self.inst.path("mailrec.dat")), 2 * 838)

    def test_what_the_engine_writes_is_readable_by_its_user_alone(self):
        # Started with an open file-creation mask, as a desktop session may
        # give it; the log word sends the lines to "Quelvane.log".
        old = os.umask(0o022)
        try:
            self.port = free_port()
            self.inst = Installation(cfg=pop3_config(self.port))
            self.addCleanup(self.inst.close)
            ours = set(os.listdir(self.inst.dir)) - {"Quelvane.bao"}
            self.inst.start([TOKEN, LOG_WORD])
        finally:
            os.umask(old)
        deadline = time.time() + 30
        while time.time() < deadline and not (self.inst.exists("Quelvane.log") and
                                              "  QV POP3Proxy online" in self.inst.read("Quelvane.log")):
            time.sleep(0.1)
        out = tempfile.mkdtemp(prefix="qv-pop3-engine-")
        self.addCleanup(shutil.rmtree, out, True)
        subprocess.run([sys.executable, os.path.join(HERE, "pop_client.py"), str(self.port), LOGIN, PASSWORD, out],
                       check=True, timeout=120)

        def written():
            names = os.listdir(self.inst.path("MsgStore")) if os.path.isdir(self.inst.path("MsgStore")) else []
            hamm = self.inst.path(os.path.join("Retrain", "HAMM"))
            return len([n for n in names if n.endswith(".eml")]) == 2 and self.inst.exists("mailrec.dat") and \
                os.path.getsize(self.inst.path("mailrec.dat")) == 2 * 838 and os.path.isdir(hamm) and os.listdir(hamm)
        while time.time() < deadline + 30 and not written():
            time.sleep(0.2)
        self.assertTrue(written(), sorted(os.listdir(self.inst.dir)))

        open_to_others = []
        seen = 0
        for folder, dirs, files in os.walk(self.inst.dir):
            for name in dirs + files:
                path = os.path.join(folder, name)
                if folder == self.inst.dir and name in ours:
                    continue  # laid out by this test
                seen += 1
                mode = os.lstat(path).st_mode & 0o777
                if mode & 0o077:
                    open_to_others.append("%o %s" % (mode, os.path.relpath(path, self.inst.dir)))
        self.assertGreater(seen, 6)
        self.assertEqual(open_to_others, [])
        for name in ("MsgStore", "Retrain", os.path.join("Retrain", "HAMM")):
            self.assertEqual(os.stat(self.inst.path(name)).st_mode & 0o777, 0o700, name)
        for name in ("mailrec.dat", "Quelvane.log", "Quelvane.bao"):
            self.assertEqual(os.stat(self.inst.path(name)).st_mode & 0o777, 0o600, name)

    def test_switching_the_proxy_on_in_the_settings_brings_it_up(self):
        self.start(False)
        self.inst.wait_line(lambda l: l.endswith(" : Quelvane online"), timeout=30)
        with self.assertRaises(OSError):
            greeting(self.port, timeout=1)
        time.sleep(1.1)  # a newer modification time
        self.inst.write("Quelvane.cfg", pop3_config(self.port))
        switched = time.time()
        self.inst.wait_line(lambda l: l == "  QV POP3Proxy online", timeout=10)
        self.assertLess(time.time() - switched, 4)
        self.assertEqual(greeting(self.port), "+OK Quelvane POP3 proxy 3.40 ready.")


if __name__ == "__main__":
    unittest.main()
