#!/usr/bin/env python3
"""Figures of the message store inside the engine, with a mail program that
retrieves through the POP3 proxy from a private dovecot (not a test).

    QUELVANE=... QVEXT=... QV_MODEL=... \\
      flock /tmp/qv-integration.lock bench/store/store_figures.py held|full [COUNT]

held: COUNT messages (600) retrieved while another program holds
      "mailrec.lock"; the slowest message, then how long after the lock is
      given back the table matches the store's files.
full: COUNT messages (1500) with 3 MB free on a small file system (a tmpfs;
      needs root), then the room given back; the slowest message, the log
      lines about the disk, the table against the files 60 s later.
"""
import fcntl
import os
import poplib
import pwd
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "integration", "engine"))
from enginetest import TOKEN, Installation, free_port, pop3_config  # noqa: E402

RECORD = 838
WORDS = ("garden meeting tulips fence seed order allotment gloves spade minutes "
         "project review thursday lunch office prize winner cash free offer").split()


def message(n):
    junk = n % 3 == 0
    words = [WORDS[(n * 7 + i) % len(WORDS)] for i in range(200 + (n % 5) * 120)]
    body = "\n".join(" ".join(words[i:i + 10]) for i in range(0, len(words), 10))
    sender = "win%d@prize.example" % n if junk else "friend%d@friends.example" % n
    return ("From: %s\nTo: alice@example.org\nSubject: %s %d\nDate: Sat, 12 Dec 2026 09:00:00 +0000\n"
            "Message-ID: <m%d@figures.example>\n\n%s\n" % (sender, "FREE prize" if junk else "Minutes", n, n, body))


def fill_mailbox(dovecot, count, first=0):
    new = os.path.join(dovecot, "home", "alice", "Maildir", "new")
    mail = pwd.getpwnam("mail")
    for n in range(first, first + count):
        path = os.path.join(new, "%d.%d.fig:2," % (int(time.time()), n))
        with open(path, "w") as f:
            f.write(message(n))
        os.chown(path, mail.pw_uid, mail.pw_gid)


def retrieve(port):
    """Retrieves and deletes every message through the proxy; (count,
    slowest ms)."""
    p = poplib.POP3("127.0.0.1", port, timeout=120)
    p.user("alice!127.0.0.2")
    p.pass_("alice-pw")
    _, lines, _ = p.list()
    slowest = 0.0
    for entry in lines:
        t0 = time.monotonic()
        p.retr(int(entry.split()[0]))
        slowest = max(slowest, (time.monotonic() - t0) * 1000)
        p.dele(int(entry.split()[0]))
    p.quit()
    return len(lines), slowest


def store_and_table(inst):
    store = inst.path("MsgStore")
    files = sorted(n[:-4] for n in os.listdir(store) if n.endswith(".eml"))
    records = []
    if inst.exists("mailrec.dat"):
        data = open(inst.path("mailrec.dat"), "rb").read()
        for at in range(0, len(data) - len(data) % RECORD, RECORD):
            r = data[at:at + RECORD]
            code = chr(r[1])
            # The last slot holds the store id: a length byte, then the text.
            records.append(code + qvhash(r))
    return files, sorted(records)


def qvhash(record):
    # The store id's slot: its length byte at 773, the text after it.
    n = record[773]
    return record[774:774 + n].decode("latin-1")


def start_engine(cfg, base=None):
    if base:
        tempfile.tempdir = base
    inst = Installation(cfg=cfg)
    inst.start([TOKEN])
    inst.wait_line(lambda l: l == "  QV POP3Proxy online", timeout=60)
    return inst


def held(dovecot, count):
    port = free_port()
    fill_mailbox(dovecot, count)
    inst = start_engine(pop3_config(port))
    try:
        lock = inst.path("mailrec.lock")
        with open(lock, "w") as f:
            f.write("%d\n" % os.getpid())
        holder = open(lock, "rb")
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        got, slowest = retrieve(port)
        while len(store_and_table(inst)[0]) < got:
            time.sleep(0.1)
        files, records = store_and_table(inst)
        print("retrieved %d, slowest %.1f ms; with the lock held: %d files, %d records" %
              (got, slowest, len(files), len(records)))
        os.unlink(lock)
        holder.close()
        freed = time.monotonic()
        while True:
            files, records = store_and_table(inst)
            if files == records:
                break
            if time.monotonic() - freed > 120:
                print("no match after 120 s: %d files, %d records" % (len(files), len(records)))
                break
            time.sleep(0.05)
        print("table matches the files (%d) %.2f s after the lock was given back" %
              (len(files), time.monotonic() - freed))
        print("\n".join(l for l in inst.lines if "MsgStore" in l or "MailRec" in l))
    finally:
        inst.close()


def full(dovecot, count):
    port = free_port()
    fill_mailbox(dovecot, count)
    mount = tempfile.mkdtemp(prefix="qv-small-fs-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m,mode=0700", "tmpfs", mount], check=True)
    inst = None
    try:
        inst = start_engine(pop3_config(port), base=mount)
        filler = os.path.join(mount, "filler")
        st = os.statvfs(mount)
        with open(filler, "wb") as f:
            f.write(b"\0" * (st.f_bavail * st.f_frsize - 3 * 1024 * 1024))
        print("free before: %d KB" % (os.statvfs(mount).f_bavail * st.f_frsize // 1024))
        got, slowest = retrieve(port)
        time.sleep(5)
        files, records = store_and_table(inst)
        print("retrieved %d, slowest %.1f ms; on the full disk: %d files, %d records" %
              (got, slowest, len(files), len(records)))
        os.unlink(filler)
        time.sleep(60)
        files, records = store_and_table(inst)
        print("60 s after the room was given back: %d files, %d records, the same: %s" %
              (len(files), len(records), files == records))
        # More mail once there is room: the spell is said to be over.
        fill_mailbox(dovecot, 20, first=count)
        more, slowest = retrieve(port)
        time.sleep(5)
        files, records = store_and_table(inst)
        print("then %d more (slowest %.1f ms): %d files, %d records, the same: %s" %
              (more, slowest, len(files), len(records), files == records))
        disk = [l for l in inst.lines if ("MsgStore" in l or "MailRec" in l or "RetrainBAO" in l) and
                ("space" in l or "cannot" in l or "storing again" in l or "wait" in l)]
        print("%d log lines about the disk:" % len(disk))
        print("\n".join(disk))
    finally:
        if inst:
            inst.close()
        subprocess.run(["umount", mount])
        os.rmdir(mount)


def main():
    kind = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else (600 if kind == "held" else 1500)
    dovecot = tempfile.mkdtemp(prefix="qv-fig-dovecot-")
    os.rmdir(dovecot)
    fixture = os.path.join(ROOT, "scripts", "dovecot-fixture")
    subprocess.run([fixture, "start", dovecot], check=True)
    try:
        (held if kind == "held" else full)(os.path.realpath(dovecot), count)
    finally:
        subprocess.run([fixture, "stop", dovecot])


if __name__ == "__main__":
    main()
