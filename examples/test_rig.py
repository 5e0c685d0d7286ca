#!/usr/bin/env python3
"""The rig fixture against bvsim: bills fed through the simulator's prompt, the events the poll
loop reports for them, and the statistics before and after; a session answers every command a rig
sends, in order, however many and however fast, and "stop", "quit" and the end of its input take
their turn. CI runs it (ctest velkor_cli_rig); by hand:

    VELKOR_CLI=build/velkor/velkor-cli BVSIM=build/sim/bvsim python3 examples/test_rig.py
"""

import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rig import VelkorError, VelkorRig  # noqa: E402


def current_sample(statistics, group, counter):
    """The current sample of a counter (summed over denominations for per-bill counters)."""
    node = statistics["groups"][group]["counters"][counter]
    lists = [node["samples"]] if "samples" in node else [d["samples"] for d in node["denominations"]]
    return sum(s["value"] for samples in lists for s in samples if s["sample"] == "current")


class BillsThroughTheRig(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.link = os.path.join(self.dir.name, "bv")
        self.bvsim = subprocess.Popen(
            [os.environ.get("BVSIM", "bvsim"), "--quiet", "--link", self.link],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.link):
            self.assertLess(time.monotonic(), deadline, "bvsim made no pty")
            time.sleep(0.05)

    def tearDown(self):
        self.bvsim.stdin.close()
        self.bvsim.terminate()
        self.bvsim.wait(timeout=10)
        self.dir.cleanup()

    def bvsim_says(self, line):
        self.bvsim.stdin.write(line + "\n")
        self.bvsim.stdin.flush()

    def test_bills_give_their_events_and_count_in_the_statistics(self):
        with VelkorRig(port=self.link) as rig:
            identity = rig.command("identify")
            self.assertEqual(identity["serial_number"], "K21A00004711")
            before = rig.command("statistics")["statistics"]

            rig.command("enable --bills all --escrow 2")
            rig.follow("--escrow stack")
            rig.wait_event(lambda e: e.get("status_name") == "idling")
            self.bvsim_says("insert 2")  # escrow, stacked by the loop
            escrow = rig.wait_event(lambda e: e.get("status_name") == "escrow")
            self.assertEqual(escrow["bill"], "50-USA")
            stacked = rig.wait_event(lambda e: e.get("status_name") == "stacked")
            self.assertEqual(stacked["bill_type"], 2)
            rig.wait_event(lambda e: e.get("status_name") == "idling")
            self.bvsim_says("insert 3")  # no escrow: straight into the stacker
            self.assertEqual(rig.wait_event(lambda e: e.get("status_name") == "stacked")["bill"],
                             "100-USA")
            rig.wait_event(lambda e: e.get("status_name") == "idling")
            self.bvsim_says("reject 68")
            self.bvsim_says("insert 1")
            rejected = rig.wait_event(lambda e: e.get("status_name") == "rejecting")
            self.assertEqual(rejected["reason"], "Inhibit")
            rig.wait_event(lambda e: e.get("status_name") == "idling")
            summary = rig.stop_follow()
            self.assertEqual(summary["escrows"], {"stacked": 1, "returned": 0})
            self.assertEqual(summary["events"]["stacked"], 2)
            self.assertEqual(summary["failures"], 0)

            after = rig.command("statistics")["statistics"]
            self.assertEqual(current_sample(after, 0, 0) - current_sample(before, 0, 0), 3)
            self.assertEqual(current_sample(after, 0, 1) - current_sample(before, 0, 1), 2)

            # A refusal is an error record, and the session goes on.
            with self.assertRaises(VelkorError) as refused:
                rig.command("barcode setup 7")
            self.assertEqual(refused.exception.record["error"], "usage")
            self.assertEqual(rig.command("poll")["status_name"], "idling")
        self.assertEqual(rig.close(), 0)


    def test_every_command_is_answered_in_order_however_many_come_at_once(self):
        with VelkorRig(port=self.link) as rig:
            # 1,500 lines while a loop runs: more than the session's queue holds, so it stops
            # reading until there is room. Empty lines are skipped, not answered.
            rig.follow("--count 20")
            lines = []
            for k in range(750):
                lines += ["poll", "", "security 0-30" if k % 2 else "enable --bills 0,24"]
            rig.send_lines(lines)
            summary = rig.closing_records(1)[0]
            self.assertEqual((summary["type"], summary["polls"]), ("summary", 20))
            records = rig.closing_records(1500)
            self.assertEqual([r["command"] for r in records[::2]], ["poll"] * 750)
            self.assertTrue(all(r["type"] == "result" for r in records[::2]))
            for k, error in enumerate(records[1::2]):
                self.assertEqual(error["error"], "usage")
                self.assertIn("%d is no bill type" % (30 if k % 2 else 24), error["message"])
            self.assertFalse(any("dropped" in line or "longer" in line
                                 for line in rig.stderr_lines))

    def test_stop_and_quit_take_their_turn(self):
        with VelkorRig(port=self.link) as rig:
            # A stop in the same write as its loop ends that loop, not the one before it.
            rig.send_lines(["poll --follow --count 5", "poll --follow", "stop", "poll"])
            first, second, poll = rig.closing_records(3)
            self.assertEqual((first["type"], first["polls"], first["exit"]), ("summary", 5, 0))
            self.assertEqual((second["type"], second["exit"]), ("summary", 0))
            self.assertEqual((poll["type"], poll["command"]), ("result", "poll"))
            # A stop with no loop to end is no command to answer.
            rig.send_lines(["stop", "crc32"])
            self.assertEqual(rig.closing_records(1)[0]["command"], "crc32")
            # quit during a loop: the loop's summary, the command before quit, then the end.
            rig.follow()
            rig.wait_event(lambda e: e.get("status_name") == "idling")
            rig.send_lines(["status", "quit", "identify"])
            summary, status = rig.closing_records(2)
            self.assertEqual((summary["type"], summary["exit"]), ("summary", 0))
            self.assertIsNone(summary["stopped_by"])
            self.assertEqual(status["command"], "status")
            self.assertEqual(rig.wait(), 0)
            with self.assertRaises(VelkorError):
                rig.next_record(timeout=5)  # velkor-cli ended: identify was not run

    def test_the_end_of_input_lets_the_running_loop_run_its_time(self):
        with VelkorRig(port=self.link) as rig:
            rig.follow("--seconds 3")
            rig.wait_event(lambda e: e.get("status_name") == "idling")
            rig.end_input()
            summary = rig.closing_records(1)[0]
            self.assertGreaterEqual(summary["seconds"], 3.0)
            self.assertIsNone(summary["stopped_by"])
            self.assertEqual(rig.wait(), 0)
        # A loop that only a "stop" would end ends with the input, after its pass.
        with VelkorRig(port=self.link) as rig:
            rig.send_lines(["poll --follow", "poll --follow --count 3"])
            rig.end_input()
            first, second = rig.closing_records(2)
            self.assertEqual((first["type"], first["exit"]), ("summary", 0))
            self.assertEqual((second["polls"], second["exit"]), (3, 0))
            self.assertEqual(rig.wait(), 0)


if __name__ == "__main__":
    unittest.main()
