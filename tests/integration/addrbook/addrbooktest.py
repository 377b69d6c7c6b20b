"""What the address-book tests through the engine share."""
import os
import shutil
import tempfile


def start_with_home(test, inst, args, make_home):
    """Starts the engine of inst with HOME set to a new folder, which
    make_home(folder) fills first (Thunderbird's profile is found there);
    the folder goes when the test ends. Returns the folder."""
    home = tempfile.mkdtemp(prefix="qv-home-")
    test.addCleanup(shutil.rmtree, home, True)
    make_home(home)
    old_home = os.environ.get("HOME")
    os.environ["HOME"] = home
    try:
        inst.start(args)
    finally:
        if old_home is None:
            del os.environ["HOME"]
        else:
            os.environ["HOME"] = old_home
    return home
