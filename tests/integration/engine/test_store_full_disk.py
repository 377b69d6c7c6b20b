"""The message store of an engine started on a nearly full disk: the
installation on a small tmpfs of its own (mounted in a mount namespace of
this test's own), mail retrieved through the POP3 proxy from a private
dovecot (scripts/dovecot-fixture, in a network namespace of the test's own),
then the room given back and the same mail retrieved again. Needs root."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import poplib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from enginetest import TOKEN, Installation, PrivateDovecot, free_port, pop3_config  # noqa: E402

LOGIN = "alice!127.0.0.2"
PASSWORD = "alice-pw"
COUNT = 60
RECORD = 838
FREE_KB = 160  # room for a part of the copies only
WORDS = ("garden meeting tulips fence seed order allotment gloves spade minutes "
         "project review thursday lunch office prize winner cash free offer").split()


def message(n):
    junk = n % 4 == 0
    words = [WORDS[(n * 7 + i) % len(WORDS)] for i in range(300 + (n % 5) * 40)]
    body = "\n".join(" ".join(words[i:i + 10]) for i in range(0, len(words), 10))
    sender = "win%d@prize.example" % n if junk else "friend%d@friends.example" % n
    return ("From: %s\nTo: alice@example.org\nSubject: %s %d\nDate: Sat, 12 Dec 2026 09:00:00 +0000\n"
            "Message-ID: <m%d@full.example>\n\n%s\n" % (sender, "FREE prize" if junk else "Minutes", n, n, body))


def table_ids(path):
    """The code and store id of every whole record of a table file."""
    if not os.path.exists(path):
        return []
    data = open(path, "rb").read()
    ids = []
    for at in range(0, len(data) - len(data) % RECORD, RECORD):
        r = data[at:at + RECORD]
        # The store id's slot: its length byte at 773, the text after it.
        ids.append(chr(r[1]) + r[774:774 + r[773]].decode("latin-1"))
    return sorted(ids)


class StoreOnANearlyFullDisk(unittest.TestCase):
    def setUp(self):
        self.dovecot = PrivateDovecot("qv-full-dovecot-")
        self.addCleanup(self.dovecot.stop)
        self.mount = tempfile.mkdtemp(prefix="qv-small-disk-")
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m,mode=0700", "tmpfs", self.mount], check=True)
        self.addCleanup(os.rmdir, self.mount)
        self.addCleanup(subprocess.run, ["umount", "-R", self.mount])
        self.port = free_port()
        self.inst = Installation(cfg=pop3_config(self.port))
        self.addCleanup(self.inst.close)
        # The installation moves to the small disk; its programs would not
        # fit there and are bound in from the larger one.
        moved = os.path.join(self.mount, "inst")
        os.mkdir(moved, 0o700)
        for name in os.listdir(self.inst.dir):
            source = os.path.join(self.inst.dir, name)
            if name in ("Quelvane", "libqvext.so"):
                open(os.path.join(moved, name), "w").close()
                subprocess.run(["mount", "--bind", source, os.path.join(moved, name)], check=True)
            elif os.path.isdir(source):
                shutil.copytree(source, os.path.join(moved, name))
            else:
                shutil.copy2(source, os.path.join(moved, name))
        self.addCleanup(shutil.rmtree, self.inst.dir, True)
        self.inst.dir = moved
        self.inst.program = os.path.join(moved, "Quelvane")

    def fill_mailbox(self, round):
        # The same messages each round, under file names of their own.
        # Each is made whole in the maildir's tmp and then moved to new, as
        # the dovecot session of the last round may still be tidying up.
        stamp = int(time.time())
        tmp = os.path.join(os.path.dirname(self.dovecot.new), "tmp")
        for n in range(COUNT):
            name = "%d.r%d.f%d.full" % (stamp, round, n)
            with open(os.path.join(tmp, name), "w") as f:
                f.write(message(n))
            shutil.chown(os.path.join(tmp, name), "mail", "mail")
            os.rename(os.path.join(tmp, name), os.path.join(self.dovecot.new, name))

    def retrieve_all(self):
        box = poplib.POP3("127.0.0.1", self.port, timeout=120)
        box.user(LOGIN)
        box.pass_(PASSWORD)
        count, _ = box.stat()
        for n in range(1, count + 1):
            box.retr(n)
            box.dele(n)
        box.quit()
        return count

    def files_and_records(self):
        store = self.inst.path("MsgStore")
        files = sorted(n[:-4] for n in os.listdir(store) if n.endswith(".eml"))
        return files, table_ids(self.inst.path("mailrec.dat"))

    def test_the_records_of_every_stored_copy_go_in_once_the_disk_has_room(self):
        filler = os.path.join(self.mount, "filler")
        st = os.statvfs(self.mount)
        with open(filler, "wb") as f:
            f.write(b"\0" * max(0, st.f_bavail * st.f_frsize - FREE_KB * 1024))
        self.inst.start([TOKEN])
        self.inst.wait_line(lambda l: l == "  QV POP3Proxy online", timeout=60)
        self.fill_mailbox(1)
        self.assertEqual(self.retrieve_all(), COUNT + 2)
        # The store has dealt with every copy once the disk has taken what it
        # could.
        self.inst.wait_line(lambda l: l.startswith("MsgStore: cannot store messages in MsgStore (No space left"),
                            timeout=120)
        stored_on_full_disk = len(self.files_and_records()[0])
        self.assertLess(stored_on_full_disk, COUNT)
        os.unlink(filler)
        freed = time.monotonic()
        self.fill_mailbox(2)
        self.assertEqual(self.retrieve_all(), COUNT)
        deadline = time.monotonic() + 60
        while True:
            files, records = self.files_and_records()
            if (files == records and len(files) >= COUNT) or time.monotonic() > deadline:
                break
            time.sleep(0.3)
        print("\n%d of %d copies stored on the full disk; %d files and records %.1f s after the room was given back"
              % (stored_on_full_disk, COUNT, len(files), time.monotonic() - freed), file=sys.stderr)
        self.assertGreaterEqual(len(files), COUNT, self.inst.lines)
        self.assertEqual(files, records, "\n".join(self.inst.lines))
        lines = self.inst.lines
        self.assertFalse(any("records wait for the next start" in l for l in lines), lines)
        waited = [l for l in lines if l.startswith("MsgStore: records of stored messages wait (")]
        if waited:
            self.assertTrue(any(l.startswith("MsgStore: the records that waited are in mailrec.dat (") for l in lines),
                            lines)


if __name__ == "__main__":
    unittest.main()
