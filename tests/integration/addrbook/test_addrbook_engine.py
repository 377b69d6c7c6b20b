"""The address book inside the engine program: qvext's monitor has
libcontaxa.so rebuild "addr.book" from a vCard folder and Thunderbird's
address book, and the sender check takes a message from an address found
only there as good (the POP3 proxy between python3's poplib and the private
dovecot on 127.0.0.2:110, started by the ctest fixture)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "engine"))
sys.path.insert(0, os.path.join(HERE, "..", "pop3"))
from addrbooktest import make_thunderbird as make_book, start_with_home  # noqa: E402
from enginetest import DEFAULT_CFG, TOKEN, Installation  # noqa: E402
from test_pop3_engine import LOGIN, PASSWORD, free_port, subject  # noqa: E402

# dovecot's junk message comes from this address; only Thunderbird knows it.
JUNK_SENDER = "winner@prize-claims.example"


def make_thunderbird(home):
    make_book(home, "abcd1234.default-release",
              "[Install4F96D1932A9F858E]\nDefault=abcd1234.default-release\nLocked=1\n\n"
              "[Profile0]\nName=default-release\nIsRelative=1\nPath=abcd1234.default-release\nDefault=1\n\n"
              "[General]\nStartWithLastProfile=1\nVersion=2\n", [
                  ("c1", "DisplayName", "Prize Department"), ("c1", "PrimaryEmail", JUNK_SENDER),
                  ("c2", "DisplayName", "Carol"), ("c2", "PrimaryEmail", "CAROL@friends.example"),
                  ("c2", "SecondEmail", "carol.home@friends.example"),
              ], """
        CREATE TABLE lists (uid TEXT PRIMARY KEY, name TEXT, nickName TEXT, description TEXT);
        CREATE TABLE list_cards (list TEXT, card TEXT, PRIMARY KEY(list, card));
    """)


class AddressBookInEngine(unittest.TestCase):
    def test_rebuilt_book_makes_its_sender_a_friend(self):
        port = free_port()
        cfg = DEFAULT_CFG.replace("POP3.Enable=no", "POP3.Enable=yes").replace("POP3.Port=0", "POP3.Port=%d" % port)
        cfg += "AddrBook.Frequency=60\n\n[Advanced]\nExchange=no\nAddrBook.VCardFolder=contacts\n"
        inst = Installation(cfg=cfg)
        self.addCleanup(inst.close)
        shutil.copy(os.environ["CONTAXA"], inst.path("libcontaxa.so"))
        os.makedirs(inst.path("contacts"))
        inst.write("contacts/carol.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Carol\r\n"
                                         "EMAIL;TYPE=INTERNET:Carol@Friends.example\r\nEND:VCARD\r\n")
        inst.write("contacts/dan.vcf", "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Dan\r\n"
                                       "EMAIL;PREF;INTERNET:dan@vcard.example\r\nEND:VCARD\r\n")
        start_with_home(self, inst, [TOKEN], make_thunderbird)

        # The proxy's classifier loads qvext, whose monitor rebuilds the book
        # twice and loads it.
        inst.wait_line(lambda l: l == "  QV POP3Proxy online", timeout=60)
        inst.wait_line(lambda l: l == "  ...Address Book loaded [4]", timeout=60)
        book = open(inst.path("addr.book"), "rb").read()
        self.assertEqual(book, b"carol.home@friends.example,Carol@Friends.example,dan@vcard.example,"
                               b"winner@prize-claims.example\r\n")
        self.assertEqual(open(inst.path("addrbook.bak"), "rb").read(), book)
        self.assertFalse(inst.exists("AddrRead"))

        out = tempfile.mkdtemp(prefix="qv-addrbook-engine-")
        self.addCleanup(shutil.rmtree, out, True)
        subprocess.run([sys.executable, os.path.join(HERE, "..", "pop3", "pop_client.py"), str(port), LOGIN,
                        PASSWORD, out], check=True, timeout=120)
        with open(os.path.join(out, "result"), "rb") as f:
            self.assertEqual(f.read(), b"ok")
        friend = open(os.path.join(out, "retr2.eml"), "rb").read().decode("latin-1")
        self.assertEqual(subject(friend), "You are a WINNER claim your FREE prize now")
        inst.wait_line(lambda l: l.endswith("GOOD: %s found in address book" % JUNK_SENDER), timeout=30)
        inst.wait_line(lambda l: l == "   addrbook.size = 4", timeout=30)


if __name__ == "__main__":
    unittest.main()
