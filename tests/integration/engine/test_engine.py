"""The engine program: command line, clean-up, start lines, reload and restart."""
import fcntl
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import gzip
import socket
import struct

from enginetest import (DEFAULT_CFG, LOG_WORD, POP3_DEBUG_WORD, TOKEN, Installation, OtherUserListener, free_port,
                        greeting_at, pop3_config, running_as_root)

CLEANUP = [
    ("qv.reload", "STARTUP : Deleting Reload Flag"),
    ("qv.retrain", "STARTUP : Deleting Retrain Flag"),
    ("qv.restart", "STARTUP : Deleting Restart Flag"),
    ("mailrec.lock", "STARTUP : Deleting MailRec LOCK flag"),
    ("tempCFG", "STARTUP : Deleting tempCFG"),
    ("app.log", "STARTUP : Deleting app.log"),
    ("mailrec.dat", "STARTUP : Deleting mailrec.dat"),
]
START_LINES = ["QVConfig is running", "MsgStore is available", "BAO is available", "POP3Proxy is online", "IMAP is online", "HOTMAIL is online",
               "DropShelf trigger is online"]
DATE = r"[A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \S+ \d{4}"


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.inst = Installation(model=False)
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
            self.inst.write(name, "left by an earlier run")
        self.inst.start([TOKEN])
        online = self.inst.wait_line(lambda l: re.fullmatch(DATE + " : Quelvane online", l))
        # The clean-up lines in order, then the start lines in order.
        order = [self.index(line) for _, line in CLEANUP] + [self.index(line) for line in START_LINES]
        self.assertEqual(order, sorted(order))
        self.assertLess(order[-1], online)
        self.assertLess(self.index("Loaded : filter.cfg"), self.index("QVConfig is running"))
        # The store's start-up rebuild may already have made a table and taken
        # its lock anew: what is there now is not what the earlier run left.
        for name, _ in CLEANUP:
            try:
                now = self.inst.read(name)
            except FileNotFoundError:
                continue
            self.assertNotEqual(now, "left by an earlier run", name)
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

    def test_started_by_its_full_path_from_another_folder_it_runs_in_its_installation(self):
        elsewhere = tempfile.mkdtemp(prefix="qv-elsewhere-")
        self.addCleanup(shutil.rmtree, elsewhere, True)
        self.inst.start([TOKEN], cwd=elsewhere)
        self.inst.wait_line(lambda l: re.fullmatch(DATE + " : Quelvane online", l), timeout=60)
        self.index("Loaded : Quelvane.cfg")
        # The installation's flag file ends it.
        self.inst.write("qv.restart", "")
        self.assertEqual(self.inst.wait_exit(timeout=20), 0)
        self.assertEqual(os.listdir(elsewhere), [])

    def test_sigterm_and_sigint_take_the_same_clean_stop_as_the_restart_flag(self):
        for sig, name in ((signal.SIGTERM, "SIGTERM"), (signal.SIGINT, "SIGINT")):
            with self.subTest(name):
                inst = Installation()
                self.addCleanup(inst.close)
                inst.start([TOKEN])
                inst.wait_line(lambda l: re.fullmatch(DATE + " : Quelvane online", l))
                inst.proc.send_signal(sig)
                self.assertEqual(inst.wait_exit(timeout=30), 0)
                received = inst.wait_line(lambda l: l == "Quelvane : %s received, stopping" % name)
                exiting = inst.wait_line(lambda l: l == "Quelvane exiting : Stopping all threads")
                offline = inst.wait_line(lambda l: re.fullmatch(DATE + " : Quelvane offline", l))
                self.assertLess(received, exiting)
                self.assertEqual(offline, len(inst.lines) - 1)

    def test_a_long_section_name_over_many_lines_keeps_the_engine_small(self):
        # The engine's peak with its usual settings, then with a file that
        # ends in a 64 KiB section name over 21,845 short lines.
        def peak_kb(inst):
            with open("/proc/%d/status" % inst.proc.pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1])
            return 0
        peaks = []
        hostile = DEFAULT_CFG + "[" + "S" * 65536 + "]\n" + "a=\n" * 21845
        for cfg in (DEFAULT_CFG, hostile):
            inst = Installation(cfg=cfg)
            self.addCleanup(inst.close)
            inst.start([TOKEN])
            inst.wait_line(lambda l: re.fullmatch(DATE + " : Quelvane online", l), timeout=60)
            time.sleep(1)
            peaks.append(peak_kb(inst))
            inst.proc.send_signal(signal.SIGTERM)
            self.assertEqual(inst.wait_exit(timeout=30), 0)
        figures = "peak %d kB with the file of %d kB, %d kB with the usual settings" % (
            peaks[1], len(hostile) // 1024, peaks[0])
        # Generous for the sanitizer build, whose allocator keeps freed
        # memory for a while; a copy of the name for each line took 1.4 GB.
        self.assertLess(peaks[1] - peaks[0], 64 * 1024, figures)

    def assert_start_up_deletes(self, gone, kept):
        """Leaves the files gone and kept, starts, and checks that every one
        of gone was deleted, with its line, before going online, and kept
        was left."""
        for name in gone:
            os.makedirs(os.path.dirname(self.inst.path(name)), exist_ok=True)
            self.inst.write(name, "cut")
        self.inst.write(kept, "kept")
        self.inst.start([TOKEN])
        online = self.inst.wait_line(lambda l: re.fullmatch(DATE + " : Quelvane online", l))
        for name in gone:
            self.assertLess(self.index("STARTUP : Deleting " + name), online)
            self.assertFalse(self.inst.exists(name), name)
        self.assertTrue(self.inst.exists(kept))

    def test_start_up_removes_the_retrains_unfinished_writes(self):
        self.assert_start_up_deletes(
            ["Quelvane.bao.tmp", "Retrain/HAMM/H12.eml.qvcopy", "Retrain/SPAM/J13.eml.qvcopy"],
            kept="Retrain/SPAM/J14.eml")

    def test_start_up_removes_what_a_killed_retrain_window_was_writing(self):
        # The window writes the table, the filter lists and its drops under
        # "<name>.tmp<pid>" and renames them; a kill leaves the temporaries.
        child = subprocess.Popen(["true"])
        child.wait()
        dead = str(child.pid)
        self.assert_start_up_deletes(
            ["mailrec.dat.tmp" + dead, "filter.cfg.tmp" + dead, "MsgStore/New/H7.eml.tmp" + dead],
            kept="MsgStore/New/notes.tmp")

    def test_log_word_sends_standard_output_to_the_log_file(self):
        self.inst.write("Quelvane.log", "old content\n")
        self.inst.write("qv.retrain", "")
        self.inst.start([TOKEN, LOG_WORD])
        deadline = time.time() + 15
        log = ""
        while time.time() < deadline and " : Quelvane online" not in log:
            time.sleep(0.1)
            log = self.inst.read("Quelvane.log")
        self.assertNotIn("old content", log)
        self.assertIn("STARTUP : Deleting Retrain Flag\n", log)
        self.assertIn("Startup time : ", log)
        self.assertRegex(log, r"Startup time : \d+\.\d+(E-?\d+)? seconds\n")
        self.inst.write("qv.restart", "")
        self.assertEqual(self.inst.wait_exit(timeout=15), 0)
        self.assertEqual(self.inst.lines, [])
        log = self.inst.read("Quelvane.log")
        self.assertRegex(log, DATE + " : Quelvane offline\n$")

    def test_any_word_with_debug_prints_the_start_up_time_without_a_log_file(self):
        self.inst.start([TOKEN, "xdebugx"])
        self.inst.wait_line(lambda l: re.fullmatch(r"Startup time : [0-9.E-]+ seconds", l) is not None)
        self.assertFalse(self.inst.exists("Quelvane.log"))

    def test_a_lock_a_writer_holds_is_left_in_place(self):
        self.inst.write("mailrec.lock", "%d\n" % os.getpid())
        with open(self.inst.path("mailrec.lock"), "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            self.inst.start([TOKEN])
            self.index("DropShelf trigger is online")
            self.assertTrue(self.inst.exists("mailrec.lock"))
            self.assertNotIn("STARTUP : Deleting MailRec LOCK flag", self.inst.lines)

    def test_a_lock_nobody_holds_goes_whatever_process_it_names(self):
        # This test's process is alive, but it does not hold the lock.
        self.inst.write("mailrec.lock", "%d\n" % os.getpid())
        self.inst.start([TOKEN])
        self.index("DropShelf trigger is online")
        self.assertIn("STARTUP : Deleting MailRec LOCK flag", self.inst.lines)


def greeting(port, timeout=10):
    """The proxy's greeting, or None when nothing answers in time."""
    end = time.time() + timeout
    while time.time() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as c:
                return c.makefile("rb").readline().decode("latin-1")
        except OSError:
            time.sleep(0.2)
    return None


class Pop3Supervision(unittest.TestCase):
    def test_proxy_switched_on_by_a_settings_change(self):
        port = free_port()
        inst = Installation(cfg=DEFAULT_CFG.replace("POP3.Port=0", "POP3.Port=%d" % port))
        self.addCleanup(inst.close)
        inst.start([TOKEN])
        inst.wait_line(lambda l: l.endswith(" : Quelvane online"))
        self.assertIsNone(greeting(port, timeout=1))
        inst.write("Quelvane.cfg", "[Advanced]\nPOP3.Port=%d\nPOP3.Enable=yes\n" % port + DEFAULT_CFG)
        os.utime(inst.path("Quelvane.cfg"), (time.time() + 5, time.time() + 5))
        inst.wait_line(lambda l: l == "  New Config file loaded...")
        self.assertEqual(greeting(port), "+OK Quelvane POP3 proxy 3.40 ready.\r\n")

    def test_a_port_in_use_restarts_the_listener(self):
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            holder.listen()
            port = holder.getsockname()[1]
            cfg = pop3_config(port)
            inst = Installation(cfg=cfg)
            self.addCleanup(inst.close)
            inst.start([TOKEN, POP3_DEBUG_WORD])
            inst.wait_line(lambda l: l.endswith(" : Quelvane online"))
            inst.wait_line(lambda l: l == "Restarting POP3 Proxy thread...")
            self.assertIn("Startup time : ", "\n".join(inst.lines))


    @unittest.skipUnless(running_as_root(), "another user id needs root")
    def test_another_user_on_either_loopback_address_keeps_the_proxy_off_both(self):
        for held, free in (("::1", "127.0.0.1"), ("127.0.0.1", "::1")):
            with self.subTest(held=held):
                port = free_port()
                other = OtherUserListener(held, port)
                self.addCleanup(other.stop)
                inst = Installation(cfg=pop3_config(port))
                self.addCleanup(inst.close)
                inst.start([TOKEN])
                shown = "[::1]" if held == "::1" else "127.0.0.1"
                inst.wait_line(lambda l: "%s:%d is held by user id 65534, process %d" % (shown, port, other.proc.pid)
                               in l and "serves on neither" in l)
                # A mail program on the other address reaches nothing.
                self.assertIsNone(greeting_at(free, port, timeout=2))
                other.stop()
                # The next attempt (about every 11 s) serves on both.
                self.assertEqual(greeting_at("127.0.0.1", port, timeout=30), "+OK Quelvane POP3 proxy 3.40 ready.\r\n")
                self.assertEqual(greeting_at("::1", port, timeout=5), "+OK Quelvane POP3 proxy 3.40 ready.\r\n")

    def test_a_changed_port_or_enable_takes_effect_within_seconds(self):
        first, second = free_port(), free_port()
        inst = Installation(cfg=pop3_config(first))
        self.addCleanup(inst.close)
        inst.start([TOKEN])
        self.assertEqual(greeting_at("127.0.0.1", first), "+OK Quelvane POP3 proxy 3.40 ready.\r\n")

        def write_cfg(cfg, ahead):
            inst.write("Quelvane.cfg", cfg)
            os.utime(inst.path("Quelvane.cfg"), (time.time() + ahead, time.time() + ahead))

        changed = time.time()
        write_cfg(pop3_config(second), 5)
        for address in ("127.0.0.1", "::1"):
            self.assertEqual(greeting_at(address, second, timeout=10), "+OK Quelvane POP3 proxy 3.40 ready.\r\n")
        self.assertLess(time.time() - changed, 10)
        self.assertIsNone(greeting_at("127.0.0.1", first, timeout=0))
        # Switched off: the port is closed within seconds.
        write_cfg(pop3_config(second, enable=False), 10)
        end = time.time() + 10
        while time.time() < end and greeting_at("127.0.0.1", second, timeout=0) is not None:
            time.sleep(0.3)
        self.assertIsNone(greeting_at("127.0.0.1", second, timeout=0))
        self.assertIsNone(greeting_at("::1", second, timeout=0))


class Model(unittest.TestCase):
    """A model that cannot be used ends the engine with its own status."""

    def run_engine(self, cfg=None, model_bytes=None, args=None):
        inst = Installation(model=False) if cfg is None else Installation(cfg=cfg, model=False)
        self.addCleanup(inst.close)
        if model_bytes is not None:
            inst.write("Quelvane.bao", model_bytes, mode="wb")
        return inst, inst.run(args or [TOKEN], timeout=30)

    def test_missing_setting_ends_with_status_4(self):
        cfg = "\n".join(l for l in DEFAULT_CFG.splitlines() if not l.startswith("Arrays.Location"))
        inst, (status, out, err) = self.run_engine(cfg=cfg + "\n", args=[TOKEN, LOG_WORD])
        self.assertEqual(status, 4)
        self.assertEqual(err, "QV-UnKnown does not exist.\n")
        log = inst.read("Quelvane.log")
        self.assertIn("MsgStore is available\nQVConfig: Arrays.Location = QV-InKnown\n", log)
        self.assertNotIn("does not exist", log)

    def test_unreadable_and_foreign_models(self):
        def record(type_name):
            t = type_name.encode()
            return (b"QVREC\r\n\x1a" + struct.pack("<HH", 1, len(t)) + t + struct.pack("<IQ", 1, 0) + b"END\0")

        cases = [
            (gzip.compress(record("email.filter.SomethingElse")), 3,
             "ClassNotFoundException thrown while trying to read Boolean Array object!\n"),
            (b"this is not a gzip stream", 2, "IOException thrown while trying to read Boolean Array object!\n"),
            (gzip.compress(b"QVREC"), 2, "IOException thrown while trying to read Boolean Array object!\n"),
        ]
        for data, status_expected, line in cases:
            with self.subTest(data=data[:10]):
                inst, (status, out, err) = self.run_engine(model_bytes=data)
                self.assertEqual(status, status_expected)
                self.assertEqual(err, line)
                self.assertNotIn("BAO is available", out)


if __name__ == "__main__":
    unittest.main()
