"""The watchdog (with its tray, and in its form without a display) holds the
POP3 proxy's listening sockets and hands them to each engine it starts: no
other user can take the port while the engine is restarted (after
"qv.restart", after a retrain), a changed POP3.Port is served within
seconds, and Ctrl-C or SIGTERM end the form without a display and its engine."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "engine"))
from enginetest import (DEFAULT_CFG, GOOD, JUNK, Installation, OtherUserBinder, free_port, greeting_at,  # noqa: E402
                        kept_stderr, running_as_root, write_corpus)
from test_desktop_control import processes, wait_until  # noqa: E402

GREETING = "+OK Quelvane POP3 proxy 3.40 ready.\r\n"


def proxy_cfg(port, enable=True):
    return (DEFAULT_CFG.replace("POP3.Enable=no", "POP3.Enable=" + ("yes" if enable else "no"))
            .replace("POP3.Port=0", "POP3.Port=%d" % port))


def supervised_installation(test, prefix):
    """An installation on a free port with the watchdog in it (test.port,
    test.inst), and a home folder (test.home) holding the user's runtime
    folder and a registry file that names the installation; all removed at
    the test's end. Returns the runtime folder and the registry file."""
    test.port = free_port()
    test.inst = Installation(cfg=proxy_cfg(test.port))
    test.addCleanup(test.inst.close)
    shutil.copy(os.environ["QV_WATCHDOG"], test.inst.path("QV_WatchDog"))
    test.home = tempfile.mkdtemp(prefix=prefix)
    test.addCleanup(shutil.rmtree, test.home, True)
    runtime = os.path.join(test.home, "run")
    os.mkdir(runtime, 0o700)
    registry = os.path.join(test.home, "HKCU.reg")
    with open(registry, "w", newline="") as f:
        f.write("Windows Registry Editor Version 5.00\r\n\r\n"
                "[HKEY_CURRENT_USER\\Software\\Quelvane]\r\n"
                "\"AppPath\"=\"%s\"\r\n\"Version\"=\"1.0\"\r\n\r\n"
                "[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Account Manager\\Accounts]\r\n"
                % test.inst.dir)
    return runtime, registry


class Supervised(unittest.TestCase):
    no_tray = False

    def setUp(self):
        runtime, registry = supervised_installation(self, "qv-sockets-")
        self.env = dict(os.environ, QV_REGISTRY_FILE=registry, XDG_RUNTIME_DIR=runtime)
        if self.no_tray:
            self.env.pop("DISPLAY", None)
            self.env.pop("WAYLAND_DISPLAY", None)
        else:
            self.env["QT_QPA_PLATFORM"] = "offscreen"
        self.out = tempfile.NamedTemporaryFile(prefix="qv-watchdog-out-")
        self.addCleanup(self.out.close)
        self.watchdog = subprocess.Popen([self.inst.path("QV_WatchDog")] + (["--no-tray"] if self.no_tray else []),
                                         cwd=self.home, env=self.env, stdout=self.out,
                                         stderr=kept_stderr(self, "QV_WatchDog"))
        self.addCleanup(self.kill_all)

    def kill_all(self):
        if self.watchdog.poll() is None:
            self.watchdog.kill()
            self.watchdog.wait()
        for pid in processes("Quelvane", self.inst.dir):
            os.kill(pid, 9)

    def output(self):
        with open(self.out.name, encoding="latin-1") as f:
            return f.read()

    def engine(self):
        found = processes("Quelvane", self.inst.dir)
        return found[0] if len(found) == 1 else None

    def wait_engine_serving(self, not_pid=None, timeout=60):
        """Waits for an engine other than not_pid that greets on both
        addresses; its process id."""
        self.assertTrue(wait_until(lambda: self.engine() not in (None, not_pid), timeout),
                        "no new engine; its output:\n" + self.output())
        for address in ("127.0.0.1", "::1"):
            self.assertEqual(greeting_at(address, self.port, timeout=30), GREETING, address)
        return self.engine()

    def restarts_never_free_the_port(self):
        engine = self.wait_engine_serving()
        binder = OtherUserBinder(self.port)
        self.addCleanup(binder.remove)
        for _ in range(3):
            self.inst.write("qv.restart", "")
            engine = self.wait_engine_serving(not_pid=engine)
        binder.stop()
        self.assertGreater(binder.tries(), 100)
        self.assertEqual(binder.held(), [])
        sys.stderr.write("three restarts: another user tried the port in %d rounds and held it %d times\n"
                         % (binder.tries(), len(binder.held())))


@unittest.skipUnless(running_as_root(), "another user id needs root")
class WithTray(Supervised):
    def test_three_restarts_with_another_user_binding_every_5_ms(self):
        self.restarts_never_free_the_port()

    def test_a_changed_port_is_served_within_seconds_and_the_old_one_closed(self):
        engine = self.wait_engine_serving()
        old, self.port = self.port, free_port()
        changed = time.time()
        self.inst.write("Quelvane.cfg", proxy_cfg(self.port))
        os.utime(self.inst.path("Quelvane.cfg"), (time.time() + 5, time.time() + 5))
        self.wait_engine_serving(not_pid=engine)
        took = time.time() - changed
        self.assertLess(took, 30)
        sys.stderr.write("a changed POP3.Port served after %.1f s\n" % took)
        self.assertIsNone(greeting_at("127.0.0.1", old, timeout=0))
        self.assertIsNone(greeting_at("::1", old, timeout=0))


@unittest.skipUnless(running_as_root(), "another user id needs root")
class WithoutDisplay(Supervised):
    no_tray = True

    def test_three_restarts_with_another_user_binding_every_5_ms(self):
        self.restarts_never_free_the_port()

    def test_a_retrain_brings_the_engine_back_with_the_new_model_and_sigterm_ends_all(self):
        write_corpus(self.inst.path("Retrain/HAMM"), GOOD)
        write_corpus(self.inst.path("Retrain/SPAM"), JUNK)
        engine = self.wait_engine_serving()
        model = os.stat(self.inst.path("Quelvane.bao")).st_mtime
        asked = time.time()
        self.inst.write("qv.retrain", "")
        engine = self.wait_engine_serving(not_pid=engine, timeout=120)
        took = time.time() - asked
        self.assertGreater(os.stat(self.inst.path("Quelvane.bao")).st_mtime, model)
        self.assertIn("ReTrain process complete", self.output())
        sys.stderr.write("a retrain without a display: the engine back with the new model after %.1f s\n" % took)
        self.watchdog.send_signal(signal.SIGTERM)
        self.assertEqual(self.watchdog.wait(timeout=30), 0)
        self.assertEqual(processes("Quelvane", self.inst.dir), [])
        self.assertIn(" : Quelvane offline", self.output())

    def test_ctrl_c_ends_the_watchdog_and_the_engine(self):
        self.wait_engine_serving()
        self.watchdog.send_signal(signal.SIGINT)
        self.assertEqual(self.watchdog.wait(timeout=30), 0)
        self.assertEqual(processes("Quelvane", self.inst.dir), [])
        self.assertIsNone(greeting_at("127.0.0.1", self.port, timeout=0))


del Supervised

if __name__ == "__main__":
    unittest.main()
