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
from enginetest import TOKEN, Installation, RecordingRelay  # noqa: E402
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

    def test_a_certificate_that_fails_the_check_is_a_failed_connection_tried_again(self):
        cases = [
            (RELAY, "other-ca.pem", "certificate refused: unable to get local issuer certificate"),
            (UNNAMED, "ca.pem", "certificate refused: IP address mismatch"),
        ]
        for host, authority, fault in cases:
            with self.subTest(host=host, authority=authority):
                self.start(host, authority)
                line = "IMAP : TLS with %s failed: %s; the password was not sent" % (host, fault)
                first = self.inst.wait_line(lambda l: l == line, timeout=60)
                after = self.inst.wait_line(lambda l: l.startswith("Connection to %s failed" % host), timeout=10)
                self.assertEqual(after, first + 1, "\n".join(self.inst.lines))
                # Tried again at the usual pace, with the same outcome.
                deadline = time.time() + 60
                while time.time() < deadline and self.inst.lines.count(line) < 2:
                    time.sleep(0.2)
                self.assertGreaterEqual(self.inst.lines.count(line), 2, "\n".join(self.inst.lines))
                self.assertGreaterEqual(self.relay.connections, 2)
                self.assertNotIn(PASSWORD.encode(), self.relay.seen())
                self.assertNotIn(b"LOGIN", self.relay.to_server)
                self.assertFalse(any("QV IMAP Client online" in l for l in self.inst.lines))
                self.inst.close()
                self.relay.close()


if __name__ == "__main__":
    unittest.main()
