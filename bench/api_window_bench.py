#!/usr/bin/env python3
"""Window benchmarks of the engine bridge, in the real launcher under Xvfb with the stand-in
engine, each way against its floor in interleaved rounds:

  api calls:   from the engine's page, `api` through the shell, against the native floor: the
               same engine function called from a C++ loop with libcurl and a new connection per
               call (build/bench/api_floor); with 1, 8 and 64 calls under way at a time. Beside
               them, the page's own fetch of the same "/api/<name>" (which keeps its connections).
               Reported: time per call and the bridge's cost per call over the floor, in us.
               Goal: at most 500 us over the floor at 1 in flight.
  event relay: events of about 1 KB and 64 KB queued by the engine and relayed by the shell as
               qvl to the listening page, against the page polling the same events from the
               engine itself; MB/s from the engine's answer to the queueing to the last
               event's arrival at the page. Goal: the relay at least 1.0 times the page's own
               polling.

The last line gives the ratios to the floors.

Usage: bench/api_window_bench.py build/quorvel-launcher [artifacts-dir] [--rounds N] [--tools DIR]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "window"))
import harness  # noqa: E402
from test_engine_road import Installation  # noqa: E402

BRIDGE_GOAL_US = 500
RELAY_GOAL = 1.0
ROUNDS = 5
NAME, ARGS = "echo", [1, "dos", {"tres": 3}]
# In flight -> calls per round.
INFLIGHT = {1: 100, 8: 400, 64: 1280}
# Event size -> events per round (about 20 and 40 MB).
SIZES = {1024: 20000, 65536: 640}
REPLY_BYTES = 1 << 20
LIMIT = 300


class Reports:
    """The page's reports from the engine's log, read on from where the last look ended (the log
    grows by a line per request, and rereading it whole would load the machine measured)."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.seen = []

    def of_kind(self, kind):
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            data = f.read()
        end = data.rfind(b"\n") + 1
        self.offset += end
        for line in data[:end].splitlines():
            record = json.loads(line)
            if record.get("kind") == "report":
                self.seen.append(record["report"])
        return [r for r in self.seen if r.get("kind") == kind]


def run_order(inst, reports, order, kind):
    before = len(reports.of_kind(kind))
    inst.call("emit", [order])
    return harness.wait_until(lambda: reports.of_kind(kind)[before:] and
                              reports.of_kind(kind)[before], LIMIT, pause=0.05, what=kind)


def native_us(floor, port, calls, inflight):
    out = subprocess.run([floor, str(port), NAME, json.dumps(ARGS, separators=(",", ":")),
                          str(calls), str(inflight)], capture_output=True, text=True, check=True,
                         timeout=LIMIT)
    return float(out.stdout.strip())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("launcher")
    parser.add_argument("artifacts", nargs="?", default=None)
    parser.add_argument("--rounds", type=int, default=ROUNDS)
    parser.add_argument("--tools", default=None,
                        help="folder of api_floor (default: bench/ beside the launcher)")
    opts = parser.parse_args()
    rounds = opts.rounds
    launcher = os.path.abspath(opts.launcher)
    artifacts = os.path.abspath(opts.artifacts) if opts.artifacts else tempfile.mkdtemp()
    floor = os.path.join(os.path.abspath(opts.tools or os.path.join(os.path.dirname(launcher),
                                                                    "bench")), "api_floor")
    session = harness.Session(artifacts, "api_window_bench", window_manager=True)
    # The window tests turn compositing off; here the launcher runs as it ships.
    session.env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
    inst = Installation(launcher, session)
    try:
        program = session.start(inst.binary, env={"QUORVEL_STANDIN_LOG": inst.log,
                                                  "QUORVEL_STANDIN_PAGE_CALLS": "0",
                                                  "QUORVEL_STANDIN_EVENTS_HOLD": "20",
                                                  "QUORVEL_STANDIN_EVENTS_MAX_BYTES":
                                                      str(REPLY_BYTES)})
        session.wait_for_window()
        inst.wait_report("ready")
        port = inst.port()
        reports = Reports(inst.log)

        calls = {k: {"api": [], "fetch": [], "native": []} for k in INFLIGHT}
        relay = {s: {"relay": [], "direct": []} for s in SIZES}
        native_us(floor, port, 50, 1)  # warm up
        for _ in range(rounds):
            for inflight, n in INFLIGHT.items():
                got = run_order(inst, reports, {"stand_in": "bench_api", "n": n, "rounds": 1,
                                       "inflight": inflight, "name": NAME, "args": ARGS},
                                "bench_api")["data"]
                calls[inflight]["api"].append(got["api"][0] * 1000)
                calls[inflight]["fetch"].append(got["fetch"][0] * 1000)
                calls[inflight]["native"].append(native_us(floor, port, n, inflight))
            for size, count in SIZES.items():
                for way in ("relay", "direct"):
                    got = run_order(inst, reports, {"stand_in": "bench_relay", "way": way,
                                           "count": count, "size": size}, "bench_relay")["data"]
                    relay[size][way].append(count * size / 1e6 / (got["ms"] / 1000))

        print("api calls (%s), %d interleaved rounds; median time per call in us (range):" % (
            NAME, rounds))
        bridge_at_1 = None
        api_ratio_at_1 = None
        for inflight in INFLIGHT:
            m = {way: statistics.median(v) for way, v in calls[inflight].items()}
            cost = m["api"] - m["native"]
            if inflight == 1:
                bridge_at_1, api_ratio_at_1 = cost, m["api"] / m["native"]
            print("  %2d in flight: api %7.0f (%.0f..%.0f)  native floor %7.0f (%.0f..%.0f)  "
                  "page fetch %7.0f  -> bridge adds %5.0f us per call" % (
                      inflight, m["api"], min(calls[inflight]["api"]),
                      max(calls[inflight]["api"]), m["native"], min(calls[inflight]["native"]),
                      max(calls[inflight]["native"]), m["fetch"], cost))
        print("  goal: the bridge adds at most %d us at 1 in flight: %s" % (
            BRIDGE_GOAL_US, "met" if bridge_at_1 <= BRIDGE_GOAL_US else "NOT met"))

        print("event relay, %d interleaved rounds; median MB/s (range):" % rounds)
        relay_ratios = {}
        for size, count in SIZES.items():
            r, d = statistics.median(relay[size]["relay"]), statistics.median(relay[size]["direct"])
            relay_ratios[size] = r / d
            print("  %2d KB x %5d: relay %6.1f (%.1f..%.1f)  page polling itself %6.1f "
                  "(%.1f..%.1f)  ratio %.2f" % (
                      size // 1024, count, r, min(relay[size]["relay"]),
                      max(relay[size]["relay"]), d, min(relay[size]["direct"]),
                      max(relay[size]["direct"]), r / d))
        relay_met = all(v >= RELAY_GOAL for v in relay_ratios.values())
        session.screenshot("after-bench")
        inst.call("emit", [{"stand_in": "close"}])
        program.wait_exit(harness.START_LIMIT)
        print("ratio to the floors: api / native %.2f at 1 in flight (bridge +%.0f us, goal <= "
              "%d: %s); relay / page polling %s (goal >= %.1f: %s)" % (
                  api_ratio_at_1, bridge_at_1, BRIDGE_GOAL_US,
                  "met" if bridge_at_1 <= BRIDGE_GOAL_US else "NOT met",
                  ", ".join("%.2f at %d KB" % (v, s // 1024) for s, v in relay_ratios.items()),
                  RELAY_GOAL, "met" if relay_met else "NOT met"))
    finally:
        session.close()
        inst.close()


if __name__ == "__main__":
    main()
