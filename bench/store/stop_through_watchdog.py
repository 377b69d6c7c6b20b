"""The Stop of the administrator through the real watchdog while many copies
wait for a store folder whose disk syncs slowly (every fsync 25 ms late, by
a preloaded shim): what the store lost, which files have no record, and the
engine's last log line. A whole-program run, not a test.

  QUELVANE=... QV_MODEL=... QVEXT=... FAKE_GATEWAY=... QV_WATCHDOG=... \\
    python3 bench/store/stop_through_watchdog.py [messages] [sync ms]

The messages are good mail on the tests' Hotmail gateway (each is filed as
"H<id>.eml"); the stop message is sent once about 150 copies wait for the
store."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "integration", "engine"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "integration", "hotmail"))
from enginetest import DEFAULT_CFG, Installation  # noqa: E402
from gateway import SCHEMA, Gateway  # noqa: E402

SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>
static void late(void) {
  static long ms = -1;
  if (ms < 0) { const char* v = getenv("QV_SLOW_SYNC_MS"); ms = v ? atol(v) : 25; }
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, 0);
}
int fsync(int fd) { static int (*real)(int); if (!real) real = dlsym(RTLD_NEXT, "fsync"); late(); return real(fd); }
int fdatasync(int fd) { static int (*real)(int); if (!real) real = dlsym(RTLD_NEXT, "fdatasync"); late(); return real(fd); }
"""


def endpoint(runtime, installation):
    h = 14695981039346656037
    for b in os.path.realpath(installation).encode():
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return os.path.join(runtime, "quelvane", "win-TfrmMain-Quelvane-%016x" % h)


def records(path):
    """The QVHash of every record of a message table."""
    out = set()
    if not os.path.exists(path):
        return out
    data = open(path, "rb").read()
    for i in range(0, len(data) - 837, 838):
        n = data[i + 773]
        out.add(data[i + 774:i + 774 + n].decode("latin-1"))
    return out


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 1500
    sync_ms = sys.argv[2] if len(sys.argv) > 2 else "25"
    work = tempfile.mkdtemp(prefix="qv-stop-figures-")
    shim = os.path.join(work, "slowsync.so")
    with open(os.path.join(work, "slowsync.c"), "w") as f:
        f.write(SHIM)
    subprocess.run(["gcc", "-shared", "-fPIC", "-O2", "-o", shim, os.path.join(work, "slowsync.c"), "-ldl"],
                   check=True)
    messages = [("inbox", False, "From: Alice <alice@example.org>\r\nTo: bob@example.org\r\n"
                 "Subject: note %d\r\nMessage-ID: <g%d@example.org>\r\n\r\n"
                 "Shall we meet for lunch on Tuesday about item %d?\r\n" % (i, i, i)) for i in range(count)]
    gw = Gateway(("bob@hotmail.test", "pw"),
                 [("inbox", None, "inbox"), ("deleted", None, "deleteditems"), ("spam", "SpamBox", None)], messages)
    cfg = DEFAULT_CFG.replace("HOTMAIL.Frequency=0", "HOTMAIL.Frequency=3600")
    cfg += ("HOTMAIL.EmailAddr=bob@hotmail.test\nHOTMAIL.PassWord=pw\nHOTMAIL.Gateway=http://127.0.0.1:%d\n"
            "HOTMAIL.Schema=%s\n" % (gw.port, SCHEMA))
    inst = Installation(cfg=cfg)
    shutil.copy(os.environ["QV_WATCHDOG"], inst.path("QV_WatchDog"))
    runtime = os.path.join(work, "run")
    os.mkdir(runtime, 0o700)
    registry = os.path.join(work, "HKCU.reg")
    with open(registry, "w", newline="") as f:
        f.write("[HKEY_CURRENT_USER\\Software\\Quelvane]\r\n\"AppPath\"=\"%s\"\r\n" % inst.dir)
    env = dict(os.environ, QV_REGISTRY_FILE=registry, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="offscreen",
               LD_PRELOAD=shim, QV_SLOW_SYNC_MS=sync_ms)
    log = os.path.join(work, "engine.log")
    watchdog = subprocess.Popen([inst.path("QV_WatchDog")], cwd=work, env=env, stdout=open(log, "w"),
                                stderr=open(os.path.join(work, "watchdog.err"), "w"))
    store = inst.path("MsgStore")
    files = lambda: [n for n in os.listdir(store) if n.endswith(".eml")] if os.path.isdir(store) else []  # noqa
    # The stop comes once the store's queue is nearly full (its bound is 200).
    queued = lambda: sum(1 for m, _, _ in gw.log() if m == "GET") - len(files())  # noqa
    end = time.time() + 180
    while (len(files()) < 20 or queued() < 150) and time.time() < end:
        time.sleep(0.5)
    gets = sum(1 for m, _, _ in gw.log() if m == "GET")
    started = time.time()
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(60)
        s.connect(endpoint(runtime, inst.dir))
        s.sendall(b"QVMsgConst 1 0\n")
        reply = s.makefile("rb").readline().decode().strip()
    took = time.time() - started
    watchdog.wait(timeout=60)
    handed = sum(1 for m, _, _ in gw.log() if m == "GET")
    names = files()
    stored = {n[1:-4] for n in names}
    recs = records(inst.path("mailrec.dat"))
    leftovers = [n for n in os.listdir(store) if ".tmp" in n]
    lines = [l for l in open(log, encoding="latin-1").read().splitlines() if l.strip()]
    print("messages on the gateway: %d; sync %s ms" % (count, sync_ms))
    print("sources fetched when Stop was sent: %d; by the end: %d" % (gets, handed))
    print("Stop answered %r after %.1f s" % (reply, took))
    print("files: %d; copies lost (fetched, not stored): %d" % (len(names), handed - len(names)))
    print("files without a record: %d; temporary files left: %s" % (len(stored - recs), leftovers))
    print("engine's last log lines: %s" % lines[-3:])
    print("watchdog's standard error: %s" % open(os.path.join(work, "watchdog.err")).read().strip())
    gw.close()
    inst.close()
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
