"""The watchdog program with the real engine: it points the mail program's
POP3 account at the engine's proxy and starts the engine; a real POP3 client
then reads its mail through the proxy from a private dovecot on
127.0.0.2:110 (started by the ctest fixture); the stop message ends both, and
Uninstall puts the account back."""
import os
import poplib
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "engine"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "pop3"))
from enginetest import DEFAULT_CFG, TOKEN, Installation, kept_stderr  # noqa: E402
from test_pop3_engine import free_port  # noqa: E402

ACCOUNTS = "HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Account Manager\\Accounts"
ACCOUNT = ("[" + ACCOUNTS + "\\00000001]\r\n"
           "\"Account Name\"=\"Alice at home\"\r\n"
           "\"POP3 Server\"=\"127.0.0.2\"\r\n"
           "\"POP3 User Name\"=\"alice\"\r\n"
           "\"POP3 Port\"=dword:0000006e\r\n")


def processes(name, folder):
    """Ids of live processes whose program file is folder/name."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            exe = os.readlink("/proc/%s/exe" % pid)
            with open("/proc/%s/stat" % pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if exe == os.path.join(folder, name) and state != "Z":
            found.append(int(pid))
    return found


def wait_until(cond, timeout):
    end = time.time() + timeout
    while time.time() < end:
        if cond():
            return True
        time.sleep(0.1)
    return cond()


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            return s.makefile("rb").readline().startswith(b"+OK")
    except OSError:
        return False


def send_stop(runtime, timeout=20):
    """The administrator's stop request; returns the reply line."""
    path = os.path.join(runtime, "quelvane", "win-TfrmMain-Quelvane")
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(timeout)
        s.connect(path)
        s.sendall(b"QVMsgConst 1 0\n")
        return s.makefile("rb").readline()


def registry_value(text, name):
    for line in text.split("\r\n"):
        if line.startswith('"%s"=' % name):
            return line.split("=", 1)[1]
    return None


class WatchdogWithEngine(unittest.TestCase):
    def setUp(self):
        self.port = free_port()
        cfg = DEFAULT_CFG.replace("POP3.Enable=no", "POP3.Enable=yes").replace("POP3.Port=0", "POP3.Port=%d" % self.port)
        self.inst = Installation(cfg=cfg)
        self.addCleanup(self.inst.close)
        shutil.copy(os.environ["QV_WATCHDOG"], self.inst.path("QV_WatchDog"))
        self.home = tempfile.mkdtemp(prefix="qv-desktop-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.runtime = os.path.join(self.home, "run")
        os.mkdir(self.runtime, 0o700)
        self.registry = os.path.join(self.home, "HKCU.reg")
        with open(self.registry, "w", newline="") as f:
            f.write("Windows Registry Editor Version 5.00\r\n\r\n"
                    "[HKEY_CURRENT_USER\\Software\\Quelvane]\r\n"
                    "\"AppPath\"=\"%s\"\r\n\"Version\"=\"1.0\"\r\n\r\n%s" % (self.inst.dir, ACCOUNT))
        self.env = dict(os.environ, QV_REGISTRY_FILE=self.registry, XDG_RUNTIME_DIR=self.runtime,
                        QT_QPA_PLATFORM="offscreen")
        self.watchdogs = []
        self.addCleanup(self.kill_all)

    def kill_all(self):
        for p in self.watchdogs:
            if p.poll() is None:
                p.kill()
                p.wait()
        for pid in processes("Quelvane", self.inst.dir):
            os.kill(pid, 9)

    def start_watchdog(self):
        p = subprocess.Popen([self.inst.path("QV_WatchDog")], cwd=self.home, env=self.env,
                             stdout=subprocess.DEVNULL, stderr=kept_stderr(self, "QV_WatchDog"))
        self.watchdogs.append(p)
        return p

    def read_registry(self):
        with open(self.registry, newline="") as f:
            return f.read()

    def test_mail_through_the_redirected_account_and_back(self):
        started = time.time()
        watchdog = self.start_watchdog()
        self.assertTrue(wait_until(lambda: processes("Quelvane", self.inst.dir), 60), "the engine was not started")
        self.assertGreater(time.time() - started, 4.0)  # the first check comes after 5000 ms
        engine = processes("Quelvane", self.inst.dir)[0]
        with open("/proc/%d/cmdline" % engine, "rb") as f:
            self.assertEqual(f.read().split(b"\0")[1:], [TOKEN.encode(), b""])
        self.assertEqual(os.readlink("/proc/%d/cwd" % engine), self.inst.dir)

        # A second watchdog ends at once, successfully, and starts nothing.
        second = self.start_watchdog()
        self.assertEqual(second.wait(timeout=30), 0)
        self.assertEqual(len(processes("QV_WatchDog", self.inst.dir)), 1)

        # The account points at the proxy.
        text = self.read_registry()
        server = registry_value(text, "POP3 Server").strip('"')
        user = registry_value(text, "POP3 User Name").strip('"')
        port = int(registry_value(text, "POP3 Port").split(":")[1], 16)
        self.assertEqual((server, user, port), ("localhost", "alice!127.0.0.2", self.port))

        # A real POP3 client with exactly those settings gets its mail, marked.
        self.assertTrue(wait_until(lambda: listening(self.port), 60), "the proxy does not listen")
        pop = poplib.POP3(server, port, timeout=60)
        try:
            pop.user(user)
            pop.pass_("alice-pw")
            count, _ = pop.stat()
            self.assertEqual(count, 2)
            for i in (1, 2):
                lines = pop.retr(i)[1]
                self.assertTrue(any(l.startswith(b"X-JunkStats: ") for l in lines), lines[:20])
        finally:
            pop.quit()

        # The stop message: answered after the shutdown, both gone.
        asked = time.time()
        self.assertEqual(send_stop(self.runtime), b"done\n")
        self.assertGreater(time.time() - asked, 1.9)
        self.assertEqual(watchdog.wait(timeout=30), 0)
        self.assertEqual(processes("Quelvane", self.inst.dir), [])

        # Uninstall gives the account its own values back.
        subprocess.run([os.environ["QV_UNINSTALL"]], env=self.env, check=True, timeout=60)
        text = self.read_registry()
        for name in ("Account Name", "POP3 Server", "POP3 User Name", "POP3 Port"):
            self.assertEqual(registry_value(text, name), registry_value(ACCOUNT, name), name)

    def test_stop_message_with_wparam_zero_changes_nothing_and_an_ended_engine_comes_back(self):
        watchdog = self.start_watchdog()
        path = os.path.join(self.runtime, "quelvane", "win-TfrmMain-Quelvane")
        self.assertTrue(wait_until(lambda: os.path.exists(path), 30))
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(20)
            s.connect(path)
            s.sendall(b"QVMsgConst 0 0\n")
            self.assertEqual(s.makefile("rb").readline(), b"done\n")
        self.assertIsNone(watchdog.poll())
        self.assertTrue(wait_until(lambda: processes("Quelvane", self.inst.dir), 60))
        time.sleep(6)  # a later check sees it running and starts no second one
        first = processes("Quelvane", self.inst.dir)
        self.assertEqual(len(first), 1)
        # "qv.restart" ends the engine; the watchdog's next check starts it again.
        self.inst.write("qv.restart", "")
        self.assertTrue(wait_until(lambda: processes("Quelvane", self.inst.dir) not in ([], first), 60),
                        "the engine was not started again")
        self.assertEqual(send_stop(self.runtime), b"done\n")
        self.assertEqual(watchdog.wait(timeout=30), 0)


if __name__ == "__main__":
    unittest.main()
