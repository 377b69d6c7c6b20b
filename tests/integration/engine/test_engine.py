"""The engine program: command line, clean-up, start lines, reload and restart."""
import os
import re
import time
import unittest

from enginetest import LOG_WORD, TOKEN, Installation

CLEANUP = [
    ("qv.reload", "STARTUP : Deleting Reload Flag"),
    ("qv.retrain", "STARTUP : Deleting Retrain Flag"),
    ("qv.restart", "STARTUP : Deleting Restart Flag"),
    ("mailrec.lock", "STARTUP : Deleting MailRec LOCK flag"),
    ("tempCFG", "STARTUP : Deleting tempCFG"),
    ("app.log", "STARTUP : Deleting app.log"),
    ("mailrec.dat", "STARTUP : Deleting mailrec.dat"),
]
START_LINES = ["QVConfig is running", "POP3Proxy is online", "IMAP is online", "HOTMAIL is online",
               "DropShelf trigger is online"]
DATE = r"[A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \S+ \d{4}"


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.inst = Installation()
        self.addCleanup(self.inst.close)
        self.inst.write("qv.restart", "")

    def test_a_wrong_or_missing_token_ends_at_once_touching_nothing(self):
        for args in ([], ["ABCDEFGH"], [TOKEN[:-1]], ["Qv+-L.~"], [TOKEN, "a", "b", "c"]):
            with self.subTest(args=args):
                status, out, err = self.inst.run(args, timeout=10)
                self.assertEqual((status, out, err), (0, "", ""))
                self.assertTrue(self.inst.exists("qv.restart"))
        self.assertFalse(self.inst.exists("Quelvane.log"))


class Engine(unittest.TestCase):
    def setUp(self):
        self.inst = Installation()
        self.addCleanup(self.inst.close)

    def index(self, text):
        return self.inst.wait_line(lambda l: l == text)

    def test_cleanup_start_lines_reload_and_restart(self):
        for name, _ in CLEANUP:
            self.inst.write(name, "")
        self.inst.start([TOKEN])
        online = self.inst.wait_line(lambda l: re.fullmatch(DATE + " : Quelvane online", l))
        # The clean-up lines in order, then the start lines in order.
        order = [self.index(line) for _, line in CLEANUP] + [self.index(line) for line in START_LINES]
        self.assertEqual(order, sorted(order))
        self.assertLess(order[-1], online)
        self.assertLess(self.index("Loaded : filter.cfg"), self.index("QVConfig is running"))
        for name, _ in CLEANUP:
            self.assertFalse(self.inst.exists(name), name)
        # The leftover restart flag did not stop this run; a newer settings
        # file is read again within about a second.
        time.sleep(1.5)
        self.assertIsNone(self.inst.proc.poll())
        cfg = self.inst.path("Quelvane.cfg")
        self.inst.write("Quelvane.cfg", "[System]\nPOP3.Enable=no\nRetrain.Remind=no\n", mode="a")
        os.utime(cfg, (time.time() + 5, time.time() + 5))
        self.inst.wait_line(lambda l: l == "  New Config file loaded...", timeout=5)
        # A restart flag ends the engine with status 0.
        self.inst.write("qv.restart", "")
        self.inst.wait_line(lambda l: l == "Quelvane exiting : Stopping all threads", timeout=5)
        self.assertEqual(self.inst.wait_exit(timeout=15), 0)
        offline = self.inst.wait_line(lambda l: re.fullmatch(DATE + " : Quelvane offline", l))
        self.assertEqual(offline, len(self.inst.lines) - 1)

    def test_log_word_sends_standard_output_to_the_log_file(self):
        self.inst.write("Quelvane.log", "old content\n")
        self.inst.write("qv.retrain", "")
        self.inst.start([TOKEN, LOG_WORD])
        deadline = time.time() + 15
        log = ""
        while time.time() < deadline and " : Quelvane online" not in log:
            time.sleep(0.1)
            log = open(self.inst.path("Quelvane.log"), encoding="latin-1").read()
        self.assertNotIn("old content", log)
        self.assertIn("STARTUP : Deleting Retrain Flag\n", log)
        self.assertIn("Startup time : ", log)
        self.assertRegex(log, r"Startup time : \d+\.\d+(E-?\d+)? seconds\n")
        self.inst.write("qv.restart", "")
        self.assertEqual(self.inst.wait_exit(timeout=15), 0)
        self.assertEqual(self.inst.lines, [])
        log = open(self.inst.path("Quelvane.log"), encoding="latin-1").read()
        self.assertRegex(log, DATE + " : Quelvane offline\n$")

    def test_any_word_with_debug_prints_the_start_up_time_without_a_log_file(self):
        self.inst.start([TOKEN, "xdebugx"])
        self.inst.wait_line(lambda l: re.fullmatch(r"Startup time : [0-9.E-]+ seconds", l) is not None)
        self.assertFalse(self.inst.exists("Quelvane.log"))

    def test_a_lock_held_by_a_live_process_is_left_in_place(self):
        self.inst.write("mailrec.lock", "%d\n" % os.getpid())
        self.inst.start([TOKEN])
        self.index("DropShelf trigger is online")
        self.assertTrue(self.inst.exists("mailrec.lock"))
        self.assertNotIn("STARTUP : Deleting MailRec LOCK flag", self.inst.lines)


if __name__ == "__main__":
    unittest.main()
