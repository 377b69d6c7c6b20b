"""Subjects in other languages through the POP3 proxy, as the administrator's
box "Block Foreign Email" (Block.ForeignEmail) says: python3's poplib as the
mail program and a private dovecot (scripts/dovecot-fixture, run inside a
network namespace of this test's own, so that its fixed address
127.0.0.2:110 is ours alone)."""
import os
import poplib
import re
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from enginetest import TOKEN, Installation, PrivateDovecot, free_port, pop3_config  # noqa: E402

LOGIN = "alice!127.0.0.2"
PASSWORD = "alice-pw"

# Message-ID -> the subject as the sender wrote it (bytes on the wire).
SUBJECTS = {
    "utf8-raw": "Grüße aus München".encode("utf-8"),
    "utf8-encoded": b"=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_M=C3=BCnchen?=",
    "latin1-raw": "Café tomorrow at 10?".encode("latin-1"),
}
MESSAGE = (b"From: Hans Meier <hans@elsewhere.example>\nTo: Alice <alice@example.org>\nSubject: %s\n"
           b"Date: Sat, 12 Dec 2026 09:00:00 +0000\nMessage-ID: <%s@elsewhere.example>\n\n"
           b"Shall we meet for lunch on Tuesday at the usual place near the office?\n")
# A message that the subject rule decided: junk with the rule's score (the
# good score 0.0, the junk score 1505.0 times the display factor 1, 3, 5...).
RULE_SCORE = re.compile(r"^([0-9]+)\.0 / 0\.0$")


def header(lines, name):
    for line in lines:
        if line == b"":
            return None
        if line.lower().startswith(name.lower() + b": "):
            return line[len(name) + 2:]
    return None


class ForeignSubjects(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dovecot = PrivateDovecot("qv-foreign-dovecot-")
        for name in os.listdir(cls.dovecot.new):
            os.unlink(os.path.join(cls.dovecot.new, name))  # the fixture's own two messages
        stamp = int(time.time())
        for i, (msgid, subject) in enumerate(sorted(SUBJECTS.items())):
            cls.dovecot.put("%d.f%d.foreign:2," % (stamp, i), MESSAGE % (subject, msgid.encode()))

    @classmethod
    def tearDownClass(cls):
        cls.dovecot.stop()

    def settings(self, block):
        return pop3_config(self.port) + "Block.ForeignEmail=%s\n" % block

    def retrieve_all(self):
        """Message-ID -> (Subject, X-JunkStats) as the mail program gets them."""
        box = poplib.POP3("127.0.0.1", self.port, timeout=60)
        box.user(LOGIN)
        box.pass_(PASSWORD)
        count, _ = box.stat()
        got = {}
        for n in range(1, count + 1):
            _, lines, _ = box.retr(n)
            msgid = header(lines, b"Message-ID").decode().strip("<>").split("@")[0]
            got[msgid] = (header(lines, b"Subject"), header(lines, b"X-JunkStats").decode())
        box.quit()
        self.assertEqual(sorted(got), sorted(SUBJECTS))
        return got

    def stored(self):
        store = self.inst.path("MsgStore")
        return sorted(n for n in os.listdir(store) if n.endswith(".eml")) if os.path.isdir(store) else []

    def test_foreign_subjects_follow_block_foreign_email(self):
        self.port = free_port()
        self.inst = Installation(cfg=self.settings("no"))
        self.addCleanup(self.inst.close)
        self.inst.start([TOKEN])
        self.inst.wait_line(lambda l: l == "  QV POP3Proxy online", timeout=30)
        seen = []

        # "no", as installed: the subject decides nothing; the model calls the
        # messages good, and the store files them for DropShelf.
        for msgid, (subject, stats) in self.retrieve_all().items():
            seen.append(("no", msgid, subject, stats))
            self.assertEqual(subject, SUBJECTS[msgid], msgid)
            self.assertIsNone(RULE_SCORE.match(stats), (msgid, stats))
        deadline = time.time() + 30
        while time.time() < deadline and len(self.stored()) < 3:
            time.sleep(0.2)
        self.assertEqual([n[0] for n in self.stored()], ["H", "H", "H"], self.stored())

        # "yes", written while the engine runs: the next retrieval follows it.
        time.sleep(1.1)
        self.inst.write("Quelvane.cfg", self.settings("yes"))
        for msgid, (subject, stats) in self.retrieve_all().items():
            seen.append(("yes", msgid, subject, stats))
            self.assertTrue(subject.startswith(b"SPAM: "), (msgid, subject))
            factor = RULE_SCORE.match(stats)
            self.assertTrue(factor and int(factor.group(1)) % 1505 == 0, (msgid, stats))

        # And back to "no".
        time.sleep(1.1)
        self.inst.write("Quelvane.cfg", self.settings("no"))
        for msgid, (subject, stats) in self.retrieve_all().items():
            self.assertEqual(subject, SUBJECTS[msgid], msgid)

        for block, msgid, subject, stats in seen:
            print("Block.ForeignEmail=%-3s %-12s Subject: %s  X-JunkStats: %s"
                  % (block, msgid, subject.decode("latin-1"), stats), file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
