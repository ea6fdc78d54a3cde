"""On FS units the direct requests that act on what the buffered path carries
(the I/O updates 0xE00E, the pin reads) reach the module after the words queued
before them: the trace shows program order."""

import unittest

import kxfw

SYNTH_BUS = "1"
AD9910, AD9912 = "1", "2"
CONTROLLER = ("2", "240")
RESET_SELECT = 1 << 19


def events(trace, chips):
    """Buffered chip words of the given (bus, slave) pairs as "bus.slave:out", and
    the direct requests E00E (with its value) and E015, in trace order."""
    out = []
    selected = None
    for item in trace.items():
        if item["op"] == "fs" and item.get("path") == "buf":
            if item.get("cmd") == "select":
                selected = (item["bus"], item["slave"])
            elif item.get("cmd") == "data" and selected in chips:
                out.append("%s.%s:%s" % (selected[0], selected[1], item["out"]))
        elif item["op"] == "E00E":
            out.append("E00E=%s" % item["value"])
        elif item["op"] == "E015":
            out.append("E015")
    return out


def kinds(evs):
    return [e.split(":")[0] for e in evs]


class DirectRequestsWaitForTheBufferedPath(unittest.TestCase):
    def traced(self, sn, messages, settled=lambda trace: True):
        """The trace of each program message (ended by a query) on one started unit,
        once settled(trace) holds: words queued after the message's last direct
        request may still be on their way to the module when the answer comes."""
        traces = []
        with kxfw.Firmware(args=[], sn=sn) as fw:
            with fw.connect() as s:
                self.assertEqual(kxfw.query(s, "*OPC?"), "1")
                for message in messages:
                    before = len(kxfw.BusTrace(fw).lines)
                    kxfw.query(s, message)
                    self.assertEqual(kxfw.query(s, "SYST:ERR?"), '0,"No error"')
                    since = lambda: kxfw.BusTrace("\n".join(kxfw.BusTrace(fw).lines[before:]))
                    kxfw.wait_for(lambda: settled(since()), timeout=5.0)
                    traces.append(since())
            fw.stop()
        return traces

    def test_the_updates_of_a_frequency_setting_follow_its_words(self):
        # Halved words, trigger update; final words, plain update (the synthesizer's
        # two-step set-up). Three settings, since an overtaking update is a race.
        synth = {(SYNTH_BUS, AD9910), (SYNTH_BUS, AD9912)}
        messages = ["FREQ 1 GHz;*OPC?", "FREQ 3 GHz;*OPC?", "FREQ 1 GHz;*OPC?"]
        for message, trace in zip(messages, self.traced("000-040000000-0000", messages)):
            with self.subTest(message=message):
                self.assertEqual(kinds(events(trace, synth)),
                                 ["1.1", "1.1", "1.2", "E00E=1", "1.1", "1.1", "1.2", "E00E=0"])

    def test_the_reset_pin_is_read_after_its_select_bit_was_written(self):
        # The write that clears the select bit again follows the read on the buffered path.
        trace, = self.traced("100-0C0000000-0001", ["DIAG:IO:RES?"],
                             settled=lambda t: len(events(t, {CONTROLLER})) >= 3)
        evs = events(trace, {CONTROLLER})
        self.assertEqual(kinds(evs), ["2.240", "E015", "2.240"], evs)
        words = [int(e.split(":")[1], 16) for e in evs if e != "E015"]
        self.assertEqual([bool(w & RESET_SELECT) for w in words], [True, False])


if __name__ == "__main__":
    unittest.main()
