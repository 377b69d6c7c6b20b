"""QV_Retrain run for real under Xvfb: a drag from another program onto a
bucket, "Train Now", the engine's retrain taking the dropped message in, a
second start that raises the first, a dropped FIFO that must not block
Cancel, ".msg" items whose directory is a chain of 40,000 entries or hides
behind an allocation table that its header miscounts, ".msg" items that
crash or stall the compound file reader (read in the converter's process),
and screenshots of the three sizes."""
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "engine"))
sys.path.insert(0, os.path.join(HERE, "..", "programs"))
from enginetest import DEFAULT_CFG, TOKEN, Installation, kept_stderr  # noqa: E402
from xsession import XSession, wait_for  # noqa: E402

MESSAGE = ("From: Bob <bob@spam.example>\r\nTo: jane@example.org\r\nSubject: cheap pills\r\n"
           "Date: Mon, 17 May 2004 20:07:09 +0000\r\n\r\nCheap pills, free money, click now!\r\n")


# Bucket centres in the window's client area (middle class: panel i at 96 i + 4,
# picture 60 x 82 centred in it, 4 from the top); Cancel (top 160, left 148,
# 65 x 21).
FRIENDS, JUNK = (4 + 16 + 30, 45), (100 + 16 + 30, 45)
CANCEL = (148 + 32, 160 + 10)


NONE, END = 0xFFFFFFFF, 0xFFFFFFFE


def cf_header(table_sectors, dir_start, extra_start, extra_count, named):
    """The first 512 bytes of a compound file of 512-byte sectors whose
    allocation table's sectors are named[:109], then listed in extra_count
    extra sectors from extra_start."""
    named = named + [NONE] * (109 - len(named))
    return (b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + bytes(16) +
            struct.pack("<HHHHH6xIIIIIIIII", 0x3E, 3, 0xFFFE, 9, 6, 0, table_sectors, dir_start, 0, 4096,
                        END, 0, extra_start, extra_count) + struct.pack("<109I", *named))


def cf_entry(i, kind, left=NONE, child=NONE, subject=False):
    """Directory entry i: the root (kind 5) or a stream (2)."""
    name = "Root Entry" if kind == 5 else "__substg1.0_0037001F" if subject else "__substg1.0_%08X" % i
    raw = name.encode("utf-16-le") + b"\0\0"
    return (raw.ljust(64, b"\0") + struct.pack("<HBBIII", len(raw), kind, 1, left, NONE, child) + bytes(36)
            + struct.pack("<III", END, 0, 0))


def deep_msg(path, entries=40000):
    """Writes a compound file of 512-byte sectors whose directory is the root
    and a chain of entries streams, each the left sibling of the one before
    (about 128 bytes an entry)."""
    n = entries + 1
    dir_sectors = (n + 3) // 4
    fat_sectors = 1
    while fat_sectors * 128 < fat_sectors + dir_sectors:
        fat_sectors += 1
    header = cf_header(fat_sectors, fat_sectors, END, 0, list(range(fat_sectors)))
    fat = [0xFFFFFFFD] * fat_sectors + [s + 1 for s in range(fat_sectors, fat_sectors + dir_sectors - 1)] + [END]
    fat += [NONE] * (fat_sectors * 128 - len(fat))
    out = [header, struct.pack("<%dI" % len(fat), *fat)]
    for i in range(n):
        out.append(cf_entry(i, 5 if i == 0 else 2, left=i + 1 if 0 < i < n - 1 else NONE, child=1 if i == 0 else NONE,
                            subject=i == 1))
    data = b"".join(out)
    with open(path, "wb") as f:
        f.write(data.ljust(512 * (1 + fat_sectors + dir_sectors), b"\0"))


def table_gap_msg(path, hidden=55600):
    """Writes an item of 400 allocation table sectors, 109 named in the
    header and 291 in one extra sector that names itself as the next, the
    header counting no extra sectors. Read through the whole table, its
    directory is the root (at sector 13,952, the first that the header's 109
    table sectors do not cover) and the subject; a reader that takes the
    rest of the table as zeros runs the directory on through sectors 0, 1,
    ..., which hold a chain of hidden left siblings in the subject's place."""
    root = 109 * 128
    tables, tail, extra, subject = root + 1, root + 110, root + 111, root + 112
    hidden_sectors = (hidden + 3) // 4
    sectors = [bytes(512)] * (subject + 1)
    chain = [s + 1 if s + 1 < hidden_sectors else END if s + 1 == hidden_sectors else NONE for s in range(root)]
    for i in range(109):
        sectors[tables + i] = struct.pack("<128I", *chain[128 * i:128 * i + 128])
    rest = [subject] + [0xFFFFFFFD] * 110 + [0xFFFFFFFC, END]
    sectors[tail] = struct.pack("<%dI" % len(rest), *rest).ljust(512, b"\xff")
    sectors[extra] = struct.pack("<128I", *([tail] * 127 + [extra]))
    sectors[root] = cf_entry(0, 5, child=4).ljust(512, b"\0")
    sectors[subject] = cf_entry(4, 2, subject=True).ljust(512, b"\0")
    entries = [cf_entry(4 + j, 2, left=5 + j if j + 1 < hidden else NONE, subject=j == 0) for j in range(hidden)]
    for k in range(hidden_sectors):
        sectors[k] = b"".join(entries[4 * k:4 * k + 4]).ljust(512, b"\0")
    with open(path, "wb") as f:
        f.write(cf_header(400, root, extra, 0, list(range(tables, tables + 109))))
        f.write(b"".join(sectors))


class DropShelfProgram(unittest.TestCase):
    def drag(self, x, wid, path, target):
        """Drags path from a drag source onto target of the window (client
        coordinates) until the drop is answered with Copy (a drag that the
        X server did not start is tried again, three times at most)."""
        for attempt in range(3):
            result = os.path.join(x.tmp, "drag-result-%d-%s" % (attempt, os.path.basename(path)))
            source = subprocess.Popen([os.environ["QV_DRAG_SOURCE"], path, result], env=x.env,
                                      stderr=kept_stderr(self, "the drag source"))
            self.addCleanup(lambda s=source: s.poll() is None and s.kill())
            src = x.window("DragSource")
            self.assertTrue(src)
            time.sleep(1)
            wx, wy = x.geometry(wid)
            tx, ty = wx + target[0], wy + target[1]
            sx, sy = x.geometry(src)
            x.xdotool("mousemove", sx + 60, sy + 60)
            x.xdotool("mousedown", 1)
            steps = 20
            for i in range(1, steps + 1):
                x.xdotool("mousemove", sx + 60 + (tx - sx - 60) * i // steps, sy + 60 + (ty - sy - 60) * i // steps)
                time.sleep(0.05)
            for dx in (1, 2, 3):
                x.xdotool("mousemove", "--window", wid, target[0] + dx, target[1] + dx)
                time.sleep(0.2)
            x.xdotool("mouseup", 1)

            def answer():
                if not os.path.exists(result):
                    return None
                with open(result) as f:
                    return f.read()
            got = wait_for(answer, 10)
            # The drop's data is fetched from the source after its drag has
            # ended: it stays a while before it goes.
            time.sleep(3)
            source.kill()
            source.wait()
            if got == "copy":
                return
        self.fail("the drag of %s was not taken" % path)

    def start_retrain(self, x, inst, cwd=None):
        """Starts the installation's DropShelf by its full path, in the
        installation folder or in the folder cwd."""
        program = os.path.join(inst.dir, "QV_Retrain")
        if not os.path.exists(program):
            shutil.copy(os.environ["QV_RETRAIN"], program)
            shutil.copy(os.environ["QV_MSGCONVERT"], os.path.join(inst.dir, "QV_MsgConvert"))
        return subprocess.Popen([program], cwd=cwd or inst.dir, env=x.env, stdout=subprocess.DEVNULL,
                                stderr=kept_stderr(self, "QV_Retrain"))

    def test_drag_train_now_and_the_engines_retrain(self):
        inst = Installation(cfg=DEFAULT_CFG + "[Application]\ntop=100\nleft=100\n")
        self.addCleanup(inst.close)
        x = XSession(1024, 768)
        self.addCleanup(x.close)
        source_file = os.path.join(x.tmp, "Hello there.12.txt")  # a mail program's temporary copy
        with open(source_file, "w", newline="") as f:
            f.write(MESSAGE)

        inst.start([TOKEN])
        inst.wait_line(lambda l: l.endswith(" : Quelvane online"), timeout=60)

        # Started by its full path from another folder (the user's home, say):
        # it works in its own installation all the same.
        home = os.path.join(x.tmp, "home")
        os.mkdir(home)
        retrain = self.start_retrain(x, inst, cwd=home)
        self.addCleanup(lambda: retrain.poll() is None and retrain.kill())
        wid = x.window("Quelvane")
        self.assertTrue(wid, "the DropShelf window did not appear")
        # Drag the file onto the Junk bucket; the drop is answered with Copy.
        self.drag(x, wid, source_file, JUNK)

        drops = wait_for(lambda: glob.glob(os.path.join(inst.dir, "MsgStore", "New", "J*.eml")), 30)
        self.assertEqual(len(drops), 1, "the dragged message was not filed")
        self.assertRegex(os.path.basename(drops[0]), r"^J[0-9a-f]{32}\.eml$")
        self.assertTrue(os.path.exists(source_file), "the dragged original must stay")
        x.screenshot("dropshelf-1024.png")

        # A second start raises the first and ends at once with status 0.
        second = self.start_retrain(x, inst)
        self.assertEqual(second.wait(timeout=30), 0)
        self.assertIsNone(retrain.poll())

        # "Train Now" (middle class: left 4, top 160, 65 x 21).
        x.xdotool("mousemove", "--window", wid, 4 + 32, 160 + 10)
        time.sleep(0.2)
        x.xdotool("click", 1)
        self.assertEqual(retrain.wait(timeout=60), 0)
        # The engine sees "qv.retrain", takes the drop into its store and ends after the retrain.
        inst.wait_exit(timeout=240)
        self.assertEqual(glob.glob(os.path.join(inst.dir, "MsgStore", "New", "*.eml")), [])
        stored = [n for n in os.listdir(os.path.join(inst.dir, "MsgStore")) if re.fullmatch(r"J.+\.eml", n)]
        self.assertEqual(len(stored), 1, os.listdir(os.path.join(inst.dir, "MsgStore")))
        with open(os.path.join(inst.dir, "MsgStore", stored[0]), newline="") as f:
            self.assertIn("cheap pills", f.read())
        self.assertEqual(os.listdir(home), [])

    def test_a_dropped_fifo_never_blocks_cancel(self):
        inst = Installation(cfg=DEFAULT_CFG, model=False)
        self.addCleanup(inst.close)
        x = XSession(1024, 768)
        self.addCleanup(x.close)
        good = os.path.join(x.tmp, "good.eml")
        with open(good, "w", newline="") as f:
            f.write(MESSAGE)
        fifo = os.path.join(x.tmp, "pipe.eml")
        os.mkfifo(fifo, 0o600)

        def unblock():  # should the program wait on the FIFO, a writer ends the wait
            try:
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass
        self.addCleanup(unblock)

        retrain = self.start_retrain(x, inst)
        self.addCleanup(lambda: retrain.poll() is None and retrain.kill())
        wid = x.window("Quelvane")
        self.assertTrue(wid, "the DropShelf window did not appear")
        self.drag(x, wid, good, JUNK)
        new = os.path.join(inst.dir, "MsgStore", "New")
        self.assertEqual(len(wait_for(lambda: glob.glob(os.path.join(new, "J*.eml")), 30)), 1, os.listdir(new))
        self.drag(x, wid, fifo, FRIENDS)
        time.sleep(1)
        self.assertEqual(self.cancel(x, wid, retrain, "after a FIFO was dropped"), 0)
        self.assertEqual(os.listdir(new), [])
        self.assertFalse(os.path.exists(os.path.join(inst.dir, "mailrec.lock")))
        self.assertFalse(os.path.exists(os.path.join(inst.dir, "mailrec.dat")))
        with open(os.path.join(inst.dir, "app.log"), newline="") as f:
            self.assertIn("Drop : an item is not taken", f.read())  # the FIFO reached the bucket

    def cancel(self, x, wid, retrain, after):
        """Presses Cancel and gives the DropShelf's exit status."""
        x.xdotool("mousemove", "--window", wid, *CANCEL)
        time.sleep(0.2)
        x.xdotool("click", 1)
        try:
            return retrain.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.fail("Cancel did not end the DropShelf " + after)

    def test_dropped_items_with_a_hidden_or_deep_directory_are_refused_and_the_window_lives(self):
        inst = Installation(cfg=DEFAULT_CFG, model=False)
        self.addCleanup(inst.close)
        x = XSession(1024, 768)
        self.addCleanup(x.close)
        deep = os.path.join(x.tmp, "deep.msg")
        deep_msg(deep)
        self.assertGreater(os.path.getsize(deep), 5000000)
        gap = os.path.join(x.tmp, "gap.msg")
        table_gap_msg(gap)
        good = os.path.join(x.tmp, "good.eml")
        with open(good, "w", newline="") as f:
            f.write(MESSAGE)

        retrain = self.start_retrain(x, inst)
        self.addCleanup(lambda: retrain.poll() is None and retrain.kill())
        wid = x.window("Quelvane")
        self.assertTrue(wid, "the DropShelf window did not appear")
        log = os.path.join(inst.dir, "app.log")
        new = os.path.join(inst.dir, "MsgStore", "New")
        for item, line in ((gap, "the message item's allocation table is not the one its header describes"),
                           (deep, "the message item's directory is deeper than a message has")):
            self.drag(x, wid, item, JUNK)

            def refused():
                with open(log, newline="") as f:
                    return "HandleFileSave : " + line in f.read()
            self.assertTrue(wait_for(lambda: refused() or retrain.poll() is not None, 30) and refused(),
                            "%s was not refused with a line (status %s)" % (item, retrain.poll()))
            self.assertIsNone(retrain.poll(), "the DropShelf ended on " + item)
            self.assertEqual(os.listdir(new), [])
        # The window still takes drops.
        self.drag(x, wid, good, JUNK)
        self.assertEqual(len(wait_for(lambda: glob.glob(os.path.join(new, "J*.eml")), 30)), 1, os.listdir(new))

        self.assertEqual(self.cancel(x, wid, retrain, "after the refused items"), 0)
        self.assertEqual(os.listdir(new), [])
        self.assertFalse(os.path.exists(os.path.join(inst.dir, "mailrec.lock")))

    def test_dropped_items_that_crash_or_stall_the_reader_are_refused_and_the_window_lives(self):
        inst = Installation(cfg=DEFAULT_CFG, model=False)
        self.addCleanup(inst.close)
        x = XSession(1024, 768)
        self.addCleanup(x.close)
        items = {}
        for shape in ("past-the-end", "size-wraps", "shared-chain", "good"):
            items[shape] = os.path.join(x.tmp, shape + ".msg")
            subprocess.run([os.environ["QV_CHAIN_ITEM"], shape, items[shape]], check=True)

        retrain = self.start_retrain(x, inst)
        self.addCleanup(lambda: retrain.poll() is None and retrain.kill())
        wid = x.window("Quelvane")
        self.assertTrue(wid, "the DropShelf window did not appear")
        log = os.path.join(inst.dir, "app.log")
        new = os.path.join(inst.dir, "MsgStore", "New")
        refusal = "HandleFileSave : the message item could not be converted: the converter "

        def read_log():
            with open(log, newline="") as f:
                return f.read()

        def refusals():
            return [line for line in read_log().splitlines() if refusal in line]
        for n, shape in enumerate(("past-the-end", "size-wraps", "shared-chain"), 1):
            self.drag(x, wid, items[shape], JUNK)
            self.assertTrue(wait_for(lambda: len(refusals()) >= n or retrain.poll() is not None, 90),
                            "%s was not refused with a line (status %s): %s" % (shape, retrain.poll(), read_log()))
            self.assertIsNone(retrain.poll(), "the DropShelf ended on " + shape)
            self.assertEqual(len(refusals()), n, refusals())
            sys.stderr.write("%s: %s\n" % (shape, refusals()[-1]))
            self.assertEqual(os.listdir(new), [])
        # The window still takes drops, and a good item is converted.
        self.drag(x, wid, items["good"], JUNK)
        self.assertEqual(len(wait_for(lambda: glob.glob(os.path.join(new, "J*.eml")), 30)), 1, os.listdir(new))
        self.assertTrue(os.path.exists(os.path.join(inst.dir, "mailrec.lock")))

        self.assertEqual(self.cancel(x, wid, retrain, "after the refused items"), 0)
        self.assertEqual(os.listdir(new), [])
        self.assertFalse(os.path.exists(os.path.join(inst.dir, "mailrec.lock")))

    def test_screenshots_of_the_three_sizes_and_a_start_after_a_kill(self):
        for width, height in ((800, 600), (1024, 768), (1280, 1024)):
            with self.subTest(width=width):
                inst = Installation(cfg=DEFAULT_CFG, model=False)
                self.addCleanup(inst.close)
                x = XSession(width, height)
                self.addCleanup(x.close)
                retrain = self.start_retrain(x, inst)
                self.assertTrue(x.window("Quelvane"))
                time.sleep(0.5)
                x.screenshot("dropshelf-window-%d.png" % width)
                retrain.kill()  # a crash: the next start must not be locked out
                retrain.wait()
                again = self.start_retrain(x, inst)
                self.assertTrue(x.window("Quelvane"))
                self.assertIsNone(again.poll())
                again.kill()
                again.wait()


if __name__ == "__main__":
    unittest.main()
