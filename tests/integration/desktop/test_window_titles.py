"""The titles that the window manager shows for the administrator's windows,
read under Xvfb with openbox: the main window's caption, and nothing at all
for a list window, whose caption is empty (Qt's X11 layer would put the
program's name there)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "programs"))
from xsession import XSession, wait_for  # noqa: E402


class WindowTitles(unittest.TestCase):
    def test_a_list_window_shows_an_empty_title(self):
        x = XSession(1024, 768)
        self.addCleanup(x.close)
        inst = tempfile.mkdtemp(prefix="qv-titles-")
        self.addCleanup(shutil.rmtree, inst, True)
        with open(os.path.join(inst, "Quelvane.cfg"), "w") as f:
            f.write("[System]\nUser.TimeZone=MST\n")
        with open(os.path.join(inst, "filter.cfg"), "w") as f:
            f.write("[Filter]\nSpam.Words=cheap,pills\n")
        env = dict(x.env, QV_REGISTRY_FILE=os.path.join(inst, "HKCU.reg"), HOME=inst)
        probe = subprocess.Popen([os.environ["QV_ADMIN_LIST_PROBE"]], cwd=inst, env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(probe.wait)
        self.addCleanup(probe.kill)

        def names():  # the titles of the program's visible windows, once both are up
            ids = x.xdotool("search", "--onlyvisible", "--pid", probe.pid).split()
            return sorted(x.xdotool("getwindowname", i) for i in ids) if len(ids) == 2 else None
        self.assertEqual(wait_for(names, 30), ["", "Quelvane 1.0 Administrator"])


if __name__ == "__main__":
    unittest.main()
