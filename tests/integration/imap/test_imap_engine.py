"""IMAP account filtering inside the engine program, against the private
dovecot on 127.0.0.2:143 (started by the ctest fixture, user "bob")."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from imaptest import DOVECOT, Mailbox, imap_config, qvhash  # noqa: E402
from enginetest import TOKEN, Installation  # noqa: E402

GOOD = """Return-Path: <carol@friends.example>\r
From: Carol <carol@friends.example>\r
To: Bob <bob@example.org>\r
Subject: Minutes of the garden club meeting\r
Date: Sat, 12 Dec 2026 09:00:00 +0000\r
Message-ID: <imap-good-1@friends.example>\r
MIME-Version: 1.0\r
Content-Type: text/plain; charset=us-ascii\r
\r
Hello Bob,\r
\r
Here are the minutes of the meeting; the project review moves to Thursday.\r
Shall we meet for lunch on Tuesday at the usual place near the office?\r
\r
Carol\r
"""

JUNK = """Return-Path: <winner@prize-claims.example>\r
From: "Prize Department" <winner@prize-claims.example>\r
To: bob@example.org\r
Subject: You are a WINNER claim your FREE prize now\r
Date: Sat, 12 Dec 2026 09:05:00 +0000\r
Message-ID: <imap-junk-1@prize-claims.example>\r
MIME-Version: 1.0\r
Content-Type: text/plain; charset=us-ascii\r
\r
Cheap pills, free money, click now to win a prize, limited offer!\r
You are a winner! Claim your free prize money now, click the link.\r
"""

# Flagged \Deleted by another mail program, meant to be kept.
KEPT = GOOD.replace("imap-good-1@", "imap-kept-1@").replace("garden club meeting", "garden club budget")
# Already filed as good in the store: never classified again (it would be junk).
FILED = JUNK.replace("imap-junk-1@", "imap-filed-1@")


def subject(text):
    for line in text.split("\r\n"):
        if line.startswith("Subject: "):
            return line[len("Subject: "):]
        if line == "":
            return None


class ImapInEngine(unittest.TestCase):
    def setUp(self):
        self.box = Mailbox()
        self.addCleanup(self.box.close)
        self.box.reset()

    def test_one_poll_moves_junk_keeps_good_unread_and_stores_both(self):
        self.box.append(GOOD)
        self.box.append(JUNK)
        self.box.append(KEPT, "(\\Deleted)")
        self.box.append(FILED)
        inst = Installation(cfg=imap_config(DOVECOT, frequency=5, delay=1))
        self.addCleanup(inst.close)
        os.makedirs(inst.path("MsgStore"), exist_ok=True)
        filed = "H%d.eml" % qvhash(FILED)
        inst.write(os.path.join("MsgStore", filed), FILED)
        inst.start([TOKEN])
        inst.wait_line(lambda l: l == "  QV IMAP Client online...", timeout=60)

        # The store files the good and the junk message (the kept one too:
        # it is unread); the filed one stays as it was.
        deadline = time.time() + 90
        store = inst.path("MsgStore")
        want = {"H%d.eml" % qvhash(GOOD), "J%d.eml" % qvhash(JUNK), "H%d.eml" % qvhash(KEPT), filed}
        names = set()
        while time.time() < deadline:
            names = {n for n in os.listdir(store) if n.endswith(".eml")}
            if names >= want and os.path.getsize(inst.path("mailrec.dat")) == 4 * 838:
                break
            time.sleep(0.2)
        self.assertEqual(names, want, "\n".join(inst.lines))
        self.assertEqual(os.path.getsize(inst.path("mailrec.dat")), 4 * 838)

        # Only the junk message left INBOX; the good one is still unread, the
        # one flagged \Deleted elsewhere still there.
        spam = []
        while time.time() < deadline:
            spam = self.box.messages("SpamBox") or []
            if spam:
                break
            time.sleep(0.2)
        self.assertEqual([subject(t) for _, t in spam], [subject(JUNK)], "\n".join(inst.lines))
        inbox = self.box.messages("INBOX")
        by_id = {t.split("Message-ID: ")[1].split("\r\n")[0]: flags for flags, t in inbox}
        self.assertEqual(sorted(by_id), sorted(["<imap-filed-1@prize-claims.example>",
                                                "<imap-good-1@friends.example>", "<imap-kept-1@friends.example>"]))
        self.assertNotIn("\\Seen", by_id["<imap-good-1@friends.example>"])
        self.assertIn("\\Deleted", by_id["<imap-kept-1@friends.example>"])
        with open(os.path.join(store, "J%d.eml" % qvhash(JUNK)), "rb") as f:
            stored = f.read().decode("latin-1")
        self.assertEqual(subject(stored), subject(JUNK))
        self.assertIn("\r\nX-JunkStats: ", stored)
        with open(os.path.join(store, filed), "rb") as f:
            self.assertEqual(f.read().decode("latin-1"), FILED)
        # The password never reaches the log; that the login went in the clear
        # does, once for the one connection (this dovecot offers no TLS).
        self.assertFalse(any("bob-pw" in l for l in inst.lines))
        clear = "IMAP : 127.0.0.2 offers no STARTTLS; the login goes to it in the clear, without TLS"
        self.assertEqual(inst.lines.count(clear), 1, "\n".join(inst.lines))


if __name__ == "__main__":
    unittest.main()
