#!/usr/bin/env python3
"""When the engine's page cannot be loaded (here: the engine ends right after announcing its
port), the window goes back to the splash page and shows its error look with the load's error
text, instead of the web view's own error page; its close button still ends the program."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_engine_road import Installation  # noqa: E402


def is_error_colour(rgb):
    r, g, b = rgb
    return abs(r - 255) < 12 and abs(g - 138) < 14 and abs(b - 138) < 14


class EnginePageFailure(harness.WindowTest):
    def test_engine_gone_after_its_port_line_ends_on_the_splash_error_look(self):
        s = self.session(window_manager=True)
        inst = Installation(self.launcher, s)
        self.addCleanup(inst.close)
        program = s.start(inst.binary, env={"QUORVEL_STANDIN_LOG": inst.log,
                                            "QUORVEL_STANDIN_REFUSE": "1"})
        window = s.wait_for_window()
        inst.port()
        g = s.geometry(window)

        def error_look():
            # The splash page's status line, drawn in its error colour, in the centre column.
            shot = s.screenshot("engine-page-failed")
            return any(is_error_colour(p) for p in
                       s.pixels_in(shot, g["X"] + 320, g["Y"] + 360, 600, 200))
        harness.wait_until(error_look, harness.START_LIMIT, pause=0.5,
                           what="the splash page's error look")

        # The splash page's own close button (the "✕" at the right end of its title strip).
        s.x("mousemove", str(g["X"] + g["WIDTH"] - 23), str(g["Y"] + 20))
        s.x("click", "1")
        self.assertEqual(program.wait_exit(harness.START_LIMIT), 0)


if __name__ == "__main__":
    harness.run([EnginePageFailure])
