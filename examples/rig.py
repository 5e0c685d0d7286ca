#!/usr/bin/env python3
"""A test rig's fixture for a bill validator, on velkor-cli (standard library only).

One ``velkor-cli --json session`` stays open for the rig's life: the port is opened once, each
command is one line on its standard input, and every record it writes (JSON Lines, see
velkor-cli(1)) is read as it comes::

    from rig import VelkorRig

    with VelkorRig(port="COM1") as rig:
        print(rig.command("identify")["serial_number"])
        rig.command("enable --bills all --escrow 2")
        rig.follow("--escrow stack")
        rig.wait_event(lambda e: e.get("status_name") == "idling")
        ...  # a bill goes in
        stacked = rig.wait_event(lambda e: e.get("status_name") == "stacked")
        summary = rig.stop_follow()

A command ends with exactly one record of type ``result``, ``error`` or (a poll loop)
``summary``; ``command()`` returns it, and raises ``VelkorError`` for an error record unless
told not to.
"""

import json
import os
import queue
import subprocess
import threading
import time

SCHEMA_VERSION = 1
CLOSING_TYPES = ("result", "error", "summary")


class VelkorError(Exception):
    """A command ended with an error record (its ``record`` attribute), or the rig broke."""

    def __init__(self, message, record=None):
        super().__init__(message)
        self.record = record


class VelkorRig:
    """One velkor-cli session, driven line by line."""

    def __init__(self, port=None, baud=None, program=None, trace=False, env=None):
        program = program or os.environ.get("VELKOR_CLI", "velkor-cli")
        args = [program, "--json"]
        if port:
            args += ["--port", port]
        if baud:
            args += ["--baud", str(baud)]
        if trace:
            args.append("--trace")
        args.append("session")
        self._process = subprocess.Popen(
            args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            text=True, bufsize=1, env=env)
        self._records = queue.Queue()
        self.stderr_lines = []
        threading.Thread(target=self._read_records, daemon=True).start()
        threading.Thread(target=self._read_errors, daemon=True).start()
        self.schema = self.next_record(timeout=10)
        if self.schema.get("type") != "schema" or self.schema.get("version") != SCHEMA_VERSION:
            raise VelkorError("unexpected first record: %r" % (self.schema,))

    # ---- reading
    def _read_records(self):
        for line in self._process.stdout:
            try:
                self._records.put(json.loads(line))
            except ValueError:
                self._records.put({"type": "unreadable", "line": line})
        self._records.put(None)  # the end of the output

    def _read_errors(self):
        for line in self._process.stderr:
            self.stderr_lines.append(line.rstrip("\n"))

    def next_record(self, timeout=30):
        """The next record; VelkorError when none came within `timeout` seconds."""
        try:
            record = self._records.get(timeout=timeout)
        except queue.Empty:
            raise VelkorError("no record within %s s" % timeout) from None
        if record is None:
            self._records.put(None)
            raise VelkorError("velkor-cli ended: %s" % " | ".join(self.stderr_lines[-3:]))
        return record

    def wait_for(self, predicate, timeout=30):
        """The first record from now on for which predicate(record) is true."""
        deadline = time.monotonic() + timeout
        while True:
            record = self.next_record(timeout=max(0.0, deadline - time.monotonic()))
            if predicate(record):
                return record

    def wait_event(self, predicate, timeout=30):
        """The next event record (of a poll loop) for which predicate(event) is true."""
        return self.wait_for(lambda r: r.get("type") == "event" and predicate(r), timeout)

    # ---- commands
    def send(self, line):
        self._process.stdin.write(line + "\n")
        self._process.stdin.flush()

    def send_lines(self, lines):
        """Several commands at once; each gets its closing record, in order (read them with
        closing_records())."""
        self._process.stdin.write("".join(line + "\n" for line in lines))
        self._process.stdin.flush()

    def closing_records(self, n, timeout=120):
        """The next n closing records (result, error or summary), in order."""
        deadline = time.monotonic() + timeout
        return [self.wait_for(lambda r: r.get("type") in CLOSING_TYPES,
                              max(0.0, deadline - time.monotonic())) for _ in range(n)]

    def end_input(self):
        """Ends the session's input: the commands sent run as they were asked, then it ends."""
        self._process.stdin.close()

    def wait(self, timeout=120):
        """velkor-cli's exit status once it has ended by itself."""
        return self._process.wait(timeout=timeout)

    def command(self, line, timeout=30, check=True):
        """Runs one command and returns its closing record (result or error)."""
        self.send(line)
        record = self.wait_for(lambda r: r.get("type") in CLOSING_TYPES, timeout)
        if check and record["type"] == "error":
            raise VelkorError("%s: %s" % (line, record.get("message")), record)
        return record

    def follow(self, options=""):
        """Starts the poll loop; its events are read with wait_event()."""
        self.send(("poll --follow " + options).strip())

    def stop_follow(self, timeout=30):
        """Ends the poll loop after its pass under way; returns its summary. ("stop" writes no
        record of its own: a stop that finds no loop to end does nothing.)"""
        self.send("stop")
        return self.wait_for(lambda r: r.get("type") == "summary", timeout)

    def close(self, timeout=30):
        """Ends the session; returns velkor-cli's exit status."""
        if self._process.poll() is None:
            try:
                if not self._process.stdin.closed:
                    self.send("quit")
                    self._process.stdin.close()
            except (BrokenPipeError, OSError):
                pass
            try:
                self._process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        return self._process.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
