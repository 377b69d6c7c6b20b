"""require_program: a missing outside program fails a test with the Debian
package that brings it, and every package it names is one that
scripts/install-deps installs."""
import os
import re
import subprocess
import tempfile
import unittest

from programs import SCRIPT, MissingProgram, require_program

INSTALL_DEPS = os.path.join(os.path.dirname(SCRIPT), "install-deps")


def table():
    out = subprocess.run(["/bin/bash", SCRIPT, "--table"], capture_output=True, text=True, check=True).stdout
    return [tuple(line.split(" ")) for line in out.splitlines()]


class RequireProgram(unittest.TestCase):
    def test_a_missing_program_names_its_package(self):
        with self.assertRaises(MissingProgram) as caught:
            require_program("python3", "qv-no-such-program:qv-no-such-package")
        self.assertEqual(str(caught.exception), "qv-no-such-program is missing: install the Debian package "
                                                "qv-no-such-package (scripts/install-deps does)")
        # A program of the table, not on this PATH nor in the system folders.
        with tempfile.TemporaryDirectory() as empty:
            with self.assertRaises(MissingProgram) as caught:
                require_program("xdotool", env=dict(os.environ, PATH=empty))
        self.assertEqual(str(caught.exception),
                         "xdotool is missing: install the Debian package xdotool (scripts/install-deps does)")

    def test_programs_that_are_there_pass(self):
        require_program("python3", "/usr/lib/dovecot/pop3", "ip")

    def test_a_name_outside_the_table_needs_its_package(self):
        with self.assertRaises(MissingProgram) as caught:
            require_program("qv-no-such-program")
        self.assertIn("no Debian package known for qv-no-such-program", str(caught.exception))

    def test_every_package_of_the_table_is_installed_by_install_deps(self):
        with open(INSTALL_DEPS) as f:
            listed = re.search(r"^packages=\((.*?)^\)", f.read(), re.S | re.M)
        self.assertTrue(listed, "no package list in scripts/install-deps")
        packages = set(listed.group(1).split())
        entries = table()
        self.assertIn(("Xvfb", "xvfb"), entries)
        for name, package in entries:
            self.assertIn(package, packages, name)


if __name__ == "__main__":
    unittest.main()
