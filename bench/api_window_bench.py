#!/usr/bin/env python3
"""Window benchmarks of the engine bridge, in the real launcher under Xvfb with the stand-in
engine:

  api round trip: from the engine's page, `api` through the shell against a direct fetch of the
                  same "/api/<name>" (median of each and their ratio; goal: at most 1.5 times)
  event relay:    events per second delivered as qvl to a listening page, for one burst queued at
                  once and for a stream queued a thousand at a time (goal: at least 20,000/s)

Usage: bench/api_window_bench.py build/quorvel-launcher [artifacts-dir]
"""
import os
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "window"))
import harness  # noqa: E402
from test_engine_road import Installation  # noqa: E402

API_GOAL = 1.5
EVENTS_GOAL = 20000
CALLS_PER_ROUND = 100
ROUNDS = 15
BURST = 100000
STREAM = 200000
LIMIT = 300


def run_order(inst, order, kind):
    before = len(inst.reports(kind))
    inst.call("emit", [order])
    return harness.wait_until(lambda: inst.reports(kind)[before:] and inst.reports(kind)[before],
                              LIMIT, pause=0.2, what=kind)


def relay_rate(inst, function, count):
    """Events per second: from the engine's queueing to the page's last receipt (wall clock of
    this one machine), and from the page's first receipt to its last."""
    before = len(inst.reports("counted"))
    # The relay keeps the engine's order, so the count order reaches the page before the events.
    inst.call("emit", [{"stand_in": "count", "n": count}])
    inst.call(function, [count])
    queued = [r for r in inst.records() if r.get("path") == "/api/" + function][-1]["time"]
    counted = harness.wait_until(lambda: inst.reports("counted")[before:] and
                                 inst.reports("counted")[before], LIMIT, pause=0.2,
                                 what="the events to arrive")
    data = counted["data"]
    page_rate = (count - 1) / (data["ms"] / 1000) if data["ms"] > 0 else float("inf")
    end_to_end = count / (data["wall"] - queued)
    return page_rate, end_to_end


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    launcher = os.path.abspath(sys.argv[1])
    artifacts = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else tempfile.mkdtemp()
    session = harness.Session(artifacts, "api_window_bench", window_manager=True)
    inst = Installation(launcher, session)
    try:
        program = session.start(inst.binary, env={"QUORVEL_STANDIN_LOG": inst.log,
                                                  "QUORVEL_STANDIN_PAGE_CALLS": "0",
                                                  "QUORVEL_STANDIN_EVENTS_HOLD": "20"})
        session.wait_for_window()
        inst.wait_report("ready")

        bench = run_order(inst, {"stand_in": "bench_api", "n": CALLS_PER_ROUND, "rounds": ROUNDS,
                                 "name": "echo", "args": [1, "dos", {"tres": 3}]}, "bench_api")
        api, fetch = bench["data"]["api"], bench["data"]["fetch"]
        api_ms, fetch_ms = statistics.median(api), statistics.median(fetch)
        ratio = api_ms / fetch_ms
        print("api round trip, %d rounds of %d calls each way: api %.3f ms, direct fetch "
              "%.3f ms (median of the rounds' means); ratio %.2f (goal <= %.1f) %s" % (
                  ROUNDS, CALLS_PER_ROUND, api_ms, fetch_ms, ratio, API_GOAL,
                  "ok" if ratio <= API_GOAL else "MISSED"))
        print("  rounds' means: api %.3f..%.3f ms, fetch %.3f..%.3f ms" % (
            min(api), max(api), min(fetch), max(fetch)))

        for label, function, count in (("burst", "emit_many", BURST),
                                        ("stream", "emit_stream", STREAM)):
            page_rate, end_to_end = relay_rate(inst, function, count)
            print("event relay, %s of %d: %.0f events/s end to end (queued to the last one "
                  "received), %.0f/s first to last at the page (goal >= %d) %s" % (
                      label, count, end_to_end, page_rate, EVENTS_GOAL,
                      "ok" if end_to_end >= EVENTS_GOAL else "MISSED"))
        session.screenshot("after-bench")
        inst.call("emit", [{"stand_in": "close"}])
        program.wait_exit(harness.START_LIMIT)
    finally:
        session.close()
        inst.close()


if __name__ == "__main__":
    main()
