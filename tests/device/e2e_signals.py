"""The firmware process ends only through its signals, each with its status word."""

import signal
import socket
import time
import unittest

import kxfw


class Signals(unittest.TestCase):
    def test_sigterm_writes_exit_success_and_ends_with_0(self):
        with kxfw.Firmware() as fw:
            self.assertEqual(fw.status(), "running\n")
            self.assertEqual(fw.stop(signal.SIGTERM), 0, fw.log())
            self.assertEqual(fw.status(), "exit_success\n")
            self.assertIn("SIGINT or SIGTERM", fw.log())
            self.assertIsNone(fw.read("/korvane/segv"))

    def test_sigint_ends_like_sigterm(self):
        with kxfw.Firmware() as fw:
            self.assertEqual(fw.stop(signal.SIGINT), 0, fw.log())
            self.assertEqual(fw.status(), "exit_success\n")

    def test_sigsegv_writes_segfault_and_appends_a_crash_record(self):
        with kxfw.Firmware() as fw:
            with open(fw.path("/korvane/segv"), "w") as f:
                f.write("earlier record\n")
            rc = fw.stop(signal.SIGSEGV)
            self.assertEqual(rc, 128 + signal.SIGSEGV, fw.log())
            self.assertEqual(fw.status(), "segfault\n")
            crash = fw.read("/korvane/segv")
            header = "earlier record\n\nSegmentation violation Korvane device firmware\n"
            self.assertTrue(crash.startswith(header), crash)
            frames = crash[len(header):].splitlines()
            self.assertGreater(len(frames), 0, crash)
            self.assertIn("backtrace() returned %d addresses" % len(frames), fw.log())

    def test_other_ending_signals_write_exit_failure_and_end_non_zero(self):
        for signum in (signal.SIGHUP, signal.SIGUSR1, signal.SIGQUIT):
            with self.subTest(signal=signum), kxfw.Firmware() as fw:
                self.assertEqual(fw.stop(signum), 128 + signum, fw.log())
                self.assertEqual(fw.status(), "exit_failure\n")

    def test_ignored_and_job_control_signals_leave_it_running(self):
        with kxfw.Firmware() as fw:
            for signum in (signal.SIGPIPE, signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU,
                           signal.SIGVTALRM, signal.SIGIO, signal.SIGCHLD, signal.SIGWINCH):
                fw.send(signum)
            time.sleep(0.5)
            self.assertIsNone(fw.proc.poll(), fw.log())
            with socket.create_connection(("127.0.0.1", fw.port), timeout=5):
                pass
            self.assertEqual(fw.status(), "running\n")
            self.assertIn("Signal 13: broken pipe (ignored)", fw.log())
            self.assertEqual(fw.stop(signal.SIGTERM), 0, fw.log())
            self.assertEqual(fw.status(), "exit_success\n")


if __name__ == "__main__":
    unittest.main()
