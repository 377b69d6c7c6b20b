"""Helpers for the IMAP tests: the engine's settings for an IMAP account,
the store id of a message, and a client of the fixture's dovecot."""
import imaplib
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "engine"))
from enginetest import DEFAULT_CFG  # noqa: E402,F401

DOVECOT = "127.0.0.2"
USER = "bob"
PASSWORD = "bob-pw"


def imap_config(host, frequency=5, delay=1, user=USER, password=PASSWORD):
    cfg = DEFAULT_CFG.replace("IMAP.Frequency=0", "IMAP.Frequency=%d" % frequency)
    return cfg + "IMAP.Host=%s\nIMAP.UserName=%s\nIMAP.PassWord=%s\nIMAP.Delay=%d\n" % (host, user, password, delay)


def header_values(text, name):
    head = text.split("\r\n\r\n", 1)[0]
    values, current = [], None
    for line in head.split("\r\n"):
        if line[:1] in (" ", "\t") and current is not None:
            values[-1] += "\r\n" + line
            continue
        current = None
        if ":" in line and line.split(":", 1)[0].strip().lower() == name.lower():
            values.append(line.split(":", 1)[1].lstrip(" \t\r\n"))
            current = name
    return values


def qvhash(text):
    """The engine's store id for a plain (unencoded) message."""
    joined = ""
    for name in ("Received", "Message-ID", "From", "To", "Cc", "Subject", "Date", "Return-Path"):
        vals = header_values(text, name)
        value = (vals[0] if name == "Subject" else ";".join(vals)) if vals else " "
        joined += value.strip("".join(chr(c) for c in range(33)))
    h = 0
    for ch in joined:
        h = (31 * h + ord(ch)) & 0xFFFFFFFF
    return h


class Mailbox:
    """bob's mailbox on the fixture's dovecot, through python3's imaplib."""

    def __init__(self):
        self.m = imaplib.IMAP4(DOVECOT, 143)
        self.m.login(USER, PASSWORD)

    def close(self):
        try:
            self.m.logout()
        except Exception:
            pass

    def reset(self):
        """Empties INBOX and removes SpamBox."""
        self.m.select("INBOX")
        typ, data = self.m.uid("SEARCH", None, "ALL")
        if data[0]:
            self.m.uid("STORE", b",".join(data[0].split()).decode(), "+FLAGS.SILENT", "(\\Deleted)")
            self.m.expunge()
        self.m.close()
        self.m.delete("SpamBox")

    def append(self, text, flags=""):
        typ, _ = self.m.append("INBOX", flags, None, text.encode("latin-1"))
        assert typ == "OK"

    def messages(self, folder):
        """[(flags, text)] of a folder, read without setting \\Seen."""
        typ, count = self.m.select(folder, readonly=True)
        if typ != "OK":
            return None
        out = []
        if int(count[0]) == 0:
            self.m.close()
            return out
        typ, data = self.m.fetch("1:*", "(FLAGS BODY.PEEK[])")
        for item in data:
            if isinstance(item, tuple):
                flags = imaplib.ParseFlags(item[0])
                out.append(([f.decode() for f in flags], item[1].decode("latin-1")))
        self.m.close()
        return out
