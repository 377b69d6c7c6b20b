"""The outside programs that the integration tests start. A missing one
fails the test with the Debian package to install (scripts/install-deps
installs them all, so a missing one is a fault of the machine, never a
reason to skip):

    sys.path.insert(0, os.path.join(HERE, "..", "programs"))
    from programs import require_program
    require_program("Xvfb", "openbox", "xdotool")  # raises MissingProgram

The table of programs and packages is scripts/require-program's, which the
shell tests and the fixtures use too."""
import os
import subprocess

SCRIPT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts",
                                       "require-program"))


class MissingProgram(AssertionError):
    """A program a test needs is not on this machine; the message names its package."""


def require_program(*names, env=None):
    """Raises MissingProgram for the first of names that is missing: names
    are those of scripts/require-program's table, or "NAME:PACKAGE"."""
    p = subprocess.run(["/bin/bash", SCRIPT] + list(names), capture_output=True, text=True, timeout=60, env=env)
    if p.returncode != 0:
        raise MissingProgram(p.stderr.strip() or "scripts/require-program ended with status %d" % p.returncode)
