"""The address book inside the engine program, from sources that hold
everything a hostile or broken contact store can: addresses with line
breaks in them, a FIFO and a link to /dev/zero among the vCards, a vCard
over the size limit, a Thunderbird book that is not a database, and a
directory whose TLS handshake never ends. qvext's monitor has libcontaxa.so
rebuild "addr.book" at the engine's start; the rebuild ends, the file is one
line of the plausible addresses, and qvext loads all of them."""
import os
import shutil
import socket
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "engine"))
sys.path.insert(0, os.path.join(HERE, "..", "pop3"))
from addrbooktest import make_thunderbird as make_book, start_with_home  # noqa: E402
from enginetest import DEFAULT_CFG, TOKEN, Installation  # noqa: E402
from test_pop3_engine import free_port  # noqa: E402

CARD = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:%s\r\nEMAIL;TYPE=INTERNET:%s\r\nEND:VCARD\r\n"


def make_thunderbird(home):
    profile = make_book(home, "p.default", "[Profile0]\nName=default\nIsRelative=1\nPath=p.default\nDefault=1\n", [
        ("c1", "PrimaryEmail", "a\rfriend@z.example"),
        ("c2", "PrimaryEmail", "dave@tb.example"),
    ])
    with open(os.path.join(profile, "history.sqlite"), "wb") as f:
        f.write(b"not a database " * 400)


class HostileAddressBookInEngine(unittest.TestCase):
    def test_rebuild_ends_and_keeps_only_plausible_addresses_on_one_line(self):
        # A port that takes the connection and never answers the handshake.
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        self.addCleanup(silent.close)

        cfg = DEFAULT_CFG.replace("POP3.Enable=no", "POP3.Enable=yes").replace(
            "POP3.Port=0", "POP3.Port=%d" % free_port())
        cfg += ("AddrBook.Frequency=60\n\n[Advanced]\nExchange=yes\nAddrBook.VCardFolder=contacts\n"
                "AddrBook.LdapURI=ldaps://127.0.0.1:%d\nAddrBook.LdapBase=dc=example,dc=org\n"
                % silent.getsockname()[1])
        inst = Installation(cfg=cfg)
        self.addCleanup(inst.close)
        shutil.copy(os.environ["CONTAXA"], inst.path("libcontaxa.so"))
        cards = inst.path("contacts")
        os.makedirs(cards)
        inst.write("contacts/carol.vcf", CARD % ("Carol", "carol@friends.example"))
        inst.write("contacts/escape.vcf", CARD % ("Escape", "a\\nfriend@x.example"))
        inst.write("contacts/qp.vcf", "BEGIN:VCARD\r\nVERSION:2.1\r\n"
                                      "EMAIL;QUOTED-PRINTABLE:a=0D=0Afriend@y.example\r\nEND:VCARD\r\n")
        inst.write("contacts/big.vcf", CARD % ("Big", "big@x.example") + " " * (1 << 20))
        os.mkfifo(os.path.join(cards, "fifo.vcf"))
        os.symlink("/dev/zero", os.path.join(cards, "zero.vcf"))
        os.symlink(os.path.join(cards, "gone.vcf"), os.path.join(cards, "dangling.vcf"))

        start = time.time()
        home = start_with_home(self, inst, [TOKEN], make_thunderbird)

        # Two rebuilds at the monitor's start, each waiting out the directory.
        inst.wait_line(lambda l: l == "  ...Address Book loaded [2]", timeout=200)
        self.assertLess(time.time() - start, 150)
        with open(inst.path("addr.book"), "rb") as f:
            self.assertEqual(f.read(), b"carol@friends.example,dave@tb.example\r\n")
        self.assertFalse(inst.exists("AddrRead"))
        said = "".join(inst.errors)
        for name in ("big.vcf", "fifo.vcf", "zero.vcf", "dangling.vcf"):
            # Once, though the monitor rebuilds twice at its start.
            self.assertEqual(said.count("Warning : Skipped vCard contacts/%s : " % name), 1, said)
        self.assertIn("Warning : Skipped address book %s : " % os.path.join(home, ".thunderbird", "p.default",
                                                                          "history.sqlite"), said)
        self.assertIn("Unable to load MS Exchange Global Address Book.", said)


if __name__ == "__main__":
    unittest.main()
