"""DIAG:DDS:REF on a started instrument: the raw reference-DDS tuning word
reaches the AD9912 whole, all 48 bits of it."""

import unittest

import kxfw

AD9912 = 2
IOUPD = 257


class ReferenceWord(kxfw.SessionCase):

    def test_the_whole_word_reaches_the_chip(self):
        # The word's six bytes least significant first, then the instruction.
        cases = {
            "123456789012": "141A99BE1C00AB61",
            "4294967296": "000000000100AB61",
            "281474976710655": "FFFFFFFFFFFFAB61",
            "305419896": "785634120000AB61",
        }
        for word, data in cases.items():
            with self.subTest(word):
                err, trace = self.s.traced("DIAG:DDS:REF %s" % word)
                self.assertEqual(err, 0)
                sent = [(int(e["addr"]), e.get("data")) for e in trace.entries()
                        if int(e["addr"]) in (AD9912, IOUPD)]
                self.assertEqual(sent, [(AD9912, data), (IOUPD, "")])


if __name__ == "__main__":
    unittest.main()
