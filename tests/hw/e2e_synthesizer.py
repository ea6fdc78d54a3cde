"""The started firmware brings the synthesizer board up on each revision: its init
words in order, the 45 MHz power-up set-up and the 100 MHz set-up of start-up."""

import struct
import unittest

import kxfw

SN_1B = "000-000000000-0000"
SN_1C = "000-002000000-0000"
SN_1D = "000-003000000-0000"

IOUPD = "257"
IOUPD_TRIG = "258"

# Buffer-order bytes per slave (0 shift register, 1 AD9910, 2 AD9912, 3 ADF4153,
# 4 AD5640, 5 AD5432, 7 AD8402).
RESET_PULSE = ["s0:0000", "s0:0800", "s0:0000"]
AFTER_PLL = ["s7:0000", "s7:0001", "s0:0000", "s0:0400"]
BEFORE_PLL = [
    "s2:000000000000AB61",                       # AD9912 word 0 at 900 MHz
    "s1:0000000000", "s1:6000000001", "s1:00C43F0F02",  # AD9910 CFR1-3
    "s4:0000", "s4:FF1F",                        # AD5640 0, then 8191
    "s5:0090", "s5:0010",                        # AD5432 reset
]
# VCO 5.76 GHz: the feedback DDS clock is above 1.2 GHz, so the input divider stays on.
SETUP_45MHZ = [
    "s1:00443F0F02", "s1:9A6CB209000000000E", "s2:33337CF0C107AB61", IOUPD_TRIG,
    "s0:642D", "s7:9600", "s7:9601", "s1:00443F0F02",
    "s1:DA64934D000000000E", "s2:9A99E1830F3EAB61", IOUPD,
]
SETUP_100MHZ = [
    "s1:00443F0F02", "s1:AAAAAA1A000000000E", "s2:388EF612DA0BAB61", IOUPD_TRIG,
    "s0:6424", "s7:9600", "s7:9601", "s1:00C43F0F02",
    "s1:ABAAAA6A000000000E", "s2:C771B497D05EAB61", IOUPD,
]


def tokens(trace):
    out = []
    for e in trace.entries():
        addr = int(e["addr"])
        if addr < 8:
            out.append("s%d:%s" % (addr, e["data"]))
        elif addr in (257, 258):
            out.append(str(addr))
    return out


def find_run(seq, run, start=0):
    """Index of run as a contiguous slice of seq at or after start, or -1."""
    for i in range(start, len(seq) - len(run) + 1):
        if seq[i:i + len(run)] == run:
            return i
    return -1


class Synthesizer(unittest.TestCase):
    def start_unit(self, sn, tuning=None):
        fw = kxfw.Firmware(args=[], sn=sn)
        fw.make_root()
        if tuning is not None:
            with open(fw.path("/korvane/dev/vcotuning"), "wb") as f:
                f.write(struct.pack("<i", tuning))
        fw.start()
        with fw.connect() as s:
            self.assertEqual(kxfw.query(s, "*OPC?"), "1")
        self.assertEqual(fw.stop(), 0, fw.log())
        return fw

    def check_unit(self, sn, revision_name, syncs):
        fw = self.start_unit(sn)
        try:
            seq = tokens(kxfw.BusTrace(fw))
            log = fw.log()
        finally:
            fw.close()
        self.assertIn("TIVAR6010_DDS_%s: " % revision_name, log)

        # Init: the reset pulse (on 1D each change followed by the I/O update).
        if syncs:
            pulse = ["s0:0000", "s0:0800", IOUPD, "s0:0000", IOUPD]
        else:
            pulse = RESET_PULSE
        at = find_run(seq, pulse)
        self.assertNotEqual(at, -1, seq[:20])
        at += len(pulse)
        self.assertEqual(seq[at:at + len(BEFORE_PLL)], BEFORE_PLL, seq[at:at + 20])
        at += len(BEFORE_PLL)
        pll = 0
        while at < len(seq) and seq[at].startswith("s3:"):
            pll += 1
            at += 1
        self.assertEqual(pll, 7, seq)
        tail = AFTER_PLL[:2] + (["s0:0000", IOUPD, "s0:0400", IOUPD] if syncs else AFTER_PLL[2:])
        self.assertEqual(seq[at:at + len(tail)], tail, seq[at:at + 12])
        at += len(tail)
        self.assertTrue(seq[at].startswith("s3:"), seq[at:at + 4])  # PLL powered down

        # 45 MHz set-up from the power-up, then 100 MHz, both two-step.
        at45 = find_run(seq, SETUP_45MHZ, at)
        self.assertNotEqual(at45, -1, seq[at:])
        at100 = find_run(seq, SETUP_100MHZ, at45)
        self.assertNotEqual(at100, -1, seq[at45:])
        return seq

    def test_revision_1b(self):
        self.check_unit(SN_1B, "1B", syncs=False)

    def test_revision_1c(self):
        self.check_unit(SN_1C, "1C", syncs=False)

    def test_revision_1d(self):
        self.check_unit(SN_1D, "1D", syncs=True)

    def test_the_stored_reference_tuning_reaches_the_dac(self):
        fw = self.start_unit(SN_1C, tuning=10000)
        try:
            seq = tokens(kxfw.BusTrace(fw))
        finally:
            fw.close()
        dac = [t for t in seq if t.startswith("s4:")]
        self.assertEqual(dac[:3], ["s4:0000", "s4:FF1F", "s4:1027"])


if __name__ == "__main__":
    unittest.main()
