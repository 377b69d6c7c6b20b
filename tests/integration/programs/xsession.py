"""An X server of a given size (Xvfb) with a window manager (openbox, which
has no tray; or icewm, which has one), for the tests that run a desktop
program for real:

    x = XSession(1024, 768)
    subprocess.Popen([program], env=x.env)
    wid = x.window("Quelvane")      # a visible window of that name
    x.xdotool("getwindowname", wid)
    x.close()
"""
import os
import shutil
import subprocess
import tempfile
import time

from programs import require_program


def wait_for(predicate, timeout, step=0.1):
    end = time.time() + timeout
    while time.time() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


class XSession:
    """An X server of the given size with a window manager."""

    def __init__(self, width, height, wm="openbox"):
        require_program("Xvfb", wm, "xdotool", "import")
        self.tmp = tempfile.mkdtemp(prefix="qv-x-")
        os.chmod(self.tmp, 0o700)
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % (width, height),
                                      "-nolisten", "tcp"], pass_fds=(w,), stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        self.env = dict(os.environ, DISPLAY=":" + number.decode().strip(), QT_QPA_PLATFORM="xcb",
                        XDG_RUNTIME_DIR=self.tmp)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.wm = subprocess.Popen([wm], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # icewm's tray comes up a moment after its window manager.
        time.sleep(1 if wm == "openbox" else 2)

    def xdotool(self, *args, timeout=30):
        p = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, capture_output=True, text=True,
                           timeout=timeout)
        return p.stdout.strip()

    def window(self, title, timeout=30):
        return wait_for(lambda: self.xdotool("search", "--onlyvisible", "--name", "^%s$" % title).split("\n")[0],
                        timeout)

    def geometry(self, wid):
        out = self.xdotool("getwindowgeometry", "--shell", wid)
        values = dict(line.split("=") for line in out.splitlines() if "=" in line)
        return int(values["X"]), int(values["Y"])

    def screenshot(self, name):
        folder = os.environ.get("QV_SHOTS")
        if not folder:
            return
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(folder, name)], env=self.env, timeout=60,
                       capture_output=True)

    def close(self):
        for p in (self.wm, self.xvfb):
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)
