"""The firmware's front-panel link against a simulated panel on /dev/kxhc: the
opening and identification, the start-up dump, panel commands and their ports,
the mirror of LAN settings, a failing write, and the start-up dumps of the
normal mode against golden files (tests/comm/golden/, own address as ADDR)."""

import os
import re
import socket
import time
import unittest

import kxfw
import kxpanel

AT91_SN = "100-200000000-0001"
STM_SN = "100-400000000-0001"
TOUCH_SN = "100-300000000-0001"
AT91_GPIB_SN = "100-200000010-0001"
NO_PANEL_SN = "100-000000000-0001"

ADDRESS = re.compile(r'^SYST:COMM:SOCK:ADDR "\d+\.\d+\.\d+\.\d+"\n$')
GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")


def wait_for(predicate, timeout=10.0):
    return kxfw.wait_for(predicate, timeout, interval=0.02)


def normalised(items):
    return [('SYST:COMM:SOCK:ADDR "ADDR"\n' if ADDRESS.match(i) else i) for i in items]


def dump(panel):
    """The panel's log up to and including the ready mark."""
    items = panel.items()
    return items[:items.index("DIAG:HC:READ\n") + 1] if "DIAG:HC:READ\n" in items else items


class PanelUnit:
    """A firmware with a simulated panel of the kind its serial number names."""

    def __init__(self, sn, args=("-f",), **panel_args):
        self.fw = kxfw.Firmware(args=args, sn=sn)
        self.fw.make_root()
        kind = kxpanel.STM if sn[4] in "34" else kxpanel.AT91
        self.panel = kxpanel.SimPanel(self.fw.path("/dev/kxhc"), kind=kind, **panel_args)

    def __enter__(self):
        try:
            self.fw.start()
        except Exception:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        self.fw.close()
        self.panel.stop()

    def ready(self):
        ok = wait_for(lambda: "DIAG:HC:READ\n" in self.panel.items())
        # The watcher's first pass may announce the own address once; let it pass.
        time.sleep(0.5)
        return ok


class Panel(unittest.TestCase):
    def test_at91_unit_is_identified_and_gets_the_dump_and_lan_lines(self):
        with PanelUnit(AT91_SN) as u:
            self.assertTrue(u.ready(), (u.panel.items(), u.fw.log()))
            self.assertEqual(normalised(dump(u.panel)),
                             ["E006", "E00A", "*IDN?\n", "E003", "E00A", ": \n", ": \n", "ROSC:SOUR INT\n",
                              'SYST:COMM:SOCK:ADDR "ADDR"\n', "NTR:POW\n", "DIAG:HC:READ\n"])
            self.assertTrue(all(e.access == kxpanel.O_WRONLY for e in u.panel.log()))
            start = len(u.panel.items())
            with u.fw.connect() as s:
                self.assertTrue(kxfw.query(s, "*IDN?"))
                self.assertTrue(wait_for(lambda: "SYST:COMM:CONN LAN\n" in u.panel.items()[start:]))
            self.assertTrue(wait_for(lambda: "SYST:COMM:DISC LAN\n" in u.panel.items()[start:]), u.panel.items())
            lan = [i for i in u.panel.items()[start:] if not ADDRESS.match(i)]
            self.assertEqual(lan, ["SYST:COMM:CONN LAN\n", "SYST:COMM:DISC LAN\n"])
            self.assertEqual(u.fw.stop(), 0, u.fw.log())

    def test_at91_reply_with_one_zero_fewer_leaves_the_panel_out(self):
        with PanelUnit(AT91_SN, idn=b"HC000000000\n") as u:
            self.assertTrue(wait_for(lambda: "Error in HC link, closing link" in u.fw.log()), u.fw.log())
            with u.fw.connect() as s:
                self.assertTrue(kxfw.query(s, "*IDN?"))
            time.sleep(0.3)
            self.assertEqual(u.panel.items(), ["E006", "E00A", "*IDN?\n"])
            self.assertEqual(u.fw.stop(), 0, u.fw.log())

    def test_stm_unit_is_selected_and_gets_its_serial_number_line(self):
        with PanelUnit(STM_SN) as u:
            self.assertTrue(u.ready(), (u.panel.items(), u.fw.log()))
            items = dump(u.panel)
            self.assertEqual(items[:3], ["E008", "E00A", ": \n"])
            self.assertRegex(items[3], r"^mserial-no=%s[^?]*\?[^\n]+\n\n$" % re.escape(STM_SN[:14]))
            self.assertEqual(items[4], ": \n")

    def test_gpib_unit_sends_its_address_before_ntr_pow(self):
        with PanelUnit(AT91_GPIB_SN) as u:
            self.assertTrue(u.ready(), (u.panel.items(), u.fw.log()))
            items = dump(u.panel)
            self.assertEqual(items[-3:], ["SYST:COMM:GPIB:ADDR 1\n", "NTR:POW\n", "DIAG:HC:READ\n"])

    def test_panel_commands_answer_on_port_2_and_are_not_echoed(self):
        with PanelUnit(STM_SN) as u:
            self.assertTrue(u.ready(), (u.panel.items(), u.fw.log()))
            with u.fw.connect() as s:
                idn = kxfw.query(s, "*IDN?") + "\n"
            self.assertTrue(wait_for(lambda: "SYST:COMM:DISC LAN\n" in u.panel.items()))
            start = len(u.panel.items())
            u.panel.push("*IDN?\n")
            self.assertTrue(wait_for(lambda: idn in u.panel.items()[start:]), (u.panel.items()[start:], u.fw.log()))
            self.assertEqual(u.panel.items()[start:], ["E007", "E00B", idn])
            self.assertEqual(u.panel.writes()[-1][1], 2)

            # The next update selects port 1 once, the one after it not again.
            s = u.fw.connect()
            self.assertTrue(wait_for(lambda: "SYST:COMM:CONN LAN\n" in u.panel.items()[start:]))
            s.close()
            self.assertTrue(wait_for(lambda: "SYST:COMM:DISC LAN\n" in u.panel.items()[start:]))
            self.assertEqual(u.panel.items()[start + 3:], ["E00A", "SYST:COMM:CONN LAN\n", "SYST:COMM:DISC LAN\n"])

            # A setting from the panel is not echoed; the same from the LAN is mirrored.
            start = len(u.panel.items())
            u.panel.push("DISP:ENAB OFF\n")
            with u.fw.connect() as s:
                self.assertTrue(wait_for(lambda: "E007" in u.panel.items()[start:]))
                time.sleep(0.3)
                self.assertEqual(kxfw.query(s, "DISP:ENAB?"), "0")
                self.assertEqual(kxfw.query(s, "DISP:ENAB ON;:SYST:ERR?"), '0,"No error"')
                self.assertTrue(wait_for(lambda: "DISP:ENAB 1\n" in u.panel.items()[start:]))
            mirrored = [i for i in u.panel.items()[start:] if i.startswith("DISP")]
            self.assertEqual(mirrored, ["DISP:ENAB 1\n"])
            self.assertEqual(u.fw.stop(), 0, u.fw.log())

    def test_unit_without_panel_leaves_the_device_alone(self):
        with PanelUnit(NO_PANEL_SN) as u:
            with u.fw.connect() as s:
                self.assertEqual(kxfw.query(s, "DISP:ENAB OFF;:SYST:ERR?")[:4], "-241")
                self.assertEqual(kxfw.query(s, "DISP:ENAB?"), "0")
            time.sleep(0.5)
            self.assertEqual(u.panel.connections(), 0)  # no open, no request, no line
            self.assertNotIn("Error in HC link", u.fw.log())  # and no reader thread

    def test_failing_write_closes_the_link_for_good(self):
        with PanelUnit(AT91_SN) as u:
            self.assertTrue(u.ready(), (u.panel.items(), u.fw.log()))
            u.panel.fail_writes(1)
            with u.fw.connect() as s:
                self.assertTrue(kxfw.query(s, "*IDN?"))
                self.assertTrue(wait_for(lambda: "Error in HC link, closing link" in u.fw.log()), u.fw.log())
            log = u.fw.log()
            first = log.index("Kxhc_writeAsync() error: write() failed (maybe no front panel installed?)\n")
            second = log.index("Kxhc_writeAsync() error: write() failed, closing link\n")
            self.assertLess(first, second)
            self.assertLess(second, log.index("Error in HC link, closing link\n"))
            # The LAN client left and the panel sends a command: nothing more on the link.
            u.panel.push("*IDN?\n")
            time.sleep(0.5)
            entries = u.panel.log()
            failed = [i for i, e in enumerate(entries) if e.failed]
            self.assertEqual(len(failed), 1)
            self.assertEqual(entries[failed[0]].data, b"SYST:COMM:CONN LAN\n")
            self.assertEqual(entries[failed[0] + 1:], [])
            self.assertEqual(u.fw.stop(), 0, u.fw.log())


class GoldenDumps(unittest.TestCase):
    """Normal mode: the dump with the getters that the device installs today."""

    def check(self, sn, name):
        with PanelUnit(sn, args=()) as u:
            self.assertTrue(u.ready(), (u.panel.items(), u.fw.log()))
            # Requests as "[E00A]", lines as written.
            got = "".join(i if i.endswith("\n") else "[%s]\n" % i for i in normalised(dump(u.panel)))
        path = os.path.join(GOLDEN, name)
        if os.environ.get("KX_UPDATE_GOLDEN"):
            with open(path, "w") as f:
                f.write(got)
        with open(path) as f:
            self.assertEqual(got, f.read())

    def test_at91(self):
        self.check(AT91_SN, "panel_dump_at91.txt")

    def test_stm_touch(self):
        self.check(TOUCH_SN, "panel_dump_stm_touch.txt")

    def test_gpib_unit(self):
        self.check(AT91_GPIB_SN, "panel_dump_gpib.txt")


if __name__ == "__main__":
    unittest.main(verbosity=2)
