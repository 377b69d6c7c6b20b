"""The administrator started by its full path from another folder (as the
README and the watchdog's no-tray line say), under Xvfb with openbox: it
reads and writes the settings of its own installation, the folder of its
program file, and leaves the folder it was started from as it was."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "programs"))
from xsession import XSession, wait_for  # noqa: E402

CFG = "[System]\nUser.TimeZone=MST\n\n[Advanced]\nPOP3.Enable=yes\nPOP3.Port=15110\n"


class StartedElsewhere(unittest.TestCase):
    def test_the_administrators_apply_goes_to_its_installation(self):
        x = XSession(1024, 768)
        self.addCleanup(x.close)
        inst = tempfile.mkdtemp(prefix="qv-admin-inst-")
        self.addCleanup(shutil.rmtree, inst, True)
        home = tempfile.mkdtemp(prefix="qv-admin-home-")
        self.addCleanup(shutil.rmtree, home, True)
        with open(os.path.join(inst, "Quelvane.cfg"), "w") as f:
            f.write(CFG)
        with open(os.path.join(inst, "filter.cfg"), "w") as f:
            f.write("[Filter]\nSpam.Words=cheap,pills\n")
        program = os.path.join(inst, "QV_Administrator")
        shutil.copy(os.environ["QV_ADMIN"], program)
        env = dict(x.env, QV_REGISTRY_FILE=os.path.join(x.tmp, "HKCU.reg"), HOME=home)
        admin = subprocess.Popen([program], cwd=home, env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.addCleanup(admin.wait)
        self.addCleanup(admin.kill)
        wid = x.window("Quelvane 1.0 Administrator")
        self.assertTrue(wid, "the administrator's window did not appear")
        out = x.xdotool("getwindowgeometry", "--shell", wid)
        size = dict(line.split("=") for line in out.splitlines() if "=" in line)
        width, height = int(size["WIDTH"]), int(size["HEIGHT"])
        time.sleep(0.5)
        # "Apply", the last of the buttons at the window's bottom right.
        x.xdotool("mousemove", "--window", wid, width - 45, height - 22)
        time.sleep(0.2)
        x.xdotool("click", 1)

        def applied():
            with open(os.path.join(inst, "Quelvane.cfg")) as f:
                text = f.read()
            return text if "Exchange=no" in text else None  # a key Apply always writes
        text = wait_for(applied, 20)
        x.screenshot("administrator-started-elsewhere.png")
        self.assertTrue(text, "Apply did not write the installation's settings")
        # What the window read from the installation went back as it was.
        self.assertIn("POP3.Enable=yes\n", text)
        self.assertIn("POP3.Port=15110\n", text)
        self.assertIn("User.TimeZone=MST\n", text)
        self.assertEqual(os.listdir(home), [])


if __name__ == "__main__":
    unittest.main()
