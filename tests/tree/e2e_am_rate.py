"""AM:INT:FREQ on a started instrument: the internal AM rate is the LF
generator's frequency and keeps to the generator's limits (10 Hz to 5 MHz),
as LFO:FREQ does; the AD5932 start-frequency word follows the clamped rate."""

import unittest

import kxfw

AD5932 = 244
# Start-frequency words (10 MHz clock, 24 bits) in buffer order: 0xD000 | high
# twelve bits, then 0xC000 | low twelve bits.
WORD_10HZ = "00D010C0"       # 16
WORD_1KHZ = "00D08DC6"       # 1677
WORD_5MHZ = "00D800C0"       # 0x800000


def start_words(trace):
    return [e["data"] for e in trace.entries(addr=AD5932) if len(e.get("data", "")) == 8]


class AmRate(kxfw.SessionCase):

    def check_rate(self, command, answer, word):
        err, trace = self.s.traced(command)
        self.assertEqual(err, 0)
        self.assertEqual(self.s.ask("AM:INT:FREQ?"), answer)
        self.assertEqual(self.s.ask("LFO:FREQ?"), answer)
        self.assertEqual(start_words(trace)[-1:], [word])

    def test_the_rate_is_clamped_to_the_generators_limits(self):
        low = "10.00000000000000000000"
        high = "5000000.00000000000000000000"
        # Switched on with a negative rate: AM runs at the lowest rate.
        self.assertEqual(self.s.run("AM:INT:FREQ -1 kHz"), 0)
        self.check_rate("AM:STAT ON", low, WORD_10HZ)
        self.assertEqual(self.s.ask("AM:STAT?"), "1")
        cases = [
            ("AM:INT:FREQ 1 kHz", "1000.00000000000000000000", WORD_1KHZ),
            ("AM:INT:FREQ -5", low, WORD_10HZ),
            ("AM:INT:FREQ -1 kHz", low, WORD_10HZ),
            ("AM:INT:FREQ 1e30", high, WORD_5MHZ),
            ("AM:INT:FREQ 10 MHz", high, WORD_5MHZ),
            ("AM:INT:FREQ 20 MHz", high, WORD_5MHZ),
        ]
        for command, answer, word in cases:
            with self.subTest(command):
                self.check_rate(command, answer, word)
        self.assertEqual(self.s.run("AM:STAT OFF"), 0)


if __name__ == "__main__":
    unittest.main()
