"""The started firmware initialises the output board of each revision with the
words, flags and I/O updates of that revision."""

import unittest

import kxfw

NAMES = {64: "sr", 66: "div", 67: "dac", 68: "adc", 69: "depth", 70: "prewarp",
         73: "in", 74: "out", 75: "dat31"}
IOUPDATE = 257


def spaced(hexbytes):
    return " ".join(hexbytes[i:i + 2] for i in range(0, len(hexbytes), 2))


def items(fw):
    """Out-board words, detector reads and pseudo commands in trace order."""
    out = []
    for line in kxfw.BusTrace(fw).lines:
        parts = line.split(" ", 3)
        if len(parts) < 4:
            continue
        fields = kxfw._trace_fields(parts[3])
        if parts[2] == "entry":
            addr = int(fields["addr"])
            if addr >= 256:
                out.append((addr, "ioupdate" if addr == IOUPDATE else "pseudo %d %s" % (addr, fields["value"])))
            elif addr in NAMES:
                out.append((addr, "%s %s f%s" % (NAMES[addr], spaced(fields["data"]), fields["value"])))
            else:
                out.append((addr, "slave %d" % addr))
        elif parts[2] == "E00B":
            slave = int(fields["slave"])
            out.append((slave, "read %s" % NAMES.get(slave, str(slave))))
    return out


def init_sequence(fw, ends_with_ioupdate):
    """From the board's first word to the controller-internal write (bit 18)."""
    seq = items(fw)
    first = next(i for i, (addr, _) in enumerate(seq) if addr in NAMES)
    last = next(i for i, (addr, text) in enumerate(seq)
                if i > first and addr == 64 and int(text.split()[3], 16) & 0x04)
    region = seq[first:last + 1]
    if ends_with_ioupdate:
        region.append(seq[last + 1])
    return [text for _, text in region]


def expected(rev, dac16=False):
    newer = rev >= 3
    io = ["ioupdate"] if newer else []
    att_flags = "0" if newer else "2"
    div_flags = "1" if rev >= 4 else "0"
    if rev >= 4:
        dac = ["dac 01 00 28 f1", "dac 01 00 38 f1", "dac 00 00 18 f1", "dac 00 00 19 f1"]
    elif dac16:
        dac = ["dac 00 00 00 f1"]
    else:
        dac = ["dac 00 00 f1"]
    b22 = "40" if newer else "00"
    b17 = "42" if newer else "02"
    b16 = "43" if newer else "03"
    b18 = "47" if newer else "07"
    return (["sr 00 00 00 f0"] + io
            + ["in FF f" + att_flags, "out FF f" + att_flags]
            + ["div FB 0E f" + div_flags, "div 99 D1 99 C9 f" + div_flags, "div 00 30 00 20 f" + div_flags]
            + dac
            + ["read adc", "read adc"]
            + ["depth 00 90 f1", "depth 00 10 f1", "prewarp 00 90 f1", "prewarp 00 10 f1"]
            + ["dat31 00 f" + att_flags]
            + ["sr 00 00 00 f0"] + (["sr 00 00 40 f0"] if newer else [])
            + ["depth 04 14 f1", "sr 00 00 %s f0" % b17, "sr 00 00 %s f0" % b16] + io
            + ["div C7 D1 C7 C1 f" + div_flags]
            + ["sr 20 00 %s f0" % b16] + io
            + ["sr 20 00 %s f0" % b18] + io)


UNITS = [
    ("000-000000000-0000", 1, False),
    ("000-000300000-0000", 2, False),
    ("000-000400000-0000", 3, False),
    ("000-000500000-0000", 4, False),
    ("000-000600000-0000", 5, False),
    ("000-000000003-0000", 1, True),
]


class OutputBoardInit(unittest.TestCase):
    def test_each_revision_initialises_its_chips_in_order(self):
        for sn, rev, dac16 in UNITS:
            with self.subTest(sn=sn):
                with kxfw.Firmware(args=[], sn=sn) as fw:
                    with fw.connect() as s:
                        self.assertEqual(kxfw.query(s, "*OPC?"), "1")
                    log = fw.log()
                    self.assertEqual(fw.stop(), 0, log)
                    want = expected(rev, dac16)
                    got = init_sequence(fw, want[-1] == "ioupdate")
                self.assertEqual(got, want)
                self.assertIn("TIVAR6010_OUT: ", log)


if __name__ == "__main__":
    unittest.main()
