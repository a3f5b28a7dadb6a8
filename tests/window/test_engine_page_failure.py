#!/usr/bin/env python3
"""When the engine's page cannot be loaded (here: the engine ends right after announcing its
port), the window goes back to the splash page and shows its error look with the load's error
text, instead of the web view's own error page; its close button still ends the program."""
import http.server
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_engine_road import Installation  # noqa: E402


def is_error_colour(rgb):
    r, g, b = rgb
    return abs(r - 255) < 12 and abs(g - 138) < 14 and abs(b - 138) < 14


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"<!doctype html><title>live</title><p>live"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class EnginePageFailure(harness.WindowTest):
    def test_a_watched_load_is_told_apart_from_the_one_it_replaced(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        live = "http://127.0.0.1:%d/" % server.server_address[1]
        s = self.session()
        probe = self.start_probe(s)
        s.wait_for_window()
        self.wait_splash_loaded(probe)
        dead = "http://127.0.0.1:%d/" % closed_port()
        # The splash page's load starts, shows and ends after the watched request was made:
        # none of that ends the watch, so the failure is still reported.
        probe.request("navigate_watched", url=dead, first="index.html")
        failed = probe.wait_event("load_failed")
        self.assertIn("127.0.0.1", failed["error"])
        # A watched load whose page is shown is no longer watched: a later failure is the
        # web view's own to show.
        probe.request("navigate_watched", url=live)
        probe.wait_js("return document.title === 'live'", harness.START_LIMIT, "the live page")
        probe.request("navigate", url=dead)
        time.sleep(2)
        self.assertEqual([e for e in probe.events if e["event"] == "load_failed"], [failed])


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
