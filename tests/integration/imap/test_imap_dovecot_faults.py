"""IMAP account filtering inside the engine program against the fixture's
dovecot (127.0.0.2:143, user "bob"), with the faults a real server will not
make on request played by a relay in between: a lost answer, a server
without MOVE, a user who reads mail while it is filtered, a message larger
than a response may carry."""
import imaplib
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from imaptest import DOVECOT, PASSWORD, USER, Mailbox, Proxy, imap_config, memory_kb, qvhash, sanitized  # noqa: E402,E501
from enginetest import TOKEN, Installation, wait_for  # noqa: E402
from test_imap_engine import GOOD, JUNK, subject  # noqa: E402


def message_id(text):
    return text.split("Message-ID: ")[1].split("\r\n")[0]


class ImapFaults(unittest.TestCase):
    def setUp(self):
        self.box = Mailbox()
        self.addCleanup(self.box.close)
        self.box.reset()

    def engine(self, host, frequency=2):
        inst = Installation(cfg=imap_config(host, frequency=frequency, delay=1))
        self.addCleanup(inst.close)
        os.makedirs(inst.path("MsgStore"), exist_ok=True)
        inst.start([TOKEN])
        return inst

    def stored(self, inst):
        return {n for n in os.listdir(inst.path("MsgStore")) if n.endswith(".eml")}

    def test_read_state_is_left_as_it_is(self):
        # The user reads each message just before the filter fetches it.
        reader = imaplib.IMAP4(DOVECOT, 143)
        reader.login(USER, PASSWORD)
        reader.select("INBOX")
        self.addCleanup(reader.logout)

        def read_it(line):
            parts = line.split(" ")
            if len(parts) > 3 and parts[1:3] == ["UID", "FETCH"] and "BODY.PEEK[]" in line:
                reader.noop()  # learns the messages that arrived
                reader.uid("STORE", parts[3], "+FLAGS", "(\\Seen)")

        proxy = Proxy(on_command=read_it)
        self.addCleanup(proxy.close)
        self.box.append(GOOD)
        self.box.append(JUNK)
        inst = self.engine(proxy.host)
        want = {"H%d.eml" % qvhash(GOOD), "J%d.eml" % qvhash(JUNK)}
        wait_for(lambda: self.stored(inst) >= want and len(self.box.flags("SpamBox") or []) == 1, 90,
                 "filing both", inst)
        time.sleep(3)  # a few more polls
        inbox = self.box.messages("INBOX")
        self.assertEqual([subject(t) for _, t in inbox], [subject(GOOD)])
        self.assertIn("\\Seen", inbox[0][0])
        spam = self.box.messages("SpamBox")
        self.assertEqual([subject(t) for _, t in spam], [subject(JUNK)])
        self.assertIn("\\Seen", spam[0][0])

    def without_move_first_copy_answer(self, verdict):
        """A server without MOVE (the relay strips it) whose answer to the
        first UID COPY is treated by the relay as verdict says; junk and good
        mail in INBOX. Gives the relay, the engine and the copy command."""
        held = []

        def first_copy_answer(line):
            if " UID COPY " in line and not held:
                held.append(line)
                return verdict
            return None

        proxy = Proxy(strip=("MOVE",), on_command=first_copy_answer)
        self.addCleanup(proxy.close)
        self.box.append(JUNK)
        self.box.append(GOOD)
        return proxy, self.engine(proxy.host), held

    def assert_junk_filed_once(self, inst):
        wait_for(lambda: len(self.box.flags("INBOX")) == 1, 90, "the junk leaving INBOX", inst)
        time.sleep(5)  # more polls: nothing more is copied
        spam = self.box.messages("SpamBox")
        self.assertEqual([message_id(t) for _, t in spam], [message_id(JUNK)], "\n".join(inst.lines))
        inbox = self.box.messages("INBOX")
        self.assertEqual([message_id(t) for _, t in inbox], [message_id(GOOD)])
        self.assertEqual(inbox[0][0], [])
        self.assertFalse(os.path.exists(inst.path("spambox.copies")))  # nothing left to finish

    def test_without_move_a_lost_copy_answer_leaves_one_copy_in_spambox(self):
        proxy, inst, dropped = self.without_move_first_copy_answer("drop_answer")
        # The copy is made, its answer lost; the next client finishes the move.
        wait_for(lambda: dropped and proxy.connections >= 2, 90, "a second connection", inst)
        self.assert_junk_filed_once(inst)

    def test_without_move_a_kill_while_the_copy_answer_is_on_its_way_leaves_one_copy_in_spambox(self):
        proxy, inst, held = self.without_move_first_copy_answer("hold_answer")
        # The copy is made; the engine is killed before its answer arrives.
        wait_for(lambda: held and len(self.box.flags("SpamBox") or []) == 1, 90, "the copy", inst)
        inst.proc.kill()
        inst.proc.wait()
        # The next engine looks in SpamBox, finds the copy and finishes the move.
        inst.start([TOKEN])
        self.assert_junk_filed_once(inst)

    def test_message_over_the_literal_limit_stays_in_inbox_and_the_next_is_filed(self):
        big = GOOD.replace("imap-good-1@", "imap-big-1@").replace("garden club meeting", "holiday photos")
        big += ("x" * 998 + "\r\n") * 67200  # a little over 64 MB
        self.box.append(big)
        self.box.append(GOOD)
        size = len(big.encode("latin-1"))
        inst = self.engine(DOVECOT)
        wait_for(lambda: "H%d.eml" % qvhash(GOOD) in self.stored(inst), 90, "filing the good message", inst)
        time.sleep(4)  # more polls
        over = [l for l in inst.lines if "over the limit" in l]
        self.assertEqual(len(over), 1, "\n".join(inst.lines))
        self.assertIn(" of %d bytes is over the limit of 67108864 bytes: left in INBOX" % size, over[0])
        self.assertEqual(sorted(s for _, s in self.box.flags("INBOX")), sorted([size, len(GOOD)]))
        self.assertEqual([f for f, _ in self.box.flags("INBOX")], [[], []])
        self.assertEqual(self.stored(inst), {"H%d.eml" % qvhash(GOOD)})

    def test_memory_of_a_large_message_stays_a_small_multiple_and_is_given_back(self):
        if sanitized(os.environ["QUELVANE"]):
            self.skipTest("the sanitizers' own bookkeeping hides the engine's memory")
        # The engine's figures with a small message, then with a large one.
        self.box.append(GOOD)
        small = self.engine(DOVECOT)
        wait_for(lambda: "H%d.eml" % qvhash(GOOD) in self.stored(small), 90, "filing the small message", small)
        time.sleep(3)
        base_peak = memory_kb(small.proc.pid, "VmHWM")
        small.close()
        self.box.reset()
        words = "Minutes of the meeting, the project review moves to Thursday; lunch on Tuesday? "
        big = GOOD.replace("imap-good-1@", "imap-big-1@") + (words * 12 + "\r\n") * 20000  # 20 MB
        self.box.append(big)
        size_kb = len(big) // 1024
        inst = self.engine(DOVECOT)
        wait_for(lambda: "H%d.eml" % qvhash(big) in self.stored(inst), 120, "filing the large message", inst)
        time.sleep(4)  # the store has written it; more polls
        peak = memory_kb(inst.proc.pid, "VmHWM")
        after = memory_kb(inst.proc.pid, "VmRSS")
        figures = "message %d kB, peak %d kB (%d kB with a small one), %d kB after" % (size_kb, peak, base_peak, after)
        self.assertLess(peak - base_peak, 8 * size_kb + 16 * 1024, figures)
        self.assertLess(after - base_peak, size_kb, figures)


if __name__ == "__main__":
    unittest.main()
