"""A watchdog started again while its engine serves: the tray watchdog
(under Xvfb with a tray host) and the one without a display, each ended by
SIGKILL while the engine serves and by Ctrl-C (SIGINT, which ends the engine
too), then started again; then "qv.restart" and "qv.retrain", while another
user (uid 65534) tries to bind both loopback addresses every 5 ms. The
other user never holds the port while the filter runs, the engine greets on
both addresses after each restart, and the new watchdog says that its own
engine serves. Under a window manager without a tray (openbox) the watchdog
says how to open the programs and how to stop, and Ctrl-C or SIGTERM end it
and the engine."""
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engine"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "programs"))
from enginetest import GOOD, JUNK, TOKEN, OtherUserBinder, greeting_at, running_as_root, write_corpus  # noqa: E402
from test_desktop_control import processes, wait_until  # noqa: E402
from test_proxy_sockets import GREETING, supervised_installation  # noqa: E402
from xsession import XSession  # noqa: E402


class Restarted(unittest.TestCase):
    wm = None  # None: no display; "icewm": a tray host; "openbox": none

    def setUp(self):
        self.runtime, registry = supervised_installation(self, "qv-restart-")
        if self.wm:
            x = XSession(800, 600, wm=self.wm)
            self.addCleanup(x.close)
            self.env = dict(x.env)
        else:
            self.env = dict(os.environ)
            self.env.pop("DISPLAY", None)
            self.env.pop("WAYLAND_DISPLAY", None)
        self.env.update(QV_REGISTRY_FILE=registry, XDG_RUNTIME_DIR=self.runtime, HOME=self.home)
        self.watchdogs = []
        self.addCleanup(self.kill_all)

    def start_watchdog(self):
        n = len(self.watchdogs)
        out = open(os.path.join(self.home, "out.%d" % n), "wb")
        err = open(os.path.join(self.home, "err.%d" % n), "wb")
        self.addCleanup(out.close)
        self.addCleanup(err.close)
        w = subprocess.Popen([self.inst.path("QV_WatchDog")] + ([] if self.wm else ["--no-tray"]),
                             cwd=self.home, env=self.env, stdout=out, stderr=err)
        self.watchdogs.append(w)
        return w

    def said(self, n):
        """What watchdog n wrote on standard error."""
        with open(os.path.join(self.home, "err.%d" % n), encoding="latin-1") as f:
            return f.read()

    def output(self):
        text = ""
        for n in range(len(self.watchdogs)):
            with open(os.path.join(self.home, "out.%d" % n), encoding="latin-1") as f:
                text += "--- engine output under watchdog %d ---\n%s" % (n, f.read())
            text += "--- watchdog %d said ---\n%s" % (n, self.said(n))
        return text

    def kill_all(self):
        for w in self.watchdogs:
            if w.poll() is None:
                w.kill()
                w.wait()
        for pid in processes("Quelvane", self.inst.dir):
            os.kill(pid, 9)
        if os.environ.get("QV_SHOW_WATCHDOG_OUTPUT"):
            sys.stderr.write(self.output())

    def engine(self):
        found = processes("Quelvane", self.inst.dir)
        return found[0] if len(found) == 1 else None

    def wait_engine_serving(self, not_pid=None, timeout=60):
        """Waits for an engine other than not_pid that greets on both
        addresses; its process id and the seconds it took."""
        began = time.time()
        self.assertTrue(wait_until(lambda: self.engine() not in (None, not_pid), timeout),
                        "no new engine:\n" + self.output())
        for address in ("127.0.0.1", "::1"):
            self.assertEqual(greeting_at(address, self.port, timeout=30), GREETING, address + "\n" + self.output())
        return self.engine(), time.time() - began

    def ends_with_its_engine(self, watchdog, sig):
        engine = self.engine()
        watchdog.send_signal(sig)
        self.assertEqual(watchdog.wait(timeout=40), 0, self.output())
        self.assertTrue(wait_until(lambda: engine not in processes("Quelvane", self.inst.dir), 10),
                        "the engine runs on:\n" + self.output())
        self.assertIsNone(greeting_at("127.0.0.1", self.port, timeout=0))

    def restarted_watchdog_keeps_the_port(self, end):
        """The first watchdog starts the engine and is ended by end
        ("SIGKILL" or "SIGINT"); a second one is started, then "qv.restart"
        and "qv.retrain" restart the engine, with another user trying the
        port every 5 ms while the filter runs."""
        write_corpus(self.inst.path("Retrain/HAMM"), GOOD)
        write_corpus(self.inst.path("Retrain/SPAM"), JUNK)
        first = self.start_watchdog()
        engine, _ = self.wait_engine_serving()
        binder = None
        if end == "SIGKILL":
            binder = OtherUserBinder(self.port)
            self.addCleanup(binder.remove)
            first.kill()
            first.wait()
            self.assertEqual(self.engine(), engine)  # serves on, without its watchdog
        else:
            self.ends_with_its_engine(first, signal.SIGINT)
        self.start_watchdog()
        if end == "SIGKILL":
            # The new watchdog takes the serving engine's sockets over at its
            # first check, and names its own engine, not a holder of the port.
            self.assertTrue(wait_until(lambda: "already serves" in self.said(1), 30), self.output())
            self.assertEqual(self.engine(), engine)
            self.assertNotIn("is held by", self.said(1))
        else:
            engine, _ = self.wait_engine_serving()
            binder = OtherUserBinder(self.port)
            self.addCleanup(binder.remove)
        times = []
        for flag, timeout in (("qv.restart", 60), ("qv.retrain", 120)):
            asked = time.time()
            self.inst.write(flag, "")
            engine, _ = self.wait_engine_serving(not_pid=engine, timeout=timeout)
            times.append(time.time() - asked)
        binder.stop()
        self.assertGreater(binder.tries(), 100)
        self.assertEqual(binder.held(), [], self.output())
        self.assertIn("ReTrain process complete", self.output())
        self.assertNotIn("is held by", self.said(1))
        sys.stderr.write("%s, ended by %s and started again: another user tried the port in %d rounds and held it "
                         "%d times; the engine greeted again %.1f s after qv.restart and %.1f s after qv.retrain\n"
                         % ("tray" if self.wm else "no tray", end, binder.tries(), len(binder.held()),
                            times[0], times[1]))


@unittest.skipUnless(running_as_root(), "another user id needs root")
class WithTray(Restarted):
    wm = "icewm"

    def test_killed_and_started_again(self):
        self.restarted_watchdog_keeps_the_port("SIGKILL")
        self.assertNotIn("no system tray", self.said(1))

    def test_ctrl_c_and_started_again(self):
        self.restarted_watchdog_keeps_the_port("SIGINT")


@unittest.skipUnless(running_as_root(), "another user id needs root")
class WithoutDisplay(Restarted):
    def test_killed_and_started_again(self):
        self.restarted_watchdog_keeps_the_port("SIGKILL")

    def test_ctrl_c_and_started_again(self):
        self.restarted_watchdog_keeps_the_port("SIGINT")


@unittest.skipUnless(running_as_root(), "another user id needs root")
class EngineStartedAlone(Restarted):
    def test_a_watchdog_takes_over_an_engine_that_bound_the_port_itself(self):
        self.inst.start([TOKEN], env={"XDG_RUNTIME_DIR": self.runtime, "HOME": self.home})
        engine, _ = self.wait_engine_serving()
        binder = OtherUserBinder(self.port)
        self.addCleanup(binder.remove)
        self.start_watchdog()
        self.assertTrue(wait_until(lambda: "already serves" in self.said(0), 30), self.output())
        self.assertEqual(self.engine(), engine)
        self.inst.write("qv.restart", "")
        self.wait_engine_serving(not_pid=engine)
        binder.stop()
        self.assertGreater(binder.tries(), 100)
        self.assertEqual(binder.held(), [], self.output())
        self.assertNotIn("is held by", self.said(0))


class WithoutTrayHost(Restarted):
    wm = "openbox"

    def test_says_how_to_reach_the_programs_and_stop_and_both_signals_end_the_engine(self):
        for n, sig in enumerate((signal.SIGINT, signal.SIGTERM)):
            w = self.start_watchdog()
            self.wait_engine_serving()
            lines = [line for line in self.said(n).splitlines() if "no system tray" in line]
            self.assertEqual(len(lines), 1, self.said(n))
            for part in (self.inst.path("QV_Administrator"), self.inst.path("QV_Retrain"), "Ctrl-C", "SIGTERM",
                         "ends the watchdog and the engine"):
                self.assertIn(part, lines[0])
            self.ends_with_its_engine(w, sig)
            sys.stderr.write("without a tray host (openbox), %s: %s\n" % (signal.Signals(sig).name, lines[0]))


del Restarted

if __name__ == "__main__":
    unittest.main()
