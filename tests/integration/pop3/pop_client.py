#!/usr/bin/env python3
"""A mail program for the proxy's integration test, on python3's poplib.

    pop_client.py PORT LOGIN PASSWORD OUTDIR

Logs in through the proxy on 127.0.0.1:PORT as LOGIN (user!server), lists
the mailbox, retrieves every message, asks TOP 1 0 and quits. Writes into
OUTDIR: "list" (the LIST lines), "retr<N>.eml" (each message as received,
lines joined by CR LF, dots unstuffed by poplib), "top1" and "result" ("ok",
or "error: " + the server's reply that failed).
"""
import os
import poplib
import sys


def main():
    port, login, password, out = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    os.makedirs(out, exist_ok=True)

    def write(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

    try:
        p = poplib.POP3("127.0.0.1", int(port), timeout=60)
        write("greeting", p.getwelcome())
        p.user(login)
        p.pass_(password)
        status, lines, _ = p.list()
        write("list", b"\r\n".join(lines))
        for entry in lines:
            n = int(entry.split()[0])
            status, msg, _ = p.retr(n)
            write("retr%d.eml" % n, status + b"\r\n" + b"\r\n".join(msg) + b"\r\n")
        status, top, _ = p.top(1, 0)
        write("top1", status + b"\r\n" + b"\r\n".join(top) + b"\r\n")
        p.quit()
        write("result", b"ok")
    except poplib.error_proto as e:
        write("result", b"error: " + (e.args[0] if isinstance(e.args[0], bytes) else str(e).encode()))
    except OSError as e:
        write("result", ("error: " + str(e)).encode())


if __name__ == "__main__":
    main()
