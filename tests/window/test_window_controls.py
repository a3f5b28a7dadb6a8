#!/usr/bin/env python3
"""The frameless window's own controls on the splash page: moving it by its drag regions,
maximising by a double press, the minimise and close buttons, and bringing it back."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

RECT_OF = """
const r = (%s).getBoundingClientRect();
return {x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2)};
"""


def window_query(probe, command):
    return probe.eval("return await window.__QUORVEL__.core.invoke('window|%s')" % command)


class WindowControls(harness.WindowTest):
    def open(self, *args):
        s = self.session(window_manager=True)
        probe = self.start_probe(s, *args)
        window = s.wait_for_window()
        self.wait_splash_loaded(probe)
        return s, probe, window

    def centre_of(self, s, probe, window, selector):
        """Screen position of the centre of the element that `selector` finds."""
        spot = probe.eval(RECT_OF % ("document.querySelector(%r)" % selector))
        g = s.geometry(window)
        return g["X"] + spot["x"], g["Y"] + spot["y"]

    def press_and_drag(self, s, window, start, by, expect_move=True):
        """Presses at `start`, moves the pointer by `by` and releases. The press travels to the
        page and back before a move starts, which on a busy machine can take seconds: while a
        move is expected the button stays down (the pointer wiggling at the end point) until the
        window has arrived, so a late start is not mistaken for no move at all."""
        x, y = start
        s.x("mousemove", str(x), str(y))
        before = s.geometry(window)
        s.x("mousedown", "1")
        for i in range(1, 21):
            time.sleep(0.05)
            s.x("mousemove", str(x + by[0] * i // 20), str(y + by[1] * i // 20))
        end = (x + by[0], y + by[1])
        hold_until = time.monotonic() + (30 if expect_move else 1.5)
        while time.monotonic() < hold_until:
            time.sleep(0.2)
            s.x("mousemove", str(end[0] + 1), str(end[1]))
            s.x("mousemove", str(end[0]), str(end[1]))
            if expect_move and self.offset(s, window, before) == by:
                break
        time.sleep(0.2)
        s.x("mouseup", "1")

    @staticmethod
    def offset(s, window, before):
        g = s.geometry(window)
        return g["X"] - before["X"], g["Y"] - before["Y"]

    def moved_by(self, s, window, before, by):
        try:
            harness.wait_until(lambda: self.offset(s, window, before) == by, limit=5,
                               what="the window to move")
            return True
        except AssertionError:
            return False

    def test_drag_regions_move_the_window(self):
        cases = [
            ("the header strip beside the buttons", "header", (-150, 0), True),
            ("the logo", "#box img", (-60, -40), True),
            ("the status line", "#txt", (-80, -30), False),
            ("the bar", "#bar", (-80, -30), False),
        ]
        s, probe, window = self.open()
        for name, selector, by, moves in cases:
            with self.subTest(region=name):
                before = s.geometry(window)
                if selector == "header":
                    # Well left of the two buttons at its right end.
                    start = (before["X"] + 200, before["Y"] + 20)
                else:
                    start = self.centre_of(s, probe, window, selector)
                self.press_and_drag(s, window, start, by, moves)
                self.assertEqual(self.moved_by(s, window, before, by), moves,
                                 "moved by %s" % (self.offset(s, window, before),))
        s.screenshot("after-drags")

    def test_drag_works_without_the_global_object(self):
        s, probe, window = self.open("--no-global-script")
        before = s.geometry(window)
        self.press_and_drag(s, window, (before["X"] + 300, before["Y"] + 15), (-100, 50))
        self.assertTrue(self.moved_by(s, window, before, (-100, 50)))

    def test_double_press_on_the_strip_toggles_maximise(self):
        s, probe, window = self.open()
        before = s.geometry(window)
        spot = (before["X"] + 400, before["Y"] + 20)
        s.x("mousemove", str(spot[0]), str(spot[1]))
        s.x("click", "--repeat", "2", "--delay", "80", "1")
        harness.wait_until(lambda: window_query(probe, "is_maximized"), what="maximised")
        g = s.geometry(window)
        self.assertEqual((g["X"], g["Y"], g["WIDTH"], g["HEIGHT"]), (0, 0) + s.display.size)
        s.screenshot("maximised")
        s.x("mousemove", "400", "20")
        s.x("click", "--repeat", "2", "--delay", "80", "1")
        harness.wait_until(lambda: not window_query(probe, "is_maximized"), what="restored")
        g = s.geometry(window)
        self.assertEqual((g["WIDTH"], g["HEIGHT"]), (1240, 780))

    def test_minimise_button_and_bringing_the_window_back(self):
        s, probe, window = self.open()
        before = s.geometry(window)
        x, y = self.centre_of(s, probe, window, "#min")
        s.x("mousemove", str(x), str(y))
        s.x("click", "1")
        harness.wait_until(lambda: not s.visible_windows(), what="the window to be minimised")
        self.assertTrue(window_query(probe, "is_minimized"))
        after = s.geometry(window)
        self.assertEqual((after["X"], after["Y"]), (before["X"], before["Y"]),
                         "pressing the button moved the window")
        s.screenshot("minimised")
        # What the one-copy guard's callback does: unminimize, show, set focus.
        probe.request("focus")
        s.wait_for_window()
        harness.wait_until(lambda: not window_query(probe, "is_minimized"), what="restored")
        harness.wait_until(lambda: window_query(probe, "is_focused"), what="focused")

    def test_close_button_ends_the_program(self):
        s, probe, window = self.open()
        x, y = self.centre_of(s, probe, window, "#close")
        s.x("mousemove", str(x), str(y))
        s.x("click", "1")
        self.assertEqual(probe.wait_exit(), 0)
        probe.wait_event("exit", limit=5)
        self.assertEqual(s.visible_windows(), [])

    def test_window_queries(self):
        s, probe, window = self.open()
        answers = probe.eval("""
            const w = window.__QUORVEL__.window.getCurrentWindow();
            return {
              title: await w.title(), inner: await w.innerSize(), decorated: await w.isDecorated(),
              resizable: await w.isResizable(), visible: await w.isVisible(),
              fullscreen: await w.isFullscreen(), scale: await w.scaleFactor(),
              position: await w.innerPosition(), theme: await w.theme(),
              monitors: await window.__QUORVEL__.window.availableMonitors(),
              all: await window.__QUORVEL__.core.invoke('window|get_all_windows'),
              version: await window.__QUORVEL__.app.getVersion(),
              name: await window.__QUORVEL__.app.getName(),
              identifier: await window.__QUORVEL__.app.getIdentifier(),
              mobile: await window.__QUORVEL__.core.invoke('window|activity_name')
                  .then(() => 'answered', (e) => e),
            };""")
        g = s.geometry(window)
        self.assertEqual(answers["title"], "Quorvel Launcher")
        self.assertEqual(answers["inner"], {"width": 1240, "height": 780})
        self.assertEqual(answers["position"], {"x": g["X"], "y": g["Y"]})
        self.assertFalse(answers["decorated"])
        self.assertTrue(answers["resizable"])
        self.assertTrue(answers["visible"])
        self.assertFalse(answers["fullscreen"])
        self.assertEqual(answers["scale"], 1)
        self.assertIn(answers["theme"], ("light", "dark"))
        self.assertEqual(len(answers["monitors"]), 1)
        self.assertEqual(answers["monitors"][0]["size"], {"width": 1600, "height": 1000})
        self.assertEqual(answers["all"], ["main"])
        self.assertEqual(answers["version"], "1.21.0")
        self.assertEqual(answers["name"], "Quorvel Launcher")
        self.assertEqual(answers["identifier"], "org.quorvel.launcher")
        self.assertIsInstance(answers["mobile"], str)
        self.assertNotEqual(answers["mobile"], "answered")

    def test_what_the_window_tells_the_window_manager(self):
        s, probe, window = self.open()
        props = subprocess.run(["xprop", "-id", window, "WM_NORMAL_HINTS", "_NET_WM_NAME",
                                "_MOTIF_WM_HINTS", "_NET_WM_ICON"], env=s.env,
                               capture_output=True, text=True, check=True).stdout
        self.assertIn("minimum size: 980 by 640", props)
        self.assertIn('_NET_WM_NAME(UTF8_STRING) = "Quorvel Launcher"', props)
        # Motif hints: flags 0x2 (decorations given), decorations 0: no frame, no title bar.
        self.assertIn("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0", props)
        self.assertIn("Icon (128 x 128)", props)


if __name__ == "__main__":
    harness.run([WindowControls])
