#!/usr/bin/env python3
"""The rig fixture against bvsim: bills fed through the simulator's prompt, the events the poll
loop reports for them, and the statistics before and after. CI runs it (ctest velkor_cli_rig);
by hand:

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


if __name__ == "__main__":
    unittest.main()
