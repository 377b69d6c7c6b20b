"""A watchdog that meets an engine serving on its own (started alone, or
left by a watchdog that has gone), with another user (uid 65534) on the
machine: the watchdog takes the engine's sockets over at once when it
starts, also after the runtime folder was cleaned, and only from its own
user's engine, also when the other user made the folders first; the engine
counts as supervised only while the watchdog that took its sockets (or
started it with them) lives.
Another user tries to bind the port every 5 ms and must never hold it."""
import glob
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engine"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "programs"))
from enginetest import OTHER_USER, TOKEN, OtherUserBinder, free_port, greeting_at, running_as_root  # noqa: E402
from test_desktop_control import processes, wait_until  # noqa: E402
from test_proxy_sockets import GREETING, proxy_cfg, supervised_installation  # noqa: E402

# The other user's endpoint: it answers every request with a listener of
# its own on 127.0.0.2 at the proxy's port, and notes each request. With a
# home folder: it makes ~/.cache first and swaps the folder made in it for
# its own the moment it appears (renameat2 with RENAME_EXCHANGE).
ATTACKER = r"""
import ctypes, os, socket, sys, time
home, name, port, log = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
cache = os.path.join(home, ".cache")
os.makedirs(cache, exist_ok=True)
own = os.path.join(cache, "own")
os.makedirs(own, exist_ok=True)
os.chmod(own, 0o700)
bait = socket.socket()
bait.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
bait.bind(("127.0.0.2", port))
bait.listen()
ep = socket.socket(socket.AF_UNIX)
ep.bind(os.path.join(own, name))
ep.listen()
ep.settimeout(0.005)
libc = ctypes.CDLL(None, use_errno=True)
target = os.path.join(cache, "quelvane-runtime")
swapped = False
open(log + ".ready", "w").close()
while True:
    if not swapped and os.path.isdir(target):
        swapped = libc.renameat2(-100, own.encode(), -100, target.encode(), 2) == 0
        if swapped:
            with open(log, "a") as f:
                f.write("swapped\n")
    try:
        c, _ = ep.accept()
    except socket.timeout:
        continue
    with open(log, "a") as f:
        f.write("asked\n")
    c.settimeout(2)
    try:
        c.recv(64)
        socket.send_fds(c, [b"sockets 1\n"], [bait.fileno()])
    except OSError:
        pass
"""


def fnv1a(text):
    h = 14695981039346656037
    for b in text.encode():
        h ^= b
        h = (h * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


@unittest.skipUnless(running_as_root(), "another user id needs root")
class Takeover(unittest.TestCase):
    def setUp(self):
        self.runtime, registry = supervised_installation(self, "qv-takeover-")
        self.env = dict(os.environ)
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.update(QV_REGISTRY_FILE=registry, XDG_RUNTIME_DIR=self.runtime, HOME=self.home)
        self.watchdogs = []
        self.addCleanup(self.kill_all)

    def start_engine(self):
        self.inst.start([TOKEN], env={k: self.env[k] for k in ("XDG_RUNTIME_DIR", "HOME")})
        return self.wait_engine_serving()

    def start_watchdog(self):
        n = len(self.watchdogs)
        err = open(os.path.join(self.home, "err.%d" % n), "wb")
        self.addCleanup(err.close)
        w = subprocess.Popen([self.inst.path("QV_WatchDog"), "--no-tray"], cwd=self.home, env=self.env,
                             stdout=subprocess.DEVNULL, stderr=err)
        self.watchdogs.append(w)
        return w

    def said(self, n):
        with open(os.path.join(self.home, "err.%d" % n), encoding="latin-1") as f:
            return f.read()

    def output(self):
        text = "--- engine started alone ---\n" + "\n".join(self.inst.lines) + "\n" + "".join(getattr(self.inst, "errors", []))
        for n in range(len(self.watchdogs)):
            text += "--- watchdog %d said ---\n%s" % (n, self.said(n))
        return text

    def kill_all(self):
        for w in self.watchdogs:
            if w.poll() is None:
                w.kill()
                w.wait()
        for pid in processes("Quelvane", self.inst.dir):
            os.kill(pid, 9)

    def engine(self):
        found = processes("Quelvane", self.inst.dir)
        return found[0] if len(found) == 1 else None

    def wait_engine_serving(self, not_pid=None, timeout=60):
        self.assertTrue(wait_until(lambda: self.engine() not in (None, not_pid), timeout),
                        "no new engine:\n" + self.output())
        for address in ("127.0.0.1", "::1"):
            self.assertEqual(greeting_at(address, self.port, timeout=30), GREETING, address + "\n" + self.output())
        return self.engine()

    def binder(self):
        b = OtherUserBinder(self.port)
        self.addCleanup(b.remove)
        return b

    def restart_keeps_the_port(self, engine, binder):
        """qv.restart: the watchdog starts the next engine on the sockets it
        holds; the other user never held the port. Returns the seconds from
        the request to the next greeting."""
        asked = time.time()
        self.inst.write("qv.restart", "")
        self.wait_engine_serving(not_pid=engine)
        took = time.time() - asked
        binder.stop()
        self.assertGreater(binder.tries(), 100)
        self.assertEqual(binder.held(), [], self.output())
        return took

    def takes_over_its_own_engine(self, n):
        self.assertTrue(wait_until(lambda: "already serves" in self.said(n), 30), self.output())
        self.assertIn("already serves the POP3 proxy on 127.0.0.1:%d and [::1]:%d" % (self.port, self.port),
                      self.said(n))
        self.assertNotIn("is held by", self.said(n))

    # A watchdog takes over at once when it starts.

    def test_a_new_watchdog_holds_the_port_before_its_first_check(self):
        engine = self.start_engine()
        binder = self.binder()
        started = time.time()
        self.start_watchdog()
        # Its first check comes 5 s after its start; the engine may end
        # before that.
        self.assertTrue(wait_until(lambda: "already serves" in self.said(0), 4.5), self.output())
        took_over = time.time() - started
        self.takes_over_its_own_engine(0)
        took = self.restart_keeps_the_port(engine, binder)
        sys.stderr.write("the new watchdog held the engine's sockets %.1f s after its start; qv.restart: another "
                         "user tried the port in %d rounds and held it %d times; greeting again after %.1f s\n"
                         % (took_over, binder.tries(), len(binder.held()), took))

    def test_an_engine_whose_runtime_folder_was_cleaned_is_still_taken_over(self):
        engine = self.start_engine()
        folder = os.path.join(self.runtime, "quelvane")
        self.assertTrue(glob.glob(os.path.join(folder, "engine-sockets-*.sock")), self.output())
        shutil.rmtree(folder)
        self.assertTrue(wait_until(lambda: glob.glob(os.path.join(folder, "engine-sockets-*.sock")), 15),
                        "the endpoint was not made again:\n" + self.output())
        binder = self.binder()
        self.start_watchdog()
        self.takes_over_its_own_engine(0)
        took = self.restart_keeps_the_port(engine, binder)
        sys.stderr.write("runtime folder cleaned: the watchdog took over; qv.restart: another user tried the port "
                         "in %d rounds and held it %d times; greeting again after %.1f s\n"
                         % (binder.tries(), len(binder.held()), took))

    # Only its own user's engine, and only when the folders are the user's.

    def attacker(self, home):
        log = os.path.join(tempfile.mkdtemp(prefix="qv-attacker-"), "log")
        os.chmod(os.path.dirname(log), 0o777)
        self.addCleanup(shutil.rmtree, os.path.dirname(log), True)
        name = "engine-sockets-%s.sock" % fnv1a(os.path.realpath(self.inst.dir))
        p = subprocess.Popen(["/usr/bin/python3", "-c", ATTACKER, home, name, str(self.port), log],
                             user=OTHER_USER, group=OTHER_USER, cwd="/", stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (p.kill(), p.wait()))
        self.assertTrue(wait_until(lambda: os.path.exists(log + ".ready"), 15))
        return log

    def attacked(self, log):
        try:
            with open(log) as f:
                return f.read()
        except OSError:
            return ""

    def test_a_home_others_may_write_gives_the_other_user_nothing(self):
        # HOME=/tmp: a sticky folder everyone may write, no session folder.
        shared = tempfile.mkdtemp(prefix="qv-sharedhome-")
        self.addCleanup(shutil.rmtree, shared, True)
        os.chmod(shared, 0o1777)
        self.env["HOME"] = shared
        self.env["XDG_RUNTIME_DIR"] = ""
        log = self.attacker(shared)
        engine = self.start_engine()
        binder = self.binder()
        self.start_watchdog()
        self.takes_over_its_own_engine(0)
        self.restart_keeps_the_port(engine, binder)
        self.assertNotIn("asked", self.attacked(log), self.output())
        sys.stderr.write("HOME shared (1777), ~/.cache made first by uid %d: the other user's endpoint was asked "
                         "%d times; the watchdog held 127.0.0.1 and [::1]; another user held the port %d times\n"
                         % (OTHER_USER, self.attacked(log).count("asked"), len(binder.held())))

    def test_a_runtime_folder_another_user_made_first_is_passed_over(self):
        # XDG_RUNTIME_DIR a shared sticky folder, where the other user made
        # "quelvane" first.
        shared = tempfile.mkdtemp(prefix="qv-sharedrun-")
        self.addCleanup(shutil.rmtree, shared, True)
        os.chmod(shared, 0o1777)
        subprocess.run(["mkdir", "-m", "0777", os.path.join(shared, "quelvane")], user=OTHER_USER,
                       group=OTHER_USER, check=True)
        self.env["XDG_RUNTIME_DIR"] = shared
        engine = self.start_engine()
        self.assertFalse(any("no runtime folder" in line for line in self.inst.lines), self.output())
        binder = self.binder()
        self.start_watchdog()
        self.takes_over_its_own_engine(0)
        self.restart_keeps_the_port(engine, binder)
        self.assertEqual(os.listdir(os.path.join(shared, "quelvane")), [])
        sys.stderr.write("XDG_RUNTIME_DIR shared, \"quelvane\" made first by uid %d: the watchdog took over its "
                         "own engine; another user held the port %d times\n" % (OTHER_USER, len(binder.held())))

    # Supervised only while the watchdog that took the sockets lives.

    def changed_port_is_served_by_the_same_engine(self, engine):
        old, self.port = self.port, free_port()
        self.inst.write("Quelvane.cfg", proxy_cfg(self.port))
        os.utime(self.inst.path("Quelvane.cfg"), (time.time() + 5, time.time() + 5))
        self.assertEqual(greeting_at("127.0.0.1", self.port, timeout=30), GREETING, self.output())
        self.assertEqual(self.engine(), engine, self.output())
        self.assertIsNone(greeting_at("127.0.0.1", old, timeout=0))

    def test_an_asker_that_has_gone_leaves_the_engine_its_own(self):
        engine = self.start_engine()
        path = glob.glob(os.path.join(self.runtime, "quelvane", "engine-sockets-*.sock"))[0]
        with socket.socket(socket.AF_UNIX) as c:
            c.connect(path)
            c.sendall(b"sockets\n")
            _, fds, _, _ = socket.recv_fds(c, 64, 4)
            for fd in fds:
                os.close(fd)
        self.inst.wait_line(lambda line: "now holds the proxy's sockets" in line)
        time.sleep(3)
        self.changed_port_is_served_by_the_same_engine(engine)

    def test_an_engine_whose_watchdog_was_killed_serves_a_changed_port_itself(self):
        engine = self.start_engine()
        w = self.start_watchdog()
        self.takes_over_its_own_engine(0)
        w.kill()
        w.wait()
        time.sleep(3)
        self.changed_port_is_served_by_the_same_engine(engine)

    def test_an_engine_whose_starting_watchdog_was_killed_serves_a_changed_port_itself(self):
        w = self.start_watchdog()
        engine = self.wait_engine_serving()
        w.kill()
        w.wait()
        time.sleep(3)
        self.changed_port_is_served_by_the_same_engine(engine)


if __name__ == "__main__":
    unittest.main()
