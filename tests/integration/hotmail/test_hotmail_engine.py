"""The Hotmail client inside the engine program, against the tests' WebDAV
gateway on loopback: one poll files junk into SpamBox and leaves good mail."""
import base64
import collections
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "engine"))
from enginetest import DEFAULT_CFG, TOKEN, Installation  # noqa: E402
from gateway import SCHEMA, Gateway  # noqa: E402

JUNK = ("From: Deals <deals@blocked.example>\r\nTo: bob@example.org\r\nSubject: Cheap offer\r\n"
        "Message-ID: <j1@blocked.example>\r\n\r\nCheap pills, free money, click now to win a prize!\r\n")
GOOD_UNREAD = ("From: Alice <alice@example.org>\r\nTo: bob@example.org\r\nSubject: Lunch on Tuesday\r\n"
               "Message-ID: <g1@example.org>\r\n\r\nShall we meet for lunch on Tuesday at the usual place?\r\n")
GOOD_READ = ("From: Carol <carol@example.org>\r\nTo: bob@example.org\r\nSubject: Minutes\r\n"
             "Message-ID: <g2@example.org>\r\n\r\nHere are the minutes of the meeting.\r\n")
FOLDERS = [("inbox", None, "inbox"), ("deleted", None, "deleteditems"), ("spam", "SpamBox", None)]


def config(port, password="pw", freq=3600, scheme="http"):
    cfg = DEFAULT_CFG.replace("HOTMAIL.Frequency=0", "HOTMAIL.Frequency=%d" % freq)
    return cfg + ("HOTMAIL.EmailAddr=bob@hotmail.test\nHOTMAIL.PassWord=%s\n"
                  "HOTMAIL.Gateway=%s://127.0.0.1:%d\nHOTMAIL.Schema=%s\n" % (password, scheme, port, SCHEMA))


def wait_until(predicate, timeout):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.2)
    return predicate()


def open_fds(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def soak_messages(count):
    """count messages, every fifth junk (a blocked sender), half of the good ones read."""
    out = []
    for i in range(count):
        if i % 5 == 0:
            out.append(("inbox", False, "From: Deals <deals@blocked.example>\r\nTo: bob@example.org\r\n"
                        "Subject: offer %d\r\nMessage-ID: <j%d@blocked.example>\r\n\r\n"
                        "Cheap pills, free money, click now to win prize %d!\r\n" % (i, i, i)))
        else:
            out.append(("inbox", i % 2 == 0, "From: Alice <alice@example.org>\r\nTo: bob@example.org\r\n"
                        "Subject: note %d\r\nMessage-ID: <g%d@example.org>\r\n\r\n"
                        "Shall we meet for lunch on Tuesday about item %d?\r\n" % (i, i, i)))
    return out


class HotmailInEngine(unittest.TestCase):
    def start(self, folders, messages, password="pw", faults=(), freq=3600):
        self.gw = Gateway(("bob@hotmail.test", "pw"), folders, messages, faults)
        self.addCleanup(self.gw.close)
        self.inst = Installation(cfg=config(self.gw.port, password, freq))
        self.addCleanup(self.inst.close)
        self.inst.write("filter.cfg", "[Filter]\nBlock.Addresses=deals@blocked.example\n")
        self.inst.start([TOKEN])

    def wait_for(self, predicate, timeout=60):
        return wait_until(predicate, timeout)

    def test_one_poll_moves_junk_and_keeps_good_mail(self):
        self.start(FOLDERS, [("inbox", False, JUNK), ("inbox", False, GOOD_UNREAD), ("inbox", True, GOOD_READ)])
        self.inst.wait_line(lambda l: l == "HOTMAIL client online", timeout=60)
        self.assertTrue(self.wait_for(lambda: any(m == "MOVE" for m, _, _ in self.gw.log())),
                        "\n".join(self.inst.lines))
        store = self.inst.path("MsgStore")
        self.assertTrue(self.wait_for(lambda: any(n.startswith("H") for n in os.listdir(store))),
                        "\n".join(self.inst.lines))
        time.sleep(1)

        # The request budget of one poll.
        methods = collections.Counter(m for m, _, _ in self.gw.log())
        self.assertEqual(methods, collections.Counter({"PROPFIND": 5, "GET": 2, "COPY": 1, "MOVE": 1}),
                         self.gw.log())

        state = self.gw.state()
        self.assertEqual([s for _, _, s in state["spam"]], ["Cheap offer"])
        self.assertEqual([(s, r) for _, r, s in state["inbox"]], [("Lunch on Tuesday", False), ("Minutes", True)])
        self.assertEqual([s for _, _, s in state["deleted"]], ["Cheap offer"])

        # The good message is filed with its scores and its own subject; the
        # junk one was decided by a rule (blocked sender), which the store
        # never files.
        names = sorted(n for n in os.listdir(store) if n.endswith(".eml"))
        self.assertEqual(len(names), 1, names)
        self.assertTrue(names[0].startswith("H"))
        with open(os.path.join(store, names[0]), "rb") as f:
            text = f.read().decode("latin-1")
        self.assertIn("\r\nX-JunkStats: ", text)
        self.assertIn("\r\nSubject: Lunch on Tuesday\r\n", text)

    def test_wrong_password_is_a_refused_login(self):
        self.start(FOLDERS, [("inbox", False, GOOD_UNREAD)], password="wrong")
        i = self.inst.wait_line(lambda l: l.startswith("HOTMAIL: login refused"), timeout=60)
        self.assertTrue(self.inst.lines[i].startswith(
            "HOTMAIL: login refused (Authentication failed); next try in "), self.inst.lines[i])
        self.assertTrue(self.inst.lines[i].endswith(", or at once when HOTMAIL.PassWord changes"), self.inst.lines[i])
        self.assertEqual(self.gw.state()["inbox"][0][1], False)

    def test_account_without_inbox_ends_the_engine_with_status_1(self):
        self.start([("deleted", None, "deleteditems")], [])
        self.assertEqual(self.inst.wait_exit(timeout=60), 1)
        self.assertIn("Invalid INBOX", self.inst.lines)

    def test_killed_between_the_copy_into_spambox_and_the_move_the_next_engine_copies_nothing(self):
        # (the gateway's fault, the request the engine is killed in)
        cases = [("MOVE * status=500 delay=60000 times=1", "MOVE"),  # the copy answered, the move not made
                 ("COPY * delay=60000 times=1", "COPY")]  # the copy made, its answer on its way
        for fault, method in cases:
            with self.subTest(killed_in=method):
                self.start(FOLDERS, [("inbox", False, JUNK), ("inbox", False, GOOD_UNREAD)], faults=[fault])
                self.assertTrue(self.wait_for(lambda: any(m == method for m, _, _ in self.gw.log())),
                                "\n".join(self.inst.lines))
                self.inst.proc.kill()
                self.inst.proc.wait()
                self.inst.start([TOKEN])
                self.assertTrue(self.wait_for(lambda: len(self.gw.state()["deleted"]) == 1),
                                "\n".join(self.inst.lines))
                time.sleep(2)
                state = self.gw.state()
                self.assertEqual([s for _, _, s in state["spam"]], ["Cheap offer"], "\n".join(self.inst.lines))
                self.assertEqual([s for _, _, s in state["deleted"]], ["Cheap offer"])
                self.assertEqual([s for _, _, s in state["inbox"]], ["Lunch on Tuesday"])
                self.assertFalse(self.inst.exists("spambox.copies"))  # nothing left to finish


    def soak(self, count, seconds):
        """count messages through a gateway that answers 30 ms late, polled
        every 5 s: every junk message ends once in SpamBox and out of INBOX,
        every good one once in INBOX with its read state. Gives the figures."""
        messages = soak_messages(count)
        self.start(FOLDERS, messages, faults=["* * delay=30 times=-1"], freq=5)
        self.inst.wait_line(lambda l: l == "HOTMAIL client online", timeout=60)
        pid = self.inst.proc.pid
        fds = [open_fds(pid)]
        rss = [rss_kb(pid)]
        junk = sorted("offer %d" % i for i in range(0, count, 5))
        good = sorted((s.split("Subject: ")[1].split("\r\n")[0], r) for _, r, s in messages if "Alice" in s)
        begin = time.time()
        end = begin + seconds
        done_at = None
        while time.time() < end:
            time.sleep(1)
            fds.append(open_fds(pid))
            rss.append(rss_kb(pid))
            if done_at is None and not any(s.startswith("offer") for _, _, s in self.gw.state()["inbox"]):
                done_at = time.time()
                # Two more polls over the settled account, then stop, unless the whole time is asked for.
                if not os.environ.get("HOTMAIL_SOAK_FULL"):
                    end = min(end, done_at + 12)
        state = self.gw.state()
        figures = {"messages": count, "seconds": round(time.time() - begin),
                   "junk out of INBOX after s": round(done_at - begin) if done_at else None,
                   "descriptors first/max/last": (fds[0], max(fds), fds[-1]),
                   "RSS kB first/max/last": (rss[0], max(rss), rss[-1]),
                   "requests": len(self.gw.log())}
        print("\nHotmail soak: %s" % figures, file=sys.stderr)
        self.assertEqual(sorted(s for _, _, s in state["spam"]), junk, figures)
        self.assertEqual(sorted(s for _, _, s in state["deleted"]), junk, figures)
        self.assertEqual(sorted((s, r) for _, r, s in state["inbox"]), good, figures)
        # A level, not a climb: a poll's connection lives while its messages
        # wait in the queue, and goes with the last of them.
        self.assertLessEqual(max(fds), fds[0] + 30, figures)
        self.assertLessEqual(fds[-1], fds[0] + 10, figures)
        return figures

    def test_slow_gateway_many_polls_each_junk_message_moved_once(self):
        self.soak(int(os.environ.get("HOTMAIL_SOAK_MESSAGES", "100")),
                  int(os.environ.get("HOTMAIL_SOAK_SECONDS", "90")))

    def test_https_gateway_is_spoken_to_with_tls_and_its_certificate_checked(self):
        # A TLS gateway with a certificate no authority signed.
        d = tempfile.mkdtemp(prefix="qv-tls-")
        key, cert = os.path.join(d, "key.pem"), os.path.join(d, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                        "/CN=127.0.0.1", "-keyout", key, "-out", cert], check=True, capture_output=True)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        lst = socket.socket()
        lst.bind(("127.0.0.1", 0))
        lst.listen(5)
        self.addCleanup(lst.close)
        seen = {"handshakes": 0, "requests": 0}

        def serve():
            while True:
                try:
                    conn, _ = lst.accept()
                except OSError:
                    return
                with conn:
                    seen["handshakes"] += 1
                    try:
                        with ctx.wrap_socket(conn, server_side=True) as tls:
                            if tls.recv(100):
                                seen["requests"] += 1
                    except (ssl.SSLError, OSError):
                        pass
        threading.Thread(target=serve, daemon=True).start()
        self.inst = Installation(cfg=config(lst.getsockname()[1], freq=2, scheme="https"))
        self.addCleanup(self.inst.close)
        self.inst.start([TOKEN])
        # The failure waits as a refused login does: the poll interval,
        # then twice the wait before each next try.
        failed = "HOTMAIL: TLS with the gateway failed ("
        said = lambda: [l for l in self.inst.lines if l.startswith(failed)]  # noqa: E731
        self.inst.wait_line(lambda l: l.startswith(failed), timeout=60)
        began = time.time()
        self.assertTrue(self.wait_for(lambda: len(said()) >= 3, timeout=30), "\n".join(self.inst.lines))
        self.assertGreaterEqual(time.time() - began, 5)
        for line, wait in zip(said(), (2, 4, 8)):
            self.assertIn("SSL peer certificate", line)
            self.assertIn("); next try in %d seconds, at " % wait, line)
            self.assertTrue(line.endswith(", or at once when HOTMAIL.Gateway changes"), line)
        self.assertEqual(seen["handshakes"], 3)
        self.assertEqual(seen["requests"], 0)
        self.assertFalse(any(l.startswith("HOTMAIL: Connect failure") for l in self.inst.lines))


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, capture_output=True, timeout=120)


class TlsFront:
    """A TLS server on 127.0.0.1 in front of the tests' gateway: it ends TLS
    with the certificate given and passes the plain bytes on. seen() tells
    how many connections came, and what the client sent after the handshake
    (a request with its Authorization header, or nothing)."""

    def __init__(self, target_port, cert, key):
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ctx.load_cert_chain(cert, key)
        self.target = target_port
        self.lst = socket.socket()
        self.lst.bind(("127.0.0.1", 0))
        self.lst.listen(16)
        self.port = self.lst.getsockname()[1]
        self.lock = threading.Lock()
        self.connections = 0
        self.sent = b""
        threading.Thread(target=self._accept, daemon=True).start()

    def seen(self):
        with self.lock:
            return self.connections, self.sent

    def close(self):
        self.lst.close()

    def _accept(self):
        while True:
            try:
                conn, _ = self.lst.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            tls = self.ctx.wrap_socket(conn, server_side=True)
        except (ssl.SSLError, OSError):
            conn.close()
            return
        back = socket.create_connection(("127.0.0.1", self.target))

        def answers():
            try:
                while True:
                    data = back.recv(65536)
                    if not data:
                        break
                    tls.sendall(data)
            except OSError:
                pass
            finally:
                try:
                    tls.close()
                except OSError:
                    pass
        threading.Thread(target=answers, daemon=True).start()
        try:
            while True:
                data = tls.recv(65536)
                if not data:
                    break
                with self.lock:
                    self.sent += data
                back.sendall(data)
        except OSError:
            pass
        finally:
            back.close()


class HotmailOverTls(unittest.TestCase):
    """The Hotmail client against the tests' gateway behind TLS, with
    certificates an authority of the test's own signed; the engine trusts
    that authority through SSL_CERT_FILE, as POP3 and IMAP do. Only a name or
    address in the certificate's subjectAltName lets the password go."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="qv-hotmail-tls-")
        cls.ca = os.path.join(cls.dir, "ca.pem")
        cls.ca_key = os.path.join(cls.dir, "ca.key")
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Quelvane Test Authority",
                "-keyout", cls.ca_key, "-out", cls.ca)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def issue(self, name, subject, alt_names):
        """A server certificate the test authority signed: subject, and
        subjectAltName alt_names (None: the certificate has no such extension)."""
        key, csr, cert = (os.path.join(self.dir, name + ext) for ext in (".key", ".csr", ".pem"))
        ext = os.path.join(self.dir, name + ".ext")
        with open(ext, "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth\n")
            if alt_names:
                f.write("subjectAltName=%s\n" % alt_names)
        openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", subject, "-keyout", key, "-out", csr)
        openssl("x509", "-req", "-in", csr, "-CA", self.ca, "-CAkey", self.ca_key, "-CAcreateserial", "-days", "2",
                "-extfile", ext, "-out", cert)
        return cert, key

    def run_engine(self, host, cert, key):
        gw = Gateway(("bob@hotmail.test", "pw"), FOLDERS, [("inbox", False, GOOD_UNREAD)])
        self.addCleanup(gw.close)
        front = TlsFront(gw.port, cert, key)
        self.addCleanup(front.close)
        cfg = config(front.port, freq=2, scheme="https").replace("https://127.0.0.1:", "https://%s:" % host)
        inst = Installation(cfg=cfg)
        self.addCleanup(inst.close)
        inst.start([TOKEN], env={"SSL_CERT_FILE": self.ca, "SSL_CERT_DIR": os.path.join(self.dir, "no-such-folder")})
        return gw, front, inst

    def test_only_a_subject_alt_name_lets_the_password_go(self):
        cases = [
            # (what, gateway host, subject, subjectAltName, taken)
            ("a name only in the common name", "localhost", "/CN=localhost", None, False),
            ("an address only in the common name", "127.0.0.1", "/CN=127.0.0.1", None, False),
            ("a name in the common name, another in subjectAltName", "localhost", "/CN=localhost",
             "DNS:gateway.example", False),
            ("an address in subjectAltName", "127.0.0.1", "/CN=gateway.example", "IP:127.0.0.1", True),
            ("a name in subjectAltName", "localhost", "/CN=gateway.example", "DNS:localhost", True),
        ]
        failed = "HOTMAIL: TLS with the gateway failed ("
        for i, (what, host, subject, alt_names, taken) in enumerate(cases):
            with self.subTest(what):
                cert, key = self.issue("server%d" % i, subject, alt_names)
                gw, front, inst = self.run_engine(host, cert, key)
                if taken:
                    self.assertTrue(wait_until(lambda: any(m == "GET" for m, _, _ in gw.log()), 60),
                                    "\n".join(inst.lines))
                    connections, sent = front.seen()
                    self.assertIn(b"\r\nAuthorization: Basic ", sent)
                    self.assertFalse(any(l.startswith(failed) for l in inst.lines), "\n".join(inst.lines))
                else:
                    line = inst.wait_line(lambda l: l.startswith(failed), timeout=60)
                    self.assertIn("SSL peer certificate", inst.lines[line])
                    self.assertIn("mismatch", inst.lines[line])
                    # The next try refused as well.
                    self.assertTrue(wait_until(
                        lambda: len([l for l in inst.lines if l.startswith(failed)]) >= 2, 30), "\n".join(inst.lines))
                    connections, sent = front.seen()
                    self.assertGreaterEqual(connections, 2)
                    self.assertEqual(sent, b"")
                    self.assertEqual(gw.log(), [])


class GatewayProgram(unittest.TestCase):
    """The tests' gateway as a program: faults from its command line."""

    def test_faults_from_the_command_line(self):
        gw = Gateway(("bob", "pw"), FOLDERS, [("inbox", False, GOOD_UNREAD)],
                     faults=["PROPFIND /folders/inbox/ status=500 times=1", "GET * delay=400 first=1 times=1"])
        self.addCleanup(gw.close)
        auth = {"Authorization": "Basic " + base64.b64encode(b"bob:pw").decode()}

        def call(method, path):
            req = urllib.request.Request(gw.base + path, method=method, headers=auth, data=b"q")
            try:
                with urllib.request.urlopen(req, timeout=30) as r:
                    return r.status, r.read()
            except urllib.error.HTTPError as e:
                return e.code, e.read()
        self.assertEqual(call("PROPFIND", "/folders/inbox/")[0], 500)
        status, body = call("PROPFIND", "/folders/inbox/")
        self.assertEqual(status, 207)
        href = body.decode().split("<D:href>")[1].split("</D:href>")[0]
        t0 = time.time()
        self.assertEqual(call("GET", href.split(str(gw.port))[1])[0], 200)
        self.assertGreaterEqual(time.time() - t0, 0.4)

    def test_a_bad_fault_is_refused_with_a_line(self):
        for rule in ["GET", "GET * delay=soon", "GET * colour=red"]:
            p = subprocess.run([os.environ["FAKE_GATEWAY"], "/dev/null", "--fault", rule], capture_output=True,
                               timeout=30)
            self.assertEqual(p.returncode, 2, rule)
            self.assertIn(b"bad fault", p.stderr)

    def test_largest_rules_are_read_in_bounded_time(self):
        # Near the longest argument the system passes to a program, and a setup
        # line far longer; then each with a bad key at its very end.
        d = tempfile.mkdtemp(prefix="qv-gateway-rules-")
        setup = os.path.join(d, "setup")
        long_location = "GET * location=" + "x" * (128 * 1024 - 2048)
        many_keys = "* * " + "times=-1 " * 200000

        def run(setup_rule, rule):
            with open(setup, "w") as f:
                f.write("listen 127.0.0.1 0\nfault %s\n" % setup_rule)
            # Standard input ends at once: a gateway that took its rules says
            # its port and stops.
            return subprocess.run([os.environ["FAKE_GATEWAY"], setup, "--fault", rule], stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=60)
        t0 = time.time()
        p = run(many_keys, long_location)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertTrue(p.stdout.startswith(b"port "), p.stdout)
        p = run(many_keys + "colour=3", long_location)
        self.assertEqual(p.returncode, 2)
        self.assertIn(b"unknown fault key colour", p.stderr)
        p = run(many_keys, long_location + " delay=" + "9" * 1000)
        self.assertEqual(p.returncode, 2)
        self.assertIn(b"not a number in delay=", p.stderr)
        self.assertLess(time.time() - t0, 60)


if __name__ == "__main__":
    unittest.main()

