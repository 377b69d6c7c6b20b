"""The Hotmail client inside the engine program, against the tests' WebDAV
gateway on loopback: one poll files junk into SpamBox and leaves good mail."""
import collections
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "engine"))
from enginetest import DEFAULT_CFG, TOKEN, Installation  # noqa: E402
from gateway import SCHEMA, Gateway  # noqa: E402

JUNK = ("From: Deals <deals@blocked.example>\r\nTo: bob@example.org\r\nSubject: Cheap offer\r\n"
        "Message-ID: <j1@blocked.example>\r\n\r\nCheap pills, free money, click now to win a prize!\r\n")
GOOD_UNREAD = ("From: Alice <alice@example.org>\r\nTo: bob@example.org\r\nSubject: Lunch on Tuesday\r\n"
               "Message-ID: <g1@example.org>\r\n\r\nShall we meet for lunch on Tuesday at the usual place?\r\n")
GOOD_READ = ("From: Carol <carol@example.org>\r\nTo: bob@example.org\r\nSubject: Minutes\r\n"
             "Message-ID: <g2@example.org>\r\n\r\nHere are the minutes of the meeting.\r\n")
FOLDERS = [("inbox", None, "inbox"), ("deleted", None, "deleteditems"), ("spam", "SpamBox", None)]


def config(port, password="pw", freq=3600):
    cfg = DEFAULT_CFG.replace("HOTMAIL.Frequency=0", "HOTMAIL.Frequency=%d" % freq)
    return cfg + ("HOTMAIL.EmailAddr=bob@hotmail.test\nHOTMAIL.PassWord=%s\n"
                  "HOTMAIL.Gateway=http://127.0.0.1:%d\nHOTMAIL.Schema=%s\n" % (password, port, SCHEMA))


class HotmailInEngine(unittest.TestCase):
    def start(self, folders, messages, password="pw"):
        self.gw = Gateway(("bob@hotmail.test", "pw"), folders, messages)
        self.addCleanup(self.gw.close)
        self.inst = Installation(cfg=config(self.gw.port, password))
        self.addCleanup(self.inst.close)
        self.inst.write("filter.cfg", "[Filter]\nBlock.Addresses=deals@blocked.example\n")
        self.inst.start([TOKEN])

    def wait_for(self, predicate, timeout=60):
        end = time.time() + timeout
        while time.time() < end:
            if predicate():
                return True
            time.sleep(0.2)
        return predicate()

    def test_one_poll_moves_junk_and_keeps_good_mail(self):
        self.start(FOLDERS, [("inbox", False, JUNK), ("inbox", False, GOOD_UNREAD), ("inbox", True, GOOD_READ)])
        self.inst.wait_line(lambda l: l == "HOTMAIL client online", timeout=60)
        self.assertTrue(self.wait_for(lambda: any(m == "MOVE" for m, _, _ in self.gw.log())),
                        "\n".join(self.inst.lines))
        store = self.inst.path("MsgStore")
        self.assertTrue(self.wait_for(lambda: any(n.startswith("H") for n in os.listdir(store))),
                        "\n".join(self.inst.lines))
        time.sleep(1)

        # The request budget of one poll.
        methods = collections.Counter(m for m, _, _ in self.gw.log())
        self.assertEqual(methods, collections.Counter({"PROPFIND": 5, "GET": 2, "COPY": 1, "MOVE": 1}),
                         self.gw.log())

        state = self.gw.state()
        self.assertEqual([s for _, _, s in state["spam"]], ["Cheap offer"])
        self.assertEqual([(s, r) for _, r, s in state["inbox"]], [("Lunch on Tuesday", False), ("Minutes", True)])
        self.assertEqual([s for _, _, s in state["deleted"]], ["Cheap offer"])

        # The good message is filed with its scores and its own subject; the
        # junk one was decided by a rule (blocked sender), which the store
        # never files.
        names = sorted(n for n in os.listdir(store) if n.endswith(".eml"))
        self.assertEqual(len(names), 1, names)
        self.assertTrue(names[0].startswith("H"))
        with open(os.path.join(store, names[0]), "rb") as f:
            text = f.read().decode("latin-1")
        self.assertIn("\r\nX-JunkStats: ", text)
        self.assertIn("\r\nSubject: Lunch on Tuesday\r\n", text)

    def test_wrong_password_is_a_connect_failure(self):
        self.start(FOLDERS, [("inbox", False, GOOD_UNREAD)], password="wrong")
        i = self.inst.wait_line(lambda l: l.startswith("HOTMAIL: Connect failure"), timeout=60)
        self.assertEqual(self.inst.lines[i + 1], "\tAuthentication failed")
        self.assertEqual(self.gw.state()["inbox"][0][1], False)

    def test_account_without_inbox_ends_the_engine_with_status_1(self):
        self.start([("deleted", None, "deleteditems")], [])
        self.assertEqual(self.inst.wait_exit(timeout=60), 1)
        self.assertIn("Invalid INBOX", self.inst.lines)


if __name__ == "__main__":
    unittest.main()
