"""Helpers for the IMAP tests: the engine's settings for an IMAP account,
the store id of a message, and a client of the fixture's dovecot."""
import imaplib
import os
import random
import re
import socket
import ssl
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "engine"))
from enginetest import DEFAULT_CFG, Listener  # noqa: E402,F401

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
    """bob's mailbox on the fixture's dovecot, through python3's imaplib
    (under TLS when cafile, the server's authority, is given)."""

    def __init__(self, host=DOVECOT, cafile=None):
        self.m = imaplib.IMAP4(host, 143)
        if cafile:
            self.m.starttls(ssl_context=ssl.create_default_context(cafile=cafile))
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

    def flags(self, folder):
        """[(flags, size)] of a folder's messages, nothing else fetched."""
        typ, count = self.m.select(folder, readonly=True)
        if typ != "OK":
            return None
        out = []
        if int(count[0]):
            typ, data = self.m.fetch("1:*", "(FLAGS RFC822.SIZE)")
            for item in data:
                flags = [f.decode() for f in imaplib.ParseFlags(item)]
                out.append((flags, int(item.split(b"RFC822.SIZE ")[1].split(b")")[0].split()[0])))
        self.m.close()
        return out


def memory_kb(pid, field):
    """A memory figure of a process (VmHWM: its peak, VmRSS: now) in kB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s for process %d" % (field, pid))


def sanitized(program):
    """The program is built with the address sanitizer."""
    with open(program, "rb") as f:
        return b"__asan_init" in f.read()


def free_loopback_143():
    """A listening socket on port 143 of a loopback address of its own."""
    for _ in range(50):
        host = "127.%d.%d.%d" % (random.randint(100, 250), random.randint(0, 255), random.randint(1, 254))
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind((host, 143))
        except OSError:
            s.close()
            continue
        s.listen(5)
        return host, s
    raise AssertionError("no free loopback address for port 143")


class Proxy(Listener):
    """Relays port 143 of a loopback address of its own to the fixture's
    dovecot, response by response, so that a test can play a fault dovecot
    will not make: capabilities listed in strip are taken out of what the
    server announces; on_command(line) sees each command line before it goes
    on and may return "drop_answer": the command goes to dovecot, its tagged
    answer never comes back and the connection ends; or "hold_answer": the
    same, but the connection stays open and silent (an answer on its way)."""

    def __init__(self, strip=(), on_command=None):
        self.strip = [c.upper() for c in strip]
        self.on_command = on_command
        self.connections = 0
        self.host, self.sock = free_loopback_143()
        self.start_accepting()

    def _connected(self, conn):
        self.connections += 1
        up = socket.create_connection((DOVECOT, 143))
        state = {"drop": None, "hold": False}
        threading.Thread(target=self._up, args=(conn, up, state), daemon=True).start()
        threading.Thread(target=self._down, args=(conn, up, state), daemon=True).start()

    @staticmethod
    def _end(conn, up):
        for s in (conn, up):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def _up(self, conn, up, state):
        f = conn.makefile("rb")
        try:
            for raw in f:
                line = raw.decode("latin-1").rstrip("\r\n")
                verdict = self.on_command(line) if self.on_command else None
                if verdict in ("drop_answer", "hold_answer"):
                    state["drop"] = line.split(" ")[0] + " "
                    state["hold"] = verdict == "hold_answer"
                up.sendall(raw)
        except (OSError, ValueError):
            pass

    def _down(self, conn, up, state):
        f = up.makefile("rb")
        try:
            while True:
                raw = f.readline()
                if not raw:
                    break
                if state["drop"] and raw.decode("latin-1").startswith(state["drop"]):
                    if not state["hold"]:
                        break
                    while f.readline():  # nothing more goes down
                        pass
                    break
                line = raw.decode("latin-1")
                if "CAPABILITY" in line.upper():
                    for cap in self.strip:
                        line = re.sub(r"(?i) %s(?=[ \]\r\n])" % re.escape(cap), "", line)
                    raw = line.encode("latin-1")
                conn.sendall(raw)
                literal = re.search(rb"\{(\d+)\}\r\n$", raw)
                if literal:
                    conn.sendall(f.read(int(literal.group(1))))
        except OSError:
            pass
        self._end(conn, up)
