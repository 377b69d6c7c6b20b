"""What the address-book tests through the engine share."""
import os
import shutil
import sqlite3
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


def make_thunderbird(home, profile, ini, properties, schema=""):
    """Writes Thunderbird's profiles.ini (text ini) under home and, in the
    profile folder named profile, an abook.sqlite whose properties table
    holds the (card, name, value) rows, after the extra schema. Returns the
    profile folder."""
    tb = os.path.join(home, ".thunderbird")
    folder = os.path.join(tb, profile)
    os.makedirs(folder)
    with open(os.path.join(tb, "profiles.ini"), "w") as f:
        f.write(ini)
    db = sqlite3.connect(os.path.join(folder, "abook.sqlite"))
    db.executescript("CREATE TABLE properties (card TEXT, name TEXT, value TEXT);" + schema)
    db.executemany("INSERT INTO properties VALUES (?, ?, ?)", properties)
    db.commit()
    db.close()
    return folder
