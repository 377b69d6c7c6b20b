"""IMAP account filtering inside the engine program against a private dovecot
that offers TLS (scripts/dovecot-fixture --tls, on 127.0.0.6:143, user "bob"),
with a relay on 127.0.0.7:143 that records what passes between the engine
and dovecot."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from imaptest import PASSWORD, Mailbox, imap_config  # noqa: E402
from enginetest import TOKEN, Installation, RecordingRelay, wait_for  # noqa: E402
from test_imap_engine import GOOD, JUNK, subject  # noqa: E402

TLS_DIR = os.path.join(os.environ.get("QV_DOVECOT_TLS_DIR", ""), "tls")
CA = os.path.join(TLS_DIR, "ca.pem")
DOVECOT = ("127.0.0.6", 143)
RELAY = "127.0.0.7"      # named in dovecot's certificate
UNNAMED = "127.0.0.8"    # not named in it


def login_disabled(greeting):
    """The greeting as a server that allows no login before TLS says it."""
    return greeting.replace(b" STARTTLS", b" LOGINDISABLED STARTTLS")


class ImapOverTls(unittest.TestCase):
    def setUp(self):
        self.box = Mailbox(DOVECOT[0], CA)
        self.addCleanup(self.box.close)
        self.box.reset()

    def start(self, relay_host, authority, rewrite=None):
        self.relay = RecordingRelay(relay_host, 143, DOVECOT, rewrite)
        self.addCleanup(self.relay.close)
        self.inst = Installation(cfg=imap_config(relay_host, frequency=5, delay=1))
        self.addCleanup(self.inst.close)
        self.inst.start([TOKEN], env={"SSL_CERT_FILE": os.path.join(TLS_DIR, authority)})

    def test_filtering_goes_under_tls_and_the_relay_never_sees_the_password(self):
        # Once as dovecot greets, once with LOGINDISABLED added to its
        # greeting: the login then comes after STARTTLS all the same.
        for rewrite in (None, login_disabled):
            with self.subTest(login_disabled=rewrite is not None):
                self.box.reset()
                self.box.append(GOOD)
                self.box.append(JUNK)
                self.start(RELAY, "ca.pem", rewrite)
                self.inst.wait_line(lambda l: l == "  QV IMAP Client online...", timeout=60)
                deadline = time.time() + 90
                spam = []
                while time.time() < deadline and not spam:
                    spam = self.box.messages("SpamBox") or []
                    time.sleep(0.2)
                self.assertEqual([subject(t) for _, t in spam], [subject(JUNK)], "\n".join(self.inst.lines))
                self.assertEqual([subject(t) for _, t in self.box.messages("INBOX")], [subject(GOOD)])
                seen = self.relay.seen()
                self.assertIn(b"STARTTLS\r\n", self.relay.to_server)
                self.assertNotIn(PASSWORD.encode(), seen)
                self.assertNotIn(b"LOGIN", self.relay.to_server)
                self.assertNotIn(b"Subject", seen)
                self.assertFalse(any("in the clear" in l for l in self.inst.lines), "\n".join(self.inst.lines))
                self.inst.close()
                self.relay.close()

    def test_a_failed_tls_waits_as_a_refused_login_and_a_changed_host_is_tried_at_once(self):
        cases = [
            (RELAY, "other-ca.pem", "certificate refused: unable to get local issuer certificate"),
            (UNNAMED, "ca.pem", "certificate refused: IP address mismatch"),
        ]
        for host, authority, fault in cases:
            with self.subTest(host=host, authority=authority):
                self.start(host, authority)
                failed = "IMAP : TLS with %s failed: %s; the password was not sent; next try in " % (host, fault)
                said = lambda: [l for l in self.inst.lines if l.startswith(failed)]  # noqa: E731
                first = self.inst.wait_line(lambda l: l.startswith(failed), timeout=60)
                began = time.time()
                self.assertTrue(said()[0].startswith(failed + "10 seconds, at "), said()[0])
                self.assertTrue(said()[0].endswith(", or at once when IMAP.Host changes"), said()[0])
                # The second try only when the wait is over, the next wait twice as long.
                wait_for(lambda: len(said()) >= 2, 40, "the second try", self.inst)
                self.assertGreaterEqual(time.time() - began, 8)
                self.assertTrue(said()[1].startswith(failed + "20 seconds, at "), said()[1])
                self.assertEqual(self.relay.connections, 2)
                self.assertFalse(any(l.startswith("Connection to %s failed" % host) for l in self.inst.lines[first:]),
                                 "\n".join(self.inst.lines))
                self.assertNotIn(PASSWORD.encode(), self.relay.seen())
                self.assertNotIn(b"LOGIN", self.relay.to_server)
                self.assertFalse(any("QV IMAP Client online" in l for l in self.inst.lines))
                if host == UNNAMED:
                    # IMAP.Host changed to the name the certificate holds: tried at once.
                    named = RecordingRelay(RELAY, 143, DOVECOT)
                    self.addCleanup(named.close)
                    changed = time.time()
                    self.inst.write("Quelvane.cfg", imap_config(RELAY, frequency=5, delay=1))
                    self.inst.wait_line(lambda l: l == "  QV IMAP Client online...", timeout=15)
                    self.assertLess(time.time() - changed, 8)
                    named.close()
                self.inst.close()
                self.relay.close()

    def test_a_server_once_seen_with_tls_gets_no_login_when_its_offer_is_hidden(self):
        self.start(RELAY, "ca.pem")
        self.inst.wait_line(lambda l: l == "  QV IMAP Client online...", timeout=60)
        self.assertEqual(self.inst.read("tls.servers"), "%s:143\n" % RELAY)
        self.assertEqual(os.stat(self.inst.path("tls.servers")).st_mode & 0o777, 0o600)
        # The engine starts again; something on the way now hides STARTTLS.
        self.inst.proc.kill()
        self.inst.proc.wait()
        self.inst.proc.stdout.close()
        self.inst.proc.stderr.close()
        self.inst.lines.clear()
        self.relay.close()
        self.relay = RecordingRelay(RELAY, 143, DOVECOT, lambda g: g.replace(b" STARTTLS", b""))
        self.addCleanup(self.relay.close)
        self.inst.start([TOKEN], env={"SSL_CERT_FILE": CA})
        line = ("IMAP : %s offered TLS (STARTTLS) before and offers none now; the password was not sent (if the "
                'server really dropped TLS, remove the line "%s:143" from "tls.servers" in the installation folder); '
                "next try in 10 seconds, at " % (RELAY, RELAY))
        self.inst.wait_line(lambda l: l.startswith(line), timeout=60)
        self.assertNotIn(b"STARTTLS", self.relay.to_client)  # hidden indeed
        time.sleep(3)
        self.assertEqual(self.relay.connections, 1)
        self.assertNotIn(PASSWORD.encode(), self.relay.seen())
        self.assertNotIn(b"LOGIN", self.relay.to_server)
        self.assertFalse(any("in the clear" in l or "QV IMAP Client online" in l for l in self.inst.lines),
                         "\n".join(self.inst.lines))

if __name__ == "__main__":
    unittest.main()
