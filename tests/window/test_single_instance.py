#!/usr/bin/env python3
"""The one-copy guard: a second start with the same runtime folder hands its start over to the
running copy and ends with exit code 0, without a window; the running copy comes to the front."""
import os
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# A later start hands over within a couple of seconds whatever the running copy does; the rest
# is room for sixteen programs starting at once on a loaded machine.
HANDOVER_BOUND = 2 + 10
LATER_STARTS = 16


class SingleInstance(harness.WindowTest):
    def test_second_start_hands_over_and_ends(self):
        s = self.session(window_manager=True)
        first = self.start_probe(s)
        window = s.wait_for_window()
        self.wait_splash_loaded(first)
        first.eval("await window.__QUORVEL__.window.getCurrentWindow().minimize(); return true")
        harness.wait_until(lambda: not s.visible_windows(), what="the first window to minimise")

        elsewhere = tempfile.mkdtemp(prefix="quorvel-cwd-")
        self.addCleanup(os.rmdir, elsewhere)
        second = s.start(harness.probe_path(self.launcher), ["--extra", "ñandú"], cwd=elsewhere)
        self.assertEqual(second.wait_exit(), 0)
        self.assertEqual([e for e in second.events if e["event"] == "ready"], [])

        handed = first.wait_event("second_instance", limit=harness.STEP_LIMIT)
        self.assertEqual(handed["args"][1:], ["--extra", "ñandú"])
        self.assertEqual(os.path.realpath(handed["cwd"]), os.path.realpath(elsewhere))
        # The running copy's window is restored, shown and focused; it is still the only one.
        self.assertEqual(s.wait_for_window(), window)
        self.assertEqual(s.visible_windows(), [window])
        harness.wait_until(lambda: first.eval("return await window.__QUORVEL__.window"
                                              ".getCurrentWindow().isFocused()"),
                           what="the first window to have the focus")
        self.assertIsNone(first.proc.poll())

    def test_second_start_needs_no_display(self):
        s = self.session()
        first = self.start_probe(s)
        s.wait_for_window()
        # Without a display a start that got as far as opening a window would fail.
        second = s.start(harness.probe_path(self.launcher), env={"DISPLAY": ""})
        self.assertEqual(second.wait_exit(), 0)
        first.wait_event("second_instance", limit=harness.STEP_LIMIT)

    def test_later_starts_end_while_the_first_copy_is_stopped(self):
        s = self.session()
        first = self.start_probe(s)
        s.wait_for_window()
        # What one start that hands over costs on this machine now (a sanitized build on two
        # loaded cores takes seconds): the burst below shares the cores among all its programs.
        began = time.monotonic()
        self.assertEqual(s.start(harness.probe_path(self.launcher)).wait_exit(), 0)
        first.wait_event("second_instance", limit=harness.STEP_LIMIT)
        bound = HANDOVER_BOUND + LATER_STARTS * (time.monotonic() - began)
        # A copy that holds the lock but never answers: more starts than its listen queue takes.
        os.kill(first.proc.pid, signal.SIGSTOP)
        self.addCleanup(os.kill, first.proc.pid, signal.SIGCONT)
        starts = []
        for _ in range(LATER_STARTS):
            starts.append((time.monotonic(), s.start(harness.probe_path(self.launcher))))
        for began, later in starts:
            left = max(0.1, began + bound - time.monotonic())
            self.assertEqual(later.wait_exit(left), 0)
        # Let go again, the first copy takes over what reached it and runs on.
        os.kill(first.proc.pid, signal.SIGCONT)
        first.wait_event("second_instance", limit=harness.STEP_LIMIT, count=2)
        self.assertEqual(first.eval("return 1 + 1"), 2)

    def test_a_copy_with_its_own_runtime_folder_runs_beside(self):
        s = self.session()
        first = self.start_probe(s)
        s.wait_for_window()
        other_runtime = tempfile.mkdtemp(prefix="quorvel-run-")
        self.addCleanup(shutil.rmtree, other_runtime, True)
        second = self.start_probe(s, env={"XDG_RUNTIME_DIR": other_runtime})
        harness.wait_until(lambda: len(s.visible_windows()) == 2, what="two windows")
        self.assertIsNone(second.proc.poll())
        self.assertEqual([e for e in first.events if e["event"] == "second_instance"], [])

    def test_after_the_first_copy_ends_a_new_start_runs(self):
        s = self.session()
        first = self.start_probe(s)
        s.wait_for_window()
        self.wait_splash_loaded(first)
        # The page closes its window on an event: its close call then cannot overtake the
        # answer to the script that set this up.
        first.eval("await window.__QUORVEL__.event.listen('cierra', () => "
                   "window.__QUORVEL__.window.getCurrentWindow().close()); return true")
        first.request("emit", event="cierra", payload=None)
        self.assertEqual(first.wait_exit(), 0)
        # The old socket is still on disk; the lock is free, so the new copy takes over.
        second = self.start_probe(s)
        s.wait_for_window()
        self.assertIsNone(second.proc.poll())


if __name__ == "__main__":
    harness.run([SingleInstance])
