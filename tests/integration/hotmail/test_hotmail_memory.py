"""The engine's memory while its Hotmail client reads a large message and the
largest listings from the tests' gateway: a small multiple of what it reads,
and a large message's memory given back once it is filed."""
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "engine"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "imap"))
from enginetest import TOKEN, Installation, wait_for  # noqa: E402
from imaptest import memory_kb, sanitized  # noqa: E402
from gateway import Gateway  # noqa: E402
from test_hotmail_engine import FOLDERS, GOOD_READ, GOOD_UNREAD, config  # noqa: E402

# The largest answer the store takes (HttpClient::kMaxBody).
MAX_ANSWER = 64 << 20

HEAD = ('<?xml version="1.0"?><D:multistatus xmlns:D="DAV:" xmlns:hm="urn:schemas:httpmail:" '
        'xmlns:m="urn:schemas:mailheader:" xmlns:h="http://schemas.fake-gateway.test/hotmail/">')
TAIL = "</D:multistatus>"
# One read message as the gateway lists it (the subject's byte may be made
# one that is no UTF-8).
ENTRY = ("<D:response><D:href>http://gateway.test/folders/inbox/MSG%d.eml</D:href><D:propstat><D:prop>"
         "<D:isfolder>0</D:isfolder><hm:read>1</hm:read><m:hasattachment>0</m:hasattachment>"
         "<m:to>bob@example.org</m:to><m:from>Carol</m:from><h:fromaddr>carol@example.org</h:fromaddr>"
         "<m:subject>Minutes %d of the meeting, caf\xc3\xa9</m:subject><m:date>Mon, 7 Mar 2005 09:05:31 -0500</m:date>"
         "<D:getcontentlength>1234</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status>"
         "</D:propstat></D:response>")
# An entry of its address alone.
BARE = "<D:response><D:href>%d</D:href></D:response>"


def listing(entry, cut=False):
    """Entries up to the largest answer, as latin-1 text; cut: the last
    entry stops in its middle and nothing is closed after it."""
    parts, size, n = [HEAD], len(HEAD) + len(TAIL), 0
    while True:
        e = entry.replace("%d", str(n))
        if size + 2 * len(e) > MAX_ANSWER:
            break
        parts.append(e)
        size += len(e)
        n += 1
    if cut:
        parts.append(entry[:len(entry) // 2].replace("%d", str(n)))
    else:
        parts.append(TAIL)
    return "".join(parts)


class HotmailMemory(unittest.TestCase):
    def setUp(self):
        if sanitized(os.environ["QUELVANE"]):
            self.skipTest("the sanitizers' own bookkeeping hides the engine's memory")

    def engine(self, messages, faults=()):
        """A gateway and the engine polling it; gives them and how to stop both
        (at the latest when the test ends)."""
        running = []

        def stop():
            while running:
                running.pop().close()
        self.addCleanup(stop)
        gw = Gateway(("bob@hotmail.test", "pw"), FOLDERS, messages, faults)
        running.append(gw)
        inst = Installation(cfg=config(gw.port))
        running.append(inst)
        inst.start([TOKEN])
        return gw, inst, stop

    def stored(self, inst):
        store = inst.path("MsgStore")
        return [n for n in os.listdir(store) if n.startswith("H")] if os.path.isdir(store) else []

    def listed(self, gw, inst):
        """The engine is done with INBOX's listing: it went on to count the
        unread messages, or said why it could not read it."""
        log = [(m, t) for m, t, _ in gw.log()]
        if ("PROPFIND", "/folders/inbox/") in log and log[-1] == ("PROPFIND", "/folders/"):
            return True
        return any(l.startswith("Connection to HOTMAIL failed") or l.startswith("Pausing 10 seconds")
                   for l in inst.lines)

    def test_memory_of_a_large_message_stays_a_small_multiple_and_is_given_back(self):
        # The engine's figures with a small message, then with a large one.
        _, small, stop = self.engine([("inbox", False, GOOD_UNREAD)])
        wait_for(lambda: self.stored(small), 90, "filing of the small message", small)
        time.sleep(3)
        base_peak = memory_kb(small.proc.pid, "VmHWM")
        stop()
        words = "Minutes of the meeting, the project review moves to Thursday; lunch on Tuesday? "
        big = GOOD_UNREAD.replace("<g1@", "<big1@") + (words * 12 + "\r\n") * 20000  # 20 MB
        size_kb = len(big) // 1024
        _, inst, _ = self.engine([("inbox", False, big)])
        wait_for(lambda: self.stored(inst), 120, "filing of the large message", inst)
        time.sleep(4)  # the store has written it; the filter is done with it
        peak = memory_kb(inst.proc.pid, "VmHWM")
        after = memory_kb(inst.proc.pid, "VmRSS")
        figures = "message %d kB, peak %d kB (%d kB with a small one), %d kB after" % (size_kb, peak, base_peak, after)
        print("\nHotmail message: " + figures, file=sys.stderr)
        self.assertLess(peak - base_peak, 8 * size_kb + 16 * 1024, figures)
        # Not even half of it stays (a message held on to would be all of it).
        self.assertLess(after - base_peak, size_kb // 2, figures)

    def test_memory_of_the_largest_listings_stays_a_small_multiple(self):
        gw, small, stop = self.engine([("inbox", True, GOOD_READ)])
        wait_for(lambda: self.listed(gw, small), 90, "reading of a small listing", small)
        time.sleep(2)
        base_peak = memory_kb(small.proc.pid, "VmHWM")
        stop()
        d = tempfile.mkdtemp(prefix="qv-listing-")
        self.addCleanup(shutil.rmtree, d, True)
        cases = [
            # (what, the listing, read: the engine takes its messages)
            ("messages as the gateway lists them", listing(ENTRY), True),
            ("subjects that are no UTF-8, the last entry cut short", listing(ENTRY.replace("\xc3\xa9", "\xe9"), True),
             True),
            ("entries of an address alone", listing(BARE), False),
        ]
        for what, text, read in cases:
            with self.subTest(what):
                path = os.path.join(d, "listing.xml")
                with open(path, "wb") as f:
                    f.write(text.encode("latin-1"))
                size_kb = len(text) // 1024
                gw, inst, stop = self.engine([("inbox", True, GOOD_READ)],
                                             ["PROPFIND /folders/inbox/ status=207 bodyfile=%s times=-1" % path])
                wait_for(lambda: self.listed(gw, inst), 180, "reading of the listing", inst)
                time.sleep(2)
                peak = memory_kb(inst.proc.pid, "VmHWM")
                figures = "listing %d kB, peak %d kB (%d kB with a small one)" % (size_kb, peak, base_peak)
                print("\nHotmail listing, %s: %s" % (what, figures), file=sys.stderr)
                self.assertLess(peak - base_peak, 8 * size_kb + 16 * 1024, figures)
                failed = [l for l in inst.lines if l.startswith("Connection to HOTMAIL failed")]
                if read:
                    self.assertEqual(failed, [], figures)
                else:
                    # Far more entries than such an answer can carry: refused as a whole.
                    self.assertEqual(len(failed), 1, "\n".join(inst.lines))
                    self.assertIn("more entries than its size allows", failed[0])
                stop()


if __name__ == "__main__":
    unittest.main()
