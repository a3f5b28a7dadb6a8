#!/usr/bin/env python3
"""However the shell ends, it stops its engine the way closing the window does: a stop signal
(log-out, shutdown, Ctrl-C) or the loss of the display runs the exit handler once (one quit
request, the grace time, the termination) and no engine process is left behind."""
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_engine_road import Installation, pid_alive  # noqa: E402

# The exit handler's own bound (quit request 3 s, grace 5 s, one pause of 0.1 s), plus room for
# a loaded machine.
EXIT_BOUND = 3 + 5 + 0.1 + 10


def lose_display(session, program):
    session.display.proc.kill()
    session.display.proc.wait()


def send(sig):
    def act(session, program):
        os.kill(program.proc.pid, sig)
    return act


# How the shell is ended, and whether that may happen a second time while it is stopping.
ENDINGS = [
    ("sigterm", send(signal.SIGTERM), True),
    ("sigint", send(signal.SIGINT), True),
    ("sighup", send(signal.SIGHUP), True),
    ("display", lose_display, False),
]


class ShellEnd(harness.WindowTest):
    def test_every_ending_stops_the_engine_once(self):
        for name, end, again in ENDINGS:
            with self.subTest(ending=name):
                s = harness.Session(self.artifacts, "shell-end-" + name)
                self.addCleanup(s.close)
                inst = Installation(self.launcher, s)
                self.addCleanup(inst.close)
                # An engine that ignores the quit request, so that only the exit handler's
                # termination can end it.
                program = s.start(inst.binary, env={"QUORVEL_STANDIN_LOG": inst.log,
                                                    "QUORVEL_STANDIN_IGNORE_QUIT": "1",
                                                    "QUORVEL_STANDIN_PAGE_CALLS": "0"})
                s.wait_for_window()
                inst.wait_report("ready")
                engine = [r for r in inst.records() if r.get("kind") == "start"][0]
                self.addCleanup(kill_if_alive, engine["pid"])

                end(s, program)
                if again:
                    # A second request while the shell is stopping changes nothing.
                    harness.wait_until(lambda: self.quits(inst), what="the quit request")
                    end(s, program)
                self.assertEqual(program.wait_exit(EXIT_BOUND), 0, program.stderr_tail())
                self.assertEqual(len(self.quits(inst)), 1)
                self.assertEqual(self.quits(inst)[0]["body"], "[]")
                self.assertFalse(pid_alive(engine["pid"]), "the engine outlived the shell")

    @staticmethod
    def quits(inst):
        return [r for r in inst.records() if r.get("path") == "/api/tauri_quit"]


def kill_if_alive(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


if __name__ == "__main__":
    harness.run([ShellEnd])
