#!/usr/bin/env python3
"""The real launcher under Xvfb: it opens one window on the embedded page, a second start hands
over to the first copy and ends with exit code 0, and closing the window ends the program."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


class LauncherStart(harness.WindowTest):
    def test_one_copy_and_its_window(self):
        s = self.session(window_manager=True)
        # No engine files beside the executable: the start stops at the launcher folder, so this
        # test sees the shell alone.
        first = s.start(self.launcher)
        window = s.wait_for_window()
        g = s.geometry(window)
        self.assertEqual((g["WIDTH"], g["HEIGHT"]), (1240, 780))
        # The page's own background fills the window: the embedded page is shown.
        harness.wait_until(lambda: s.pixel(s.screenshot("first-copy"), g["X"] + 620,
                                           g["Y"] + 700) != (0, 0, 0), what="the splash page")

        s.x("windowminimize", window)
        harness.wait_until(lambda: not s.visible_windows(), what="the window to minimise")

        second = s.start(self.launcher)
        self.assertEqual(second.wait_exit(), 0)
        harness.wait_until(lambda: s.visible_windows(), what="the first window to come back")
        self.assertEqual(len(s.visible_windows()), 1)
        self.assertEqual(s.visible_windows()[0], window)
        s.screenshot("after-second-start")
        self.assertIsNone(first.proc.poll(), "the first copy must keep running")

        # The page's own close button (the "✕" at the right end of its title strip).
        g = s.geometry(window)
        s.x("mousemove", str(g["X"] + g["WIDTH"] - 23), str(g["Y"] + 20))
        s.x("click", "1")
        self.assertEqual(first.wait_exit(), 0)


if __name__ == "__main__":
    harness.run([LauncherStart])
