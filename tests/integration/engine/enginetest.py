"""A temporary installation folder with the engine program and its settings."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

def kept_stderr(test, name):
    """A file for the standard error of a program the test starts; when the
    test ends, what the program said is printed, so a failing test shows it."""
    f = tempfile.TemporaryFile()

    def show():
        f.seek(0)
        said = f.read().decode("latin-1")
        f.close()
        if said:
            sys.stderr.write("--- standard error of %s ---\n%s\n--- end of %s ---\n" % (name, said, name))
    test.addCleanup(show)
    return f


TOKEN = "Qv+-L.~x"
LOG_WORD = "QvLogFile"
POP3_DEBUG_WORD = "pop3trace"

DEFAULT_CFG = """[System]
POP3.Enable=no
POP3.Port=0
IMAP.Frequency=0
HOTMAIL.Frequency=0
Arrays.Location=Quelvane.bao
RetrainBAO.Location=Retrain
Max.Messages=1500
Retrain.Remind=no
Play.Sound=no
"""



FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "dovecot-fixture")


class PrivateDovecot:
    """scripts/dovecot-fixture's dovecot (127.0.0.2:110, user "alice"), for a
    test that runs in a network namespace of its own, so that the fixed
    address is its alone. put() adds a message to alice's new mail."""

    def __init__(self, prefix):
        self.state = tempfile.mkdtemp(prefix=prefix)
        subprocess.run([FIXTURE, "start", self.state], check=True, timeout=600, stdout=subprocess.DEVNULL)
        self.new = os.path.join(self.state, "home", "alice", "Maildir", "new")

    def put(self, name, data):
        path = os.path.join(self.new, name)
        with open(path, "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        shutil.chown(path, "mail", "mail")

    def stop(self):
        subprocess.run([FIXTURE, "stop", self.state], timeout=60)
        # The fixture's state is a link to a folder of its own.
        shutil.rmtree(os.path.realpath(self.state), ignore_errors=True)
        if os.path.islink(self.state):
            os.unlink(self.state)


def wait_for(predicate, timeout, what, inst):
    """Waits until predicate() holds; an AssertionError with the engine's
    output when it does not within timeout seconds."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return
        time.sleep(0.3)
    raise AssertionError("%s did not happen; engine output:\n%s" % (what, "\n".join(inst.lines)))


def free_port():
    """A TCP port of 127.0.0.1 that nothing listens on at the moment."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pop3_config(port, enable=True):
    """The default settings with the POP3 proxy on port, switched on or off."""
    cfg = DEFAULT_CFG.replace("POP3.Enable=no", "POP3.Enable=" + ("yes" if enable else "no"))
    return cfg.replace("POP3.Port=0", "POP3.Port=%d" % port)


GOOD = [
    "From: alice@example.org\r\nTo: bob@example.org\r\nSubject: lunch %d\r\n\r\n"
    "Shall we meet for lunch on Tuesday at the usual place near the office?\r\n",
    "From: carol@example.org\r\nTo: bob@example.org\r\nSubject: minutes %d\r\n\r\n"
    "Here are the minutes of the meeting; the project review moves to Thursday.\r\n",
]
JUNK = [
    "From: deals@cheap.example\r\nTo: bob@example.org\r\nSubject: offer %d\r\n\r\n"
    "Cheap pills, free money, click now to win a prize, limited offer!\r\n",
    "From: win@lottery.example\r\nTo: bob@example.org\r\nSubject: winner %d\r\n\r\n"
    "You are a winner! Claim your free prize money now, click the link.\r\n",
]


def write_corpus(folder, texts, copies=6):
    os.makedirs(folder, exist_ok=True)
    n = 0
    for i in range(copies):
        for t in texts:
            n += 1
            with open(os.path.join(folder, "%04d.eml" % n), "w", newline="") as f:
                f.write(t % n)


class Installation:
    """An installation folder with the engine, the message-rules library,
    settings and (with model=True) a small model built by qv_model."""

    def __init__(self, cfg=DEFAULT_CFG, model=True):
        self.dir = tempfile.mkdtemp(prefix="qv-engine-")
        self.program = os.path.join(self.dir, "Quelvane")
        shutil.copy(os.environ["QUELVANE"], self.program)
        shutil.copy(os.environ["QVEXT"], os.path.join(self.dir, "libqvext.so"))
        self.write("Quelvane.cfg", cfg)
        self.write("Quelvane.dat", "[Words]\nFrequent.Words=\n")
        self.write("filter.cfg", "[Filter]\n")
        if model:
            self.build_model()
        self.proc = None
        self.lines = []
        self._cond = threading.Condition()

    def build_model(self):
        corpus = tempfile.mkdtemp(prefix="qv-corpus-")
        try:
            write_corpus(os.path.join(corpus, "good"), GOOD)
            write_corpus(os.path.join(corpus, "junk"), JUNK)
            subprocess.run([os.environ["QV_MODEL"], "--root", self.dir, "--qvext",
                            os.path.join(self.dir, "libqvext.so"), "build",
                            os.path.join(corpus, "good"), os.path.join(corpus, "junk")],
                           check=True, capture_output=True, timeout=120)
        finally:
            shutil.rmtree(corpus, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text, mode="w"):
        with open(self.path(name), mode) as f:
            f.write(text)

    def read(self, name):
        with open(self.path(name), encoding="latin-1") as f:
            return f.read()

    def exists(self, name):
        return os.path.exists(self.path(name))

    def run(self, args, timeout=30):
        """Runs the engine to its end; returns (status, stdout, stderr)."""
        p = subprocess.run([self.program] + args, cwd=self.dir, capture_output=True, timeout=timeout)
        return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")

    def start(self, args, env=None, cwd=None):
        """Starts the engine by its full path; env: variables set for it on
        top of ours; cwd: the folder it is started in (the installation
        folder when None)."""
        self.proc = subprocess.Popen([self.program] + args, cwd=cwd or self.dir, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=dict(os.environ, **(env or {})))
        self.errors = []
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._read_errors, daemon=True).start()

    def _read_errors(self):
        # Read all the time, so a program that says much never blocks on a
        # full pipe; shown when the installation closes.
        for raw in self.proc.stderr:
            self.errors.append(raw.decode("latin-1"))

    def _read(self):
        for raw in self.proc.stdout:
            with self._cond:
                self.lines.append(raw.decode("latin-1").rstrip("\n"))
                self._cond.notify_all()

    def wait_line(self, predicate, timeout=15):
        """Waits for a stdout line; returns its index, or raises."""
        end = time.time() + timeout
        with self._cond:
            while True:
                for i, line in enumerate(self.lines):
                    if predicate(line):
                        return i
                left = end - time.time()
                if left <= 0:
                    raise AssertionError("no such line; output so far:\n" + "\n".join(self.lines))
                self._cond.wait(left)

    def wait_exit(self, timeout=30):
        return self.proc.wait(timeout=timeout)

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        if self.proc:
            self.proc.stdout.close()
            self.proc.stderr.close()
            if self.errors:
                sys.stderr.write("--- standard error of the engine ---\n%s--- end of the engine ---\n"
                                 % "".join(self.errors))
        shutil.rmtree(self.dir, ignore_errors=True)


class Listener:
    """Accepts connections on self.sock (made by the subclass) on a thread of
    its own and hands each to self._connected(conn)."""

    def start_accepting(self):
        self.stopped = False
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self.stopped = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)  # wakes the accepting thread
        except OSError:
            pass
        self.sock.close()

    def _accept(self):
        while not self.stopped:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self._connected(conn)


class RecordingRelay(Listener):
    """Listens on host:port and relays every connection to target (host, port)
    as it comes, recording every byte in both directions: what a machine on
    the network between the engine and its mail server would see.
    first_line_from_server, when given, rewrites the server's first line (its
    greeting) before it goes on, as an active attacker on that path could;
    drop_from_server: lines (without their line end) that never reach the
    client, as such an attacker could hide a server's offer of TLS."""

    def __init__(self, host, port, target, first_line_from_server=None, drop_from_server=()):
        self.target = target
        self.rewrite = first_line_from_server
        self.drop = tuple(drop_from_server)
        self.to_server = bytearray()
        self.to_client = bytearray()
        self.connections = 0
        self._lock = threading.Lock()
        self._open = []
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, port))
        self.sock.listen(5)
        self.start_accepting()

    def seen(self):
        """Everything that passed, both ways."""
        with self._lock:
            return bytes(self.to_server) + bytes(self.to_client)

    def close(self):
        Listener.close(self)
        for s in self._open:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()
        self._open = []

    def _connected(self, conn):
        with self._lock:
            self.connections += 1
        try:
            up = socket.create_connection(self.target, timeout=10)
            up.settimeout(None)
        except OSError:
            conn.close()
            return
        self._open += [conn, up]
        threading.Thread(target=self._pump, args=(conn, up, self.to_server, None), daemon=True).start()
        threading.Thread(target=self._pump, args=(up, conn, self.to_client, self.rewrite, self.drop),
                         daemon=True).start()

    def _pump(self, src, dst, record, rewrite, drop=()):
        pending = b""
        held = b""
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                if rewrite:
                    pending += data
                    if b"\n" not in pending:
                        continue
                    line, rest = pending.split(b"\n", 1)
                    data = rewrite(line + b"\n") + rest
                    rewrite = None
                if drop:
                    lines = (held + data).split(b"\n")
                    held = lines.pop()
                    data = b"".join(l + b"\n" for l in lines if l.rstrip(b"\r") not in drop)
                    if not data:
                        continue
                with self._lock:
                    record.extend(data)
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
OTHER_USER = 65534


def running_as_root():
    return os.geteuid() == 0


class OtherUserListener:
    """A program of another user (uid 65534) listening on address:port (IPv6
    only for an IPv6 address) until stop()."""

    CODE = ("import socket, sys, time\n"
            "a = sys.argv[1]\n"
            "s = socket.socket(socket.AF_INET6 if ':' in a else socket.AF_INET)\n"
            "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
            "if ':' in a: s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)\n"
            "s.bind((a, int(sys.argv[2])))\n"
            "s.listen()\n"
            "print('listening', flush=True)\n"
            "time.sleep(600)\n")

    def __init__(self, address, port):
        self.proc = subprocess.Popen(["/usr/bin/python3", "-c", self.CODE, address, str(port)], user=OTHER_USER,
                                     group=OTHER_USER, cwd="/", stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if self.proc.stdout.readline() != b"listening\n":
            raise AssertionError("the other user could not listen on %s:%d" % (address, port))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


class OtherUserBinder:
    """A program of another user (uid 65534) that tries to bind the port on
    127.0.0.1 and ::1 every 5 ms; a bind that succeeds is held 20 ms and
    counted. held() stops it and gives the count."""

    CODE = ("import socket, sys, time\n"
            "port = int(sys.argv[1])\n"
            "held = 0\n"
            "tries = 0\n"
            "out = open(sys.argv[2], 'w')\n"
            "while True:\n"
            "    for fam, a in ((socket.AF_INET, '127.0.0.1'), (socket.AF_INET6, '::1')):\n"
            "        s = socket.socket(fam)\n"
            "        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
            "        try:\n"
            "            s.bind((a, port))\n"
            "            s.listen()\n"
            "            held += 1\n"
            "            out.write('%.3f %s\\n' % (time.time(), a))\n"
            "            out.flush()\n"
            "            time.sleep(0.02)\n"
            "        except OSError:\n"
            "            pass\n"
            "        s.close()\n"
            "    tries += 1\n"
            "    if tries % 100 == 0:\n"
            "        with open(sys.argv[2] + '.tries', 'w') as t:\n"
            "            t.write(str(tries))\n"
            "    time.sleep(0.005)\n")

    def __init__(self, port):
        self.dir = tempfile.mkdtemp(prefix="qv-binder-")
        os.chmod(self.dir, 0o777)
        self.file = os.path.join(self.dir, "held")
        self.proc = subprocess.Popen(["/usr/bin/python3", "-c", self.CODE, str(port), self.file], user=OTHER_USER,
                                     group=OTHER_USER, cwd="/", stderr=subprocess.DEVNULL)

    def remove(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def held(self):
        """The binds that succeeded so far ("time address" each)."""
        try:
            with open(self.file) as f:
                return f.read().split("\n")[:-1]
        except OSError:
            return []

    def tries(self):
        """About how many rounds of tries (on both addresses) it made."""
        try:
            with open(self.file + ".tries") as f:
                return int(f.read() or 0)
        except (OSError, ValueError):
            return 0

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


def greeting_at(address, port, timeout=10):
    """The proxy's greeting on address, or None when nothing answers in time."""
    end = time.time() + timeout
    while True:
        try:
            with socket.create_connection((address, port), timeout=2) as c:
                return c.makefile("rb").readline().decode("latin-1")
        except OSError:
            if time.time() >= end:
                return None
            time.sleep(0.2)
