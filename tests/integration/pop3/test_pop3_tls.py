"""The POP3 proxy inside the engine program against a private dovecot that
offers TLS (scripts/dovecot-fixture --tls, on 127.0.0.6:110), with a relay
on 127.0.0.7:110 that records what passes between the engine and dovecot."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "engine"))
from enginetest import TOKEN, Installation, RecordingRelay, free_port, pop3_config  # noqa: E402
from test_pop3_engine import JUNK_SUBJECT, subject  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TLS_DIR = os.path.join(os.environ.get("QV_DOVECOT_TLS_DIR", ""), "tls")
DOVECOT = ("127.0.0.6", 110)
RELAY = "127.0.0.7"      # named in dovecot's certificate
UNNAMED = "127.0.0.8"    # not named in it
PASSWORD = "alice-pw"


class ProxyOverTls(unittest.TestCase):
    def run_mail_program(self, relay_host, authority):
        """The engine trusting authority, the mail program logging in as
        alice!relay_host; gives the mail program's output folder."""
        self.relay = RecordingRelay(relay_host, 110, DOVECOT)
        self.addCleanup(self.relay.close)
        self.port = free_port()
        self.inst = Installation(cfg=pop3_config(self.port))
        self.addCleanup(self.inst.close)
        self.start_engine(authority)
        return self.mail_program(relay_host)

    def start_engine(self, authority):
        self.inst.lines.clear()
        self.inst.start([TOKEN], env={"SSL_CERT_FILE": os.path.join(TLS_DIR, authority)})
        self.inst.wait_line(lambda l: l == "  QV POP3Proxy online", timeout=30)

    def mail_program(self, relay_host):
        out = tempfile.mkdtemp(prefix="qv-pop3-tls-")
        self.addCleanup(shutil.rmtree, out, True)
        subprocess.run([sys.executable, os.path.join(HERE, "pop_client.py"), str(self.port), "alice!" + relay_host,
                        PASSWORD, out], check=True, timeout=120)
        return out

    def result(self, out):
        with open(os.path.join(out, "result"), "rb") as f:
            return f.read().decode("latin-1")

    def test_retrieval_goes_under_tls_and_the_relay_never_sees_the_login(self):
        out = self.run_mail_program(RELAY, "ca.pem")
        self.assertEqual(self.result(out), "ok", "\n".join(self.inst.lines))
        junk = open(os.path.join(out, "retr2.eml"), "rb").read().decode("latin-1")
        self.assertEqual(subject(junk), "SPAM: " + JUNK_SUBJECT)
        self.assertIn("\r\nX-JunkStats: ", junk)
        seen = self.relay.seen()
        # In the clear: the greeting, CAPA and STLS; then only TLS records.
        self.assertIn(b"CAPA\r\n", self.relay.to_server)
        self.assertIn(b"STLS\r\n", self.relay.to_server)
        self.assertNotIn(PASSWORD.encode(), seen)
        self.assertNotIn(b"alice", seen)
        self.assertNotIn(b"PASS", seen)
        self.assertNotIn(b"Subject", seen)
        self.assertFalse(any("in the clear" in l for l in self.inst.lines), "\n".join(self.inst.lines))

    def test_a_server_once_seen_with_tls_gets_nothing_of_the_login_when_its_offer_is_hidden(self):
        out = self.run_mail_program(RELAY, "ca.pem")
        self.assertEqual(self.result(out), "ok", "\n".join(self.inst.lines))
        self.assertEqual(self.inst.read("tls.servers"), "%s:110\n" % RELAY)
        self.assertEqual(os.stat(self.inst.path("tls.servers")).st_mode & 0o777, 0o600)
        # The engine starts again; something on the way now hides STLS.
        self.inst.proc.kill()
        self.inst.proc.wait()
        self.inst.proc.stdout.close()
        self.inst.proc.stderr.close()
        self.relay.close()
        self.relay = RecordingRelay(RELAY, 110, DOVECOT, drop_from_server=(b"STLS",))
        self.addCleanup(self.relay.close)
        self.start_engine("ca.pem")
        out = self.mail_program(RELAY)
        self.assertEqual(self.result(out),
                         'error: -ERR The POP3 server %s offered TLS (STLS) before and does not now; nothing of the '
                         'login was sent. If that server really dropped TLS, remove the line "%s:110" from the file '
                         '"tls.servers" in the Quelvane installation folder.' % (RELAY, RELAY))
        self.assertIn(b"CAPA\r\n", self.relay.to_server)
        self.assertNotIn(b"STLS", self.relay.to_client)  # hidden indeed
        self.assertEqual(self.relay.to_server, b"CAPA\r\n")
        self.assertNotIn(PASSWORD.encode(), self.relay.seen())
        self.assertIn("POP3ProxyWorker : %s offered TLS (STLS) before and offers none now; nothing of the login was "
                      "sent" % RELAY, self.inst.lines)
        # The line removed as the answer says: the server counts as one that
        # never spoke TLS (the login goes in the clear, as for any such server).
        self.inst.write("tls.servers", "")
        out = self.mail_program(RELAY)
        self.assertEqual(self.result(out), "ok", "\n".join(self.inst.lines))
        self.assertIn(b"PASS " + PASSWORD.encode(), self.relay.to_server)

    def test_a_web_page_that_makes_the_browser_post_a_login_gets_nothing_relayed(self):
        # What a browser sends when a page posts a text/plain form to the
        # proxy's port, the form's text holding a login to a server that
        # takes logins under TLS.
        self.relay = RecordingRelay(RELAY, 110, DOVECOT)
        self.addCleanup(self.relay.close)
        self.port = free_port()
        self.inst = Installation(cfg=pop3_config(self.port))
        self.addCleanup(self.inst.close)
        self.start_engine("ca.pem")
        body = ("USER alice!%s\r\nPASS %s\r\nX=\r\n" % (RELAY, PASSWORD)).encode()
        post = ("POST / HTTP/1.1\r\n"
                "Host: 127.0.0.1:%d\r\n"
                "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n"
                "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n"
                "Accept-Language: en-US,en;q=0.5\r\n"
                "Accept-Encoding: gzip, deflate, br\r\n"
                "Content-Type: text/plain\r\n"
                "Content-Length: %d\r\n"
                "Origin: http://e1.evil.test\r\n"
                "Connection: keep-alive\r\n"
                "Referer: http://e1.evil.test/\r\n"
                "Upgrade-Insecure-Requests: 1\r\n"
                "\r\n" % (self.port, len(body))).encode() + body
        before = len(self.inst.lines)
        got = b""
        with socket.create_connection(("127.0.0.1", self.port), timeout=60) as s:
            s.sendall(post)
            while True:  # as a browser, wait for the answer until the proxy closes
                data = s.recv(65536)
                if not data:
                    break
                got += data
        self.assertEqual(got, b"+OK Quelvane POP3 proxy 3.40 ready.\r\n"
                              b"-ERR This is a POP3 proxy, not a web server.\r\n")
        self.assertEqual(self.relay.connections, 0)
        self.assertFalse(self.inst.exists("tls.servers"))
        # The engine's own start goes on meanwhile; what the session wrote is
        # one line (its output may come after the connection closed).
        self.inst.wait_line(lambda l: l.startswith("POP3ProxyWorker : a client sent HTTP"), timeout=30)
        session = [l for l in self.inst.lines[before:]
                   if l.startswith(("POP3ProxyWorker", "LineReader", "TLS servers", "\t"))]
        self.assertEqual(session,
                         ["POP3ProxyWorker : a client sent HTTP, not POP3 (a web page can make a browser do so); "
                          "connection closed before any login"])
        # The mail program itself is served as before.
        out = self.mail_program(RELAY)
        self.assertEqual(self.result(out), "ok", "\n".join(self.inst.lines))
        self.assertEqual(self.inst.read("tls.servers"), "%s:110\n" % RELAY)

    def test_a_certificate_that_fails_the_check_sends_nothing_of_the_login(self):
        cases = [
            (RELAY, "other-ca.pem", "certificate refused: unable to get local issuer certificate"),
            (UNNAMED, "ca.pem", "certificate refused: IP address mismatch"),
        ]
        for host, authority, fault in cases:
            with self.subTest(host=host, authority=authority):
                out = self.run_mail_program(host, authority)
                self.assertEqual(self.result(out),
                                 "error: -ERR TLS with the POP3 server %s failed (%s); nothing of the login was "
                                 "sent." % (host, fault))
                seen = self.relay.seen()
                self.assertIn(b"STLS\r\n", self.relay.to_server)
                self.assertNotIn(PASSWORD.encode(), seen)
                self.assertNotIn(b"alice", seen)
                self.assertIn("POP3ProxyWorker : TLS with %s failed: %s; nothing of the login was sent"
                              % (host, fault), self.inst.lines)
                self.inst.close()
                self.relay.close()


if __name__ == "__main__":
    unittest.main()
