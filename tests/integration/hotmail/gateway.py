"""The tests' WebDAV gateway program (fake_gateway) run for one test."""
import os
import subprocess
import tempfile
import urllib.request

SCHEMA = "http://schemas.fake-gateway.test/hotmail/"


class Gateway:
    def __init__(self, account, folders, messages, faults=(), raw_headers=False):
        """folders: (segment, displayname or None, special or None);
        messages: (segment, read, source); faults: the program's fault specs,
        such as "GET * delay=6000 times=1" or "* * delay=30 times=-1";
        raw_headers: header bytes go into listings as they stand."""
        self.dir = tempfile.mkdtemp(prefix="qv-gateway-")
        lines = ["listen 127.0.0.1 0", "account %s %s" % account]
        for seg, name, special in folders:
            lines.append("folder %s %s %s" % (seg, name or "-", special or "-"))
        for i, (seg, read, source) in enumerate(messages):
            path = os.path.join(self.dir, "m%d.eml" % i)
            with open(path, "wb") as f:
                f.write(source.encode("latin-1") if isinstance(source, str) else source)
            lines.append("message %s %d %s" % (seg, 1 if read else 0, path))
        if raw_headers:
            lines.append("raw-headers")
        setup = os.path.join(self.dir, "setup")
        with open(setup, "w") as f:
            f.write("\n".join(lines) + "\n")
        args = [os.environ["FAKE_GATEWAY"], setup]
        for rule in faults:
            args += ["--fault", rule]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        first = self.proc.stdout.readline().decode().split()
        self.port = int(first[1])
        self.base = "http://127.0.0.1:%d" % self.port

    def _get(self, what):
        with urllib.request.urlopen(self.base + "/_fake/" + what, timeout=30) as r:
            return r.read().decode("latin-1")

    def state(self):
        """{segment: [(id, read, subject)]}"""
        out = {}
        for line in self._get("state").splitlines():
            parts = line.split("\t")
            if parts[0] == "folder":
                out.setdefault(parts[1], [])
            else:
                out.setdefault(parts[0], []).append((parts[1], parts[2] == "1", parts[3]))
        return out

    def log(self):
        """[(method, target, status)], 401 answers left out."""
        rows = [tuple(l.split("\t")) for l in self._get("log").splitlines()]
        return [(m, t, int(s)) for m, t, s in rows if s != "401"]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()
